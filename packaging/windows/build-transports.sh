#!/usr/bin/env bash
# Builds the pluggable transports Tor for Windows starts for bridges, as
# 64-bit Windows programs, from Debian's Go sources with Debian's Go (no
# module proxy, no network but Debian's mirror):
#   pluggable_transports/obfs4proxy.exe        obfs4 and meek_lite
#   pluggable_transports/snowflake-client.exe  snowflake
#   licenses/obfs4proxy.txt licenses/snowflake.txt  VERSIONS
# and, not shipped, components.tsv: what each program is made of, for the
# release's bill of materials (see components.sh.inc). The same sources and Go
# give the same bytes: no paths and no build ID are compiled in.
# obfs4proxy's sources come with Debian's obfs4proxy package, snowflake's with
# golang-snowflake-dev, every library with its golang-*-dev package (all
# installed with apt-get, so checked as apt always checks). Debian's
# golang-golang-x-sys-dev leaves out the Windows half of golang.org/x/sys;
# that package's source package supplies it.
# The result is cached outside the build tree, keyed by the versions of the
# programs, of golang.org/x/sys, of Go, of every Go library package installed,
# and this script's recipe revision; a cached folder is reused as is.
# Prints the folder as its last line.
set -euo pipefail

cache=${XDG_CACHE_HOME:-$HOME/.cache}/velmora-tor-helper
here=$(cd "$(dirname "$0")" && pwd)

step_started=0
step() { step_started=$(date +%s); echo "== $*"; }
step_done() { echo "   took $(($(date +%s) - step_started)) s"; }

# shellcheck source=packaging/windows/debian-sources.sh.inc
source "$here/debian-sources.sh.inc"
# shellcheck source=packaging/components.sh.inc
source "$here/../components.sh.inc"

package_version() { dpkg-query -W -f='${source:Version}' "$1"; }
# The installed package that holds a file (Go's own library is reached
# through links).
package_of() { dpkg-query -S "$(readlink -f "$1")" | sed -n '1s/: .*//p'; }

step "updating the private source index"
update_source_index
step_done
step "fetching the source of golang.org/x/sys"
sys_version=$(fetch_newest golang-golang-x-sys)
step_done

