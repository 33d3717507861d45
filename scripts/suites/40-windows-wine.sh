#!/usr/bin/env bash
# Windows: cross-built with MinGW-w64, unit and process tests run under Wine,
# and the shipped executable checked: windowed, needing only Windows' own DLLs.
# limit: 30 minutes
set -uo pipefail
cd "$(dirname "$0")/../.." || exit
source scripts/suites/preset.sh.inc
export WINEDEBUG=-all WINEPREFIX="$PWD/build/wineprefix"
# The first start of Wine makes its prefix; do it before any test runs.
timeout 300 wineboot -i >/dev/null 2>&1 || true
# Without a display Wine creates windows only with its null graphics driver;
# the helper's hidden window, which hears of the session's end, needs one.
timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true

check_executable() {
  local exe=build/windows/velmora-tor-helper.exe headers
  headers=$(x86_64-w64-mingw32-objdump -p "$exe") || return 1
  grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || { echo "$exe is not a windowed program"; return 1; }
  # MinGW's own runtime DLLs (libstdc++-6, libgcc_s, libwinpthread-1) would not be on a user's machine.
  if grep 'DLL Name:' <<<"$headers" | grep -qi ' lib'; then
    echo "$exe needs a non-system DLL:"; grep 'DLL Name:' <<<"$headers"; return 1
  fi
  echo "$exe: windowed, imports $(grep 'DLL Name:' <<<"$headers" | awk '{print $3}' | tr '\n' ' ')"
}

build_preset windows || exit 1
check_executable || exit 1
test_preset windows
