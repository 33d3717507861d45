#!/usr/bin/env bash
# Windows, shipped: the per-user MSI with one command, which builds Tor for
# Windows and its pluggable transport program, lyrebird, from Debian's
# sources (cached), every file signed with a throwaway certificate made here;
# and under a Wine prefix of this suite's own: install, the installed
# lyrebird.exe's start-up handshake for each of its transports,
# the installed helper's whole job with the installed tor.exe on the private
# Tor network, directly and through its obfs4 and webtunnel bridges, its
# questions to the stand-in bridge distributors through the installed
# lyrebird.exe, an upgrade that keeps the user's state, and the uninstall. The
# last line is " -- N tests passed".
# limit: 90 minutes (its first run on a machine builds Tor for Windows and lyrebird)
set -uo pipefail
cd "$(dirname "$0")/../.." || exit
root=$(pwd)
source scripts/suites/checks.sh.inc

timeout 900 bash scripts/install-deps.sh windows-installer || die "dependencies could not be installed"
# The webtunnel bridge's server transport, from Debian unstable (cached).
export_webtunnel_server

# A throwaway signing key and certificate, as a release's PKCS#12 file with a
# password file; sign.sh signs the MSI, the zip's programs and the upgrade.
signing=$(mktemp -d "${TMPDIR:-/tmp}/velmora-signing.XXXXXX")
certificate=$signing/certificate.pem
{
  timeout 60 openssl req -x509 -newkey rsa:3072 -nodes -keyout "$signing/key.pem" -out "$certificate" \
    -days 2 -subj "/CN=Velmora installer suite test signing" -addext "extendedKeyUsage=codeSigning" \
    2>/dev/null && head -c 24 /dev/urandom | base64 >"$signing/password" &&
    timeout 60 openssl pkcs12 -export -inkey "$signing/key.pem" -in "$certificate" \
      -out "$signing/key.p12" -passout "file:$signing/password"
} || die "no test signing certificate could be made"
rm -f "$signing/key.pem"
export VELMORA_SIGN_PKCS12=$signing/key.p12 VELMORA_SIGN_PASSWORD_FILE=$signing/password
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH

# The MSI with the one command: Tor for Windows and the transports are built
# once per machine and source versions, then cached; build-msi.sh says how
# long each took, and names the folders in a file of the build folder.
step_started=$EPOCHREALTIME
timeout 600 cmake --preset windows -DVELMORA_TOR_BUNDLE_DIR= -DVELMORA_TRANSPORTS_DIR= >/dev/null ||
  die "the windows preset did not configure"
bundle_folders=$(bundle_folders_of build/windows)
rm -f "$bundle_folders"
timeout 4800 nice -n 10 cmake --build --preset windows -j2 --target all msi 2>&1 ||
  die "the msi target did not build"
bundle=$(bundle_folder tor "$bundle_folders")
transports=$(bundle_folder transports "$bundle_folders")
[[ -f $bundle/tor/tor.exe ]] || die "no Tor for Windows was built"
[[ -f $transports/pluggable_transports/lyrebird.exe ]] || die "no pluggable transport program was built"
# The zip carries the folders the MSI was made from.
{
  timeout 600 cmake --preset windows -DVELMORA_TOR_BUNDLE_DIR="$bundle" \
    -DVELMORA_TRANSPORTS_DIR="$transports" >/dev/null &&
    timeout 1800 cmake --build --preset windows -j2 --target package >/dev/null
} || die "the zip did not build"
echo "build of the programs, Tor, the transports, the MSI and the zip: $(elapsed_since "$step_started") s"
msi=$(echo build/windows/velmora-tor-helper-*-x64.msi)
zip=$(echo build/windows/velmora-tor-helper-*-windows-x64.zip)
staged=build/windows/packaging/windows/msi-root
unsigned_msi=build/windows/packaging/windows/unsigned.msi

