#!/usr/bin/env bash
# Builds the stand-ins that let the private Tor network serve snowflake
# offline: broker/, server/ and stun/ (Go programs of this project's own),
# with the Go Debian builds lyrebird with and sid's golang-*-dev packages
# (snowflake's common/messages, encapsulation, turbotunnel and websocketconn
# among them, the same snowflake lyrebird compiles in), unpacked with
# dpkg-deb, never installed, as packaging/build-transports.sh builds lyrebird:
#   build.sh --result FILE
# writes the name of a folder holding the programs broker, server and stun
# into FILE. The folder is cached, keyed by the Go version, every library
# package's version and a hash of this folder's sources (this script too).
set -euo pipefail

usage() { echo "usage: build.sh --result FILE" >&2; exit 2; }
[[ $# -eq 2 && $1 == --result ]] || usage
result=$2
here=$(cd "$(dirname "$0")" && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/velmora-tor-helper
# shellcheck source=packaging/go-from-sid.sh.inc
source "$here/../../../packaging/go-from-sid.sh.inc"

readonly PROGRAMS=(broker server stun)
# The Go libraries lyrebird compiles in (snowflake's among them) and the
# WebSocket library, which only a snowflake server needs.
readonly SERVER_ONLY=(golang-github-gorilla-websocket-dev)

update_source_index
go_source=$(go_source_of lyrebird)
go_version=$(candidate "$go_source-go" Version)
[[ -n $go_version ]] || { echo "build: sid has no $go_source-go" >&2; exit 1; }
mapfile -t libraries < <(go_libraries_of lyrebird)
((${#libraries[@]})) || { echo "build: no Go library packages found" >&2; exit 1; }
libraries+=("${SERVER_ONLY[@]}")
library_versions=$(apt-cache "${apt_private[@]}" show --no-all-versions "${libraries[@]}" |
  awk '/^Package:/ {package = $2} /^Version:/ {print package, $2}' | sort)
sources_hash=$(cd "$here" && find . -type f \( -name '*.go' -o -name build.sh -o -name go.mod \) -print0 | sort -z |
  xargs -0 sha256sum | sha256sum | cut -c1-12)
key=$go_source-$go_version.libs-$(sha256sum <<<"$library_versions" | cut -c1-12).src-$sources_hash
key=${key//[^A-Za-z0-9.+_-]/_}
folder=$cache/snowflake-standins/$key

if [[ -f $folder/VERSIONS ]]; then
  echo "cached: the snowflake stand-ins in $folder"
  echo "$folder" >"$result"
  exit 0
fi

work=$cache/work/snowflake-standins-$key
find "$cache/work" -mindepth 1 -maxdepth 1 -name 'snowflake-standins-*' ! -name "snowflake-standins-$key" \
  -exec rm -rf {} + 2>/dev/null || true
rm -rf "$folder.partial" "$work/root" "$work/go" "$work/gopath"
# In a GOPATH of their own, with their go.mod: Go resolves an import of a
# major version (kcp-go/v5) to its unversioned GOPATH folder only there.
import_root=velmora-tor-helper/snowflake
mkdir -p "$work"/{root,go,gopath/src/$import_root} "$folder.partial"
cp -r "${PROGRAMS[@]/#/$here/}" "$here/go.mod" "$work/gopath/src/$import_root/"
for package in "$go_source-go" "$go_source-src"; do
  dpkg-deb -x "$(deb_of "$package")" "$work/go"
done
unpack_go_libraries "$work/root" "${libraries[@]}"

goroot=$work/go/usr/lib/go-${go_source#golang-}
set_go_env "$goroot" "$work/gopath:$work/root/usr/share/gocode" "$work/go-cache" linux
for program in "${PROGRAMS[@]}"; do
  "${go_env[@]}" "$goroot/bin/go" build -trimpath -ldflags "-s -w -buildid=" \
    -o "$folder.partial/$program" "$import_root/$program" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 1; }
done
{
  echo "go $go_version"
  echo "$library_versions"
} >"$folder.partial/VERSIONS"
rm -rf "$folder"
mv "$folder.partial" "$folder"
rm -rf "$work"
echo "made $folder"
echo "$folder" >"$result"