obfs4_version=$(package_version obfs4proxy)
snowflake_version=$(package_version golang-snowflake-dev)
go_binary=$(readlink -f "$(command -v go)")
go_package=$(package_of "$go_binary")
go_version=$(dpkg-query -W -f='${Version}' "$go_package")
# Any Go library upgrade can change what is compiled in.
libraries=$(dpkg-query -W -f='${Package} ${Version}\n' 'golang-*-dev' | sort | sha256sum | cut -c1-12)
# Raised whenever this script builds differently, so no stale folder is reused.
recipe=2
key=obfs4proxy-$obfs4_version.snowflake-$snowflake_version.x-sys-$sys_version.$go_package-$go_version.libs-$libraries.r$recipe
key=${key//[^A-Za-z0-9.+_-]/_}
folder=$cache/transports/$key

if [[ -f $folder/VERSIONS && -f $folder/pluggable_transports/obfs4proxy.exe &&
  -f $folder/pluggable_transports/snowflake-client.exe ]]; then
  echo "cached: obfs4proxy $obfs4_version, snowflake $snowflake_version"
  echo "$folder"
  exit 0
fi

# The work folder of these versions, Go's build cache in it, survives a failed
# step, so a second try compiles only what changed. Those of other versions go.
work=$cache/work/transports-$key
find "$cache/work" -mindepth 1 -maxdepth 1 -name 'transports-*' ! -name "transports-$key" \
  -exec rm -rf {} + 2>/dev/null || true
rm -rf "$folder.partial" "$work/x-sys" "$work/gopath"
mkdir -p "$work/gopath/src/golang.org/x" "$folder.partial"/{pluggable_transports,licenses}

step "unpacking golang.org/x/sys $sys_version"
# apt checked every file against Debian's signed index already; dpkg-source
# only warns that it has no keyring for the uploaders' signatures.
dpkg-source -x "$sources/golang-golang-x-sys_$sys_version.dsc" "$work/x-sys" >"$work/unpack.log" 2>&1 ||
  { cat "$work/unpack.log" >&2; exit 1; }
ln -s "$work/x-sys" "$work/gopath/src/golang.org/x/sys"
step_done

# GOPATH mode: the first GOPATH entry with a package wins, so the whole of
# golang.org/x/sys comes from the source package, the rest from Debian's.
go_env=(env GO111MODULE=off GOPROXY=off GOFLAGS= GOTOOLCHAIN=local
  GOPATH="$work/gopath:/usr/share/gocode" GOCACHE="$work/go-cache"
  GOOS=windows GOARCH=amd64 CGO_ENABLED=0)

# Builds one program and writes its licence file, the Debian copyright of
# every package whose code it compiles in, Go's own library included, and
# its lines of components.tsv.
build() {
  local name=$1 import_path=$2 source_package=$3 licence=$4
  step "$name"
  "${go_env[@]}" go build -trimpath -ldflags '-s -w -buildid=' \
    -o "$folder.partial/pluggable_transports/$name.exe" "$import_path" >"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log" >&2; exit 1; }
  local dirs dir file package copyrights=() packages=() uses_x_sys=0
  dirs=$("${go_env[@]}" go list -deps -f '{{if not .Standard}}{{.Dir}}{{end}}' "$import_path" &&
    "${go_env[@]}" go list -f '{{.Dir}}' fmt) ||
    { echo "build-transports: the packages of $name could not be listed" >&2; exit 1; }
  while read -r dir; do
    [[ -n $dir ]] || continue
    if [[ $dir == "$work"/* ]]; then
      copyrights+=("golang-golang-x-sys $sys_version|$work/x-sys/debian/copyright")
      uses_x_sys=1
      continue
    fi
    file=$(find "$dir" -maxdepth 1 -name '*.go' -print -quit)
    package=$(package_of "$file" 2>/dev/null) || package=
    [[ -n $package ]] || { echo "build-transports: no package holds $dir" >&2; exit 1; }
    copyrights+=("$package $(dpkg-query -W -f='${Version}' "$package")|/usr/share/doc/$package/copyright")
    packages+=("$package")
  done <<<"$dirs"
  local program=pluggable_transports/$name.exe
  {
    installed_component "$program" "$name" "$source_package"
    ((uses_x_sys == 0)) || component "$program" golang.org/x/sys golang-golang-x-sys "$sys_version" \
      "$(dep5_licence "$work/x-sys/debian/copyright")"
    for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
      [[ $package == "$source_package" ]] || installed_component "$program" "$package" "$package"
    done
  } >>"$folder.partial/components.tsv"
  local entry
  {
    echo "$name.exe ($source_package $(package_version "$source_package")), built with"
    echo "Debian's Go, compiles in the code of the Debian packages below."
    printf '%s\n' "${copyrights[@]}" | sort -u | while IFS='|' read -r entry file; do
      printf '\n==== %s ====\n\n' "$entry"
      cat "$file"
    done
  } >"$folder.partial/licenses/$licence.txt"
  step_done
}
build obfs4proxy gitlab.com/yawning/obfs4.git/obfs4proxy obfs4proxy obfs4proxy
build snowflake-client git.torproject.org/pluggable-transports/snowflake.git/client \
  golang-snowflake-dev snowflake

printf 'obfs4proxy %s\nsnowflake %s\ngolang-x-sys %s\ngo %s\n' \
  "$obfs4_version" "$snowflake_version" "$sys_version" "$go_version" >"$folder.partial/VERSIONS"
rm -rf "$folder"
mv "$folder.partial" "$folder"
rm -rf "$work"
echo "$folder"
