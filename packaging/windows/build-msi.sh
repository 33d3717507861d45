#!/usr/bin/env bash
# Makes the per-user MSI (the `msi` target): the programs stripped and the Tor
# bundle laid out in the staging folder as velmora-tor-helper.wxs expects,
# every program signed, the MSI made with wixl and signed too (sign.sh; all
# stays unsigned without a key). The Tor bundle is Tor for Windows and its
# pluggable transports, from the folders given or else from build-tor.sh and
# build-transports.sh, which reuse what they have cached. The MSI as wixl made
# it is kept as unsigned.msi beside the staging folder.
# Usage: build-msi.sh --staging=DIR --msi=FILE --version=V --strip=STRIP
#                     [--tor=DIR] [--transports=DIR] PROGRAM.exe...
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
staging='' msi='' version='' strip='' tor='' transports=''
programs=()
for arg; do
  case $arg in
    --staging=*) staging=${arg#*=} ;;
    --msi=*) msi=${arg#*=} ;;
    --version=*) version=${arg#*=} ;;
    --strip=*) strip=${arg#*=} ;;
    --tor=*) tor=${arg#*=} ;;
    --transports=*) transports=${arg#*=} ;;
    -*) echo "build-msi: unknown option $arg" >&2; exit 2 ;;
    *) programs+=("$arg") ;;
  esac
done
[[ -n $staging && -n $msi && -n $version && -n $strip && ${#programs[@]} -gt 0 ]] ||
  { echo "build-msi: needs --staging, --msi, --version, --strip and the programs" >&2; exit 2; }
command -v wixl >/dev/null || { echo "build-msi: needs wixl (Debian's package wixl)" >&2; exit 1; }

# folder_of NAME SCRIPT GIVEN: prints the folder; builds it with SCRIPT (its
# output streams through, its last line is the folder) unless one was given.
# Tells how long that took, on standard error.
folder_of() {
  local name=$1 script=$2 given=$3 log started folder
  if [[ -n $given ]]; then
    echo "$name: given, $given" >&2
    echo "$given"
    return
  fi
  log=$(mktemp)
  started=$(date +%s)
  if ! bash "$here/$script" 2>&1 | tee "$log" >&2; then
    rm -f "$log"
    echo "build-msi: $script failed" >&2
    return 1
  fi
  folder=$(tail -n 1 "$log")
  rm -f "$log"
  echo "$name: $(($(date +%s) - started)) s, $folder" >&2
  echo "$folder"
}
tor=$(folder_of "Tor for Windows" build-tor.sh "$tor")
transports=$(folder_of "pluggable transports" build-transports.sh "$transports")
[[ -f $tor/tor/tor.exe ]] || { echo "build-msi: $tor has no tor/tor.exe" >&2; exit 1; }
[[ -f $transports/pluggable_transports/obfs4proxy.exe ]] ||
  { echo "build-msi: $transports has no pluggable_transports/obfs4proxy.exe" >&2; exit 1; }

bundle=$staging/tor-bundle
rm -rf "$bundle"
mkdir -p "$bundle"
cp -R "$tor/." "$transports/." "$bundle/"
# Both folders are laid out like tor-bundle/; the shipped VERSIONS names
# what each of them holds.
cat "$tor/VERSIONS" "$transports/VERSIONS" >"$bundle/VERSIONS"
for program in "${programs[@]}"; do
  "$strip" -o "$staging/$(basename "$program")" "$program"
done
bash "$here/sign.sh" "$staging"/*.exe "$bundle"/tor/*.exe "$bundle"/pluggable_transports/*.exe

unsigned=$(dirname "$staging")/unsigned.msi
rm -f "$unsigned"
(cd "$staging" && wixl -a x64 -D Version="$version" -o "$unsigned" "$here/velmora-tor-helper.wxs")
cp "$unsigned" "$msi.partial"
bash "$here/sign.sh" "$msi.partial"
mv -f "$msi.partial" "$msi"
echo "made $msi"
