#!/usr/bin/env bash
# Linux: the helper and velmora-tor-client against Debian's real tor, on a
# private Tor network on loopback (in a network namespace of the suite's own),
# with its obfs4 and webtunnel bridges, a stand-in meek server, snowflake in
# front of the obfs4 bridge's relay, stand-in bridge distributors behind
# stand-in meek servers, and its SOCKS5 and HTTPS proxies, that is brought up
# once for the whole suite and always brought down again. Prints the measured
# times; the last line is " -- N tests passed".
# limit: 20 minutes
set -uo pipefail
cd "$(dirname "$0")/../.." || exit
root=$(pwd)
source scripts/suites/checks.sh.inc

# Preparing needs the network (packages, the index of Debian's sources); the
# rest runs in a network namespace of its own whose only interface is
# loopback, so nothing the suite starts reaches another machine and every
# port on 127.0.0.1 is the suite's.
if [[ ${1:-} != --isolated ]]; then
  bash scripts/install-deps.sh e2e || die "dependencies could not be installed"
  # The bundle's transport program, lyrebird, built for Linux (cached).
  export_linux_lyrebird
  # The stand-ins that serve snowflake on the private network (cached).
  standins_log=$(mktemp) standins=$(mktemp)
  bash tests/e2e/snowflake/build.sh --result "$standins" >"$standins_log" 2>&1 || cat "$standins_log"
  VELMORA_SNOWFLAKE_STANDINS=$(<"$standins")
  rm -f "$standins_log" "$standins"
  [[ -n $VELMORA_SNOWFLAKE_STANDINS ]] || die "the snowflake stand-ins could not be built"
  export VELMORA_SNOWFLAKE_STANDINS
  # The webtunnel bridge's server transport, from Debian unstable (cached).
  export_webtunnel_server

  # The dev preset was built by an earlier suite; configure it only when run alone.
  if [[ ! -f build/dev/build.ninja ]]; then
    cmake --preset dev >/dev/null || exit 1
  fi
  cmake --build --preset dev -j2 --target e2e_tests velmora-tor-helper velmora-tor-client || exit 1
  E2E_SUITE_STARTED=$suite_started exec unshare --net -- bash "$0" --isolated
fi
suite_started=${E2E_SUITE_STARTED:-$suite_started}
ip link set lo up || die "the suite's network namespace has no loopback"

network=$(mktemp -d "${TMPDIR:-/tmp}/velmora-e2e-network.XXXXXX")
passed_all=0
bring_down() {
  bash "$root/tests/e2e/network/tor-network.sh" down "$network" >/dev/null 2>&1 || true
  if ((passed_all)); then
    rm -rf "$network"
  else
    echo "the network's logs are kept in $network/nodes/"
  fi
}
trap bring_down EXIT
trap 'exit 130' INT TERM

up_started=$EPOCHREALTIME
up_output=$(bash tests/e2e/network/tor-network.sh up "$network" 2>&1)
up_status=$?
up_seconds=$(elapsed_since "$up_started")
echo "$up_output"
((up_status == 0)) || die "the private Tor network did not come up"
bridge_output=$(bash tests/e2e/network/tor-network.sh bridge "$network" 2>&1) \
  || { echo "$bridge_output"; die "the network's bridge did not start"; }
echo "$bridge_output"
bash tests/e2e/network/tor-network.sh proxies "$network" || die "the proxies did not start"
bash tests/e2e/network/tor-network.sh meek "$network" || die "the meek server did not start"
snowflake_output=$(bash tests/e2e/network/tor-network.sh snowflake "$network" 2>&1) \
  || { echo "$snowflake_output"; die "snowflake did not start on the network"; }
echo "$snowflake_output"
webtunnel_output=$(bash tests/e2e/network/tor-network.sh webtunnel "$network" 2>&1) \
  || { echo "$webtunnel_output"; die "the network's webtunnel bridge did not start"; }
echo "$webtunnel_output"
bash tests/e2e/network/tor-network.sh distributor "$network" || die "the stand-in distributors did not start"

out=$(mktemp)
VELMORA_E2E_NETWORK=$network build/dev/e2e_tests 2>&1 | tee "$out"
test_status=${PIPESTATUS[0]}
passed=$(grep -oE '^\[  PASSED  \] [0-9]+ test' "$out" | awk '{print $4}')
skipped=$(grep -oE '^\[  SKIPPED \] [0-9]+ test' "$out" | awk '{print $4}')
skipped=${skipped:-0}
times=$(grep '^e2e-time: ' "$out" | sed 's/^e2e-time: /  /')
rm -f "$out"

consensus=$(grep -oE 'first consensus after [0-9.]+s' <<<"$up_output" | grep -oE '[0-9.]+')
ready=$(grep -oE 'after [0-9.]+s;' <<<"$up_output" | grep -oE '[0-9.]+')
echo
echo "measured:"
echo "  network start (nodes started) to first consensus: ${consensus:-?} s"
echo "  network start (nodes started) to ready on every node: ${ready:-?} s"
echo "  the whole 'up' (keys, torrcs, start, ready): $up_seconds s"
echo "  the obfs4 bridge, started to ready: $(grep -oE 'ready after [0-9.]+s' <<<"$bridge_output" | grep -oE '[0-9.]+' || echo '?') s"
echo "  snowflake (stand-ins and snowflake-proxy), started to ready: $(grep -oE 'ready after [0-9.]+s' <<<"$snowflake_output" | grep -oE '[0-9.]+' || echo '?') s"
echo "  the webtunnel bridge, started to ready: $(grep -oE 'ready after [0-9.]+s' <<<"$webtunnel_output" | grep -oE '[0-9.]+' || echo '?') s"
echo "$times"
echo "  whole e2e suite: $(elapsed_since "$suite_started") s"

if ((test_status != 0 || skipped > 0)); then
  ((skipped == 0)) || echo "$skipped test(s) skipped although the network was up"
  passed_line "${passed:-0}"
  exit 1
fi
passed_all=1
passed_line "${passed:-0}"
