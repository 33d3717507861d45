"""What the browser tests share: a temporary HOME per scenario, the test
extension with a plan of requests, an HTTP server on 127.0.0.1 that collects
what the extension reports, and the checks of the helper's messages, log,
exit and Tor processes. chromium_test.py and firefox_test.py add the browser.

Each scenario runs one browser headless; the extension connects to
org.velmora.tor_helper, sends the plan's requests, reports every message it
receives and disconnects. The last line printed is the summary, starting
with " -- ".
"""
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
HOST_NAME = "org.velmora.tor_helper"
TOR_NETWORK = os.path.join(ROOT, "tests", "e2e", "network", "tor-network.sh")
PROBE_BODY = b"velmora probe through tor\n"


def bootstrap_line(percent, summary):
    return "Dec 15 18:00:01.000 [notice] Bootstrapped %d%% (tag): %s" % (percent, summary)


def process_gone(pid):
    """True once the process has ended; a zombie counts as ended."""
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        return True


def parent_of(pid):
    with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def descriptor_targets(pid):
    """What each open descriptor of a process refers to, by number."""
    folder = "/proc/%d/fd" % pid
    targets = {}
    for name in os.listdir(folder):
        try:
            targets[int(name)] = os.readlink(os.path.join(folder, name))
        except FileNotFoundError:
            pass
    return targets


def eventually(predicate, seconds):
    """For facts of other processes that nothing signals: poll with a bound."""
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)
    return True


class Reports:
    """What the extension posted, in order, with a wait for a kind of report."""

    def __init__(self):
        self.items = []
        self.changed = threading.Condition()

    def add(self, kind, body):
        with self.changed:
            self.items.append((kind, body))
            self.changed.notify_all()

    def wait_for_any(self, kinds, seconds):
        with self.changed:
            return self.changed.wait_for(lambda: any(k in kinds for k, _ in self.items), seconds)

    def of_kind(self, kind):
        with self.changed:
            return [body for k, body in self.items if k == kind]


