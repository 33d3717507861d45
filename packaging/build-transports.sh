#!/usr/bin/env bash
# Builds the pluggable transport program Tor starts for bridges, lyrebird
# (obfs4, meek_lite, webtunnel and snowflake in one program), for 64-bit
# Windows or Linux, from Debian's sources with Debian's Go:
#   build-transports.sh windows|linux --result FILE
# makes, in a folder laid out like tor-bundle/,
#   pluggable_transports/lyrebird.exe (lyrebird on Linux)
#   licenses/lyrebird.txt  VERSIONS
# and, not shipped, components.tsv: what the program is made of, for the
# release's bill of materials (see components.sh.inc).
# Debian 12 has no lyrebird and its obfs4proxy and snowflake-client are too
# old for today's bridges, so everything comes from Debian unstable (sid),
# through a private apt state of this script's own (debian-sources.sh.inc):
# lyrebird's source tarballs, checked against the sums of the signed source
# index; the Go library sources that Debian's own lyrebird binary records as
# compiled in (its Static-Built-Using field), as sid's golang-*-dev packages;
# and the Go that Debian built it with (golang-1.N-go). The packages are
# unpacked with dpkg-deb into the work folder, never installed.
# The same sources and Go give the same bytes: no paths and no build ID are
# compiled in. The result is cached outside the build tree, keyed by the
# target system, the versions of lyrebird, of Go and of every Go library
# package, and this script's recipe revision; a cached folder is reused as
# is. The folder's name is written into FILE.
set -euo pipefail

usage() { echo "usage: build-transports.sh windows|linux --result FILE" >&2; exit 2; }
[[ $# -eq 3 && $2 == --result ]] || usage
target=$1 result=$3
case $target in
  windows) exe=.exe build_mode=exe ;;
  # A position-independent program, as Debian builds its own (and lintian
  # expects of a package's programs).
  linux) exe='' build_mode=pie ;;
  *) usage ;;
esac

cache=${XDG_CACHE_HOME:-$HOME/.cache}/velmora-tor-helper
here=$(cd "$(dirname "$0")" && pwd)

step_started=0
step() { step_started=$(date +%s); echo "== $*"; }
step_done() { echo "   took $(($(date +%s) - step_started)) s"; }

# shellcheck source=packaging/go-from-sid.sh.inc
source "$here/go-from-sid.sh.inc"
# shellcheck source=packaging/components.sh.inc
source "$here/components.sh.inc"

step "updating the private index of Debian unstable"
update_source_index
step_done

