#!/usr/bin/env bash
# A real Chromium (Debian's, headless) starts the helper for the test
# extension: the helper registered with velmora-tor-register under a temporary
# HOME, driven through native messaging with the Tor stand-in, and with
# Debian's tor on the private test network, directly and through its obfs4 bridge.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit
bash scripts/install-deps.sh chromium tor obfs4proxy curl python3 xz-utils patch || exit 1
# The bundle's transport program, lyrebird, built for Linux (cached).
lyrebird=$(bash packaging/build-transports.sh linux | tail -n 1)/pluggable_transports/lyrebird
[[ -x $lyrebird ]] || { echo "lyrebird could not be built"; exit 1; }
export VELMORA_LYREBIRD=$lyrebird
cmake --preset dev >/dev/null || exit 1
cmake --build --preset dev -j2 --target velmora-tor-helper velmora-tor-register tordouble || exit 1
timeout 900 python3 tests/browser/chromium_test.py --build build/dev --tor-network
