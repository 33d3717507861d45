#!/usr/bin/env bash
# Reproducible release files: scripts/rebuild-compare.sh builds the files that
# need no Tor twice from this commit, in two fresh clones at two paths, and
# each file is one check: the same bytes from both builds.
# limit: 30 minutes
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source scripts/suites/checks.sh.inc

bash scripts/install-deps.sh reproducible || exit 1

out=$(mktemp)
trap 'rm -f "$out"' EXIT
timeout 3600 bash scripts/rebuild-compare.sh | tee "$out"
compare_status=${PIPESTATUS[0]}
grep -qE '^(same|DIFFERS) ' "$out" || die "rebuild-compare.sh compared nothing (status $compare_status)"
while read -r verdict file _; do
  check "${file%:} is the same from both builds" test "$verdict" = same
done < <(grep -E '^(same|DIFFERS) ' "$out")
check "rebuild-compare.sh exits 0" test "$compare_status" -eq 0
finish