shipped_programs=("$bundle/tor/tor.exe" "$transports/pluggable_transports/lyrebird.exe")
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
    grep -q 'tor-bundle/pluggable_transports/lyrebird.exe$' <<<"$listing" &&
    ! grep -qE 'pluggable_transports/(obfs4proxy|snowflake-client)\.exe$' <<<"$listing" &&
    grep -q 'tor-bundle/licenses/lyrebird.txt$' <<<"$listing" &&
    unzip -p "$zip" '*/tor-bundle/VERSIONS' | grep -q '^lyrebird ' &&
    unzip -p "$zip" '*/tor-bundle/VERSIONS' | grep -q '^tor '
}
check "the zip carries the Tor bundle and lyrebird, not the old transport programs" zip_carries_tor

# The release files' sums and bills of materials.
check "SHA256SUMS lists the MSI, the zip and their bills of materials, and their sums check out" \
  sums_list_and_match build/windows/SHA256SUMS "$msi" "$msi.spdx.json" "$zip" "$zip.spdx.json"
# Each component the bundle's VERSIONS names, at its version, in both bills.
bills_list_the_bundle() {
  local bill ok=0
  for bill in "$msi.spdx.json" "$zip.spdx.json"; do
    python3 tests/installer/bills_list_bundle.py "$bill" "$bundle/VERSIONS" "$transports/VERSIONS" || ok=1
  done
  return "$ok"
}
check "the bills of materials list the helper, Tor, its libraries and lyrebird with its Go code at their versions" \
  bills_list_the_bundle
