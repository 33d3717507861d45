#!/usr/bin/env bash
# Proves that the network started by "tor-network.sh up DIR" serves a client launched
# exactly the way the helper launches tor: it bootstraps, carries an HTTP request to a
# local server through its SOCKS port, and accepts cookie authentication and NEWNYM on
# its control port.
#
#   check-client.sh DIR [bridge|socks5|https]
#
# With a second argument the client reaches the network only through the network's obfs4
# bridge ("tor-network.sh bridge DIR") or one of its proxies ("tor-network.sh proxies DIR"),
# set in the torrc that the helper's command line names.
#
# Environment: TORNET_CLIENT_TIMEOUT (seconds to wait for bootstrap, default 120).
set -euo pipefail
# shellcheck source=scripts/common.sh.inc
source "$(dirname "$(readlink -f "$0")")/../../../scripts/common.sh.inc"
export LC_ALL=C

(( $# == 1 || $# == 2 )) || { echo "usage: check-client.sh DIR [bridge|socks5|https]" >&2; exit 2; }
network_dir=$1
route=${2:-direct}
case $route in
    direct) ;;
    bridge) [[ -s $network_dir/bridgeline ]] || die "no bridge: run 'tor-network.sh bridge $network_dir' first" ;;
    socks5|https) [[ -s $network_dir/proxies/$route.url ]] || die "no proxies: run 'tor-network.sh proxies $network_dir' first" ;;
    *) die "unknown route: $route (bridge, socks5 or https)" ;;
esac
[[ -s $network_dir/dirauthorities ]] || die "$network_dir/dirauthorities is missing: run 'tor-network.sh up $network_dir' first"
while read -r pid name; do
    [[ -e /proc/$pid ]] || die "node $name (pid $pid) of $network_dir is not running"
done <"$network_dir/pids"
bootstrap_timeout=${TORNET_CLIENT_TIMEOUT:-120}
[[ $bootstrap_timeout =~ ^[0-9]+$ ]] || die "TORNET_CLIENT_TIMEOUT must be a number of seconds"
command -v curl >/dev/null || die "curl is required (apt-get install -y curl)"
script_dir=$(dirname "$(readlink -f "$0")")

work=$(mktemp -d /tmp/tornet-client.XXXXXX)
tor_pid=
http_pid=
tail_pid=
passed=0
cleanup() {
    local pid
    if [[ -f $work/tor.log ]]; then
        cp "$work/tor.log" "$network_dir/check-client-tor.log" || true
        if (( ! passed )); then
            echo "----- client tor log (last lines; all of it in $network_dir/check-client-tor.log) -----" >&2
            tail -n 30 "$work/tor.log" >&2
        fi
    fi
    for pid in "$tail_pid" "$http_pid" "$tor_pid"; do
        if [[ -n $pid ]]; then kill -TERM "$pid" 2>/dev/null || true; fi
    done
    for pid in "$tail_pid" "$http_pid" "$tor_pid"; do
        if [[ -n $pid ]]; then wait "$pid" 2>/dev/null || true; fi
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Three distinct ports that are free right now on 127.0.0.1.
read -r socks_port control_port http_port < <(python3 - <<'EOF'
import socket
sockets = [socket.socket() for _ in range(3)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in sockets))
for s in sockets:
    s.close()
EOF
)

bundle=$work/bundle
"$script_dir/tor-network.sh" bundle "$network_dir" "$bundle" >/dev/null
version=$("$bundle/tor/tor" --version | head -n 1)
[[ $version == "Tor version "* ]] || die "the wrapper's --version printed: $version"
echo "check-client: wrapper --version: $version"

mkdir -p "$work/www"
expected="velmora tor network probe $RANDOM$RANDOM"
echo "$expected" >"$work/www/probe.txt"
python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$http_port" \
    </dev/null >"$work/http.log" 2>&1 &
http_pid=$!

