#!/usr/bin/env bash
# Builds a statically linked 64-bit tor.exe from Debian's source packages of
# tor, openssl and libevent with the MinGW-w64 cross compiler, and lays out
# the bundle the helper ships:
#   tor/tor.exe  data/geoip  data/geoip6  licenses/*  VERSIONS
# and, not shipped, components.tsv: what tor.exe and the GeoIP files are made
# of, for the release's bill of materials (see components.sh.inc).
# The same sources and compiler give the same bytes wherever and whenever
# they are built: each package is dated by its Debian changelog, no build
# path is compiled in, and the PE header carries no link time.
# The result is cached outside the build tree, keyed by the three source
# versions, the compiler's version and this script's recipe revision; a
# cached bundle is reused as is. Needs tor-geoipdb (the GeoIP files),
# libz-mingw-w64-dev and dpkg-dev installed, and Debian's mirror.
#   build-tor.sh --result FILE
# writes the bundle's folder into FILE.
set -euo pipefail

[[ $# -eq 2 && $1 == --result ]] || { echo "usage: build-tor.sh --result FILE" >&2; exit 2; }
result=$2

cache=${XDG_CACHE_HOME:-$HOME/.cache}/velmora-tor-helper
host=x86_64-w64-mingw32
jobs=${JOBS:-2}
here=$(cd "$(dirname "$0")" && pwd)

step_started=0
step() { step_started=$(date +%s); echo "== $*"; }
step_done() { echo "   took $(($(date +%s) - step_started)) s"; }

# shellcheck source=packaging/windows/debian-sources.sh.inc
source "$here/debian-sources.sh.inc"
# shellcheck source=packaging/components.sh.inc
source "$here/../components.sh.inc"

step "updating the private source index"
update_source_index
step_done

step "fetching the sources"
tor_version=$(fetch_newest tor)
openssl_version=$(fetch_newest openssl)
libevent_version=$(fetch_newest libevent)
step_done
# tor.exe's manifest names it by the helper's version, project(VERSION).
helper_version=$(sed -n 's/^project(velmora-tor-helper VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
[[ $helper_version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "build-tor.sh: no project(VERSION) in CMakeLists.txt" >&2; exit 1; }
gcc_version=$($host-gcc -dumpversion)-$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix 2>/dev/null || echo unknown)
# Raised whenever this script builds differently, so no stale bundle is reused.
recipe=3
key=tor-$tor_version.openssl-$openssl_version.libevent-$libevent_version.gcc-$gcc_version.helper-$helper_version.r$recipe
key=${key//[^A-Za-z0-9.+_-]/_}
bundle=$cache/bundles/$key

if [[ -f $bundle/VERSIONS && -f $bundle/tor/tor.exe ]]; then
  echo "cached: tor $tor_version, openssl $openssl_version, libevent $libevent_version, in $bundle"
  echo "$bundle" >"$result"
  exit 0
fi

# The work folder of these versions survives a failed step: finished steps
# (marked by <step>.done) are not repeated. Work folders of other versions go.
work=$cache/work/$key
prefix=$work/prefix
find "$cache/work" -mindepth 1 -maxdepth 1 ! -name "$key" -exec rm -rf {} + 2>/dev/null || true
mkdir -p "$work/src" "$prefix"
finished() { [[ -f $work/$1.done ]]; }
finish() { touch "$work/$1.done"; }

if ! finished unpack; then
  step "unpacking tor $tor_version, openssl $openssl_version, libevent $libevent_version"
  rm -rf "$work/src"/*
  # apt checked every file against Debian's signed index already; dpkg-source
  # only warns that it has no keyring for the uploaders' signatures.
  for dsc in "tor_$tor_version" "openssl_$openssl_version" "libevent_$libevent_version"; do
    dpkg-source -x "$sources/$dsc.dsc" "$work/src/${dsc%%_*}" >>"$work/unpack.log" 2>&1 ||
      { cat "$work/unpack.log" >&2; exit 1; }
  done
  finish unpack
  step_done
fi
tor_src=$work/src/tor
openssl_src=$work/src/openssl
libevent_src=$work/src/libevent
# The time each package's build may record: its last Debian upload.
changelog_time() { dpkg-parsechangelog -l "$1/debian/changelog" -S Timestamp; }

# OpenSSL compiles in OPENSSLDIR (where openssl.cnf is read from), ENGINESDIR
# and MODULESDIR, all below --prefix: C:\Program Files\OpenSSL, OpenSSL's own
# default for Windows, a folder only an administrator can make, and the same
# in every build. The libraries are used from the source tree and never
# installed there. no-autoload-config stops reading openssl.cnf at start, but
# OpenSSL 3.0's object table still asks for the configuration on every
# lookup; those requests get the same condition.
finished openssl || { step "openssl: libraries only"
obj_dat=$openssl_src/crypto/objects/obj_dat.c
sed -i 's/^\( *\)OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, NULL);$/#ifndef OPENSSL_NO_AUTOLOAD_CONFIG\n&\n#endif/' "$obj_dat"
if grep -B1 'OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG' "$obj_dat" | grep -qv -e '^#ifndef OPENSSL_NO_AUTOLOAD_CONFIG$' -e 'OPENSSL_init_crypto' -e '^--$'; then
  echo "build-tor: could not guard every configuration request in $obj_dat" >&2
  exit 1
fi
(cd "$openssl_src" &&
  export SOURCE_DATE_EPOCH && SOURCE_DATE_EPOCH=$(changelog_time .) &&
  ./Configure mingw64 no-shared no-tests no-autoload-config \
    --cross-compile-prefix=$host- --prefix="C:/Program Files/OpenSSL" --openssldir=ssl --libdir=lib \
    >"$work/openssl-configure.log" 2>&1 &&
  make -j"$jobs" build_libs >"$work/openssl-build.log" 2>&1) ||
  { echo "openssl failed, see $work/openssl-*.log" >&2; exit 1; }
finish openssl; step_done; }

# Debian's patches touch the autotools sources, which then need regenerating
# with this machine's autotools, as Debian's own build does.
finished libevent || { step "libevent"
(cd "$libevent_src" &&
  autoreconf -fi >"$work/libevent-autoreconf.log" 2>&1 &&
  ./configure --host=$host --prefix="$prefix" --disable-shared --disable-openssl \
    --disable-samples --disable-libevent-regress \
    >"$work/libevent-configure.log" 2>&1 &&
  make -j"$jobs" >"$work/libevent-build.log" 2>&1 &&
  make install >"$work/libevent-install.log" 2>&1) ||
  { echo "libevent failed, see $work/libevent-*.log" >&2; exit 1; }
finish libevent; step_done; }

# Tor reads its command line in the ANSI code page unless its manifest asks
# for UTF-8: a state folder under a name such as "Zoë 张" would reach it as
# "Zo? ?". Linked stripped and without a link time (the PE header's time
# stamp is then 0); the work folder's path is mapped away from what the
# compiler records.
step "tor"
sed "s/@VERSION@/$helper_version/" "$here/tor.manifest.in" >"$work/tor.manifest"
$host-windres -O coff -o "$work/tor-manifest.o" \
  --include-dir="$work" "$here/tor-manifest.rc"
tor_ldflags="-static -s -Wl,--no-insert-timestamp -L$prefix/lib $work/tor-manifest.o"
(cd "$tor_src" &&
  autoreconf -fi >"$work/tor-autoreconf.log" 2>&1 &&
  PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH='' \
  CPPFLAGS="-I$prefix/include" CFLAGS="-O2 -ffile-prefix-map=$work=." LDFLAGS="-static -L$prefix/lib" \
  ./configure --host=$host --disable-tool-name-check \
    --enable-static-libevent --with-libevent-dir="$prefix" \
    --enable-static-openssl --with-openssl-dir="$openssl_src" \
    --enable-static-zlib --with-zlib-dir=/usr/$host \
    --disable-lzma --disable-zstd --disable-asciidoc --disable-manpage \
    --disable-html-manual --disable-unittests \
    >"$work/tor-configure.log" 2>&1 &&
  make -j"$jobs" src/app/tor.exe LDFLAGS="$tor_ldflags" >"$work/tor-build.log" 2>&1) ||
  { echo "tor failed, see $work/tor-*.log" >&2; exit 1; }
step_done

step "bundle"
staging=$bundle.partial
rm -rf "$staging"
mkdir -p "$staging/tor" "$staging/data" "$staging/licenses"
cp "$tor_src/src/app/tor.exe" "$staging/tor/tor.exe"
cp /usr/share/tor/geoip /usr/share/tor/geoip6 "$staging/data/"
cp "$tor_src/LICENSE" "$staging/licenses/tor.txt"
cp "$openssl_src/LICENSE.txt" "$staging/licenses/openssl.txt"
cp "$libevent_src/LICENSE" "$staging/licenses/libevent.txt"
# Debian's copyright file of tor is not machine-readable; Tor's own LICENSE
# is the 3-clause BSD licence.
tor_licence=$(dep5_licence "$tor_src/debian/copyright")
if [[ -z $tor_licence ]] && grep -q 'Redistribution and use in source and binary forms' "$tor_src/LICENSE" &&
  grep -q 'Neither the name' "$tor_src/LICENSE"; then
  tor_licence=BSD-3-clause
fi
zlib_version=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
geoip_version=$(dpkg-query -W -f='${Version}' tor-geoipdb)
printf 'tor %s\nopenssl %s\nlibevent %s\nzlib %s\ngeoip %s\n' \
  "$tor_version" "$openssl_version" "$libevent_version" "$zlib_version" "$geoip_version" \
  >"$staging/VERSIONS"
{
  component tor/tor.exe tor tor "$tor_version" "$tor_licence"
  component tor/tor.exe openssl openssl "$openssl_version" "$(dep5_licence "$openssl_src/debian/copyright")"
  component tor/tor.exe libevent libevent "$libevent_version" "$(dep5_licence "$libevent_src/debian/copyright")"
  installed_component tor/tor.exe zlib libz-mingw-w64-dev
  runtime_components tor/tor.exe $host-gcc libgcc.a libmingw32.a
  installed_component data/geoip tor-geoipdb tor-geoipdb
  installed_component data/geoip6 tor-geoipdb tor-geoipdb
} >"$staging/components.tsv"
rm -rf "$bundle"
mv "$staging" "$bundle"
rm -rf "$work"
step_done
echo "made $bundle"
echo "$bundle" >"$result"
