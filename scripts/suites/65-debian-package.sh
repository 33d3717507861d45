#!/usr/bin/env bash
# The Debian package, as root (as CI runs): built in the release preset,
# checked by lintian, installed with apt-get, the installed helper driven by a
# real headless Chromium that finds it only through the system-wide manifest
# (Debian's tor on the private test network), purged without a trace (folders
# that were there before it stay as they were), and installed again; Debian's
# tor service is left as it was throughout. The package is purged at the end
# whatever happens, and the folders the suite made for the test are removed.
# limit: 20 minutes
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
root=$(pwd)
package=velmora-tor-helper
helper_dir=/usr/lib/$package
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

source scripts/suites/checks.sh.inc

purge() {
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed\|config-files"; then
    timeout 120 "${sudo_cmd[@]}" dpkg --purge "$package" >/dev/null
  fi
}
planted=()  # files and folders this suite made, removed at the end, last first
unplant() {
  local i
  for ((i = ${#planted[@]} - 1; i >= 0; i--)); do
    if [[ -d ${planted[i]} ]]; then
      "${sudo_cmd[@]}" rmdir "${planted[i]}"
    else
      "${sudo_cmd[@]}" rm -f "${planted[i]}"
    fi
  done
}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-deb.XXXXXX")
trap 'purge; unplant; rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

apt_install() {  # its output only when it fails
  timeout 300 "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$root/$deb" \
    >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; return 1; }
}

# What enables, masks or configures Debian's tor service, and its daemons.
tor_service_state() {
  find /etc/systemd/system /etc/rc[0-6S].d /etc/runit /etc/service /etc/sv \
    /var/lib/systemd/deb-systemd-helper-enabled /var/lib/systemd/deb-systemd-helper-masked \
    \( -name tor -o -name 'tor.*' -o -name 'tor@*' -o -name '[SK][0-9][0-9]tor' \) \
    -printf '%p -> %l\n' 2>/dev/null | sort
  md5sum /etc/tor/torrc /etc/default/tor /etc/init.d/tor 2>&1
  echo "tor.service: $(systemctl is-enabled tor.service 2>&1)"
  echo "tor daemons: $(pgrep -c -u debian-tor -x tor)"
}

# Each folder of the package: mode, owner and group, or "absent".
folder_states() {
  local folder
  for folder in "${folders[@]}"; do
    if [[ -d $folder && ! -L $folder ]]; then
      echo "$folder $(stat -c '%a %u %g' "$folder")"
    else
      echo "$folder absent"
    fi
  done
}

bash scripts/install-deps.sh debian-package || exit 1
purge

started=$EPOCHREALTIME
timeout 1200 cmake --preset release >/dev/null || exit 1
timeout 1800 cmake --build --preset release -j2 --target deb || exit 1
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
deb=build/release/${package}_${version}_$(dpkg --print-architecture).deb
echo "package built in $(elapsed_since "$started") s: $deb ($(stat -c %s "$deb") bytes)"

timeout 300 lintian --pedantic --display-info --fail-on error "$deb" >"$scratch/lintian.log" 2>&1
lintian_status=$?
echo "lintian (status $lintian_status):"
grep -v '^running with root' "$scratch/lintian.log" | sed 's/^/  /'
check "lintian reports no error" test "$lintian_status" -eq 0

# The package's sum and bill of materials beside it: the bill names the
# package by its sum, and the helper at the package's version with the C++
# runtime linked into it.
bill_of_materials() {
  sums_list_and_match build/release/SHA256SUMS "$deb" "$deb.spdx.json" || return 1
  python3 tests/installer/deb_bill_of_materials.py "$deb" "$version"
}
check "SHA256SUMS and the bill of materials describe the package" bill_of_materials

# The package's own maintainer scripts leave tor's service alone.
mkdir "$scratch/control"
dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$scratch/control"
scripts=()
for name in preinst postinst prerm postrm config; do
  [[ -e $scratch/control/$name ]] && scripts+=("$scratch/control/$name")
done
# A command in command position, or a path of tor's configuration or units.
# shellcheck disable=SC2016  # the backquote is a character of the pattern
service_calls=$(cat /dev/null "${scripts[@]}" | grep -v '^[[:space:]]*#' | grep -E \
  '(^|[[:space:];&|(`])(systemctl|deb-systemd-helper|deb-systemd-invoke|invoke-rc\.d|update-rc\.d|service|runit-helper|sv|start-stop-daemon|tor|pkill|killall)([[:space:];&|)`]|$)|/etc/tor([/[:space:]"]|$)|/etc/default/tor|tor(@[[:alnum:]]*)?\.service')
[[ -z $service_calls ]] || printf 'touches a service:\n%s\n' "$service_calls"
check "the package's maintainer scripts (${#scripts[@]}) neither start, stop nor change a service" \
  test -z "$service_calls"

# Folders the package puts files into, its own and the browsers' manifest
# folders that postinst registers in, some there before it comes: /etc/opt
# and /usr/lib/mozilla (made here when this machine has none, as a package
# would make them, since another package may come into them meanwhile),
# while /etc/opt/chrome and below are the package's own.
manifest_folders=(/etc/chromium/native-messaging-hosts /etc/opt/chrome/native-messaging-hosts
  /etc/opt/edge/native-messaging-hosts /usr/lib/mozilla/native-messaging-hosts)
mapfile -t folders < <({
  dpkg-deb -c "$deb" | awk '$1 ~ /^d/ { sub(/^\./, "", $6); sub(/\/$/, "", $6); if ($6 != "") print $6 }'
  for folder in "${manifest_folders[@]}"; do
    while [[ $folder != / ]]; do echo "$folder"; folder=$(dirname "$folder"); done
  done
} | sort -u)
for folder in /etc/opt /usr/lib/mozilla; do
  if [[ ! -e $folder ]]; then
    "${sudo_cmd[@]}" install -d -m 755 -o root -g root "$folder" && planted+=("$folder")
  fi
done
folders_before=$(folder_states)
echo "the package's folders: $(grep -vc ' absent$' <<<"$folders_before") there before it," \
  "$(grep -c ' absent$' <<<"$folders_before") its own"
tor_before=$(tor_service_state)

started=$EPOCHREALTIME
check "apt-get installs the package" apt_install
echo "installed in $(elapsed_since "$started") s"
dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || finish

check "installing leaves Debian's tor service as it was" test "$(tor_service_state)" = "$tor_before"

# What landed.
listed=$(dpkg -L "$package")
check "the helper, the register tool and the client in $helper_dir" \
  test -x "$helper_dir/velmora-tor-helper" -a -x "$helper_dir/velmora-tor-register" -a -x "$helper_dir/velmora-tor-client"
check "the bundle is Debian's tor and GeoIP files" test \
  "$(readlink -f "$helper_dir/tor-bundle/tor/tor") $(readlink -f "$helper_dir/tor-bundle/data/geoip") $(readlink -f "$helper_dir/tor-bundle/data/geoip6")" \
  = "/usr/bin/tor /usr/share/tor/geoip /usr/share/tor/geoip6"
for data in builtin-bridges.txt distributor.txt; do
  check "the bundle's $data is the source's, owned by root, mode 0644" test \
    "$(stat -c '%U:%G %a' "$helper_dir/tor-bundle/data/$data")" = "root:root 644" \
    -a "$(sha256sum <"$helper_dir/tor-bundle/data/$data")" = "$(sha256sum <"packaging/$data")"
done
lyrebird=$helper_dir/tor-bundle/pluggable_transports/lyrebird
check "the bundle's transport program is the package's own lyrebird, owned by root, mode 0755" test \
  ! -L "$lyrebird" -a -f "$lyrebird" -a "$(stat -c '%U:%G %a' "$lyrebird")" = "root:root 755" \
  -a "$(ls "$helper_dir/tor-bundle/pluggable_transports")" = lyrebird \
  -a -s "$helper_dir/tor-bundle/licenses/lyrebird.txt"
lyrebird_version=$(timeout 30 "$lyrebird" -version)
echo "installed: $lyrebird_version, $(stat -c %s "$lyrebird") bytes"
check "the installed lyrebird reports its version" test "${lyrebird_version%% *}" = lyrebird
lyrebird_handshake() {
  timeout 180 python3 tests/installer/transport_handshake.py "$lyrebird" "$scratch/pt-state" \
    obfs4 meek_lite webtunnel snowflake
}
check "the installed lyrebird offers obfs4, meek_lite, webtunnel and snowflake to Tor" lyrebird_handshake
check "the package recommends nothing" test -z "$(dpkg-query -W -f='${Recommends}' "$package")"
check "the man pages and the machine-readable copyright" test -s /usr/share/man/man1/velmora-tor-helper.1.gz \
  -a -s /usr/share/man/man1/velmora-tor-register.1.gz -a -s /usr/share/man/man1/velmora-tor-client.1.gz \
  -a "$(head -n 1 /usr/share/doc/$package/copyright)" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"

# The system-wide manifests are the ones velmora-tor-register writes for the
# same IDs and the installed helper.
ids=$(sed -n 's/^VELMORA_EXTENSION_ID:STRING=//p; s/^VELMORA_FIREFOX_ID:STRING=//p' build/release/CMakeCache.txt)
read -r -d '' extension_id firefox_id <<<"$ids"
home=$scratch/home
timeout 30 env HOME="$home" velmora-tor-register install --extension-id "$extension_id" --firefox-id "$firefox_id" \
  --browser chromium --browser firefox --host "$helper_dir/velmora-tor-helper" >/dev/null
for place in /etc/chromium/native-messaging-hosts /etc/opt/chrome/native-messaging-hosts \
  /etc/opt/edge/native-messaging-hosts; do
  check "$place holds the Chromium-family manifest" \
    cmp -s "$place/org.velmora.tor_helper.json" "$home/.config/chromium/NativeMessagingHosts/org.velmora.tor_helper.json"
done
check "/usr/lib/mozilla/native-messaging-hosts holds the Firefox manifest" \
  cmp -s /usr/lib/mozilla/native-messaging-hosts/org.velmora.tor_helper.json \
  "$home/.mozilla/native-messaging-hosts/org.velmora.tor_helper.json"
status_out=$(timeout 30 env HOME=/nonexistent velmora-tor-register status --system --browser chrome --browser chromium \
  --browser edge --browser firefox)
check "velmora-tor-register on the PATH sees four registrations of the installed helper" \
  test "$(grep -c "host $helper_dir/velmora-tor-helper (present)" <<<"$status_out")" -eq 4
client_out=$(timeout 60 env HOME=/nonexistent VELMORA_TOR_STATE="$scratch/state" velmora-tor-client --json status 2>/dev/null)
check "velmora-tor-client on the PATH starts the installed helper" \
  test "$client_out" = '{"connected":false,"event":"status","percent":0,"ready":false,"running":false,"socksPort":0}'

# The installed helper in Chromium, found through /etc/chromium alone.
started=$EPOCHREALTIME
browser_out=$(timeout 900 python3 tests/browser/chromium_test.py --installed 2>&1)
browser_status=$?
echo "$browser_out" | grep -v '^ -- '
echo "Chromium with the installed helper: $(elapsed_since "$started") s"
passed=$((passed + $(passed_in <<<"$browser_out")))
((browser_status == 0)) || failed=$((failed + 1))

# Purged: not one of its files is left; then it installs again.
timeout 120 "${sudo_cmd[@]}" dpkg --purge "$package" >/dev/null
left=()
while read -r path; do
  if [[ -L $path || (-e $path && ! -d $path) ]]; then left+=("$path"); fi
done <<<"$listed"
[[ -d $helper_dir ]] && left+=("$helper_dir")
# What its scripts made.
for folder in "${manifest_folders[@]}"; do
  manifest=$folder/org.velmora.tor_helper.json
  [[ -e $manifest || -L $manifest ]] && left+=("$manifest")
done
[[ -e /var/lib/$package ]] && left+=("/var/lib/$package")
((${#left[@]} == 0)) || printf 'left behind: %s\n' "${left[@]}"
check "dpkg --purge leaves no file of the package behind" test "${#left[@]}" -eq 0
folders_after=$(folder_states)
diff <(echo "$folders_before") <(echo "$folders_after") | sed -n 's/^[<>]/  &/p'
check "dpkg --purge keeps the folders that were there before and removes the package's own" \
  test "$folders_after" = "$folders_before"
check "dpkg --purge leaves Debian's tor service as it was" test "$(tor_service_state)" = "$tor_before"
# A manifest of the admin's own where the package would link one stays.
admin_manifest=/etc/opt/edge/native-messaging-hosts/org.velmora.tor_helper.json
for folder in /etc/opt/edge /etc/opt/edge/native-messaging-hosts; do
  [[ -e $folder ]] || { "${sudo_cmd[@]}" mkdir "$folder" && planted+=("$folder"); }
done
echo '{"name": "the admin'"'"'s own"}' | "${sudo_cmd[@]}" tee "$admin_manifest" >/dev/null && planted+=("$admin_manifest")
check "the package installs again" apt_install
check "and leaves a manifest of the admin's own as it was" \
  test "$(cat "$admin_manifest")" = '{"name": "the admin'"'"'s own"}' -a ! -L "$admin_manifest"
check "and its helper answers again" test "$(timeout 60 env HOME=/nonexistent VELMORA_TOR_STATE="$scratch/state" \
  velmora-tor-client --json version 2>/dev/null | grep -c '"event":"version"')" -eq 1
finish