def start_server(reports, on_message):
    """Takes the extension's reports; on_message runs before the extension
    hears back, so the helper waits for it. GET /probe is the page fetched
    through Tor."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", 0))
            body = json.loads(self.rfile.read(length) or b"null")
            kind = self.path.strip("/")
            if kind == "message":
                on_message(body)
            reports.add(kind, body)
            self.send_response(204)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()

        def do_GET(self):
            self.send_response(200 if self.path == "/probe" else 404)
            self.send_header("Content-Length", str(len(PROBE_BODY)))
            self.end_headers()
            self.wfile.write(PROBE_BODY)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Checks:
    def __init__(self, scenario):
        self.scenario = scenario
        self.failed = 0
        self.passed = 0
        self.figures = []  # (what, seconds): printed, never checked

    def expect(self, ok, what, detail=""):
        if ok:
            self.passed += 1
            print("ok    %s: %s" % (self.scenario, what), flush=True)
        else:
            self.failed += 1
            print("FAIL  %s: %s%s" % (self.scenario, what, ("\n      " + detail) if detail else ""), flush=True)
        return ok

    def measured(self, what, seconds):
        self.figures.append(("%s: %s" % (self.scenario, what), seconds))


class Session:
    """One temporary HOME, one registration, one browser run.

    browser: an object with name, addon_id, registered_manifest(home),
    register_arguments(), host_arguments(home), check_running(session) (at
    the stand-in's ready) and launch(session, plan_text, env, log) -> Popen. With installed=True the helper is the one the Debian
    package installed, found through the system-wide manifest: nothing is
    registered and no bundle is given. A session given `shared` uses that
    session's HOME, state folder and bundle, as a second browser of the same
    user does."""

    def __init__(self, options, browser, scenario, work, installed=False, shared=None):
        self.options = options
        self.browser = browser
        self.work = work
        self.installed = installed
        self.home = shared.home if shared else os.path.join(work, "home")
        self.state = shared.state if shared else os.path.join(work, "state")
        self.bundle = shared.bundle if shared else os.path.join(work, "bundle")
        self.record = os.path.join(work, "exit-record")
        # The helper's log: helper.log unless it runs beside another helper.
        self.log_name = "helper.log"
        self.checks = Checks("%s %s" % (browser.name, scenario))
        self.helper_pid = None
        self.tor_pids = []
        self.step_seconds = {}  # each step's request to its awaited event, by cmd, as the extension saw it
        os.makedirs(work, exist_ok=True)
        if not shared:
            os.makedirs(self.home)
            os.makedirs(self.state, mode=0o700)

    def clean_environment(self):
        env = dict(os.environ)
        for name in ("XDG_CONFIG_HOME", "CHROME_CONFIG_HOME", "VELMORA_TOR_STATE", "VELMORA_TOR_BUNDLE",
                     "LOCALAPPDATA"):
            env.pop(name, None)
        env["HOME"] = self.home
        return env

    def register(self):
        recorder = os.path.join(HERE, "exit_recorder.py")
        done = subprocess.run(
            [self.options.register, "install", "--host", recorder] + self.browser.register_arguments(),
            env=self.clean_environment(), capture_output=True, text=True, check=False, timeout=60)
        manifest = self.browser.registered_manifest(self.home)
        self.checks.expect(done.returncode == 0 and done.stdout == "%s: registered %s\n" % (self.browser.name, manifest),
                           "velmora-tor-register installs the host for %s" % self.browser.name,
                           "status %d, out %r, err %r" % (done.returncode, done.stdout, done.stderr))
        return done.returncode == 0

    def tor_started(self):
        """The helper's "tor pid" lines so far; remembers the helper's pid."""
        log = self.log()
        self.tor_pids = [int(m.group(1)) for m in (re.match(r"tor pid (\d+) ", line) for line in log) if m]
        if self.tor_pids and self.helper_pid is None and not process_gone(self.tor_pids[-1]):
            self.helper_pid = parent_of(self.tor_pids[-1])
        return self.tor_pids

    def run(self, plan, environment, seconds, on_message=lambda message: None):
        """Runs the browser until the extension is done; returns the messages."""
        reports = Reports()
        server = start_server(reports, on_message)
        plan_text = "const PLAN = %s;\n" % json.dumps({
            "reportUrl": "http://127.0.0.1:%d" % server.server_address[1], "host": HOST_NAME, "steps": plan})
        self.report_port = server.server_address[1]
        env = self.clean_environment()
        env.update(environment)
        env["VELMORA_TOR_STATE"] = self.state
        if not self.installed:
            env.update({"VELMORA_TOR_BUNDLE": self.bundle, "VELMORA_EXIT_RECORD": self.record,
                        "VELMORA_HELPER_UNDER_TEST": self.options.helper})
        with open(os.path.join(self.work, "browser.log"), "w") as log:
            browser = self.browser.launch(self, plan_text, env, log)
            try:
                finished = reports.wait_for_any(("disconnected", "host-gone", "failure"), seconds)
                self.checks.expect(finished, "the extension went through its plan within %d s" % seconds,
                                   "reports: %r" % reports.items)
                # The host ends after the disconnect; the browser must not be gone before it.
                if self.installed:
                    ended = self.helper_pid is not None and eventually(lambda: process_gone(self.helper_pid), 30)
                else:
                    ended = eventually(lambda: os.path.exists(self.record), 30)
                self.checks.expect(ended, "the helper ended after the disconnect")
            finally:
                os.killpg(browser.pid, signal.SIGTERM)
                try:
                    browser.wait(30)
                except subprocess.TimeoutExpired:
                    os.killpg(browser.pid, signal.SIGKILL)
                    browser.wait()
                server.shutdown()
        started = reports.of_kind("started")
        self.checks.expect(started == [{"id": self.browser.addon_id}], "the extension runs with its fixed ID",
                           "started: %r" % started)
        for kind in ("host-gone", "failure"):
            self.checks.expect(not reports.of_kind(kind), "no %s report" % kind, repr(reports.of_kind(kind)))
        self.step_seconds = {step["cmd"]: step["seconds"] for step in reports.of_kind("step")}
        return reports.of_kind("message")

    def log_text(self):
        path = os.path.join(self.state, self.log_name)
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def log(self):
        return [line[20:] for line in self.log_text().splitlines()]

    def check_shutdown(self, expected_requests, tors=1):
        if not self.installed:
            try:
                with open(self.record, encoding="utf-8") as f:
                    record = f.read().splitlines()
            except FileNotFoundError:
                record = []
            expected = ["args " + json.dumps(self.browser.host_arguments(self.home)), "exit 0"]
            self.checks.expect(record == expected, "the browser's arguments; the helper exited with status 0",
                               "%r, expected %r" % (record, expected))
        log = self.log()
        requests = [line[len("request: "):] for line in log if line.startswith("request: ")]
        self.checks.expect(requests == expected_requests, "the helper saw the requests in order", repr(requests))
        self.checks.expect("extension disconnected; stopping tor" in log and log.index(
            "extension disconnected; stopping tor") > 0, "the helper logged its shutdown line", "\n".join(log))
        tor_pids = self.tor_started()
        self.checks.expect(len(tor_pids) == tors, "the helper started %d Tor(s)" % tors, repr(tor_pids))
        self.checks.expect(all(eventually(lambda p=p: process_gone(p), 10) for p in tor_pids),
                           "no Tor process remains")

    def fetch_through(self, socks_port):
        """A page of this test's server, fetched through Tor's SOCKS port."""
        fetched = subprocess.run(
            ["curl", "--silent", "--show-error", "--max-time", "60", "--socks5-hostname",
             "127.0.0.1:%d" % socks_port, "http://127.0.0.1:%d/probe" % self.report_port],
            capture_output=True, check=False, timeout=90)
        self.checks.expect(fetched.returncode == 0 and fetched.stdout == PROBE_BODY,
                           "a page through the SOCKS port", repr((fetched.returncode, fetched.stdout, fetched.stderr)))


class PrivateNetwork:
    """The private Tor network of tests/e2e/network, always brought down."""

    def __init__(self, session):
        self.session = session
        self.folder = os.path.join(session.work, "network")

    def __enter__(self):
        up = subprocess.run(["bash", TOR_NETWORK, "up", self.folder], capture_output=True, text=True,
                            check=False, timeout=300)
        self.up = self.session.checks.expect(up.returncode == 0, "the private Tor network is up",
                                             up.stdout + up.stderr)
        return self

    def __exit__(self, *exception):
        subprocess.run(["bash", TOR_NETWORK, "down", self.folder], capture_output=True, check=False, timeout=120)

    def make_bundle(self, bundle, *options):
        done = subprocess.run(["bash", TOR_NETWORK, "bundle", self.folder, bundle, *options],
                              capture_output=True, text=True, check=False, timeout=60)
        return self.session.checks.expect(done.returncode == 0, "a bundle for the private network",
                                          done.stdout + done.stderr)

    def start_bridge(self):
        """Adds the network's obfs4 bridge; its line is bridge_line()."""
        done = subprocess.run(["bash", TOR_NETWORK, "bridge", self.folder], capture_output=True, text=True,
                              check=False, timeout=300)
        return self.session.checks.expect(done.returncode == 0, "the network's obfs4 bridge is up",
                                          done.stdout + done.stderr)

    def bridge_line(self):
        with open(os.path.join(self.folder, "bridgeline"), encoding="utf-8") as f:
            return f.read().strip()

    def start_distributors(self):
        """Adds the stand-in distributors behind stand-in meek servers (the
        bridge must be up: they hand out its line)."""
        done = subprocess.run(["bash", TOR_NETWORK, "distributor", self.folder], capture_output=True, text=True,
                              check=False, timeout=120)
        return self.session.checks.expect(done.returncode == 0, "the stand-in distributors are up",
                                          done.stdout + done.stderr)

    def distributor_file(self, name):
        """ca.pem, the CA that only the tests trust, or good/route, the bundle's
        data/distributor.txt that reaches the distributor that answers."""
        return os.path.join(self.folder, "distributor", name)

    def torrc_lines(self):
        with open(os.path.join(self.folder, "dirauthorities"), encoding="utf-8") as f:
            return ["TestingTorNetwork 1"] + f.read().splitlines()


def on_ready(action):
    """An on_message hook that runs action(socks_port) once, at ready."""
    def hook(message):
        if message.get("event") == "ready":
            action(message["socksPort"])
    return hook


def stand_in_scenario(options, browser, work):
    session = Session(options, browser, "stand-in", work)
    if not session.register():
        return session.checks
    tor = os.path.join(session.bundle, "tor", "tor")
    os.makedirs(os.path.dirname(tor))
    shutil.copy(options.tordouble, tor)
    script = os.path.join(work, "script.txt")
    with open(script, "w", encoding="utf-8") as f:
        f.write("\n".join(["out " + bootstrap_line(5, "Connecting to a relay"),
                           "out " + bootstrap_line(100, "Done"), "hang",
                           "[version]", "out Tor version 0.4.9.3.", ""]))
    plan = [{"send": {"cmd": "status"}, "until": ["status"]},
            {"send": {"cmd": "bogus"}, "until": ["error"]},
            {"send": {"cmd": "version"}, "until": ["version"]},
            {"send": {"cmd": "start"}, "until": ["ready", "error"]}]
    messages = session.run(plan, {"VELMORA_TORDOUBLE_SCRIPT": script}, 90,
                           on_ready(lambda port: browser.check_running(session)))
    expected = [
        {"connected": False, "event": "status", "percent": 0, "ready": False, "running": False, "socksPort": 0},
        {"event": "error", "message": "unknown command: bogus"},
        {"event": "version", "tor": "0.4.9.3", "version": "1.0.0"},
        {"event": "progress", "percent": 0, "summary": "Starting Tor"},
        {"event": "progress", "percent": 5, "summary": "Connecting to a relay"},
        {"event": "progress", "percent": 100, "summary": "Done"},
    ]
    session.checks.expect(messages[:6] == expected, "status, an unknown command, version, start's progress",
                          "got %r" % messages)
    ready = messages[6] if len(messages) == 7 else {}
    session.checks.expect(ready.get("event") == "ready" and isinstance(ready.get("socksPort"), int)
                          and ready["socksPort"] > 0, "start ends with ready and a SOCKS port", repr(ready))
    session.check_shutdown(["status", "bogus", "version", "start"])
    return session.checks


def real_tor_scenario(options, browser, work):
    session = Session(options, browser, "real-tor", work)
    if not session.register():
        return session.checks
    with PrivateNetwork(session) as network:
        if not network.up or not network.make_bundle(session.bundle):
            return session.checks
        plan = [{"send": {"cmd": "start"}, "until": ["ready", "error"]},
                {"send": {"cmd": "newIdentity"}, "until": ["identity"]}]
        messages = session.run(plan, {}, 240, on_ready(session.fetch_through))
        events = [m.get("event") for m in messages]
        session.checks.expect("ready" in events and "error" not in events, "start reaches ready", repr(messages))
        session.checks.expect(messages[-1:] == [{"event": "identity", "ok": True}], "newIdentity answers ok true",
                              repr(messages[-1:]))
        session.check_shutdown(["start", "newIdentity"])
        bridge_session(options, browser, os.path.join(work, "bridge"), session.checks, network)
        automatic_session(options, browser, os.path.join(work, "automatic"), session.checks, network)
        distributor_session(options, browser, os.path.join(work, "distributor"), session.checks, network)
    return session.checks


def tor_command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().decode().split("\0")[:-1]
    except FileNotFoundError:
        return []


def child_names(pid):
    """The names the kernel gives the processes whose parent is `pid`."""
    names = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except (FileNotFoundError, ProcessLookupError):
            continue
        # "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
            names.append(name)
    return names


def bridge_session(options, browser, work, checks, network):
    """The extension starts the helper with the network's obfs4 bridge: Tor is
    told of it on its input, never on its command line, starts the bundle's
    transport for it, and reaches ready through it."""
    session = Session(options, browser, "real-tor", work)
    session.checks = checks
    if not session.register() or not network.start_bridge() or not network.make_bundle(session.bundle):
        return
    line = network.bridge_line()
    told = []

    def at_ready(port):
        pids = session.tor_started()
        told.append((tor_command_line(pids[-1]), child_names(pids[-1])) if pids else ([], []))
        session.fetch_through(port)

    plan = [{"send": {"cmd": "start", "bridges": [line]}, "until": ["ready", "error"]}]
    messages = session.run(plan, {}, 240, on_ready(at_ready))
    events = [m.get("event") for m in messages]
    checks.expect("ready" in events and "error" not in events, "start with the obfs4 bridge reaches ready",
                  repr(messages))
    arguments, children = told[0] if told else ([], [])
    pairs = list(zip(arguments, arguments[1:]))
    address = line.split()[1]
    checks.expect(("-f", "-") in pairs and not any(address in a for a in arguments),
                  "Tor read the bridge on its input, not on its command line", repr(arguments))
    checks.expect("lyrebird" in children, "Tor started the bundle's transport for the bridge",
                  repr(children))
    session.check_shutdown(["start"])


def automatic_session(options, browser, work, checks, network):
    """The extension asks for an automatic start where the direct way is
    blocked: the bundle's Tor finds nothing at the authorities' addresses
    (127.0.0.66: refused), while its built-in obfs4 bridge, the network's own,
    still reaches them. The helper tries direct, then snowflake (the bundle
    has none), then obfs4, reaches ready, and a page comes through."""
    session = Session(options, browser, "real-tor", work)
    session.checks = checks
    if not session.register() or not network.make_bundle(session.bundle, "--authorities-at", "127.0.0.66"):
        return
    with open(os.path.join(session.bundle, "data", "builtin-bridges.txt"), "w", encoding="utf-8") as f:
        f.write("# the private network's own bridge\n" + network.bridge_line() + "\n")
    plan = [{"send": {"cmd": "start", "automatic": True}, "until": ["ready", "error"]}]
    messages = session.run(plan, {}, 240, on_ready(session.fetch_through))
    ways = [m.get("way") for m in messages if m.get("event") == "attempt"]
    events = [m.get("event") for m in messages]
    checks.expect(ways == ["direct", "snowflake", "obfs4"] and "ready" in events and "error" not in events,
                  "an automatic start past a blocked direct way reaches ready through the built-in obfs4 bridge",
                  repr(messages))
    checks.expect("verdict" in events, "the direct way was judged blocked before the next try", repr(events))
    # direct's Tor and obfs4's; snowflake's try ended before a Tor was started.
    session.check_shutdown(["start"], tors=2)


def distributor_session(options, browser, work, checks, network):
    """The extension asks the bridge distributor which settings work in Russia:
    the helper runs the bundle's lyrebird as a meek_lite client to the stand-in
    meek server in front of the stand-in distributor, and speaks TLS inside it,
    trusting only the tests' CA (SSL_CERT_FILE, which reaches the helper in the
    browser's environment). No Tor is started; the answer holds the network's
    bridge, and the log only counts."""
    session = Session(options, browser, "real-tor", work)
    session.checks = checks
    if not session.register() or not network.start_distributors() or not network.make_bundle(session.bundle):
        return
    shutil.copy(network.distributor_file("good/route"), os.path.join(session.bundle, "data", "distributor.txt"))
    plan = [{"send": {"cmd": "circumventionSettings", "country": "ru"}, "until": ["circumventionSettings"]}]
    messages = session.run(plan, {"SSL_CERT_FILE": network.distributor_file("ca.pem")}, 120)
    line = network.bridge_line()
    answer = messages[0] if len(messages) == 1 else {}
    settings = answer.get("settings", [])
    answered = checks.expect(answer.get("ok") is True and answer.get("country") == "ru"
                             and any(setting.get("bridges") == [line] for setting in settings),
                             "circumventionSettings for ru: one answer, ok, with a setting of the network's bridge",
                             repr(messages))
    took = session.step_seconds.get("circumventionSettings")
    if answered and took is not None:
        checks.measured("circumventionSettings through meek_lite and TLS", took)
    log = session.log()
    counted = ["distributor: asking (circumventionSettings)",
               "distributor: circumventionSettings answered (%d settings)" % len(settings)]
    checks.expect([entry for entry in log if entry.startswith("distributor: ")] == counted,
                  "the helper logged the request and the number of settings", "\n".join(log))
    secret_parts = line.split()[1:4]  # the bridge's address, fingerprint and cert=
    checks.expect(not any(part in session.log_text() for part in secret_parts),
                  "the answer's bridge is nowhere in the helper's log")
    session.check_shutdown(["circumventionSettings"], tors=0)


def debian_tor_version():
    """The upstream part of the installed tor package's version."""
    done = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "tor"], capture_output=True, text=True,
                          check=True, timeout=30)
    return re.sub(r"-[^-]*$", "", done.stdout.split(":")[-1])


