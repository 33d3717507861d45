#!/usr/bin/env bash
# Runs every libFuzzer target for as long as asked (default 60 s each) and
# prints executions per second. New inputs are kept in build/fuzz-corpus/<target>
# for the next run; a crash or a broken property leaves its input in
# build/fuzz-crashes/ -- copy it into fuzz/corpus/<target>/ once it is fixed.
#   scripts/fuzz.sh [seconds]
set -uo pipefail
cd "$(dirname "$0")/.." || exit
seconds=${1:-60}
bash scripts/install-deps.sh fuzz || exit 1
cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz -j2 --target fuzzers >/dev/null || exit 1

mkdir -p build/fuzz-crashes
printf '%-22s %10s %8s %10s  %s\n' target runs seconds execs/s result
failed=0
for target in build/fuzz/*_fuzz; do
  name=$(basename "$target")
  corpus="build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  log="build/fuzz-corpus/$name.log"
  if "$target" -max_total_time="$seconds" -timeout=30 -use_value_profile=1 -print_final_stats=1 \
      -artifact_prefix="build/fuzz-crashes/$name-" "$corpus" "fuzz/corpus/$name" >"$log" 2>&1; then
    result=ok
  else
    result="FAILED (log: $log)"
    failed=1
  fi
  runs=$(awk '/stat::number_of_executed_units:/ {print $2}' "$log")
  rate=$(awk '/stat::average_exec_per_sec:/ {print $2}' "$log")
  printf '%-22s %10s %8s %10s  %s\n' "$name" "${runs:-0}" "$seconds" "${rate:-0}" "$result"
done
exit $failed
