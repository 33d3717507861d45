#!/usr/bin/env bash
# Builds the release files twice from the current commit, in two fresh clones
# at two paths, and compares them byte for byte: one line per file, "same
# FILE" or "DIFFERS FILE: ...". Exits 1 when a file differs or a build fails.
# Without ccache, so each build is the compiler's own. Uncommitted changes are
# not part of the builds.
# By default, the files that need no Tor: the Linux programs, the Debian
# package, the Windows programs, the zip without Tor, their bills of
# materials and SHA256SUMS. With --full, also the MSI and the zip with Tor,
# for which each build makes Tor for Windows and the transports from Debian's
# sources in a cache folder of its own (about 10 minutes each), and compares
# tor.exe and the transports too.
#   scripts/rebuild-compare.sh [--full] [WORK_DIR]   (default: a new folder in TMPDIR, removed after)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source scripts/common.sh.inc
commit=$(git rev-parse HEAD) || die "not a git checkout"

full=0
if [[ ${1:-} == --full ]]; then
  full=1
  shift
fi
if [[ $# -gt 0 ]]; then
  work=$1
  mkdir -p "$work" || exit 1
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-rebuild.XXXXXX") || exit 1
  trap 'rm -rf "$work"' EXIT
fi
# Two paths of different lengths, so a build path left in a file shows.
trees=("$work/first/velmora-tor-helper" "$work/second-build/checkout")

# The files compared, relative to a tree.
artefacts() {
  local tree=$1 staged=build/windows/packaging/windows/msi-root
  (
    cd "$tree" || exit 1
    ls build/release/velmora-tor-{helper,register,client} build/release/*.deb{,.spdx.json} \
      build/release/SHA256SUMS build/windows/velmora-tor-{helper,register,client}.exe \
      build/windows/*-windows-x64.zip{,.spdx.json} build/windows/SHA256SUMS
    ((full == 0)) ||
      ls build/windows/*.msi{,.spdx.json} $staged/velmora-tor-{helper,register,client}.exe \
        $staged/tor-bundle/tor/tor.exe $staged/tor-bundle/pluggable_transports/*.exe
  )
}

build_tree() {
  local tree=$1
  rm -rf "$tree"
  git clone -q --no-checkout "$PWD" "$tree" && git -C "$tree" checkout -q --detach "$commit" || return 1
  (
    cd "$tree" || exit 1
    cmake --preset release -DVELMORA_BUILD_TESTS=OFF >/dev/null &&
      cmake --build --preset release -j2 --target velmora-tor-helper velmora-tor-register velmora-tor-client deb >/dev/null &&
      cmake --preset windows -DVELMORA_BUILD_TESTS=OFF >/dev/null || exit 1
    if ((full == 0)); then
      cmake --build --preset windows -j2 --target package >/dev/null
      exit
    fi
    # Tor for Windows and the transports from this build's own cache; the
    # msi target names the folders it made, and the zip carries them.
    local log=$tree.msi.log folders tor transports
    XDG_CACHE_HOME=$tree.cache cmake --build --preset windows -j2 --target msi >"$log" 2>&1 ||
      { tail -n 20 "$log" >&2; exit 1; }
    folders=$(bundle_folders_of build/windows)
    tor=$(bundle_folder tor "$folders")
    transports=$(bundle_folder transports "$folders")
    grep -E '^(Tor for Windows|pluggable transports): ' "$log"
    cmake --preset windows -DVELMORA_BUILD_TESTS=OFF -DVELMORA_TOR_BUNDLE_DIR="$tor" \
      -DVELMORA_TRANSPORTS_DIR="$transports" >/dev/null &&
      cmake --build --preset windows -j2 --target package >/dev/null
  )
}

for tree in "${trees[@]}"; do
  started=$EPOCHREALTIME
  build_tree "$tree" || die "the build in $tree failed"
  echo "built $commit in $tree: $(elapsed_since "$started") s"
done

differ=0
while read -r file; do
  first=${trees[0]}/$file second=${trees[1]}/$file
  if cmp -s "$first" "$second"; then
    echo "same $file"
    continue
  fi
  differ=1
  if [[ ! -e $second ]]; then
    echo "DIFFERS $file: not made by the second build"
    continue
  fi
  # cmp -l: one line per differing byte; bytes beyond the shorter file
  # count as differing. cmp names the first differing byte from 1, and none
  # when one file is the start of the other.
  count=$(cmp -l "$first" "$second" 2>/dev/null | wc -l)
  first_byte=$(cmp "$first" "$second" 2>/dev/null | sed -n 's/.* differ: byte \([0-9]*\),.*/\1/p')
  sizes=("$(stat -c %s "$first")" "$(stat -c %s "$second")")
  shorter=$((sizes[0] < sizes[1] ? sizes[0] : sizes[1]))
  count=$((count + sizes[0] + sizes[1] - 2 * shorter))
  first_byte=${first_byte:-$((shorter + 1))}
  echo "DIFFERS $file: $count bytes differ, first at offset $((first_byte - 1))"
done < <(artefacts "${trees[0]}")
exit "$differ"
