#!/usr/bin/env python3
"""The installed Windows helper under Wine, started the way a browser starts it.

    installed_helper.py MANIFEST NETWORK_DIR TOR_VERSION WORK_DIR PROCESS_TABLE TRUST_ROOT

MANIFEST is the Windows path of the Chromium-family host manifest that the
installer registered; the helper is the program its "path" names. The helper
then runs the installed tor.exe against the private Tor network of
NETWORK_DIR (tests/e2e/network/tor-network.sh up), which Tor learns from
<state>\\no-torrc; the network's obfs4 and webtunnel bridges, its SOCKS5
proxy and its stand-in bridge distributors (tor-network.sh bridge, webtunnel,
proxies, distributor) must run too; the helper reaches a distributor through
a bundle of hard links to the installed one that routes to it. PROCESS_TABLE
is the Unix path of the test program that lists the prefix's Windows
processes with their parents and jobs; TRUST_ROOT that of the one that adds a
CA to the prefix's Root store, which the webtunnel checks use on the
network's test CA and the distributors' checks on theirs (the prefix trusts
each from then on).
Each check prints "ok - NAME" or "FAIL - NAME: why"; the
last line is " -- N tests passed". Exit status 0 when every check passed.
Needs WINEPREFIX; every wait is bounded.
"""

import base64
import http.server
import json
import os
import pathlib
import queue
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

from wine_connections import ConnectionWatch

EVENT_TIMEOUT = 30
BOOTSTRAP_TIMEOUT = 180
# Tor notices a vanished owning controller only after a poll of several
# seconds; the job object ends it at once. This bound tells the two apart.
ORPHAN_BOUND = 5

manifest_win, network_dir, tor_version, work_dir, process_table_exe, trust_root_exe = sys.argv[1:7]
work = pathlib.Path(work_dir)


class Failure(Exception):
    pass


def check(condition, why):
    if not condition:
        raise Failure(why)


def unix_path(windows_path):
    out = subprocess.run(["winepath", "-u", windows_path], capture_output=True, text=True,
                         timeout=60, check=True)
    return pathlib.Path(out.stdout.strip())


def windows_path(path):
    out = subprocess.run(["winepath", "-w", str(path)], capture_output=True, text=True,
                         timeout=60, check=True)
    return out.stdout.strip()


def wine_processes(name):
    """Unix pids of this prefix's Wine processes whose command line names `name`."""
    prefix = os.environ["WINEPREFIX"].encode()
    pids = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if name.encode().lower() not in (entry / "cmdline").read_bytes().lower():
                continue
            environ = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if b"WINEPREFIX=" + prefix in environ:
            pids.append(int(entry.name))
    return pids


