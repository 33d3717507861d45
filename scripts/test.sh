#!/usr/bin/env bash
# Builds everything and runs every test suite, on Linux natively and on
# Windows (cross-built, under Wine). Each suite is a script in scripts/suites/,
# run in name order with its output in build/test-logs/<suite>.log. Prints one
# summary line per suite; exits non-zero if any suite failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh --windows tor || { echo "dependencies could not be installed"; exit 1; }

logs="$root/build/test-logs"
mkdir -p "$logs"
summary=()
failed=0
for suite in scripts/suites/*.sh; do
  name=$(basename "$suite" .sh)
  name=${name#*-}
  start=$SECONDS
  echo "=== $name"
  if bash "$suite" >"$logs/$name.log" 2>&1; then
    summary+=("PASS  $name  ($((SECONDS - start)) s)$(tail -n 1 "$logs/$name.log" | grep -o ' -- .*' || true)")
  else
    summary+=("FAIL  $name  ($((SECONDS - start)) s; log: build/test-logs/$name.log)")
    failed=1
    tail -n 80 "$logs/$name.log"
  fi
done

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $failed
