#!/usr/bin/env bash
# Windows, shipped: Tor for Windows and its pluggable transports built from
# Debian's sources (cached), the per-user MSI, and under a Wine prefix of this
# suite's own: install, the installed transports' start-up handshake, the
# installed helper's whole job with the installed tor.exe on the private Tor
# network, an upgrade, and the uninstall. The last line is " -- N tests passed".
set -uo pipefail
cd "$(dirname "$0")/../.." || exit
root=$(pwd)
source scripts/suites/checks.sh.inc

timeout 900 bash scripts/install-deps.sh --windows wixl msitools tor tor-geoipdb \
  libz-mingw-w64-dev dpkg-dev make perl autoconf automake libtool python3 unzip \
  golang-go obfs4proxy golang-snowflake-dev golang-goptlib-dev golang-siphash-dev \
  golang-filippo-edwards25519-dev golang-gitlab-yawning-edwards25519-extra-dev \
  golang-golang-x-crypto-dev golang-golang-x-net-dev microsocks tinyproxy || die "dependencies could not be installed"

# Tor for Windows: built once per machine and source versions, then cached.
tor_log=$(mktemp)
timeout 3000 nice -n 10 bash packaging/windows/build-tor.sh 2>&1 | tee "$tor_log"
bundle=$(tail -n 1 "$tor_log")
rm -f "$tor_log"
[[ -f $bundle/tor/tor.exe ]] || die "no Tor for Windows was built"
transports_log=$(mktemp)
timeout 1800 nice -n 10 bash packaging/windows/build-transports.sh 2>&1 | tee "$transports_log"
transports=$(tail -n 1 "$transports_log")
rm -f "$transports_log"
[[ -f $transports/pluggable_transports/obfs4proxy.exe ]] || die "no pluggable transports were built"

step_started=$EPOCHREALTIME
timeout 600 cmake --preset windows -DVELMORA_TOR_BUNDLE_DIR="$bundle" \
  -DVELMORA_TRANSPORTS_DIR="$transports" >/dev/null ||
  die "the windows preset did not configure"
timeout 1800 cmake --build --preset windows -j2 --target all msi package >/dev/null ||
  die "the windows preset, msi or package did not build"
echo "build of the programs, the MSI and the zip: $(elapsed_since "$step_started") s"
msi=$(echo build/windows/velmora-tor-helper-*-x64.msi)
zip=$(echo build/windows/velmora-tor-helper-*-windows-x64.zip)

