#!/usr/bin/env bash
# Fetches Debian's webtunnel-server, the server side of the webtunnel transport
# that "tor-network.sh webtunnel" runs behind its web server:
#   fetch-webtunnel-server.sh --result FILE
# writes the program's path into FILE. Debian 12 has no webtunnel, so the
# package comes from Debian unstable (sid) through the same private apt state
# as packaging/build-transports.sh: its .deb is checked against the signed
# index and unpacked with dpkg-deb into a cache folder named by its version,
# never installed. A cached folder is reused as is; only the index update
# needs the network.
set -euo pipefail

usage() { echo "usage: fetch-webtunnel-server.sh --result FILE" >&2; exit 2; }
[[ $# -eq 2 && $1 == --result ]] || usage
result=$2

cache=${XDG_CACHE_HOME:-$HOME/.cache}/velmora-tor-helper
here=$(cd "$(dirname "$0")" && pwd)
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
# The same state and list as build-transports.sh's, which shares the index.
apt_state=apt-sid
apt_list="deb-src [signed-by=$keyring check-valid-until=no] http://deb.debian.org/debian sid main
deb [arch=amd64 signed-by=$keyring check-valid-until=no] http://deb.debian.org/debian sid main"
# shellcheck source=packaging/windows/debian-sources.sh.inc
source "$here/../../../packaging/windows/debian-sources.sh.inc"

update_source_index
version=$(apt-cache "${apt_private[@]}" show --no-all-versions webtunnel 2>/dev/null | sed -n 's/^Version: //p')
[[ -n $version ]] || { echo "fetch-webtunnel-server: sid has no webtunnel" >&2; exit 1; }
folder=$cache/webtunnel/webtunnel-${version//[^A-Za-z0-9.+_-]/_}
program=$folder/usr/bin/webtunnel-server

if [[ ! -x $program ]]; then
  debs=$cache/debs
  mkdir -p "$debs"
  (cd "$debs" && apt-get "${apt_private[@]}" -qq download "webtunnel=$version") ||
    { echo "fetch-webtunnel-server: webtunnel $version could not be downloaded" >&2; exit 1; }
  rm -rf "$folder.partial"
  mkdir -p "$folder.partial"
  dpkg-deb -x "$(echo "$debs/webtunnel_${version//:/%3a}"_*.deb)" "$folder.partial"
  [[ -x $folder.partial/usr/bin/webtunnel-server ]] ||
    { echo "fetch-webtunnel-server: webtunnel $version has no usr/bin/webtunnel-server" >&2; exit 1; }
  rm -rf "$folder"
  mv "$folder.partial" "$folder"
fi
echo "$program" >"$result"
