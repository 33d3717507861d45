#!/usr/bin/env bash
# clang 16's thread-safety analysis: the code builds with -Wthread-safety
# -Werror, so every access to shared state holds the lock that guards it.
# limit: 20 minutes
set -uo pipefail
cd "$(dirname "$0")/../.." || exit
bash scripts/install-deps.sh clang-threads || exit 1
source scripts/suites/checks.sh.inc

check "configure clang-threads" cmake --preset clang-threads
check "build with -Wthread-safety" cmake --build --preset clang-threads -j2
finish
