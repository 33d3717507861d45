#!/usr/bin/env bash
# A private Tor network on 127.0.0.1 built from the system's tor, for end-to-end tests.
#
#   tor-network.sh up DIR                  build and start the network in DIR (new or empty)
#   tor-network.sh bridge DIR              add an obfs4 bridge to the running network in DIR;
#                                          its line for clients lands in DIR/bridgeline
#   tor-network.sh proxies DIR             start a SOCKS5 and an HTTPS (CONNECT) proxy, both
#                                          with a username and password, for the network in
#                                          DIR; their URLs land in DIR/proxies/{socks5,https}.url
#   tor-network.sh meek DIR                add a stand-in meek server in front of the bridge;
#                                          its meek_lite lines land in DIR/meek-line-*
#   tor-network.sh snowflake DIR           serve snowflake in front of the bridge's relay
#                                          (snowflake.sh.inc); the line in DIR/snowflake-line
#   tor-network.sh webtunnel DIR           add a webtunnel bridge behind a TLS web server;
#                                          its line lands in DIR/webtunnel-line, the CA
#                                          that signed the server's certificate in
#                                          DIR/webtunnel/ca.pem (webtunnel-bridge.sh.inc)
#   tor-network.sh distributor DIR         add stand-in bridge distributors behind stand-in
#                                          meek servers, handing out the bridge; the bundle's
#                                          route to each in DIR/distributor/<kind>/route
#                                          (distributor.sh.inc)
#   tor-network.sh down DIR                stop what "up", "bridge", "proxies", "meek",
#                                          "snowflake", "webtunnel" and "distributor" started
#   tor-network.sh bundle DIR BUNDLE [--authorities-at ADDRESS] [--clock OFFSET]
#                                          helper bundle whose tor uses the network in DIR;
#                                          optionally trusting its authorities at another
#                                          address, or run by faketime with its clock OFFSET
#                                          off (e.g. -2d)
#   tor-network.sh unreachable-bundle BUNDLE
#                                          helper bundle whose tor trusts an authority that
#                                          does not exist, so it can never bootstrap
#
# Environment: TORNET_BASE_PORT (first port tried, default 39100; blocks of 29 ports),
#              TORNET_TIMEOUT (seconds "up" waits for a usable network, default 120).
set -euo pipefail
# shellcheck source=scripts/common.sh.inc
source "$(dirname "$(readlink -f "$0")")/../../../scripts/common.sh.inc"
export LC_ALL=C

