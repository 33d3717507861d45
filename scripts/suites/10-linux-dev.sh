#!/usr/bin/env bash
# Linux, debug build: shellcheck on every tracked shell script, then the unit
# and process tests.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit
bash scripts/install-deps.sh shellcheck || exit 1
source scripts/suites/preset.sh.inc
echo "=== shellcheck"
git ls-files -z '*.sh' '*.inc' | xargs -0 shellcheck || { echo "shellcheck found problems"; exit 1; }
build_and_test dev
