#!/usr/bin/env bash
# Makes the per-user MSI (the `msi` target): the programs stripped and the Tor
# bundle laid out in the staging folder as velmora-tor-helper.wxs expects,
# every program signed, the MSI made with wixl and signed too (sign.sh; all
# stays unsigned without a key). The Tor bundle is Tor for Windows and its
# pluggable transport program, from the folders given or else from
# build-tor.sh and ../build-transports.sh, which reuse what they have cached.
# The MSI as wixl made it is kept as unsigned.msi beside the staging folder,
# and the MSI's bill of materials is written beside it (MSI.spdx.json;
# COMPILER made the programs).
# The same inputs and SOURCE_DATE_EPOCH make the same MSI: every file is dated
# SOURCE_DATE_EPOCH, and the MSI's codes and dates are set from its content
# (msi-identity.py). RESULT gets the two folders the bundle was made from, as
# the lines "tor=DIR" and "transports=DIR".
# Usage: build-msi.sh --staging=DIR --msi=FILE --result=RESULT --version=V --strip=STRIP
#                     --compiler=COMPILER [--tor=DIR] [--transports=DIR] PROGRAM.exe...
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
staging='' msi='' result='' version='' strip='' compiler='' tor='' transports=''
programs=()
for arg; do
  case $arg in
    --staging=*) staging=${arg#*=} ;;
    --msi=*) msi=${arg#*=} ;;
    --result=*) result=${arg#*=} ;;
    --version=*) version=${arg#*=} ;;
    --strip=*) strip=${arg#*=} ;;
    --compiler=*) compiler=${arg#*=} ;;
    --tor=*) tor=${arg#*=} ;;
    --transports=*) transports=${arg#*=} ;;
    -*) echo "build-msi: unknown option $arg" >&2; exit 2 ;;
    *) programs+=("$arg") ;;
  esac
done
[[ -n $staging && -n $msi && -n $result && -n $version && -n $strip && -n $compiler && ${#programs[@]} -gt 0 ]] ||
  { echo "build-msi: needs --staging, --msi, --result, --version, --strip, --compiler and the programs" >&2; exit 2; }
: "${SOURCE_DATE_EPOCH:?build-msi: set SOURCE_DATE_EPOCH to the time of the release}"
export SOURCE_DATE_EPOCH
command -v wixl >/dev/null || { echo "build-msi: needs wixl (Debian's package wixl)" >&2; exit 1; }

# folder_of NAME GIVEN SCRIPT [ARGUMENT...]: prints the folder; builds it with
# SCRIPT (its output streams through to standard error; it writes the folder
# into the file its --result names) unless one was given. Tells how long that
# took, on standard error.
folder_of() {
  local name=$1 given=$2 script=$3 named started folder
  shift 3
  if [[ -n $given ]]; then
    echo "$name: given, $given" >&2
    echo "$given"
    return
  fi
  named=$(mktemp)
  started=$(date +%s)
  if ! bash "$here/$script" "$@" --result "$named" >&2; then
    rm -f "$named"
    echo "build-msi: $script failed" >&2
    return 1
  fi
  folder=$(<"$named")
  rm -f "$named"
  echo "$name: $(($(date +%s) - started)) s, $folder" >&2
  echo "$folder"
}
tor=$(folder_of "Tor for Windows" "$tor" build-tor.sh)
transports=$(folder_of "pluggable transports" "$transports" ../build-transports.sh windows)
[[ -f $tor/tor/tor.exe ]] || { echo "build-msi: $tor has no tor/tor.exe" >&2; exit 1; }
[[ -f $transports/pluggable_transports/lyrebird.exe ]] ||
  { echo "build-msi: $transports has no pluggable_transports/lyrebird.exe" >&2; exit 1; }
printf 'tor=%s\ntransports=%s\n' "$tor" "$transports" >"$result"
for folder in "$tor" "$transports"; do
  [[ -f $folder/components.tsv ]] ||
    { echo "build-msi: $folder has no components.tsv (made by an older build script?)" >&2; exit 1; }
done

bundle=$staging/tor-bundle
rm -rf "$bundle"
mkdir -p "$bundle"
cp -R "$tor/." "$transports/." "$bundle/"
rm -f "$bundle/components.tsv"
# Both folders are laid out like tor-bundle/; the shipped VERSIONS names
# what each of them holds.
cat "$tor/VERSIONS" "$transports/VERSIONS" >"$bundle/VERSIONS"
cp "$here/../builtin-bridges.txt" "$bundle/data/builtin-bridges.txt"
cp "$here/../distributor.txt" "$bundle/data/distributor.txt"
# strip dates the PE header SOURCE_DATE_EPOCH.
for program in "${programs[@]}"; do
  "$strip" -o "$staging/$(basename "$program")" "$program"
done
bash "$here/sign.sh" "$staging"/*.exe "$bundle"/tor/*.exe "$bundle"/pluggable_transports/*.exe

unsigned=$(dirname "$staging")/unsigned.msi
rm -f "$unsigned"
# The cabinet keeps each file's date.
find "$staging" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
wxs=$here/velmora-tor-helper.wxs
product_code=$(python3 "$here/msi-identity.py" product-code "$version" "$staging" "$wxs")
(cd "$staging" && wixl -a x64 -D Version="$version" -D ProductCode="$product_code" -o "$unsigned" "$wxs")
python3 "$here/msi-identity.py" settle "$unsigned" "$SOURCE_DATE_EPOCH"
cp "$unsigned" "$msi.partial"
bash "$here/sign.sh" "$msi.partial"
mv -f "$msi.partial" "$msi"
names=()
for program in "${programs[@]}"; do
  names+=("$(basename "$program")")
done
bash "$here/../write-sbom.sh" "$msi" "$version" "$compiler" "${names[*]}" \
  "tor-bundle=$tor/components.tsv" "tor-bundle=$transports/components.tsv"
echo "made $msi"
