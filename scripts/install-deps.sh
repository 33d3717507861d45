#!/usr/bin/env bash
# Installs, with apt-get and only where something is missing, what building
# needs on Debian 12 (python3 writes the release files' bills of materials),
# plus the packages named on the command line.
#   --windows   also the MinGW-w64 cross compiler and Wine (the Windows build and its tests),
#               and osslsigncode, openssl and wixl (signing the Windows files, and its
#               test, which signs a program and an MSI)
# Works without internet when Debian's mirror is reachable.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev libre2-dev python3)
if [[ ${1:-} == --windows ]]; then
  packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64
             osslsigncode openssl wixl)
  shift
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