state=$work/state
mkdir -m 700 "$state"
# The torrc written here is read as both the defaults and the torrc: each option comes out once.
case $route in
    bridge)
        printf '%s\n' "UseBridges 1" "Bridge $(<"$network_dir/bridgeline")" \
            "ClientTransportPlugin obfs4 exec $bundle/pluggable_transports/lyrebird" >"$state/no-torrc"
        ;;
    socks5|https)
        [[ $(<"$network_dir/proxies/$route.url") =~ ^[a-z0-9]+://([^:@]+):([^@]+)@(.+)$ ]] \
            || die "unexpected proxy URL in $network_dir/proxies/$route.url"
        if [[ $route == socks5 ]]; then
            printf '%s\n' "Socks5Proxy ${BASH_REMATCH[3]}" "Socks5ProxyUsername ${BASH_REMATCH[1]}" \
                "Socks5ProxyPassword ${BASH_REMATCH[2]}" >"$state/no-torrc"
        else
            printf '%s\n' "HTTPSProxy ${BASH_REMATCH[3]}" \
                "HTTPSProxyAuthenticator ${BASH_REMATCH[1]}:${BASH_REMATCH[2]}" >"$state/no-torrc"
        fi
        ;;
esac
# The helper's exact command line; $state/no-torrc exists only for a bridge or a proxy.
tor_args=(
    -f "$state/no-torrc"
    --defaults-torrc "$state/no-torrc"
    --ignore-missing-torrc
    --SocksPort "127.0.0.1:$socks_port"
    --ControlPort "127.0.0.1:$control_port"
    --CookieAuthentication 1
    --CookieAuthFile "$state/control_auth_cookie"
    --DataDirectory "$state/data"
    --GeoIPFile "$bundle/data/geoip"
    --GeoIPv6File "$bundle/data/geoip6"
    --ClientOnly 1
    --AvoidDiskWrites 1
    --__OwningControllerProcess "$$"
    --Log "notice stdout"
)
(( ${#tor_args[@]} == 27 )) || die "expected 27 tor arguments, built ${#tor_args[@]}"

started=$EPOCHREALTIME
: >"$work/tor.log"
"$bundle/tor/tor" "${tor_args[@]}" </dev/null >"$work/tor.log" 2>&1 &
tor_pid=$!

# Follow the log until tor reports 100 %; tail ends when tor exits, the timeout bounds the rest.
exec {follow}< <(exec timeout "$bootstrap_timeout" tail -n +1 -F --pid="$tor_pid" "$work/tor.log" 2>/dev/null)
tail_pid=$!
if ! grep -q -m 1 -F 'Bootstrapped 100% (done): Done' <&"$follow"; then
    exec {follow}<&-
    kill -0 "$tor_pid" 2>/dev/null || die "the client tor exited before bootstrapping"
    die "the client did not bootstrap within ${bootstrap_timeout}s"
fi
exec {follow}<&-
echo "check-client: bootstrapped 100% ($route) after $(elapsed_since "$started")s"

body=$(curl --silent --show-error --max-time 60 \
    --socks5-hostname "127.0.0.1:$socks_port" "http://127.0.0.1:$http_port/probe.txt") \
    || die "curl through the SOCKS port failed"
[[ $body == "$expected" ]] || die "fetched '$body', expected '$expected'"
echo "check-client: fetched http://127.0.0.1:$http_port/probe.txt through Tor"

[[ -s $state/control_auth_cookie ]] || die "no control cookie at $state/control_auth_cookie"
python3 - "$control_port" "$state/control_auth_cookie" "$(wc -l <"$network_dir/dirauthorities")" <<'EOF'
import socket
import sys

port, cookie_path, authorities = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
with open(cookie_path, "rb") as f:
    cookie = f.read().hex()

conn = socket.create_connection(("127.0.0.1", port), timeout=30)
replies = conn.makefile("rb")

def command(line, shown):
    """Sends one command; returns its reply lines (a reply ends with "NNN " rather than "NNN-")."""
    conn.sendall(line.encode() + b"\r\n")
    lines = []
    while True:
        reply = replies.readline().decode().rstrip("\r\n")
        if not reply:
            sys.exit(f"check-client: control connection closed after {shown}")
        lines.append(reply)
        if len(reply) < 4 or reply[3] == " ":
            break
    print(f"check-client: {shown} -> {' | '.join(lines)}")
    if not all(l.startswith("250") for l in lines):
        sys.exit(f"check-client: {shown} was refused")
    return lines

command("AUTHENTICATE " + cookie, "AUTHENTICATE <cookie>")
command("SIGNAL NEWNYM", "SIGNAL NEWNYM")
command("SIGNAL NEWNYM", "SIGNAL NEWNYM (again)")
trusted = command("GETCONF DirAuthority", "GETCONF DirAuthority")
if len(trusted) != authorities:
    sys.exit(f"check-client: tor trusts {len(trusted)} authorities, expected {authorities}")
command("QUIT", "QUIT")
EOF

passed=1
echo "check-client: OK"