def installed_scenario(options, browser, work):
    """The Debian package's helper, found only through the system-wide
    manifest; its bundle's real Tor gets the private network's settings
    through <state>/no-torrc."""
    session = Session(options, browser, "installed", work, installed=True)
    with PrivateNetwork(session) as network:
        if not network.up:
            return session.checks
        with open(os.path.join(session.state, "no-torrc"), "w", encoding="utf-8") as f:
            f.write("\n".join(network.torrc_lines()) + "\n")
        plan = [{"send": {"cmd": "status"}, "until": ["status"]},
                {"send": {"cmd": "version"}, "until": ["version"]},
                {"send": {"cmd": "start"}, "until": ["ready", "error"]},
                {"send": {"cmd": "newIdentity"}, "until": ["identity"]}]

        def at_ready(port):
            session.tor_started()
            session.fetch_through(port)

        messages = session.run(plan, {}, 240, on_ready(at_ready))
        session.checks.expect(messages[:2] == [
            {"connected": False, "event": "status", "percent": 0, "ready": False, "running": False, "socksPort": 0},
            {"event": "version", "tor": debian_tor_version(), "version": "1.0.0"}],
            "status; version names Debian's tor", repr(messages[:2]))
        events = [m.get("event") for m in messages]
        session.checks.expect("ready" in events and "error" not in events, "start reaches ready", repr(messages))
        session.checks.expect(messages[-1:] == [{"event": "identity", "ok": True}], "newIdentity answers ok true",
                              repr(messages[-1:]))
        session.check_shutdown(["status", "version", "start", "newIdentity"])
    return session.checks