# The MSI is dated the release's time, and made again later from the same
# inputs it has the same bytes, signature and all.
msi_dated_by_the_release() {
  local expected
  expected=$(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%a %b %e %H:%M:%S %Y')
  TZ=UTC msiinfo suminfo "$msi" | grep -qxF "Created: $expected" ||
    { TZ=UTC msiinfo suminfo "$msi" | grep -E '^(Created|Last saved):'; return 1; }
}
check "the MSI is dated SOURCE_DATE_EPOCH" msi_dated_by_the_release
same_msi_again() {
  cp "$msi" "$signing/first.msi" && cp "$msi.spdx.json" "$signing/first.spdx.json" &&
    timeout 1800 cmake --build --preset windows --target msi >/dev/null || return 1
  cmp "$signing/first.msi" "$msi" && cmp "$signing/first.spdx.json" "$msi.spdx.json"
}
check "the MSI made again has the same bytes" same_msi_again
for f in "${shipped_programs[@]}" "$msi" "$zip"; do
  echo "size: $(basename "$f") $(stat -c %s "$f") bytes"
done

# Signatures: every program in the MSI and in the zip, and the MSI.
zip_content=$(mktemp -d)
unzip -q -d "$zip_content" "$zip"
signed_files=("$msi" "$staged"/*.exe "$staged"/tor-bundle/tor/tor.exe "$staged"/tor-bundle/pluggable_transports/*.exe)
mapfile -t -O ${#signed_files[@]} signed_files < <(find "$zip_content" -name '*.exe' | sort)
signatures_verify() {
  local f out ok=0
  # The MSI; its 3 programs, tor.exe, lyrebird.exe; the zip's helper, register tool, tor.exe, lyrebird.exe.
  ((${#signed_files[@]} == 10)) || { echo "${#signed_files[@]} files to check, not 10"; ok=1; }
  for f in "${signed_files[@]}"; do
    out=$(timeout 60 osslsigncode verify -CAfile "$certificate" -in "$f" 2>&1)
    grep -q '^Signature verification: ok$' <<<"$out" || { echo "$f: $out"; ok=1; }
  done
  return "$ok"
}
check "every program in the MSI and the zip, and the MSI, carry a signature that verifies" signatures_verify
# Each signed program against the file it was made from.
only_signatures_added() {
  local f ok=0 pairs=(
    "$staged/tor-bundle/tor/tor.exe|$bundle/tor/tor.exe"
    "$staged/tor-bundle/pluggable_transports/lyrebird.exe|$transports/pluggable_transports/lyrebird.exe"
  )
  for f in "$zip_content"/*/velmora-tor-*.exe; do
    pairs+=("$f|build/windows/$(basename "$f")")
  done
  # The MSI: every stream and storage but the signature is as wixl made it.
  pairs+=("$msi|$unsigned_msi")
  for f in "${pairs[@]}"; do
    python3 tests/installer/only_signature_differs.py "${f%%|*}" "${f#*|}" || ok=1
  done
  # and the streams are those wixl wrote, with \x05DigitalSignature added.
  local signature=$'\x05DigitalSignature'
  {
    diff <(msiinfo streams "$unsigned_msi" | sort) <(msiinfo streams "$msi" | grep -vxF "$signature" | sort) &&
      msiinfo streams "$msi" | grep -qxF "$signature"
  } || { echo "the MSI's streams differ"; ok=1; }
  return "$ok"
}
check "the signed files differ from the unsigned ones only in their signatures" only_signatures_added

export WINEPREFIX=$root/build/wineprefix-installer WINEDEBUG=-all LC_ALL=C.UTF-8
rm -rf "$WINEPREFIX"
timeout 300 wineboot -i >/dev/null 2>&1 || true
# Without a display Wine creates windows only with its null graphics driver;
# the installed helper's hidden window, which hears of the session's end, needs one.
# Wine's desktop process reads it when it starts: restart the server after.
timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
timeout 60 wineserver -k 2>/dev/null || true
# Wine 8 lacks Windows 10's bcryptprimitives.dll, which lyrebird.exe (a Go
# program) needs to start; the prefix gets a stand-in (tests/installer).
cp build/windows/bcryptprimitives.dll "$WINEPREFIX/drive_c/windows/system32/" ||
  die "the prefix did not take bcryptprimitives.dll"
stop_wine() { timeout 60 wineserver -k 2>/dev/null || true; }
win() { timeout 120 wine "$@" 2>/dev/null | tr -d '\r'; }

local_app_data=$(win cmd /c echo %LOCALAPPDATA%)
install_win="$local_app_data\\Programs\\Velmora Tor Helper"
install_dir=$(timeout 60 winepath -u "$install_win" 2>/dev/null)
[[ $install_dir == /* ]] || { echo "winepath gave no Unix path for $install_win"; exit 1; }
programs_dir=$(dirname "$install_dir")
programs_existed=0
[[ -d $programs_dir ]] && programs_existed=1
installed_files=(
  velmora-tor-helper.exe velmora-tor-register.exe velmora-tor-client.exe
  org.velmora.tor_helper.json org.velmora.tor_helper.firefox.json
  tor-bundle/VERSIONS tor-bundle/tor/tor.exe tor-bundle/data/geoip tor-bundle/data/geoip6
  tor-bundle/data/builtin-bridges.txt tor-bundle/data/distributor.txt
  tor-bundle/licenses/tor.txt tor-bundle/licenses/openssl.txt tor-bundle/licenses/libevent.txt
  tor-bundle/pluggable_transports/lyrebird.exe tor-bundle/licenses/lyrebird.txt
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
  # The signed files, as the MSI was made from them.
  for f in velmora-tor-helper.exe tor-bundle/tor/tor.exe tor-bundle/pluggable_transports/lyrebird.exe; do
    cmp -s "$staged/$f" "$install_dir/$f" || { echo "$f differs"; ok=1; }
  done
  grep -q '^lyrebird ' "$install_dir/tor-bundle/VERSIONS" || { echo "VERSIONS names no lyrebird"; ok=1; }
  grep -qxF 'distributor https://bridges.torproject.org/moat/' "$install_dir/tor-bundle/data/distributor.txt" ||
    { echo "data/distributor.txt names no route to the Tor Project's distributor"; ok=1; }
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
    # The manifest's path, relative to its own folder, names the installed helper. The key
    # names the manifest in the installation folder, so its Unix path is known without
    # asking winepath again (which, once, printed nothing on a loaded machine).
    python3 tests/installer/manifest_names_helper.py "$install_dir/$manifest" "$install_dir" || ok=1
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
  out=$(win "$installed_transports/lyrebird.exe" -version)
  echo "$out"
  grep -qx "lyrebird $(awk '$1 == "lyrebird" {print $2}' "$transports/VERSIONS" | sed 's/-[^-]*$//')" <<<"$out"
}
check "the installed lyrebird.exe reports its version" reports_version
handshake() {
  local state
  state=$(mktemp -d "${TMPDIR:-/tmp}/velmora-pt-state.XXXXXX")
  timeout 180 python3 tests/installer/transport_handshake.py "$installed_transports/$1" "$state" "${@:2}"
  local status=$?
  rm -rf "$state"
  return "$status"
}
check "the installed lyrebird.exe offers obfs4, meek_lite, webtunnel and snowflake to Tor" \
  handshake lyrebird.exe obfs4 meek_lite webtunnel snowflake

# The installed helper and tor.exe against the private Tor network.
network=$(mktemp -d "${TMPDIR:-/tmp}/velmora-msi-network.XXXXXX")
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-msi-e2e.XXXXXX")
bring_down() {
  bash "$root/tests/e2e/network/tor-network.sh" down "$network" >/dev/null 2>&1 || true
  stop_wine
}
trap bring_down EXIT
trap 'exit 130' INT TERM
# With the network: its obfs4 and webtunnel bridges, its SOCKS5 proxy and its
# stand-in bridge distributors, for the installed transports.
if timeout 300 bash tests/e2e/network/tor-network.sh up "$network" >"$work/network.log" 2>&1 &&
  timeout 300 bash tests/e2e/network/tor-network.sh bridge "$network" >>"$work/network.log" 2>&1 &&
  timeout 300 bash tests/e2e/network/tor-network.sh webtunnel "$network" >>"$work/network.log" 2>&1 &&
  timeout 60 bash tests/e2e/network/tor-network.sh proxies "$network" >>"$work/network.log" 2>&1 &&
  timeout 120 bash tests/e2e/network/tor-network.sh distributor "$network" >>"$work/network.log" 2>&1; then
  tor_version=$(awk '$1 == "tor" {print $2}' "$bundle/VERSIONS")
  tor_version=${tor_version%%-*}
  driver_log=$work/driver.log
  timeout 1500 python3 tests/installer/installed_helper.py "$install_win\\org.velmora.tor_helper.json" \
    "$network" "$tor_version" "$work" "$root/build/windows/process-table.exe" \
    "$root/build/windows/trust-root-certificate.exe" 2>&1 | tee "$driver_log"
  driver_passed=$(passed_in <"$driver_log")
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

# The user's state folder as the helper leaves it, which no upgrade or
# uninstall may touch: Tor's own state file (guards saved by the installed
# tor.exe above) and a file of the helper's.
state_dir=$(timeout 60 winepath -u "$local_app_data\\Velmora\\TorHelper\\state" 2>/dev/null)
[[ $state_dir == /* ]] || { echo "winepath gave no Unix path for the state folder"; exit 1; }
state_fingerprint() { (cd "$state_dir" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
place_user_state() {
  local tor_state
  tor_state=$(find "$work" -path '*/data/state' -type f -print -quit)
  [[ -n $tor_state ]] || { echo "the installed tor.exe wrote no data/state"; return 1; }
  mkdir -p "$state_dir/data"
  cp "$tor_state" "$state_dir/data/state"
  echo "the user's own log, written before the upgrade" >"$state_dir/helper.log"
  state_before=$(state_fingerprint)
  echo "$state_before"
}
check "the user's state folder holds Tor's state file" place_user_state
state_unchanged() {
  local now
  now=$(state_fingerprint)
  [[ -n $state_before && $now == "$state_before" ]] || { echo "the state folder now: $now"; return 1; }
}

# A newer version over the installed one, signed as a release is: one program
# entry, one set of files, the user's state untouched.
newer=$exports/velmora-tor-helper-upgrade-x64.msi
upgrade_replaces() {
  local wxs=$root/packaging/windows/velmora-tor-helper.wxs product_code
  product_code=$(python3 packaging/windows/msi-identity.py product-code 99.0.0 "$staged" "$wxs") &&
    (cd "$staged" &&
      timeout 120 wixl -a x64 -D Version=99.0.0 -D ProductCode="$product_code" -o "$newer" "$wxs") || return 1
  {
    bash packaging/windows/sign.sh "$newer" >/dev/null &&
      timeout 60 osslsigncode verify -CAfile "$certificate" -in "$newer" | grep -q '^Signature verification: ok$'
  } || { echo "the newer MSI could not be signed"; return 1; }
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
check "the upgrade leaves the user's state folder as it was" state_unchanged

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
check "the uninstall leaves the user's state folder as it was" state_unchanged
stop_wine
rm -rf "$exports" "$work" "$signing" "$zip_content"
finish
