#!/usr/bin/env bash
# Installs, with apt-get and only where something is missing, what building
# needs on Debian 12 (python3 writes the release files' bills of materials),
# plus the packages of each group named on the command line. Every list of
# Debian packages the project needs is here; scripts and suites name groups.
#   install-deps.sh [GROUP...]   install the build's packages and the groups'
#   install-deps.sh --list       print each group and its packages
# Works without internet when Debian's mirror is reachable.
set -euo pipefail

build=(cmake ninja-build g++ pkg-config libgtest-dev libre2-dev libssl-dev python3)
# A group's list names packages, and other groups as @GROUP.
declare -A groups=(
  # The MinGW-w64 cross compiler and Wine (the Windows build and its tests), and
  # osslsigncode, openssl and wixl (signing the Windows files, and its test,
  # which signs a program and an MSI).
  [windows]="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 osslsigncode openssl wixl"
  # scripts/test.sh: both platforms' tests, some of which run Debian's tor.
  [test]="@windows tor"
  [linux-dev]="shellcheck"
  [clang-threads]="clang-16"
  [fuzz]="clang-16 libclang-rt-16-dev"
  # packaging/windows/build-tor.sh: Tor for Windows from Debian's sources.
  [tor-for-windows]="tor-geoipdb libz-mingw-w64-dev dpkg-dev make perl autoconf automake libtool"
  # packaging/build-transports.sh: lyrebird from Debian's sources.
  [transports]="xz-utils patch"
  # tests/e2e/network: the private Tor network and its obfs4 bridge ...
  [tor-network]="tor obfs4proxy curl"
  # ... and its SOCKS5 and HTTPS proxies.
  [proxies]="microsocks tinyproxy"
  # The msi target: the programs, Tor for Windows and lyrebird.
  [msi]="@windows @tor-for-windows @transports"
  [windows-installer]="@msi @tor-network @proxies @webtunnel msitools unzip"
  # The webtunnel bridge: nginx in front of it, openssl for its test certificates, and
  # dpkg-deb (dpkg) unpacking Debian unstable's webtunnel-server.
  [webtunnel]="nginx openssl dpkg"
  # Snowflake on the private network: Debian's proxy, a certificate for the broker.
  [snowflake]="snowflake-proxy openssl"
  # The e2e suite runs in a network namespace of its own (ip brings its loopback up);
  # openssl makes the certificates of the stand-in meek server; nftables drops what
  # goes to a black-hole authority there, and faketime runs a Tor with a wrong clock.
  [e2e]="@tor-network @proxies @snowflake @transports @webtunnel iproute2 openssl nftables faketime"
  # The browsers' suites; openssl makes the stand-in distributors' certificates.
  [browser]="chromium @tor-network @transports openssl"
  [firefox]="firefox-esr chromium @tor-network @transports openssl"
  [debian-package]="chromium lintian dpkg-dev tor tor-geoipdb curl @transports"
  [reproducible]="@windows dpkg-dev"
  [demo]="tor curl"
)

# packages_of GROUP: its packages, one a line, those of the groups it names included.
packages_of() {
  local item
  [[ -v groups[$1] ]] || { echo "install-deps: no group $1 (see --list)" >&2; return 1; }
  for item in ${groups[$1]}; do
    if [[ $item == @* ]]; then
      packages_of "${item#@}" || return
    else
      echo "$item"
    fi
  done
}

if [[ ${1:-} == --list ]]; then
  echo "always: ${build[*]}"
  while read -r group; do
    echo "$group: $(packages_of "$group" | sort -u | tr '\n' ' ')"
  done < <(printf '%s\n' "${!groups[@]}" | sort)
  exit 0
fi

packages=("${build[@]}")
for group; do
  listed=$(packages_of "$group") || exit 2
  mapfile -t -O ${#packages[@]} packages <<<"$listed"
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)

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
