#!/usr/bin/env bash
# A real Chromium (Debian's, headless) starts the helper for the test
# extension: the helper registered with velmora-tor-register under a temporary
# HOME, driven through native messaging with the Tor stand-in, and with
# Debian's tor on the private test network, directly and through its obfs4 bridge;
# then one request to a stand-in bridge distributor through lyrebird's meek_lite
# and TLS. Prints the request's time.
# limit: 20 minutes
set -uo pipefail
cd "$(dirname "$0")/../.." || exit
source scripts/common.sh.inc
bash scripts/install-deps.sh browser || exit 1
# The bundle's transport program, lyrebird, built for Linux (cached).
export_linux_lyrebird
cmake --preset dev >/dev/null || exit 1
cmake --build --preset dev -j2 --target velmora-tor-helper velmora-tor-register tordouble || exit 1
timeout 900 python3 tests/browser/chromium_test.py --build build/dev --tor-network
