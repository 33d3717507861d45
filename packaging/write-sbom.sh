#!/usr/bin/env bash
# Writes RELEASE_FILE.spdx.json, the release file's bill of materials
# (sbom.py): this project's programs, with the runtime libraries COMPILER
# links into them, and what the components tables of the Tor bundle's
# folders list. Dated SOURCE_DATE_EPOCH.
#   write-sbom.sh RELEASE_FILE VERSION COMPILER PROGRAMS [PREFIX=COMPONENTS.tsv]...
# PROGRAMS: the programs' paths inside the release file, separated by spaces.
# PREFIX: the folder inside the release file that a table's files are in.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=packaging/components.sh.inc
source "$here/components.sh.inc"

(($# >= 4)) || { echo "usage: write-sbom.sh RELEASE_FILE VERSION COMPILER PROGRAMS [PREFIX=COMPONENTS.tsv]..." >&2; exit 2; }
: "${SOURCE_DATE_EPOCH:?write-sbom: set SOURCE_DATE_EPOCH to the time of the release}"
release_file=$1 version=$2 compiler=$3
read -ra programs <<<"$4"
shift 4

runtime=(libstdc++.a libgcc.a)
[[ $("$compiler" -dumpmachine) == *mingw* ]] && runtime+=(libmingw32.a)
own=$(mktemp)
trap 'rm -f "$own"' EXIT
for program in "${programs[@]}"; do
  printf '%s\tvelmora-tor-helper\t%s\t\t\tVelmora\n' "$program" "$version"
  runtime_components "$program" "$compiler" "${runtime[@]}"
done >"$own"
python3 "$here/sbom.py" "$release_file.spdx.json" "$release_file" "$SOURCE_DATE_EPOCH" "$own" "$@"
