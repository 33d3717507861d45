#!/usr/bin/env bash
# Windows: cross-built with MinGW-w64, unit and process tests run under Wine.
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/suites/preset.sh.inc
export WINEDEBUG=-all WINEPREFIX="$PWD/build/wineprefix"
# The first start of Wine makes its prefix; do it before any test runs.
timeout 300 wineboot -i >/dev/null 2>&1 || true
build_and_test windows