shipped_programs=("$bundle/tor/tor.exe" "$transports"/pluggable_transports/{obfs4proxy,snowflake-client}.exe)
only_system_dlls() {
  local imports
  imports=$(x86_64-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/ {print $3}')
  echo "$(basename "$1") imports: $(tr '\n' ' ' <<<"$imports")"
  [[ -n $imports ]] && ! grep -qiE '^lib|^(ssleay|libeay|zlib)' <<<"$imports"
}
for program in "${shipped_programs[@]}"; do
  check "$(basename "$program") needs only Windows' own DLLs" only_system_dlls "$program"
done
utf8_manifest() { grep -qa '<activeCodePage[^>]*>UTF-8</activeCodePage>' "$bundle/tor/tor.exe"; }
check "tor.exe asks for the UTF-8 code page" utf8_manifest
zip_carries_tor() {
  local listing
  listing=$(unzip -l "$zip")
  grep -q 'tor-bundle/tor/tor.exe$' <<<"$listing" &&
    grep -q 'tor-bundle/pluggable_transports/obfs4proxy.exe$' <<<"$listing" &&
    grep -q 'tor-bundle/pluggable_transports/snowflake-client.exe$' <<<"$listing" &&
    unzip -p "$zip" '*/tor-bundle/VERSIONS' | grep -q '^obfs4proxy ' &&
    unzip -p "$zip" '*/tor-bundle/VERSIONS' | grep -q '^tor '
}
check "the zip carries the Tor bundle and the transports" zip_carries_tor
for f in "${shipped_programs[@]}" "$msi" "$zip"; do
  echo "size: $(basename "$f") $(stat -c %s "$f") bytes"
done

export WINEPREFIX=$root/build/wineprefix-installer WINEDEBUG=-all LC_ALL=C.UTF-8
rm -rf "$WINEPREFIX"
timeout 300 wineboot -i >/dev/null 2>&1 || true
stop_wine() { timeout 60 wineserver -k 2>/dev/null || true; }
win() { timeout 120 wine "$@" 2>/dev/null | tr -d '\r'; }

local_app_data=$(win cmd /c echo %LOCALAPPDATA%)
install_win="$local_app_data\\Programs\\Velmora Tor Helper"
install_dir=$(timeout 60 winepath -u "$install_win" 2>/dev/null)
programs_dir=$(dirname "$install_dir")
programs_existed=0
[[ -d $programs_dir ]] && programs_existed=1
installed_files=(
  velmora-tor-helper.exe velmora-tor-register.exe velmora-tor-client.exe
  org.velmora.tor_helper.json org.velmora.tor_helper.firefox.json
  tor-bundle/VERSIONS tor-bundle/tor/tor.exe tor-bundle/data/geoip tor-bundle/data/geoip6
  tor-bundle/licenses/tor.txt tor-bundle/licenses/openssl.txt tor-bundle/licenses/libevent.txt
  tor-bundle/pluggable_transports/obfs4proxy.exe tor-bundle/pluggable_transports/snowflake-client.exe
  tor-bundle/licenses/obfs4proxy.txt tor-bundle/licenses/snowflake.txt
)
browser_keys=(
  'HKCU\Software\Google\Chrome\NativeMessagingHosts\org.velmora.tor_helper'
  'HKCU\Software\Chromium\NativeMessagingHosts\org.velmora.tor_helper'
  'HKCU\Software\Microsoft\Edge\NativeMessagingHosts\org.velmora.tor_helper'
  'HKCU\Software\BraveSoftware\Brave-Browser\NativeMessagingHosts\org.velmora.tor_helper'
  'HKCU\Software\Vivaldi\NativeMessagingHosts\org.velmora.tor_helper'
  'HKCU\Software\Mozilla\NativeMessagingHosts\org.velmora.tor_helper'
)
exports=$(mktemp -d)
# reg export writes UTF-16 to a file; reg query would print in the console's
# OEM code page, which mangles non-ASCII paths. Prints the key's default value.
default_value() {
  local file=$exports/key.reg
  rm -f "$file"
  timeout 60 wine reg export "$1" "$(winepath -w "$file")" /y >/dev/null 2>&1 || return 1
  iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r' | sed -n 's/^@="\(.*\)"$/\1/p' | sed 's/\\\\/\\/g'
}

install() {
  timeout 300 wine msiexec /i "$(winepath -w "$1")" /qn >/dev/null 2>&1
}
check "msiexec /i installs silently" install "$msi"

every_file_in_place() {
  local f ok=0
  for f in "${installed_files[@]}"; do
    [[ -s $install_dir/$f ]] || { echo "missing: $install_dir/$f"; ok=1; }
  done
  cmp -s "$bundle/tor/tor.exe" "$install_dir/tor-bundle/tor/tor.exe" || { echo "tor.exe differs"; ok=1; }
  for f in obfs4proxy.exe snowflake-client.exe; do
    cmp -s "$transports/pluggable_transports/$f" "$install_dir/tor-bundle/pluggable_transports/$f" ||
      { echo "$f differs"; ok=1; }
  done
  grep -q '^snowflake ' "$install_dir/tor-bundle/VERSIONS" || { echo "VERSIONS names no transports"; ok=1; }
  return "$ok"
}
check "every file in place" every_file_in_place

keys_name_manifests_of_the_helper() {
  local key value manifest ok=0
  for key in "${browser_keys[@]}"; do
    manifest=org.velmora.tor_helper.json
    [[ $key == *Mozilla* ]] && manifest=org.velmora.tor_helper.firefox.json
    value=$(default_value "$key") || { echo "no key $key"; ok=1; continue; }
    [[ $value == "$install_win\\$manifest" ]] || { echo "$key names $value"; ok=1; continue; }
    # The manifest's path, relative to its own folder, names the installed helper.
    python3 - "$(winepath -u "$value")" "$install_dir" <<'EOF' || ok=1
import json, pathlib, sys
manifest, install_dir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
m = json.loads(manifest.read_text(encoding="utf-8"))
host = manifest.parent / m["path"]
ok = m["name"] == "org.velmora.tor_helper" and m["type"] == "stdio" and host.is_file() \
    and host.samefile(install_dir / "velmora-tor-helper.exe")
if not ok:
    sys.exit(f"{manifest}: {m}")
EOF
  done
  return "$ok"
}
check "each browser's key names a manifest whose path is the installed helper" \
  keys_name_manifests_of_the_helper

allowed_ids() {
  grep -q '"allowed_origins": \["chrome-extension://dliajbnfkkblndlcpmjjmhgcbkjeehcd/"\]' \
    "$install_dir/org.velmora.tor_helper.json" &&
    grep -q '"allowed_extensions": \["tor-helper-test@velmora.example"\]' \
      "$install_dir/org.velmora.tor_helper.firefox.json"
}
check "the manifests allow the configured extensions" allowed_ids

# The installed transports, started the way tor.exe starts them.
installed_transports=$install_dir/tor-bundle/pluggable_transports
reports_version() {
  local out
  out=$(win "$installed_transports/obfs4proxy.exe" -version)
  echo "$out"
  grep -q "^obfs4proxy-$(awk '$1 == "obfs4proxy" {print $2}' "$transports/VERSIONS" | sed 's/-[^-]*$//')\b" <<<"$out"
}
check "the installed obfs4proxy.exe reports its version" reports_version
handshake() {
  local state
  state=$(mktemp -d "${TMPDIR:-/tmp}/velmora-pt-state.XXXXXX")
  timeout 180 python3 tests/installer/transport_handshake.py "$installed_transports/$1" "$state" "${@:2}"
  local status=$?
  rm -rf "$state"
  return "$status"
}
check "the installed obfs4proxy.exe offers obfs4 and meek_lite to Tor" \
  handshake obfs4proxy.exe obfs4 meek_lite
check "the installed snowflake-client.exe offers snowflake to Tor" \
  handshake snowflake-client.exe snowflake

# The installed helper and tor.exe against the private Tor network.
network=$(mktemp -d "${TMPDIR:-/tmp}/velmora-msi-network.XXXXXX")
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-msi-e2e.XXXXXX")
bring_down() {
  bash "$root/tests/e2e/network/tor-network.sh" down "$network" >/dev/null 2>&1 || true
  stop_wine
}
trap bring_down EXIT
trap 'exit 130' INT TERM
# With the network: its obfs4 bridge and SOCKS5 proxy, for the installed transports.
if timeout 300 bash tests/e2e/network/tor-network.sh up "$network" >"$work/network.log" 2>&1 &&
  timeout 300 bash tests/e2e/network/tor-network.sh bridge "$network" >>"$work/network.log" 2>&1 &&
  timeout 60 bash tests/e2e/network/tor-network.sh proxies "$network" >>"$work/network.log" 2>&1; then
  tor_version=$(awk '$1 == "tor" {print $2}' "$bundle/VERSIONS")
  tor_version=${tor_version%%-*}
  driver_log=$work/driver.log
  timeout 1500 python3 tests/installer/installed_helper.py "$install_win\\org.velmora.tor_helper.json" \
    "$network" "$tor_version" "$work" "$root/build/windows/process-table.exe" 2>&1 | tee "$driver_log"
  driver_passed=$(grep -E '^ -- [0-9]+ tests passed$' "$driver_log" | grep -oE '[0-9]+' || echo 0)
  driver_failed=$(grep -c '^FAIL - ' "$driver_log")
  passed=$((passed + driver_passed))
  failed=$((failed + driver_failed))
  ((driver_passed + driver_failed > 0)) || { echo "the installed-helper checks did not run"; failed=$((failed + 1)); }
else
  cat "$work/network.log"
  echo "FAIL - the private Tor network did not come up"
  failed=$((failed + 1))
fi
bash tests/e2e/network/tor-network.sh down "$network" >/dev/null 2>&1 || true
stop_wine

# A newer version over the installed one: one program entry, one set of files.
newer=$exports/velmora-tor-helper-upgrade-x64.msi
upgrade_replaces() {
  (cd build/windows/packaging/windows/msi-root &&
    timeout 120 wixl -a x64 -D Version=99.0.0 -o "$newer" \
      "$root/packaging/windows/velmora-tor-helper.wxs") || return 1
  install "$newer" || return 1
  local uninstall=$exports/uninstall.txt entries
  : >"$uninstall"
  for root_key in HKCU HKLM; do
    timeout 60 wine reg export "$root_key\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" \
      "$(winepath -w "$exports/u.reg")" /y >/dev/null 2>&1 &&
      iconv -f UTF-16 -t UTF-8 "$exports/u.reg" | tr -d '\r' >>"$uninstall"
  done
  entries=$(grep -c '^"DisplayName"="Velmora Tor Helper"$' "$uninstall")
  ((entries == 1)) || { echo "$entries program entries"; return 1; }
  { grep -q '^"DisplayVersion"="99.0.0"$' "$uninstall" &&
    grep -q '^"Publisher"="Velmora"$' "$uninstall"; } || { echo "entry without version or publisher"; return 1; }
  every_file_in_place
}
check "a newer version replaces the installed one" upgrade_replaces

nothing_left() {
  local key ok=0
  [[ ! -e $install_dir ]] || { echo "left: $(find "$install_dir")"; ok=1; }
  ((programs_existed)) || [[ ! -e $programs_dir ]] || { echo "left: $programs_dir"; ok=1; }
  for key in "${browser_keys[@]}" 'HKCU\Software\Velmora'; do
    default_value "$key" >/dev/null && { echo "left: $key"; ok=1; }
  done
  return "$ok"
}
uninstall() {
  timeout 300 wine msiexec /x "$(winepath -w "$newer")" /qn >/dev/null 2>&1 && nothing_left
}
check "msiexec /x leaves nothing of the installation" uninstall
stop_wine
rm -rf "$exports" "$work"
finish
