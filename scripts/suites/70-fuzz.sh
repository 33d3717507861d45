#!/usr/bin/env bash
# libFuzzer targets (clang 16, ASan + UBSan): each replays its seed corpus and
# then runs a fixed number of generated inputs with a fixed seed. New inputs
# go to a scratch folder, never into fuzz/corpus/.
# limit: 20 minutes
set -uo pipefail
cd "$(dirname "$0")/../.." || exit
bash scripts/install-deps.sh fuzz || exit 1
cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz -j2 --target fuzzers || exit 1

runs=${VELMORA_FUZZ_RUNS:-30000}
passed=0
failed=0
for target in build/fuzz/*_fuzz; do
  name=$(basename "$target")
  scratch=$(mktemp -d)
  log="$scratch/log"
  if "$target" -runs="$runs" -seed=1 -timeout=30 -artifact_prefix="$scratch/" \
      "$scratch" "fuzz/corpus/$name" >"$log" 2>&1; then
    echo "PASS  $name  ($(grep -o 'Done .*' "$log"))"
    passed=$((passed + 1))
  else
    echo "FAIL  $name"
    tail -n 60 "$log"
    failed=$((failed + 1))
  fi
  rm -rf "$scratch"
done
echo " -- $passed fuzz targets passed, $failed failed, $runs runs each"
((failed == 0))