def run_scenarios(options, browser, scenarios):
    """Runs each scenario in a folder of its own; returns the exit status."""
    passed = failed = scenarios_passed = 0
    figures = []
    for scenario in scenarios:
        work = tempfile.mkdtemp(prefix="velmora-browser-")
        try:
            checks = scenario(options, browser, work)
        finally:
            if options.keep:
                print("kept %s" % work)
            else:
                shutil.rmtree(work, ignore_errors=True)
        passed += checks.passed
        failed += checks.failed
        scenarios_passed += checks.failed == 0
        figures += checks.figures
    if figures:
        print("measured:")
        for what, seconds in figures:
            print("  %s: %.1f s" % (what, seconds))
    print("%d passed, %d failed" % (passed, failed))
    print(" -- %d tests passed (%d of %d %s scenarios)" % (passed, scenarios_passed, len(scenarios), browser.name))
    return 0 if failed == 0 else 1


def add_common_options(parser):
    parser.add_argument("--build", help="the build folder with the programs")
    parser.add_argument("--tor-network", action="store_true", help="also run the real-Tor scenario")
    parser.add_argument("--keep", action="store_true", help="keep the scenarios' folders")


def complete_options(options):
    if options.build:
        build = os.path.abspath(options.build)
        options.helper = os.path.join(build, "velmora-tor-helper")
        options.register = os.path.join(build, "velmora-tor-register")
        options.tordouble = os.path.join(build, "tordouble")
    return options
