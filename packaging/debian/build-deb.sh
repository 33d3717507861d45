#!/usr/bin/env bash
# Lays out the Debian package's tree and packs it with dpkg-deb.
#   build-deb.sh BUILD_DIR SOURCE_DIR GENERATED_DIR HELPER_DIR VERSION OUT.deb
# BUILD_DIR holds the built programs, SOURCE_DIR this folder, GENERATED_DIR the
# host manifests and control file made by CMake, HELPER_DIR the installed
# folder of the programs (/usr/lib/velmora-tor-helper). SOURCE_DATE_EPOCH, the
# release's time, dates every file, so the same commit gives the same package.
# The bundle's transport program, lyrebird, comes from ../build-transports.sh
# (cached); what it is made of is left in BUILD_DIR/deb-tree/transport-components.tsv
# for the package's bill of materials.
set -euo pipefail
export LC_ALL=C
: "${SOURCE_DATE_EPOCH:?build-deb: set SOURCE_DATE_EPOCH to the time of the release}"
build=$1 source=$2 generated=$3 helper_dir=$4 version=$5 out=$6
package=velmora-tor-helper
# dpkg-shlibdeps expects the layout of a Debian source tree.
work=$build/deb-tree
root=$work/debian/$package
rm -rf "$work"
umask 022

changelog_version=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$source/changelog")
if [[ $changelog_version != "$version" ]]; then
  echo "build-deb: the changelog's newest entry is $changelog_version, the project is $version" >&2
  exit 1
fi

cmake --install "$build" --prefix "$root/usr" --strip >/dev/null
strip --remove-section=.comment --remove-section=.note "$root$helper_dir"/velmora-tor-*

# The tools on the PATH are links, so each still finds the helper beside itself.
mkdir -p "$root/usr/bin"
for tool in velmora-tor-register velmora-tor-client; do
  ln -s "../${helper_dir#/usr/}/$tool" "$root/usr/bin/$tool"
done

# The bundle is Debian's tor and GeoIP files, by links relative to /usr:
# from a folder of the bundle, one ".." per folder it lies below /usr.
# shellcheck disable=SC2001  # a regular expression: each folder name becomes ".."
up=$(sed 's|[^/][^/]*|..|g' <<<"${helper_dir#/usr/}/tor-bundle/folder")
ln -s "$up/bin/tor" "$root$helper_dir/tor-bundle/tor/tor"
ln -s "$up/share/tor/geoip" "$root$helper_dir/tor-bundle/data/geoip"
ln -s "$up/share/tor/geoip6" "$root$helper_dir/tor-bundle/data/geoip6"
install -m 644 "$source/../builtin-bridges.txt" "$root$helper_dir/tor-bundle/data/builtin-bridges.txt"
install -m 644 "$source/../distributor.txt" "$root$helper_dir/tor-bundle/data/distributor.txt"
# lyrebird, the program of every transport, built for Linux (Debian 12 has
# none, and its obfs4proxy and snowflake-client are too old for today's bridges).
log=$work/transports.log
bash "$source/../build-transports.sh" linux --result "$work/transports-folder" >"$log" 2>&1 ||
  { cat "$log" >&2; echo "build-deb: build-transports.sh failed" >&2; exit 1; }
transports=$(<"$work/transports-folder")
install -D -t "$root$helper_dir/tor-bundle/pluggable_transports" "$transports/pluggable_transports/lyrebird"
install -D -t "$root$helper_dir/tor-bundle/licenses" "$transports/licenses/lyrebird.txt"
cp "$transports/components.tsv" "$work/transport-components.tsv"

# The browsers' manifest folders get links to these from postinst.
install -D -m 644 -t "$root/usr/share/$package" "$generated/chromium.json" "$generated/firefox.json"

doc=$root/usr/share/doc/$package
install -D -m 644 "$source/copyright" "$doc/copyright"
gzip -9n <"$source/changelog" >"$doc/changelog.gz"
mkdir -p "$root/usr/share/man/man1"
for page in "$source"/man/*.1; do
  sed "s/@VERSION@/$version/" "$page" | gzip -9n >"$root/usr/share/man/man1/$(basename "$page").gz"
done
find "$root" -type f -exec chmod 644 {} + -o -type d -exec chmod 755 {} +
chmod 755 "$root$helper_dir"/velmora-tor-* "$root$helper_dir/tor-bundle/pluggable_transports/lyrebird"

mkdir -m 755 "$root/DEBIAN"
install -m 755 -t "$root/DEBIAN" "$source/postinst" "$source/postrm"

# Depends: what the programs link, then Debian's tor and its GeoIP files.
# (dpkg-shlibdeps knows the package's root by its DEBIAN folder.)
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O "debian/$package$helper_dir"/velmora-tor-{helper,register,client})
shlibs=${shlibs#shlibs:Depends=}
size=$(du -s -k --apparent-size --exclude=DEBIAN "$root" | cut -f1)

sed -e "s/%INSTALLED_SIZE%/$size/" -e "s/%SHLIBS_DEPENDS%/$shlibs/" "$generated/control" >"$root/DEBIAN/control"
(cd "$root" && find usr -type f | sort | xargs md5sum) >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN"/{control,md5sums}
# dpkg-deb dates the archive's members and clamps newer files to SOURCE_DATE_EPOCH;
# older ones (the sources' own times) are set to it too.
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz --build "$root" "$out" >/dev/null
echo "build-deb: $out"
