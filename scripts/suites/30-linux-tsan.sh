#!/usr/bin/env bash
# ThreadSanitizer: unit and process tests.
# limit: 30 minutes
set -uo pipefail
cd "$(dirname "$0")/../.." || exit
source scripts/suites/preset.sh.inc
build_and_test tsan