def wait_until(condition, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


# Manifest -> helper, the way Chrome resolves a relative "path" on Windows.
manifest = json.loads(unix_path(manifest_win).read_text(encoding="utf-8"))
host_win = manifest["path"]
if not re.match(r"^[A-Za-z]:\\", host_win):
    host_win = manifest_win.rsplit("\\", 1)[0] + "\\" + host_win
origin = manifest["allowed_origins"][0]
install_dir = unix_path(host_win).parent
tor_exe = install_dir / "tor-bundle" / "tor" / "tor.exe"


class Helper:
    """One session: the helper with browser-like arguments and frames on its pipes."""

    def __init__(self, state, extra_env=None, stderr=subprocess.DEVNULL):
        self.state = state
        env = dict(os.environ, VELMORA_TOR_STATE=windows_path(state), WINEDEBUG="-all")
        env.update(extra_env or {})
        self.process = subprocess.Popen(
            ["wine", host_win, origin, "--parent-window=0"], env=env,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=stderr)
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        out = self.process.stdout
        while True:
            header = out.read(4)
            if len(header) < 4:
                self.events.put(None)
                return
            (size,) = struct.unpack("<I", header)
            self.events.put(out.read(size).decode("utf-8"))

    def request(self, cmd, **members):
        body = json.dumps({"cmd": cmd, **members}, separators=(",", ":")).encode()
        self.process.stdin.write(struct.pack("<I", len(body)) + body)
        self.process.stdin.flush()

    def next_event(self, limit=EVENT_TIMEOUT):
        try:
            text = self.events.get(timeout=limit)
        except queue.Empty:
            raise Failure(f"no event within {limit} s; log:\n{self.log_tail()}")
        check(text is not None, f"the helper's output ended; log:\n{self.log_tail()}")
        return text

    def await_ready(self, **start_members):
        """Progress events up to ready: (progress events, SOCKS port, seconds)."""
        started = time.monotonic()
        self.request("start", **start_members)
        progress = []
        while True:
            event = json.loads(self.next_event(BOOTSTRAP_TIMEOUT))
            if event["event"] == "progress":
                progress.append(event)
            elif event["event"] == "ready":
                return progress, event["socksPort"], time.monotonic() - started
            else:
                raise Failure(f"before ready: {event}; log:\n{self.log_tail()}")

    def log(self):
        try:
            return (self.state / "helper.log").read_text(encoding="utf-8", errors="replace")
        except OSError:
            return ""

    def log_tail(self, lines=25):
        return "\n".join(self.log().splitlines()[-lines:])

    def tor_lines(self):
        return [line[20:][5:] for line in self.log().splitlines() if line[20:].startswith("tor: ")]

    def end(self):
        self.process.stdin.close()
        try:
            return self.process.wait(timeout=EVENT_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("the helper did not exit after the end of its input")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=EVENT_TIMEOUT)


class Page(http.server.BaseHTTPRequestHandler):
    body = f"velmora installed helper probe {os.getpid()}-{time.time_ns()}".encode()

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        self.wfile.write(self.body)

    def log_message(self, *args):
        pass


def fetch_through_socks(socks_port, http_port):
    with socket.create_connection(("127.0.0.1", socks_port), timeout=60) as s:
        s.sendall(b"\x05\x01\x00")
        check(s.recv(2) == b"\x05\x00", "SOCKS greeting refused")
        s.sendall(b"\x05\x01\x00\x01" + socket.inet_aton("127.0.0.1") + struct.pack(">H", http_port))
        reply = s.recv(10)
        check(reply[:2] == b"\x05\x00", f"SOCKS connect refused: {reply!r}")
        s.sendall(b"GET /probe.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
        response = b""
        while chunk := s.recv(65536):
            response += chunk
    return response.split(b"\r\n\r\n", 1)[-1]


def new_state(name):
    state = work / name
    state.mkdir(parents=True, mode=0o700)  # the helper refuses one that others could write
    # Tor reads this file when it exists; the helper never writes it.
    authorities = (pathlib.Path(network_dir) / "dirauthorities").read_text()
    (state / "no-torrc").write_text("TestingTorNetwork 1\n" + authorities)
    return state


def tor_gone():
    return not wine_processes("\\tor-bundle\\tor\\tor.exe")


times = {}


def version_names_built_tor():
    helper = Helper(new_state("version"))
    helper.request("version")
    expected = json.dumps({"event": "version", "tor": tor_version, "version": "1.0.0"},
                          separators=(",", ":"))
    check(helper.next_event() == expected, f"version event: expected {expected}")
    check(helper.end() == 0, "exit status after the end of input")


def whole_job_in_a_non_ansi_folder():
    # "张" is outside the ANSI code page of a Western system.
    state = new_state("Zoë 张")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    helper = Helper(state)
    try:
        progress, socks_port, seconds = helper.await_ready()
        times["start to ready (state folder 'Zoë 张')"] = seconds
        check(progress[0] == {"event": "progress", "percent": 0, "summary": "Starting Tor"},
              f"first progress: {progress[0]}")
        check(progress[-1] == {"event": "progress", "percent": 100, "summary": "Done"},
              f"last progress: {progress[-1]}")
        percents = [event["percent"] for event in progress]
        check(percents == sorted(percents) and len(percents) >= 3, f"progress: {percents}")
        check((state / "control_auth_cookie").is_file(), "no cookie in the state folder")
        check((state / "data").is_dir(), "no Tor data folder in the state folder")

        page = fetch_through_socks(socks_port, server.server_address[1])
        check(page == Page.body, f"fetched {page!r}")
        for attempt in (1, 2):
            helper.request("newIdentity")
            event = helper.next_event()
            check(event == '{"event":"identity","ok":true}', f"newIdentity {attempt}: {event}")
        helper.request("status")
        expected = ('{"connected":true,"event":"status","percent":100,"ready":true,"running":true,'
                    f'"socksPort":{socks_port}}}')
        event = helper.next_event()
        check(event == expected, f"status: {event}")
        check(not tor_gone(), "no tor.exe while Tor is ready")
        helper.request("stop")
        check(helper.next_event() == '{"event":"stopped"}', "stop")
        check(wait_until(tor_gone, EVENT_TIMEOUT), "tor.exe still runs after stop")
        check(helper.end() == 0, "exit status after the end of input")
    finally:
        helper.kill()
        server.shutdown()


def kill_and_await(helper, gone, what):
    """Kills the helper outright; what it ran (`what`, for the failure) must
    be gone within the bound. Returns the seconds from the kill until it was."""
    killed = time.monotonic()
    os.kill(helper.process.pid, signal.SIGKILL)
    helper.process.wait(timeout=EVENT_TIMEOUT)
    check(wait_until(gone, ORPHAN_BOUND), f"{what} outlived the helper by {ORPHAN_BOUND} s")
    return time.monotonic() - killed


def killed_helper_takes_tor_along():
    helper = Helper(new_state("killed-helper"))
    try:
        helper.await_ready()
        check(not tor_gone(), "no tor.exe while Tor is ready")
        times["helper killed to tor.exe gone"] = kill_and_await(helper, tor_gone, "tor.exe")
    finally:
        helper.kill()


def killed_tor_is_reported():
    helper = Helper(new_state("killed-tor"))
    try:
        helper.await_ready()
        pids = wine_processes("\\tor-bundle\\tor\\tor.exe")
        check(len(pids) == 1, f"tor.exe processes: {pids}")
        os.kill(pids[0], signal.SIGKILL)
        event = json.loads(helper.next_event())
        check(event["event"] == "error", f"after the kill: {event}")
        last = helper.tor_lines()[-1]
        pattern = r"Tor stopped unexpectedly(: exit status (\d+|0x[0-9a-f]+))? \((.*)\)"
        match = re.fullmatch(pattern, event["message"])
        check(match and match.group(3) == last,
              f"message {event['message']!r}, Tor's last line {last!r}")
        check(event["message"] in helper.log(), "the message is not in the log")
        check(helper.end() == 0, "exit status after the end of input")
    finally:
        helper.kill()


def ask_tor(helper, command):
    """The reply lines of one command on the control port of the helper's Tor."""
    ports = re.findall(r" tor pid \d+ socks \d+ control (\d+)", helper.log())
    check(ports, "no control port in the log")
    cookie = (helper.state / "control_auth_cookie").read_bytes()
    with socket.create_connection(("127.0.0.1", int(ports[-1])), timeout=10) as s:
        reader = s.makefile("rb")
        replies = []
        for line in (b"AUTHENTICATE " + cookie.hex().encode(), command.encode()):
            s.sendall(line + b"\r\n")
            replies = []
            while True:
                reply = reader.readline().decode("utf-8", "replace").rstrip("\r\n")
                check(reply, "the control port closed")
                replies.append(reply)
                if reply[3:4] == " ":
                    check(reply.startswith("250"), f"{command}: {reply}")
                    break
        return replies


def first_hops(helper):
    """The first hop of each circuit Tor has built, once there is one."""
    hops = set()

    def built():
        for line in ask_tor(helper, "GETINFO circuit-status"):
            match = re.search(r" BUILT \$([0-9A-F]{40})", line)
            if match:
                hops.add(match.group(1))
        return hops

    check(wait_until(built, EVENT_TIMEOUT), "no circuit built")
    return hops


def guards_in(state):
    """rsa_id -> (sampled_on, confirmed_on) of each guard in Tor's state file."""
    guards = {}
    for line in (state / "data" / "state").read_text().splitlines():
        if line.startswith("Guard in=default "):
            fields = dict(f.split("=", 1) for f in line.split()[1:] if "=" in f)
            guards[fields["rsa_id"]] = (fields.get("sampled_on"), fields.get("confirmed_on"))
    return guards


def guards_kept_between_sessions():
    """Stopped after a few seconds, tor.exe saves its guards in data/state (it is
    asked to shut down, not killed), and the next session keeps them: the same
    dates, which Tor picks at random when it samples or confirms a guard, and
    circuits through them."""
    state = new_state("guards")
    helper = Helper(state)
    try:
        helper.await_ready()
        hops = first_hops(helper)
        stopped = time.monotonic()
        helper.request("stop")
        check(helper.next_event() == '{"event":"stopped"}', "stop")
        check(wait_until(tor_gone, EVENT_TIMEOUT), "tor.exe still runs after stop")
        times["stop to tor.exe gone"] = time.monotonic() - stopped
        first = guards_in(state)
        check(any(confirmed for _, confirmed in first.values()),
              f"no confirmed guard in data/state: {first}")
        check(hops <= first.keys(), f"first hops {hops} are not all guards of {first}")
        helper.await_ready()
        hops = first_hops(helper)
        check(hops <= first.keys(), f"second session's first hops {hops}, guards {first}")
        helper.request("stop")
        check(helper.next_event() == '{"event":"stopped"}', "second stop")
        check(wait_until(tor_gone, EVENT_TIMEOUT), "tor.exe still runs after the second stop")
        check(helper.end() == 0, "exit status after the end of input")
        second = guards_in(state)
        for guard, (sampled, confirmed) in first.items():
            check(guard in second, f"guard {guard} forgotten")
            check(second[guard][0] == sampled, f"guard {guard} sampled anew")
            check(not confirmed or second[guard][1] == confirmed, f"guard {guard} confirmed anew")
        times["guards kept between sessions"] = len(first)
    finally:
        helper.kill()


def tor_opens_only_its_bundle_and_state():
    """Wine's file trace of tor.exe from launch to ready. Wine writes it to the
    Unix standard error that tor.exe inherits from the helper, each line
    marked with the Windows process id in hex."""
    state = new_state("trace")
    trace_path = work / "trace.log"
    with open(trace_path, "wb") as trace:
        helper = Helper(state, {"WINEDEBUG": "+pid,trace+file"}, stderr=trace)
        try:
            helper.await_ready()
            helper.request("stop")
            check(helper.next_event() == '{"event":"stopped"}', "stop")
            check(helper.end() == 0, "exit status after the end of input")
        finally:
            helper.kill()
    launch = re.search(r" tor pid (\d+) socks ", helper.log())
    check(launch, "no tor pid in the log")
    tor_marker = f"{int(launch.group(1)):04x}:"
    # Besides the bundle and the state: Windows' own folder, and Wine's own
    # files (its fonts, which USER32 loads), found through Z:, Wine's drive
    # for the Unix root.
    allowed = [windows_path(install_dir / "tor-bundle") + "\\", windows_path(state) + "\\",
               "C:\\windows\\", "Z:\\usr\\share\\wine\\", "Z:\\usr\\lib\\wine\\"]
    opened = set()
    for line in trace_path.read_text(encoding="utf-8", errors="replace").splitlines():
        match = re.match(r'([0-9a-f]+:)[0-9a-f]+:trace:file:(?:NtCreateFile|NtOpenFile) '
                         r'.*?name=L"\\\\\?\?\\\\([^"]*)"', line)
        if match and match.group(1) == tor_marker:
            opened.add(match.group(2).replace("\\\\", "\\"))
    check(opened, f"no file opened by tor.exe in the trace {trace_path}")
    # Paths on a drive; a bare drive root ("C:\\") is a volume looked at, not a file.
    drive_paths = {path for path in opened if re.match(r"^[A-Za-z]:\\.", path)}
    outside = sorted(p for p in drive_paths
                     if not any(p.lower().startswith(a.lower()) for a in allowed))
    check(not outside, "tor.exe opened outside its bundle and state: " + ", ".join(outside))
    times["files tor.exe opened from launch to ready"] = len(drive_paths)
    trace_path.unlink()


# Tor names its transport programs relative to its own folder.
LYREBIRD = "\\pluggable_transports\\lyrebird.exe"


def obfs4_bridge():
    return {"bridges": [(pathlib.Path(network_dir) / "bridgeline").read_text().strip()]}


def transport_gone():
    return not wine_processes(LYREBIRD)


def nothing_running():
    return tor_gone() and transport_gone()


def windows_processes():
    """(pid, parent pid, job, program name) of each Windows process of the
    prefix; job is "1" for a process in a job object."""
    out = subprocess.run(["wine", process_table_exe], capture_output=True, timeout=120,
                         check=True, env=dict(os.environ, WINEDEBUG="-all"))
    rows = []
    for line in out.stdout.decode("utf-8", "replace").splitlines():
        pid, parent, job, name = line.rstrip("\r").split(" ", 3)
        rows.append((int(pid), int(parent), job, name))
    return rows


def tor_windows_pid(helper):
    launch = re.findall(r" tor pid (\d+) socks ", helper.log())
    check(launch, "no tor pid in the log")
    return int(launch[-1])


def page_through(helper, socks_port):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        page = fetch_through_socks(socks_port, server.server_address[1])
    finally:
        server.shutdown()
    check(page == Page.body, f"fetched {page!r}; log:\n{helper.log_tail()}")


def stop_leaves_nothing(helper):
    helper.request("stop")
    check(helper.next_event() == '{"event":"stopped"}', "stop")
    check(wait_until(nothing_running, EVENT_TIMEOUT), "tor.exe or lyrebird.exe still runs after stop")
    check(helper.end() == 0, "exit status after the end of input")


def transport_runs_under_tor(helper):
    tor_pid = tor_windows_pid(helper)
    rows = windows_processes()
    transports = [row for row in rows if row[3].lower() == "lyrebird.exe"]
    check(len(transports) == 1, f"lyrebird.exe processes: {transports}")
    _, parent, job, _ = transports[0]
    check(parent == tor_pid, f"lyrebird.exe's parent is {parent}, tor.exe is {tor_pid}")
    check(job == "1", "lyrebird.exe runs outside the helper's job")
    check(not transport_gone(), "lyrebird.exe is not found by its command line")


def prefix_connections():
    """A watch over the TCP connections of the prefix's Windows programs: while
    it runs, those are the helper, tor.exe, lyrebird.exe and Wine's own
    services, of which only tor.exe and its transport reach the network."""
    return ConnectionWatch(lambda: wine_processes("wineserver"))


def only_towards(watch, endpoint):
    leaving = watch.leaving()
    check(leaving == {endpoint},
          f"the prefix's programs connected to {sorted(leaving) or 'nothing outside'}, not only {endpoint}")


def ready_through_the_obfs4_bridge():
    bridge = obfs4_bridge()
    helper = Helper(new_state("obfs4 bridge"))
    try:
        with prefix_connections() as watch:
            _, socks_port, seconds = helper.await_ready(**bridge)
            page_through(helper, socks_port)
        times["start to ready through the obfs4 bridge"] = seconds
        # "obfs4 127.0.0.1:PORT FINGERPRINT cert=... iat-mode=0"
        only_towards(watch, bridge["bridges"][0].split()[1])
        transport_runs_under_tor(helper)
        stop_leaves_nothing(helper)
    finally:
        helper.kill()


def killed_helper_takes_tor_and_transport_along():
    helper = Helper(new_state("killed-helper-bridge"))
    try:
        helper.await_ready(**obfs4_bridge())
        check(not transport_gone(), "no lyrebird.exe while Tor is ready")
        times["helper killed to tor.exe and lyrebird.exe gone"] = kill_and_await(
            helper, nothing_running, "tor.exe or lyrebird.exe")
    finally:
        helper.kill()


def ready_through_a_socks5_proxy():
    proxies = pathlib.Path(network_dir) / "proxies"
    log = proxies / "socks5.log"
    connections_before = log.read_text().count("connected to")
    helper = Helper(new_state("socks5 proxy"))
    try:
        _, socks_port, seconds = helper.await_ready(proxy=(proxies / "socks5.url").read_text().strip())
        times["start to ready through the SOCKS5 proxy"] = seconds
        page_through(helper, socks_port)
        check(log.read_text().count("connected to") > connections_before,
              "the SOCKS5 proxy made no connection for Tor")
        stop_leaves_nothing(helper)
    finally:
        helper.kill()


WEBTUNNEL_LINE = pathlib.Path(network_dir) / "webtunnel-line"
TEST_CA = pathlib.Path(network_dir) / "webtunnel" / "ca.pem"
# Go's crypto/x509 on Windows hands the chain to crypt32 (CertGetCertificateChain)
# and reports an untrusted root with this text; lyrebird.exe's reason reaches
# Tor, whose line the helper's log keeps.
UNKNOWN_AUTHORITY = "x509: certificate signed by unknown authority"


def webtunnel_bridge():
    return {"bridges": [WEBTUNNEL_LINE.read_text().strip()]}


def web_server():
    """"127.0.0.1:PORT" of the line's "url=https://127.0.0.1:PORT/SECRET"."""
    match = re.search(r" url=https://([^/ ]+)/", WEBTUNNEL_LINE.read_text())
    check(match, f"no url in {WEBTUNNEL_LINE}")
    return match.group(1)


def webtunnel_refused_while_the_test_ca_is_untrusted():
    """lyrebird.exe verifies the web server against the Root store of Windows,
    here the prefix's, never against SSL_CERT_FILE: with the test CA in no
    store, Tor never gets ready and the helper's log says why."""
    helper = Helper(new_state("webtunnel untrusted"), {"SSL_CERT_FILE": windows_path(TEST_CA)})
    try:
        helper.request("start", **webtunnel_bridge())
        check(wait_until(lambda: UNKNOWN_AUTHORITY in helper.log(), BOOTSTRAP_TIMEOUT),
              f"no {UNKNOWN_AUTHORITY!r} in the log:\n{helper.log_tail()}")
        helper.request("stop")
        # Up to "stopped", only progress, and the helper's verdict on the failed
        # connections if it came first; never ready.
        while (event := json.loads(helper.next_event()))["event"] in ("progress", "verdict"):
            pass
        check(event == {"event": "stopped"}, f"before stopped: {event}")
        check(wait_until(nothing_running, EVENT_TIMEOUT), "tor.exe or lyrebird.exe still runs after stop")
        check(helper.end() == 0, "exit status after the end of input")
    finally:
        helper.kill()


def trust_in_the_prefix(ca):
    out = subprocess.run(["wine", trust_root_exe, windows_path(ca)], capture_output=True,
                         timeout=120, env=dict(os.environ, WINEDEBUG="-all"))
    check(out.returncode == 0, f"the prefix does not trust {ca}: "
          + out.stderr.decode("utf-8", "replace").strip())


def ready_through_the_webtunnel_bridge():
    """With the test CA in the prefix's Root store: ready through nginx's TLS
    port and no other, a page through Tor, and a killed helper takes tor.exe
    and lyrebird.exe along."""
    trust_in_the_prefix(TEST_CA)
    helper = Helper(new_state("webtunnel bridge"))
    try:
        with prefix_connections() as watch:
            _, socks_port, seconds = helper.await_ready(**webtunnel_bridge())
            page_through(helper, socks_port)
        times["start to ready through the webtunnel bridge"] = seconds
        only_towards(watch, web_server())
        transport_runs_under_tor(helper)
        times["helper killed to tor.exe and lyrebird.exe gone (webtunnel)"] = kill_and_await(
            helper, nothing_running, "tor.exe or lyrebird.exe")
    finally:
        helper.kill()


DISTRIBUTORS = pathlib.Path(network_dir) / "distributor"
DISTRIBUTOR_CA = DISTRIBUTORS / "ca.pem"
# Beyond the helper's own bound of 60 s, so that its answer comes first.
DISTRIBUTOR_TIMEOUT = 90


def distributor_bundle(kind):
    """The installed bundle in hard links, the installed tor.exe and lyrebird.exe
    themselves among them, but for data/distributor.txt: the route to the
    stand-in distributor of `kind` (tor-network.sh distributor). The installed
    files stay as the installer left them."""
    bundle = work / "distributor" / kind / "tor-bundle"
    if not bundle.exists():
        shutil.copytree(install_dir / "tor-bundle", bundle, copy_function=os.link)
        route = bundle / "data" / "distributor.txt"
        route.unlink()
        shutil.copyfile(DISTRIBUTORS / kind / "route", route)
    return bundle


def distributor_helper(kind, name, bound_ms=None):
    env = {"VELMORA_TOR_BUNDLE": windows_path(distributor_bundle(kind))}
    if bound_ms:
        env["VELMORA_DISTRIBUTOR_BOUND_MS"] = bound_ms
    return Helper(new_state(name), env)


def ask(helper, cmd, **members):
    """The request's answer, the helper's next event, and the seconds it took;
    lyrebird.exe ends with the request."""
    started = time.monotonic()
    helper.request(cmd, **members)
    answer = json.loads(helper.next_event(DISTRIBUTOR_TIMEOUT))
    seconds = time.monotonic() - started
    check(answer["event"] == cmd, f"{cmd}: answered {answer}")
    check(wait_until(transport_gone, EVENT_TIMEOUT), f"lyrebird.exe still runs after {cmd}'s answer")
    return answer, seconds


def distributor_settings_reach_ready():
    """With the distributors' CA in the prefix's Root store: the settings for
    "ru" through the installed lyrebird.exe's meek_lite and Schannel, the
    distributor's own bridge (the network's) among them, which brings the
    installed tor.exe to ready; the distributor saw the name asked for, and the
    log only counts."""
    trust_in_the_prefix(DISTRIBUTOR_CA)
    bridges = obfs4_bridge()["bridges"]
    helper = distributor_helper("good", "distributor settings")
    try:
        answer, seconds = ask(helper, "circumventionSettings", country="ru")
        times["circumventionSettings ('ru') through lyrebird.exe and Schannel"] = seconds
        expected = {"country": "ru", "event": "circumventionSettings", "ok": True,
                    "settings": [{"source": "builtin", "type": "obfs4"},
                                 {"bridges": bridges, "source": "bridgedb", "type": "obfs4"}]}
        check(answer == expected, f"answered {answer}; log:\n{helper.log_tail()}")
        seen = (DISTRIBUTORS / "good" / "distributor.log").read_text()
        check("POST /moat/circumvention/settings Host bridges.torproject.org SNI bridges.torproject.org"
              in seen, f"the distributor saw:\n{seen}")
        check("distributor: circumventionSettings answered (2 settings)" in helper.log(),
              f"no count in the log:\n{helper.log_tail()}")
        check(bridges[0] not in helper.log(), "the distributor's bridge line reached the log")
        _, socks_port, seconds = helper.await_ready(bridges=answer["settings"][1]["bridges"])
        times["start to ready through the distributor's bridges"] = seconds
        page_through(helper, socks_port)
        stop_leaves_nothing(helper)
    finally:
        helper.kill()


def distributor_picture_gives_bridges():
    """A picture, a wrong answer refused, then a new picture whose answer
    ("velmora", the stand-in's) gives the distributor's bridges."""
    bridges = obfs4_bridge()["bridges"]
    helper = distributor_helper("good", "distributor picture")
    try:
        picture, _ = ask(helper, "requestBridges")
        check(picture.get("ok") is True, f"requestBridges: {picture}")
        refused, _ = ask(helper, "solveChallenge", challenge=picture["challenge"], solution="nonsense")
        check(refused == {"event": "solveChallenge", "message": "the answer to the picture was wrong",
                          "ok": False}, f"a wrong answer: {refused}")
        picture, seconds = ask(helper, "requestBridges", transport="obfs4")
        times["requestBridges (the picture)"] = seconds
        check(picture.get("ok") is True and picture["transport"] == "obfs4", f"requestBridges: {picture}")
        check(base64.b64decode(picture["image"]).startswith(b"\xff\xd8"), "the picture is no JPEG")
        answer, seconds = ask(helper, "solveChallenge", challenge=picture["challenge"], solution="velmora",
                              transport="obfs4")
        times["solveChallenge (the bridges)"] = seconds
        check(answer == {"bridges": bridges, "event": "solveChallenge", "ok": True}, f"solved: {answer}")
        check(helper.end() == 0, "exit status after the end of input")
    finally:
        helper.kill()


# Each unusable distributor's kind, the helper's bound for it, and the start of
# its answer. Under Wine, Schannel's reasons may be bare ("system error N").
UNUSABLE_DISTRIBUTORS = [
    ("hang", "3000", "the distributor did not answer within 3 seconds"),
    ("unknown-ca", None, "tls bridges.torproject.org: "),
    ("wrong-name", None, "tls bridges.torproject.org: "),
]


def unusable_distributors_answer_clearly():
    """One that never answers, one whose CA the prefix does not trust, and one
    whose certificate, from the trusted CA, names another host: one failure
    each, in the helper's words; the wrong name's reason is not the CA's."""
    messages = {}
    for kind, bound_ms, message in UNUSABLE_DISTRIBUTORS:
        helper = distributor_helper(kind, f"distributor {kind}", bound_ms)
        try:
            answer, seconds = ask(helper, "circumventionCountries")
            check(answer.keys() == {"event", "message", "ok"} and answer["ok"] is False
                  and answer["message"].startswith(message), f"{kind}: answered {answer}")
            times[f"the {kind} distributor's answer"] = seconds
            times[f"the {kind} distributor's message"] = messages[kind] = answer["message"]
            check(helper.end() == 0, "exit status after the end of input")
        finally:
            helper.kill()
    check(messages["wrong-name"] != messages["unknown-ca"], "the wrong name failed as the unknown CA did")

# The untrusted check runs before the CA is trusted: from then on the prefix trusts it.
# The wrong-name distributor's certificate fails by its name only once the settings'
# check has had the prefix trust the distributors' CA.
checks = [version_names_built_tor, whole_job_in_a_non_ansi_folder,
          guards_kept_between_sessions, killed_helper_takes_tor_along, killed_tor_is_reported,
          tor_opens_only_its_bundle_and_state,
          ready_through_the_obfs4_bridge, killed_helper_takes_tor_and_transport_along,
          ready_through_a_socks5_proxy,
          webtunnel_refused_while_the_test_ca_is_untrusted, ready_through_the_webtunnel_bridge,
          distributor_settings_reach_ready, distributor_picture_gives_bridges,
          unusable_distributors_answer_clearly]
passed = 0
for test in checks:
    name = test.__name__.replace("_", " ")
    try:
        test()
        passed += 1
        print(f"ok - {name}", flush=True)
    except (Failure, OSError, subprocess.SubprocessError, KeyError, ValueError) as error:
        print(f"FAIL - {name}: {error}", flush=True)
    if not wait_until(nothing_running, EVENT_TIMEOUT):
        print("tor.exe or lyrebird.exe left running; ending the remaining checks", flush=True)
        break
for what, value in times.items():
    print(f"  {what}: {value:.1f} s" if isinstance(value, float) else f"  {what}: {value}")
print(f" -- {passed} tests passed")
sys.exit(0 if passed == len(checks) else 1)