step "finding what Debian builds lyrebird from"
go_source=$(go_source_of lyrebird)
mapfile -t libraries < <(go_libraries_of lyrebird)
((${#libraries[@]})) || { echo "build-transports: no Go library packages found" >&2; exit 1; }
lyrebird_version=$(fetch_newest_without_dsc lyrebird)
step_done

go_version=$(candidate "$go_source-go" Version)
library_versions=$(apt-cache "${apt_private[@]}" show --no-all-versions "${libraries[@]}" |
  awk '/^Package:/ {package = $2} /^Version:/ {print package, $2}' | sort)
# Raised whenever this script builds differently, so no stale folder is reused.
recipe=2
key=$target.lyrebird-$lyrebird_version.$go_source-$go_version.libs-$(sha256sum <<<"$library_versions" | cut -c1-12).r$recipe
key=${key//[^A-Za-z0-9.+_-]/_}
folder=$cache/transports/$key
program=pluggable_transports/lyrebird$exe

if [[ -f $folder/VERSIONS && -f $folder/$program ]]; then
  echo "cached: lyrebird $lyrebird_version for $target, in $folder"
  echo "$folder" >"$result"
  exit 0
fi

# The work folder of these versions, Go's build cache in it, survives a failed
# step, so a second try compiles only what changed. Those of other versions
# for the same system go.
work=$cache/work/transports-$key
find "$cache/work" -mindepth 1 -maxdepth 1 -name "transports-$target.*" ! -name "transports-$key" \
  -exec rm -rf {} + 2>/dev/null || true
rm -rf "$folder.partial" "$work/root" "$work/go" "$work/gopath"
import_root=gitlab.torproject.org/tpo/anti-censorship/pluggable-transports/lyrebird
source_dir=$work/gopath/src/$import_root
mkdir -p "$work"/{root,go} "$source_dir" "$folder.partial"/{pluggable_transports,licenses}

step "unpacking Go ($go_source $go_version) and ${#libraries[@]} Go library packages"
for package in "$go_source-go" "$go_source-src"; do
  dpkg-deb -x "$(deb_of "$package")" "$work/go"
done
unpack_go_libraries "$work/root" "${libraries[@]}"
step_done

step "unpacking lyrebird $lyrebird_version"
upstream=$(upstream_version "$lyrebird_version")
tar -xf "$(echo "$sources/lyrebird_$upstream.orig.tar."*)" -C "$source_dir" --strip-components=1
tar -xf "$(echo "$sources/lyrebird_$lyrebird_version.debian.tar."*)" -C "$source_dir"
if [[ -f $source_dir/debian/patches/series ]]; then
  while read -r patch _; do
    [[ -z $patch || $patch == \#* ]] || patch -s -d "$source_dir" -p1 <"$source_dir/debian/patches/$patch"
  done <"$source_dir/debian/patches/series"
fi
step_done

goroot=$work/go/usr/lib/go-${go_source#golang-}
go=$goroot/bin/go
set_go_env "$goroot" "$work/gopath:$work/root/usr/share/gocode" "$work/go-cache" "$target"

step "lyrebird for $target"
"${go_env[@]}" "$go" build -trimpath -buildmode="$build_mode" -ldflags "-s -w -buildid= -X main.lyrebirdVersion=$upstream" \
  -o "$folder.partial/$program" "$import_root/cmd/lyrebird" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }
dirs=$("${go_env[@]}" "$go" list -deps -f '{{if not .Standard}}{{.Dir}}{{end}}' "$import_root/cmd/lyrebird") ||
  { echo "build-transports: the packages of lyrebird could not be listed" >&2; exit 1; }
used=()
while read -r dir; do
  [[ -n $dir && $dir != "$source_dir"* ]] || continue
  [[ -n ${owner[$dir]:-} ]] || { echo "build-transports: no package holds $dir" >&2; exit 1; }
  used+=("${owner[$dir]}")
done <<<"$dirs"
mapfile -t used < <(printf '%s\n' "${used[@]}" | sort -u)
copyright() { echo "$work/root/usr/share/doc/$1/copyright"; }
{
  component "$program" lyrebird lyrebird "$lyrebird_version" "$(dep5_licence "$source_dir/debian/copyright")"
  deb_component "$program" "$go_source-src" "${deb_file[$go_source-src]:-$(deb_of "$go_source-src")}" \
    "$work/go/usr/share/doc/$go_source-src/copyright"
  for package in "${used[@]}"; do
    deb_component "$program" "$package" "${deb_file[$package]}" "$(copyright "$package")"
  done
} >"$folder.partial/components.tsv"
{
  echo "lyrebird$exe (Debian's lyrebird $lyrebird_version), built with Debian's Go,"
  echo "compiles in the code of the Debian packages below."
  printf '\n==== lyrebird %s ====\n\n' "$lyrebird_version"
  cat "$source_dir/debian/copyright"
  printf '\n==== %s %s ====\n\n' "$go_source-src" "$go_version"
  cat "$work/go/usr/share/doc/$go_source-src/copyright"
  for package in "${used[@]}"; do
    printf '\n==== %s %s ====\n\n' "$package" "$(dpkg-deb -f "${deb_file[$package]}" Version)"
    cat "$(copyright "$package")"
  done
} >"$folder.partial/licenses/lyrebird.txt"
step_done

printf 'lyrebird %s\ngo %s\n' "$lyrebird_version" "$go_version" >"$folder.partial/VERSIONS"
rm -rf "$folder"
mv "$folder.partial" "$folder"
rm -rf "$work"
echo "made $folder"
echo "$folder" >"$result"
