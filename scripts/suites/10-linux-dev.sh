#!/usr/bin/env bash
# Linux, debug build: shellcheck on every tracked shell script, then the unit
# and process tests.
# limit: 20 minutes
set -uo pipefail
cd "$(dirname "$0")/../.." || exit
source scripts/suites/preset.sh.inc
bash scripts/install-deps.sh linux-dev || exit 1
echo "=== shellcheck"
git ls-files -z '*.sh' '*.inc' | xargs -0 shellcheck || die "shellcheck found problems"
build_and_test dev
