#!/usr/bin/env bash
# Builds the benchmark (release preset) and runs it: the helper beside a
# minimal C host (the floor) and a minimal Python host, on this machine, in
# one run. With the MinGW cross compiler present, the Windows helper is built
# too for its size and imported DLLs.
#   scripts/bench.sh [--quick]
# Build folders: build/bench and build/bench-windows (override with
# VELMORA_BENCH_BUILD and VELMORA_BENCH_WINDOWS_BUILD).
set -euo pipefail
cd "$(dirname "$0")/.." || exit
build=${VELMORA_BENCH_BUILD:-build/bench}
cmake --preset release -B "$build" -DVELMORA_BENCH=ON -DVELMORA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target velmora-bench >/dev/null
args=("$@")
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  windows=${VELMORA_BENCH_WINDOWS_BUILD:-build/bench-windows}
  cmake --preset windows -B "$windows" -DVELMORA_BUILD_TESTS=OFF >/dev/null
  cmake --build "$windows" -j2 --target velmora-tor-helper >/dev/null
  args+=(--windows-exe "$windows/velmora-tor-helper.exe")
fi
"$build/velmora-bench" "${args[@]}"