readonly TOR_BIN=/usr/bin/tor
readonly TOR_GENCERT=/usr/bin/tor-gencert
readonly FAKETIME=/usr/bin/faketime
readonly OBFS4PROXY=/usr/bin/obfs4proxy
# The bundle's transport program, lyrebird: the one packaging/build-transports.sh
# linux builds, which the suites name here.
readonly LYREBIRD=${VELMORA_LYREBIRD:-}
readonly SOCKS5_PROXY=/usr/bin/microsocks
readonly HTTPS_PROXY=/usr/bin/tinyproxy
readonly GEOIP_DIR=/usr/share/tor
readonly AUTHORITIES=(auth1 auth2 auth3)
readonly RELAYS=(relay1 relay2)
readonly EXIT_NODE=exit1
readonly NODES=("${AUTHORITIES[@]}" "${RELAYS[@]}" "$EXIT_NODE")
readonly BRIDGE_NODE=bridge1
# Per network: one ORPort per node, then one DirPort per authority.
readonly PORTS_PER_NETWORK=$(( ${#NODES[@]} + ${#AUTHORITIES[@]} ))
readonly PORT_SEARCH_STEP=29
# The rest of a network's step of ports is never another network's: the bridge's ORPort and
# obfs4 port, then the SOCKS5 and the HTTPS proxy, then the webtunnel bridge's ORPort,
# its webtunnel-server and its web server's TLS port; last, a port that nothing ever
# listens on, for the bridge's line that leads nowhere.
readonly BRIDGE_OR_OFFSET=$PORTS_PER_NETWORK
readonly BRIDGE_OBFS4_OFFSET=$(( PORTS_PER_NETWORK + 1 ))
readonly SOCKS5_PROXY_OFFSET=$(( PORTS_PER_NETWORK + 2 ))
readonly HTTPS_PROXY_OFFSET=$(( PORTS_PER_NETWORK + 3 ))
readonly MEEK_HTTP_OFFSET=$(( PORTS_PER_NETWORK + 4 ))
# shellcheck source=tests/e2e/network/snowflake.sh.inc
source "$(dirname "$(readlink -f "$0")")/snowflake.sh.inc"
readonly WEBTUNNEL_OR_OFFSET=$(( PORTS_PER_NETWORK + 5 + SNOWFLAKE_PORTS ))
readonly WEBTUNNEL_SERVER_OFFSET=$(( WEBTUNNEL_OR_OFFSET + 1 ))
readonly WEBTUNNEL_TLS_OFFSET=$(( WEBTUNNEL_OR_OFFSET + 2 ))
readonly CLOSED_OFFSET=$(( WEBTUNNEL_TLS_OFFSET + 1 ))
# Four stand-in distributors, each a TLS port and its meek server's HTTP port.
readonly DISTRIBUTOR_OFFSET=$(( CLOSED_OFFSET + 1 ))
readonly DISTRIBUTOR_PORTS=8
# A block is chosen only when all of these are free, so the commands after "up" find theirs.
readonly PORTS_RESERVED=$(( DISTRIBUTOR_OFFSET + DISTRIBUTOR_PORTS ))
readonly PORT_SEARCH_TRIES=20
readonly STOP_TIMEOUT=10

usage() {
    cat >&2 <<'EOF'
usage: tor-network.sh up DIR
       tor-network.sh bridge DIR
       tor-network.sh proxies DIR
       tor-network.sh meek DIR
       tor-network.sh snowflake DIR
       tor-network.sh webtunnel DIR
       tor-network.sh distributor DIR
       tor-network.sh down DIR
       tor-network.sh bundle DIR BUNDLE [--authorities-at ADDRESS] [--clock OFFSET]
       tor-network.sh unreachable-bundle BUNDLE
EOF
    exit 2
}

# ports_in_state free|bound PORT...: succeeds when every given TCP port on 127.0.0.1 can
# (free) or cannot (bound) be bound, with SO_REUSEADDR as tor does.
ports_in_state() {
    python3 - "$@" <<'EOF'
import socket, sys
want_free, ports = sys.argv[1] == "free", sys.argv[2:]
for port in ports:
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", int(port)))
        free = True
    except OSError:
        free = False
    finally:
        s.close()
    if free != want_free:
        sys.exit(1)
EOF
}

# Prints the first base port (from TORNET_BASE_PORT on, in steps) whose whole block is free.
pick_base_port() {
    local base=${TORNET_BASE_PORT:-39100} try
    [[ $base =~ ^[0-9]+$ ]] || die "TORNET_BASE_PORT must be a number: $base"
    for (( try = 0; try < PORT_SEARCH_TRIES; try++ )); do
        local candidate=$(( base + try * PORT_SEARCH_STEP ))
        (( candidate + PORTS_RESERVED <= 65535 )) || break
        if ports_in_state free $(seq "$candidate" $(( candidate + PORTS_RESERVED - 1 ))); then
            echo "$candidate"
            return 0
        fi
    done
    die "no block of $PORTS_RESERVED free ports found from $base"
}

node_dir() { echo "$1/nodes/$2"; }

# Creates the node's relay identity and prints its RSA fingerprint (hex, no spaces).
relay_fingerprint() {
    local dir=$1 name=$2 orport=$3
    local ndir
    ndir=$(node_dir "$dir" "$name")
    "$TOR_BIN" --defaults-torrc "$dir/empty-torrc" -f "$dir/empty-torrc" --list-fingerprint \
        --DataDirectory "$ndir/data" --ORPort "127.0.0.1:$orport" --Nickname "$name" \
        --SocksPort 0 --Log "warn file $ndir/keygen.log" >/dev/null 2>&1 \
        || die "tor --list-fingerprint failed for $name (see $ndir/keygen.log)"
    local nick fingerprint
    read -r nick fingerprint <"$ndir/data/fingerprint"
    [[ $nick == "$name" && $fingerprint =~ ^[0-9A-F]{40}$ ]] \
        || die "unexpected fingerprint file for $name"
    echo "$fingerprint"
}

# Creates the authority's v3 keys and prints its v3 identity fingerprint.
authority_v3ident() {
    local dir=$1 name=$2 dirport=$3
    local data keys
    data="$(node_dir "$dir" "$name")/data"
    keys=$data/keys
    mkdir -m 700 "$data" "$keys"
    # The identity key gets an empty passphrase, read from stdin.
    echo "" | "$TOR_GENCERT" --create-identity-key -m 12 -a "127.0.0.1:$dirport" \
        -i "$keys/authority_identity_key" -s "$keys/authority_signing_key" \
        -c "$keys/authority_certificate" --passphrase-fd 0 >/dev/null 2>&1 \
        || die "tor-gencert failed for $name"
    awk '$1 == "fingerprint" { print $2 }' "$keys/authority_certificate"
}

write_common_torrc() {
    local dir=$1 name=$2 orport=$3
    local ndir
    ndir=$(node_dir "$dir" "$name")
    cat <<EOF
TestingTorNetwork 1
Nickname $name
ContactInfo $name@tornet.invalid
DataDirectory $ndir/data
RunAsDaemon 0
Log notice file $ndir/notice.log
Address 127.0.0.1
ORPort 127.0.0.1:$orport
SocksPort 0
AssumeReachable 1
ShutdownWaitLength 0
# Parsing the real GeoIP databases costs every node seconds of CPU for nothing.
GeoIPFile $dir/empty-torrc
GeoIPv6File $dir/empty-torrc
EOF
    cat "$dir/dirauthorities"
}

write_authority_torrc() {
    local dirport=$1 exit_fingerprint=$2
    cat <<EOF
AuthoritativeDirectory 1
V3AuthoritativeDirectory 1
DirPort 127.0.0.1:$dirport
ExitRelay 0
ExitPolicy reject *:*
TestingV3AuthInitialVotingInterval 10
TestingV3AuthInitialVoteDelay 2
TestingV3AuthInitialDistDelay 2
V3AuthVotingInterval 10
V3AuthVoteDelay 2
V3AuthDistDelay 2
V3AuthNIntervalsValid 2
TestingDirAuthVoteGuard 127.0.0.0/8
TestingDirAuthVoteHSDir 127.0.0.0/8
TestingDirAuthVoteExit $exit_fingerprint
# Fast for every relay: the nodes carry almost no traffic, and the slowest one (often the
# exit) would otherwise lose the flag that clients require of every hop.
AuthDirFastGuarantee 1
EOF
}

write_relay_torrc() {
    cat <<'EOF'
ExitRelay 0
ExitPolicy reject *:*
EOF
}

write_exit_torrc() {
    local dir=$1
    cat <<EOF
ExitRelay 1
ExitPolicyRejectPrivate 0
ExtendAllowPrivateAddresses 1
ExitPolicy accept *:*
ServerDNSResolvConfFile $dir/resolv.conf
ServerDNSDetectHijacking 0
EOF
}

# Succeeds while PID is still a process of the network in DIR: a tor whose torrc is in
# DIR/nodes/, or a proxy, the meek server, the webtunnel bridge's web server or a stand-in
# distributor or its meek server running in DIR/proxies, DIR/meek, DIR/webtunnel or a
# folder of DIR/distributor (a pid reused since is none of them).
belongs_to_network() {
    local dir=$1 pid=$2 cwd
    [[ -r /proc/$pid/cmdline ]] || return 1
    tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$dir/nodes/" && return 0
    cwd=$(readlink "/proc/$pid/cwd" 2>/dev/null) || return 1
    [[ $cwd == "$dir/proxies" || $cwd == "$dir/meek" || $cwd == "$dir/snowflake" || $cwd == "$dir/webtunnel" ||
        $cwd == "$dir/distributor/"* ]]
}

# Stops the processes listed in DIR/pids that still belong to this network: SIGTERM, a
# bounded wait, then SIGKILL as a last resort.
stop_nodes() {
    local dir=$1 pid rest live=()
    [[ -f $dir/pids ]] || return 0
    while read -r pid rest; do
        if belongs_to_network "$dir" "$pid"; then
            live+=("$pid")
        fi
    done <"$dir/pids"
    (( ${#live[@]} > 0 )) || return 0
    kill -TERM "${live[@]}" 2>/dev/null || true
    local deadline=$(( SECONDS + STOP_TIMEOUT )) killed=0
    while true; do
        local remaining=()
        for pid in "${live[@]}"; do
            if [[ -e /proc/$pid ]]; then remaining+=("$pid"); fi
        done
        (( ${#remaining[@]} > 0 )) || return 0
        if (( SECONDS >= deadline )); then
            (( ! killed )) || die "still running after SIGKILL: ${remaining[*]}"
            echo "tor-network: sending SIGKILL to ${remaining[*]}" >&2
            kill -KILL "${remaining[@]}" 2>/dev/null || true
            killed=1
            deadline=$(( SECONDS + 5 ))
        fi
        live=("${remaining[@]}")
        sleep 0.2
    done
}

# network_ready DIR NAME...: succeeds when each named node holds a consensus listing all
# relays with the flags a client needs (and Exit for the exit), and holds the
# microdescriptors of all of them: a new client asks its guard (any relay, or the bridge)
# for those. Otherwise prints what is missing.
network_ready() {
    local dir=$1
    shift
    python3 - "$dir/nodes" "$EXIT_NODE" "$*" "${NODES[@]}" <<'PY'
import base64, hashlib, os, re, sys

nodes_dir, exit_node, checked, nodes = sys.argv[1], sys.argv[2], sys.argv[3].split(), sys.argv[4:]

def read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""

for node in checked:
    data = os.path.join(nodes_dir, node, "data")
    consensus = read(os.path.join(data, "cached-microdesc-consensus"))
    flags = dict(re.findall(r"^r (\S+) .*\n(?:[^rs].*\n)*s (.*)$", consensus, re.M))
    if sorted(flags) != sorted(nodes):
        sys.exit(f"{node}: its consensus lists {sorted(flags) or 'nothing yet'}")
    for listed, listed_flags in flags.items():
        needed = {"Fast", "Running", "Valid"} | ({"Exit"} if listed == exit_node else set())
        if not needed <= set(listed_flags.split()):
            sys.exit(f"{node}: {listed} has only flags '{listed_flags}'")
    cached = read(os.path.join(data, "cached-microdescs")) + read(os.path.join(data, "cached-microdescs.new"))
    # A microdescriptor's digest covers "onion-key" up to the next annotation or document.
    documents = re.findall(r"^onion-key\n.*?(?=^@|^onion-key\n|\Z)", cached, re.S | re.M)
    have = {base64.b64encode(hashlib.sha256(d.encode()).digest()).decode().rstrip("=") for d in documents}
    missing = [m for m in re.findall(r"^m (\S+)", consensus, re.M) if m not in have]
    if missing:
        sys.exit(f"{node}: {len(missing)} microdescriptor(s) missing")
PY
}

# start_nodes DIR LOCK_FD NAME...: starts the nodes in the background (without the port lock)
# and appends "pid name" lines to DIR/pids.
start_nodes() {
    local dir=$1 lock=$2 name ndir
    shift 2
    for name in "$@"; do
        ndir=$(node_dir "$dir" "$name")
        "$TOR_BIN" --defaults-torrc "$dir/empty-torrc" -f "$ndir/torrc" \
            </dev/null >"$ndir/stdout.log" 2>&1 {lock}>&- &
        echo "$! $name" >>"$dir/pids"
    done
}

authorities_have_consensus() {
    local dir=$1 name
    for name in "${AUTHORITIES[@]}"; do
        [[ -s $(node_dir "$dir" "$name")/data/cached-microdesc-consensus ]] || return 1
    done
}

print_log_tails() {
    local dir=$1 name
    for name in "${NODES[@]}"; do
        echo "----- $name: last lines of $(node_dir "$dir" "$name")/notice.log -----" >&2
        tail -n 15 "$(node_dir "$dir" "$name")/notice.log" >&2 2>/dev/null || true
        tail -n 5 "$(node_dir "$dir" "$name")/stdout.log" >&2 2>/dev/null || true
    done
}

cmd_up() {
    local dir=$1
    if [[ -e $dir ]]; then
        [[ -d $dir && -z $(ls -A "$dir") ]] || die "$dir exists and is not an empty directory"
    fi
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    local timeout=${TORNET_TIMEOUT:-120}
    [[ $timeout =~ ^[0-9]+$ ]] || die "TORNET_TIMEOUT must be a number of seconds: $timeout"

    # Concurrent "up"s must not choose the same ports: the lock is held from choosing them
    # until the nodes have bound them (and kept away from the nodes themselves).
    local lock
    exec {lock}>"${TMPDIR:-/tmp}/tornet-ports.lock"
    flock -w "$timeout" "$lock" || die "another 'up' held ${TMPDIR:-/tmp}/tornet-ports.lock for ${timeout}s"
    local base
    base=$(pick_base_port)
    echo "$base" >"$dir/base_port"
    : >"$dir/empty-torrc"
    # Nothing answers DNS on 127.0.0.1: the exit's lookups never leave the machine.
    echo "nameserver 127.0.0.1" >"$dir/resolv.conf"

    local -A orport dirport fingerprint
    local i name
    mkdir "$dir/nodes"
    for i in "${!NODES[@]}"; do
        orport[${NODES[$i]}]=$(( base + i ))
        mkdir -m 700 "$(node_dir "$dir" "${NODES[$i]}")"
    done
    for i in "${!AUTHORITIES[@]}"; do
        dirport[${AUTHORITIES[$i]}]=$(( base + ${#NODES[@]} + i ))
    done

    : >"$dir/dirauthorities"
    for name in "${AUTHORITIES[@]}"; do
        local v3ident
        v3ident=$(authority_v3ident "$dir" "$name" "${dirport[$name]}")
        [[ $v3ident =~ ^[0-9A-F]{40}$ ]] || die "no v3 identity fingerprint for $name"
        fingerprint[$name]=$(relay_fingerprint "$dir" "$name" "${orport[$name]}")
        echo "DirAuthority $name orport=${orport[$name]} v3ident=$v3ident 127.0.0.1:${dirport[$name]} ${fingerprint[$name]}" \
            >>"$dir/dirauthorities"
    done
    for name in "${RELAYS[@]}" "$EXIT_NODE"; do
        fingerprint[$name]=$(relay_fingerprint "$dir" "$name" "${orport[$name]}")
    done

    for name in "${NODES[@]}"; do
        local torrc
        torrc="$(node_dir "$dir" "$name")/torrc"
        write_common_torrc "$dir" "$name" "${orport[$name]}" >"$torrc"
        if [[ -n ${dirport[$name]:-} ]]; then
            write_authority_torrc "${dirport[$name]}" "${fingerprint[$EXIT_NODE]}" >>"$torrc"
        elif [[ $name == "$EXIT_NODE" ]]; then
            write_exit_torrc "$dir" >>"$torrc"
        else
            write_relay_torrc >>"$torrc"
        fi
        "$TOR_BIN" --defaults-torrc "$dir/empty-torrc" -f "$torrc" --verify-config \
            >"$(node_dir "$dir" "$name")/verify.log" 2>&1 \
            || { cat "$(node_dir "$dir" "$name")/verify.log" >&2; die "invalid torrc for $name"; }
    done

    # No core files from nodes killed while starting up.
    ulimit -c 0
    # From here on, a failure stops whatever was started.
    # shellcheck disable=SC2064  # expand $dir now
    trap "stop_nodes $(printf %q "$dir")" EXIT
    trap 'exit 130' INT TERM
    local started=$EPOCHREALTIME
    : >"$dir/pids"
    start_nodes "$dir" "$lock" "${AUTHORITIES[@]}"

    # The other nodes start once the authorities agree on a first consensus: fetching it
    # earlier only earns them 404s and download back-offs of tens of seconds.
    local deadline=$(( SECONDS + timeout )) first_consensus=
    while true; do
        local pid rest waiting_for
        if [[ -z $first_consensus ]] && authorities_have_consensus "$dir"; then
            first_consensus=$(elapsed_since "$started")
            start_nodes "$dir" "$lock" "${RELAYS[@]}" "$EXIT_NODE"
        fi
        if [[ -n $first_consensus && -n $lock ]] \
            && ports_in_state bound $(seq "$base" $(( base + PORTS_PER_NETWORK - 1 ))); then
            exec {lock}>&-
            lock=
        fi
        waiting_for=$(network_ready "$dir" "${NODES[@]}" 2>&1) && break
        while read -r pid rest; do
            if [[ ! -e /proc/$pid ]]; then
                print_log_tails "$dir"
                die "node $rest (pid $pid) exited early"
            fi
        done <"$dir/pids"
        if (( SECONDS >= deadline )); then
            print_log_tails "$dir"
            die "network not ready after ${timeout}s: $waiting_for"
        fi
        sleep 0.5
    done
    trap - EXIT INT TERM
    echo "tor-network: first consensus after ${first_consensus:-?}s," \
        "network ready (consensus and microdescriptors on every node) after $(elapsed_since "$started")s;" \
        "ports $base-$(( base + PORTS_PER_NETWORK - 1 )); pids in $dir/pids"
}

# Dies unless "up DIR" left a network whose nodes all still run; prints DIR's absolute path.
running_network() {
    local dir=$1 pid rest
    [[ -s $dir/dirauthorities && -s $dir/base_port ]] || die "no network in $dir: run 'up $dir' first"
    dir=$(cd "$dir" && pwd)
    while read -r pid rest; do
        belongs_to_network "$dir" "$pid" || die "$rest (pid $pid) of $dir is not running"
    done <"$dir/pids"
    echo "$dir"
}

# port_of DIR OFFSET: the port at OFFSET in the network's block; dies when it is taken.
port_of() {
    local port=$(( $(<"$1/base_port") + $2 ))
    ports_in_state free "$port" || die "port $port is taken"
    echo "$port"
}

write_bridge_torrc() {
    local obfs4_port=$1
    cat <<EOF
BridgeRelay 1
# Clients get the bridge's line from the test, not from a bridge authority.
PublishServerDescriptor 0
ExitRelay 0
ExitPolicy reject *:*
ExtORPort auto
ServerTransportPlugin obfs4 exec $OBFS4PROXY
ServerTransportListenAddr obfs4 127.0.0.1:$obfs4_port
EOF
}

# Starts an obfs4 bridge (Debian's obfs4proxy serving obfs4 in front of a bridge relay) and
# returns once it can serve clients: it holds the relays' consensus and microdescriptors,
# and tor has written its bridge line.
cmd_bridge() {
    local dir
    dir=$(running_network "$1")
    [[ -x $OBFS4PROXY ]] || die "$OBFS4PROXY is missing (apt-get install obfs4proxy)"
    local ndir
    ndir=$(node_dir "$dir" "$BRIDGE_NODE")
    [[ ! -e $ndir ]] || die "$dir already has a bridge"
    local orport obfs4_port
    orport=$(port_of "$dir" "$BRIDGE_OR_OFFSET")
    obfs4_port=$(port_of "$dir" "$BRIDGE_OBFS4_OFFSET")
    mkdir -m 700 "$ndir"
    { write_common_torrc "$dir" "$BRIDGE_NODE" "$orport"; write_bridge_torrc "$obfs4_port"; } >"$ndir/torrc"

    ulimit -c 0
    local started=$EPOCHREALTIME timeout=${TORNET_TIMEOUT:-120}
    "$TOR_BIN" --defaults-torrc "$dir/empty-torrc" -f "$ndir/torrc" </dev/null >"$ndir/stdout.log" 2>&1 &
    local pid=$!
    echo "$pid $BRIDGE_NODE" >>"$dir/pids"
    local deadline=$(( SECONDS + timeout )) waiting_for line
    until waiting_for=$(network_ready "$dir" "$BRIDGE_NODE" 2>&1) && [[ -s $ndir/data/bridgelines ]]; do
        if [[ ! -e /proc/$pid ]]; then
            tail -n 15 "$ndir/notice.log" "$ndir/stdout.log" >&2 || true
            die "the bridge exited early"
        fi
        if (( SECONDS >= deadline )); then
            tail -n 15 "$ndir/notice.log" >&2 || true
            die "the bridge was not ready after ${timeout}s: ${waiting_for:-no bridge line yet}"
        fi
        sleep 0.5
    done
    line=$(sed -n 's/^Bridge //p' "$ndir/data/bridgelines")
    [[ $line =~ ^obfs4\ 127\.0\.0\.1:$obfs4_port\ [0-9A-F]{40}\ cert=[A-Za-z0-9+/]+\ iat-mode=0$ ]] \
        || die "unexpected bridge line in $ndir/data/bridgelines: $line"
    echo "$line" >"$dir/bridgeline"
    # The same bridge at a port of the block that nothing listens on.
    local closed_port
    closed_port=$(port_of "$dir" "$CLOSED_OFFSET")
    echo "${line/:$obfs4_port /:$closed_port }" >"$dir/bridgeline-closed"
    echo "tor-network: obfs4 bridge ready after $(elapsed_since "$started")s; ORPort $orport," \
        "obfs4 port $obfs4_port; its line is in $dir/bridgeline"
}

random_password() { od -An -tx1 -N12 /dev/urandom | tr -d ' \n'; }

# Starts Debian's microsocks (SOCKS5) and tinyproxy (HTTP CONNECT), each asking for a
# username and password and logging every connection it makes, in DIR/proxies.
cmd_proxies() {
    local dir
    dir=$(running_network "$1")
    local program
    for program in "$SOCKS5_PROXY" "$HTTPS_PROXY"; do
        [[ -x $program ]] || die "$program is missing (apt-get install microsocks tinyproxy)"
    done
    local pdir=$dir/proxies
    [[ ! -e $pdir ]] || die "$dir already has proxies"
    mkdir -m 700 "$pdir"
    local socks5_port https_port socks5_password https_password
    socks5_port=$(port_of "$dir" "$SOCKS5_PROXY_OFFSET")
    https_port=$(port_of "$dir" "$HTTPS_PROXY_OFFSET")
    socks5_password=$(random_password)
    https_password=$(random_password)
    cat >"$pdir/https.conf" <<EOF
Listen 127.0.0.1
Port $https_port
Timeout 600
MaxClients 100
Allow 127.0.0.1
BasicAuth velmora $https_password
DisableViaHeader Yes
LogFile "$pdir/https.log"
LogLevel Connect
EOF
    # The proxies run in $pdir: "down" knows them by that.
    (cd "$pdir" && exec "$SOCKS5_PROXY" -i 127.0.0.1 -p "$socks5_port" -u velmora -P "$socks5_password" \
        </dev/null >"$pdir/socks5.log" 2>&1) &
    echo "$! socks5-proxy" >>"$dir/pids"
    (cd "$pdir" && exec "$HTTPS_PROXY" -d -c "$pdir/https.conf" </dev/null >"$pdir/https.out" 2>&1) &
    echo "$! https-proxy" >>"$dir/pids"
    local deadline=$(( SECONDS + 10 ))
    until ports_in_state bound "$socks5_port" "$https_port"; do
        if (( SECONDS >= deadline )); then
            cat "$pdir/socks5.log" "$pdir/https.out" >&2
            die "the proxies did not start"
        fi
        sleep 0.1
    done
    echo "socks5://velmora:$socks5_password@127.0.0.1:$socks5_port" >"$pdir/socks5.url"
    echo "https://velmora:$https_password@127.0.0.1:$https_port" >"$pdir/https.url"
    echo "tor-network: SOCKS5 proxy on port $socks5_port, HTTPS proxy on port $https_port;" \
        "URLs and logs in $pdir"
}

# shellcheck source=tests/e2e/network/meek.sh.inc
source "$(dirname "$(readlink -f "$0")")/meek.sh.inc"
# shellcheck source=tests/e2e/network/webtunnel-bridge.sh.inc
source "$(dirname "$(readlink -f "$0")")/webtunnel-bridge.sh.inc"
# shellcheck source=tests/e2e/network/distributor.sh.inc
source "$(dirname "$(readlink -f "$0")")/distributor.sh.inc"

cmd_down() {
    local dir=$1
    [[ -d $dir ]] || die "no such directory: $dir"
    dir=$(cd "$dir" && pwd)
    stop_nodes "$dir"
    echo "tor-network: stopped the nodes of $dir"
}

# Writes BUNDLE/tor/tor (running the system tor with the given DirAuthority lines appended
# to its own arguments, under faketime when a clock offset is given),
# BUNDLE/pluggable_transports/ and BUNDLE/data/geoip{,6}.
write_bundle() {
    local bundle=$1 authorities_file=$2 clock=${3:-}
    mkdir -p "$bundle/tor" "$bundle/data"
    local wrapper=$bundle/tor/tor line
    {
        echo '#!/bin/sh'
        echo '# Debian tor, pointed at a private test network.'
        [[ -z $clock ]] || printf 'exec %s -f %s ' "$FAKETIME" "$clock"
        [[ -n $clock ]] || printf 'exec '
        # shellcheck disable=SC2016  # "$@" belongs to the wrapper
        printf '%s "$@" --TestingTorNetwork 1' "$TOR_BIN"
        while IFS= read -r line; do
            [[ $line == DirAuthority\ * && $line != *\'* ]] || die "bad authority line: $line"
            printf " \\\\\n    --DirAuthority '%s'" "${line#DirAuthority }"
        done <"$authorities_file"
        echo
    } >"$wrapper.tmp"
    chmod 755 "$wrapper.tmp"
    mv "$wrapper.tmp" "$wrapper"
    # The transports' program, where the suite built one.
    mkdir -p "$bundle/pluggable_transports"
    [[ -z $LYREBIRD ]] || ln -sfn "$LYREBIRD" "$bundle/pluggable_transports/lyrebird"
    local file
    for file in geoip geoip6; do
        if [[ -f $GEOIP_DIR/$file ]]; then
            cp "$GEOIP_DIR/$file" "$bundle/data/$file"
        else
            : >"$bundle/data/$file"
        fi
    done
}

cmd_bundle() {
    local dir=$1 bundle=$2 address=127.0.0.1 clock=
    shift 2
    while (( $# >= 2 )); do
        case $1 in
            --authorities-at) address=$2 ;;
            --clock) clock=$2 ;;
            *) usage ;;
        esac
        shift 2
    done
    (( $# == 0 )) || usage
    [[ $address =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "not an IPv4 address: $address"
    [[ -z $clock || $clock =~ ^[+-][0-9]+[smhdy]?$ ]] || die "not a clock offset (like -2d): $clock"
    [[ -z $clock || -x $FAKETIME ]] || die "$FAKETIME is missing (apt-get install faketime)"
    [[ -s $dir/dirauthorities ]] || die "$dir/dirauthorities is missing: run 'up $dir' first"
    # The authorities' keys and ports stay; only where tor looks for them moves.
    write_bundle "$bundle" <(sed "s/ 127\.0\.0\.1:/ $address:/" "$dir/dirauthorities") "$clock"
    echo "tor-network: bundle $bundle uses the network in $dir" \
        "(authorities at $address${clock:+, clock $clock})"
}

cmd_unreachable_bundle() {
    local bundle=$1
    # Ports 1 and 2 on loopback: privileged and normally closed, so every connection is refused.
    local port
    for port in 1 2; do
        if timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null; then
            die "something listens on 127.0.0.1:$port; cannot fake a dead authority"
        fi
    done
    local fingerprint v3ident
    fingerprint=$(od -An -tx1 -N20 /dev/urandom | tr -d ' \n' | tr 'a-f' 'A-F')
    v3ident=$(od -An -tx1 -N20 /dev/urandom | tr -d ' \n' | tr 'a-f' 'A-F')
    write_bundle "$bundle" \
        <(echo "DirAuthority nowhere orport=1 v3ident=$v3ident 127.0.0.1:2 $fingerprint")
    echo "tor-network: bundle $bundle trusts only a closed authority at 127.0.0.1:2"
}

main() {
    (( $# >= 1 )) || usage
    local command=$1
    shift
    case $command in
        up) (( $# == 1 )) || usage; cmd_up "$1" ;;
        bridge) (( $# == 1 )) || usage; cmd_bridge "$1" ;;
        proxies) (( $# == 1 )) || usage; cmd_proxies "$1" ;;
        meek) (( $# == 1 )) || usage; cmd_meek "$1" ;;
        snowflake) (( $# == 1 )) || usage; cmd_snowflake "$1" ;;
        webtunnel) (( $# == 1 )) || usage; cmd_webtunnel "$1" ;;
        distributor) (( $# == 1 )) || usage; cmd_distributor "$1" ;;
        down) (( $# == 1 )) || usage; cmd_down "$1" ;;
        bundle) (( $# >= 2 )) || usage; cmd_bundle "$@" ;;
        unreachable-bundle) (( $# == 1 )) || usage; cmd_unreachable_bundle "$1" ;;
        *) usage ;;
    esac
}

main "$@"
