#!/usr/bin/env bash
# The live demo: builds the helper and velmora-tor-client, brings up a private
# Tor network on 127.0.0.1 (or, with --public, uses the public Tor network),
# and drives the helper with the client exactly as the extension does: start,
# Tor's bootstrap, the SOCKS port, a page fetched through Tor, a new identity,
# both versions, status, a clean stop and shutdown. Every process it starts is
# stopped again, however it ends.
#
#   bash scripts/demo.sh            private network, no internet needed
#   bash scripts/demo.sh --public   the public Tor network (the machine must be online)
set -euo pipefail
cd "$(dirname "$0")/.." || exit
root=$(pwd)
source scripts/common.sh.inc

mode=private
case ${1:-} in
  "") ;;
  --public) mode=public ;;
  -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "usage: bash scripts/demo.sh [--public]" >&2; exit 2 ;;
esac

say() { printf '\n==> %s\n' "$*"; }

# --- what it needs, and the build ------------------------------------------
say "Installing what is missing (Debian packages) ..."
bash scripts/install-deps.sh demo

say "Building velmora-tor-helper and velmora-tor-client (release preset) ..."
build_log=$(mktemp)
if ! { [[ -f build/release/build.ninja ]] || cmake --preset release; } >"$build_log" 2>&1 ||
   ! cmake --build --preset release -j2 --target velmora-tor-helper velmora-tor-client >>"$build_log" 2>&1; then
  tail -n 40 "$build_log"
  rm -f "$build_log"
  die "the build failed"
fi
rm -f "$build_log"
client=$root/build/release/velmora-tor-client

# --- clean-up of everything started below ------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-demo.XXXXXX")
network=$work/network
state=$work/state
bundle=$work/tor-bundle
http_pid=
client_pid=
commands_fd=
network_up=0
clean_up() {
  local status=$?
  trap - EXIT INT TERM
  if [[ -n $commands_fd ]]; then exec {commands_fd}>&- || true; fi
  if [[ -n $client_pid ]] && kill -0 "$client_pid" 2>/dev/null; then
    kill -TERM "$client_pid" 2>/dev/null || true
  fi
  # Without the client the helper sees the end of its input, stops Tor and exits.
  local helper_pid
  helper_pid=$(grep -oE 'started \(pid [0-9]+\)' "$state/helper.log" 2>/dev/null | grep -oE '[0-9]+' || true)
  for _ in $(seq 50); do
    [[ -n $helper_pid && -e /proc/$helper_pid ]] || break
    sleep 0.1
  done
  if [[ -n $helper_pid && -e /proc/$helper_pid ]]; then kill -KILL "$helper_pid" 2>/dev/null || true; fi
  if [[ -n $http_pid ]]; then kill -TERM "$http_pid" 2>/dev/null || true; wait "$http_pid" 2>/dev/null || true; fi
  if ((network_up)); then bash tests/e2e/network/tor-network.sh down "$network" >/dev/null 2>&1 || true; fi
  rm -rf "$network" "$bundle" "$state/data" "$work/www" "$work/commands"
  exit "$status"
}
trap clean_up EXIT
trap 'exit 130' INT TERM

# A port that was free on 127.0.0.1 a moment ago.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# --- Tor: the private network and a bundle for the helper --------------------
# shellcheck disable=SC2174  # only the state folder itself need be private
mkdir -p -m 700 "$state"  # the helper refuses a state folder others could write
if [[ $mode == private ]]; then
  say "Bringing up a private Tor network on 127.0.0.1: 3 directory authorities, 2 relays, 1 exit (about a minute) ..."
  network_up=1
  bash tests/e2e/network/tor-network.sh up "$network"
  bash tests/e2e/network/tor-network.sh bundle "$network" "$bundle" >/dev/null

  mkdir -p "$work/www"
  page="Hello from a web server on 127.0.0.1, reached through the private Tor network ($(date))."
  echo "$page" >"$work/www/index.txt"
  http_port=$(free_port)
  python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$http_port" >"$work/http.log" 2>&1 &
  http_pid=$!
  for _ in $(seq 100); do
    curl --silent --noproxy '*' --max-time 1 "http://127.0.0.1:$http_port/index.txt" >/dev/null && break
    sleep 0.1
  done
  url=http://127.0.0.1:$http_port/index.txt
else
  say "Using the public Tor network with the system's tor ($(command -v tor))"
  mkdir -p "$bundle/tor" "$bundle/data"
  printf '#!/bin/sh\nexec /usr/bin/tor "$@"\n' >"$bundle/tor/tor"
  chmod 755 "$bundle/tor/tor"
  for file in geoip geoip6; do
    if [[ -f /usr/share/tor/$file ]]; then cp "/usr/share/tor/$file" "$bundle/data/$file"; else : >"$bundle/data/$file"; fi
  done
  url=https://check.torproject.org/api/ip
fi

# --- the helper, driven by the client as the extension drives it -------------
say "Starting the helper as the browser does, through velmora-tor-client:"
echo "    VELMORA_TOR_BUNDLE=$bundle VELMORA_TOR_STATE=$state $client --human"
mkfifo "$work/commands"
VELMORA_TOR_BUNDLE=$bundle VELMORA_TOR_STATE=$state \
  "$client" --human --timeout 240 <"$work/commands" > >(tee "$work/client.out") 2>&1 &
client_pid=$!
exec {commands_fd}>"$work/commands"

# Sends a line to the client and waits until its output shows `expected`.
send() {
  local line=$1 expected=$2 limit=${3:-60} deadline
  echo "$line" >&"$commands_fd"
  deadline=$((SECONDS + limit))
  until grep -qF -- "$expected" "$work/client.out" 2>/dev/null; do
    kill -0 "$client_pid" 2>/dev/null || die "the client ended early; the helper's log: $state/helper.log"
    ((SECONDS < deadline)) || die "no \"$expected\" within ${limit}s; the helper's log: $state/helper.log"
    sleep 0.1
  done
}

send "start --wait-for ready" "Tor is ready: SOCKS port" 240
socks_port=$(grep -oE 'Tor is ready: SOCKS port [0-9]+' "$work/client.out" | grep -oE '[0-9]+$')

say "Fetching $url through Tor (socks5h://127.0.0.1:$socks_port):"
body=$(curl --silent --show-error --max-time 90 --socks5-hostname "127.0.0.1:$socks_port" "$url") \
  || die "the fetch through Tor failed"
echo "    $body"

send "newIdentity --wait-for identity" "new identity"
send "version --wait-for version" "versions:"
send "status --wait-for status" "status:"
send "stop --wait-for stopped" "Tor stopped"

# Closing the client's input closes the helper's: it shuts down and exits.
exec {commands_fd}>&-
commands_fd=
wait "$client_pid" || die "the client reported a failure"
client_pid=

say "Done. The helper's log: $state/helper.log"
grep -E 'request: |tor pid |tor stopped|Bootstrapped 100|disconnected' "$state/helper.log" | sed 's/^/    /'
