#!/usr/bin/env python3
"""The helper started by a real Chromium for a real extension.

For each scenario: a temporary HOME; the helper registered there with
velmora-tor-register (for Chromium, pointing at exit_recorder.py, which runs
the built helper and writes down how it ended); the test extension copied
with a plan of requests; Debian's Chromium, headless, loading the extension.
The extension's service worker connects to org.velmora.tor_helper, sends the
plan's requests, reports every message it receives to an HTTP server of this
test on 127.0.0.1, and disconnects. The test then checks the messages, the
helper's log, its exit status and that no Tor process is left.

Scenarios: "stand-in" (the Tor stand-in as the bundle's Tor) and, with
--tor-network, "real-tor" (Debian's tor on the private network of
tests/e2e/network). The last line printed is the summary, starting with " -- ".
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
HOST_NAME = "org.velmora.tor_helper"
TOR_NETWORK = os.path.join(ROOT, "tests", "e2e", "network", "tor-network.sh")

# Flags for a headless run that finds the host: the profile must be the one
# under HOME where velmora-tor-register wrote the manifest, or Chromium makes
# a throwaway profile elsewhere and finds no host.
CHROMIUM_FLAGS = [
    "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-dev-shm-usage",
]


def extension_id(manifest_path):
    """First 32 hex digits of the SHA-256 of the DER public key, 0-f as a-p."""
    with open(manifest_path, encoding="utf-8") as f:
        key = base64.b64decode(json.load(f)["key"])
    return "".join(chr(ord("a") + int(c, 16)) for c in hashlib.sha256(key).hexdigest()[:32])


def bootstrap_line(percent, summary):
    return "Dec 15 18:00:01.000 [notice] Bootstrapped %d%% (tag): %s" % (percent, summary)


def process_gone(pid):
    """True once the process has ended; a zombie counts as ended."""
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        return True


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


def start_server(reports):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", 0))
            body = json.loads(self.rfile.read(length) or b"null")
            reports.add(self.path.strip("/"), body)
            self.send_response(204)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()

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

    def expect(self, ok, what, detail=""):
        if ok:
            self.passed += 1
            print("ok    %s: %s" % (self.scenario, what))
        else:
            self.failed += 1
            print("FAIL  %s: %s%s" % (self.scenario, what, ("\n      " + detail) if detail else ""))
        return ok


class Session:
    """One temporary HOME, one registration, one Chromium run."""

    def __init__(self, options, scenario, work):
        self.options = options
        self.work = work
        self.home = os.path.join(work, "home")
        self.state = os.path.join(work, "state")
        self.bundle = os.path.join(work, "bundle")
        self.record = os.path.join(work, "exit-record")
        self.checks = Checks(scenario)
        os.makedirs(self.home)
        manifest = os.path.join(HERE, "extension", "manifest.json")
        self.id = extension_id(manifest)

    def clean_environment(self):
        env = dict(os.environ)
        for name in ("XDG_CONFIG_HOME", "CHROME_CONFIG_HOME", "VELMORA_TOR_STATE", "VELMORA_TOR_BUNDLE"):
            env.pop(name, None)
        env["HOME"] = self.home
        return env

    def register(self):
        recorder = os.path.join(HERE, "exit_recorder.py")
        done = subprocess.run(
            [self.options.register, "install", "--extension-id", self.id, "--browser", "chromium",
             "--host", recorder],
            env=self.clean_environment(), capture_output=True, text=True, check=False)
        manifest = os.path.join(self.home, ".config", "chromium", "NativeMessagingHosts",
                                HOST_NAME + ".json")
        self.checks.expect(done.returncode == 0 and done.stdout == "chromium: registered %s\n" % manifest,
                           "velmora-tor-register installs the host for Chromium",
                           "status %d, out %r, err %r" % (done.returncode, done.stdout, done.stderr))
        return done.returncode == 0

    def run_chromium(self, plan, environment, seconds):
        """Runs Chromium until the extension is done; returns the reports."""
        reports = Reports()
        server = start_server(reports)
        extension = os.path.join(self.work, "extension")
        shutil.copytree(os.path.join(HERE, "extension"), extension)
        with open(os.path.join(extension, "plan.js"), "w", encoding="utf-8") as f:
            f.write("const PLAN = %s;\n" % json.dumps({
                "reportUrl": "http://127.0.0.1:%d" % server.server_address[1],
                "host": HOST_NAME, "steps": plan}))
        env = self.clean_environment()
        env.update(environment)
        env.update({"VELMORA_TOR_STATE": self.state, "VELMORA_TOR_BUNDLE": self.bundle,
                    "VELMORA_EXIT_RECORD": self.record,
                    "VELMORA_HELPER_UNDER_TEST": self.options.helper})
        log_path = os.path.join(self.work, "chromium.log")
        with open(log_path, "w") as log:
            chromium = subprocess.Popen(
                [self.options.chromium, "--user-data-dir=" + os.path.join(self.home, ".config", "chromium")]
                + CHROMIUM_FLAGS + ["--load-extension=" + extension, "about:blank"],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)
            try:
                finished = reports.wait_for_any(("disconnected", "host-gone", "failure"), seconds)
                self.checks.expect(finished, "the extension went through its plan within %d s" % seconds,
                                   "reports: %r" % reports.items)
                # The host ends after the disconnect; Chromium must not be gone before it.
                ended = eventually(lambda: os.path.exists(self.record), 30)
                self.checks.expect(ended, "the helper ended after the disconnect")
            finally:
                os.killpg(chromium.pid, signal.SIGTERM)
                try:
                    chromium.wait(30)
                except subprocess.TimeoutExpired:
                    os.killpg(chromium.pid, signal.SIGKILL)
                    chromium.wait()
                server.shutdown()
        started = reports.of_kind("started")
        self.checks.expect(started == [{"id": self.id}], "the extension runs with the ID its key gives",
                           "started: %r" % started)
        for kind in ("host-gone", "failure"):
            self.checks.expect(not reports.of_kind(kind), "no %s report" % kind, repr(reports.of_kind(kind)))
        return reports.of_kind("message")

    def check_shutdown(self, expected_requests):
        try:
            with open(self.record, encoding="utf-8") as f:
                record = f.read().splitlines()
        except FileNotFoundError:
            record = []
        self.checks.expect(record == ["args " + json.dumps(["chrome-extension://%s/" % self.id]), "exit 0"],
                           "Chromium passed the origin; the helper exited with status 0", repr(record))
        log_path = os.path.join(self.state, "helper.log")
        log = []
        if os.path.exists(log_path):
            with open(log_path, encoding="utf-8") as f:
                log = [line[20:] for line in f.read().splitlines()]
        requests = [line[len("request: "):] for line in log if line.startswith("request: ")]
        self.checks.expect(requests == expected_requests, "the helper saw the requests in order",
                           repr(requests))
        self.checks.expect("extension disconnected; stopping tor" in log and log.index(
            "extension disconnected; stopping tor") > 0, "the helper logged its shutdown line", "\n".join(log))
        tor_pids = [int(m.group(1)) for m in (re.match(r"tor pid (\d+) ", line) for line in log) if m]
        self.checks.expect(len(tor_pids) == 1, "the helper started one Tor", repr(tor_pids))
        self.checks.expect(all(eventually(lambda p=p: process_gone(p), 10) for p in tor_pids),
                           "no Tor process remains")


def stand_in_scenario(options, work):
    session = Session(options, "stand-in", work)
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
    messages = session.run_chromium(plan, {"VELMORA_TORDOUBLE_SCRIPT": script}, 90)
    expected = [
        {"event": "status", "percent": 0, "ready": False, "running": False, "socksPort": 0},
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


def real_tor_scenario(options, work):
    session = Session(options, "real-tor", work)
    if not session.register():
        return session.checks
    network = os.path.join(work, "network")
    up = subprocess.run(["bash", TOR_NETWORK, "up", network], capture_output=True, text=True, check=False)
    try:
        if not session.checks.expect(up.returncode == 0, "the private Tor network is up", up.stdout + up.stderr):
            return session.checks
        bundled = subprocess.run(["bash", TOR_NETWORK, "bundle", network, session.bundle],
                                 capture_output=True, text=True, check=False)
        if not session.checks.expect(bundled.returncode == 0, "a bundle for the private network",
                                     bundled.stdout + bundled.stderr):
            return session.checks
        plan = [{"send": {"cmd": "start"}, "until": ["ready", "error"]},
                {"send": {"cmd": "newIdentity"}, "until": ["identity"]}]
        messages = session.run_chromium(plan, {}, 240)
        events = [m.get("event") for m in messages]
        session.checks.expect("ready" in events and "error" not in events, "start reaches ready", repr(messages))
        session.checks.expect(messages[-1:] == [{"event": "identity", "ok": True}], "newIdentity answers ok true",
                              repr(messages[-1:]))
        session.check_shutdown(["start", "newIdentity"])
    finally:
        subprocess.run(["bash", TOR_NETWORK, "down", network], capture_output=True, check=False)
    return session.checks


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build folder with the programs")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    parser.add_argument("--tor-network", action="store_true", help="also run the real-Tor scenario")
    parser.add_argument("--keep", action="store_true", help="keep the scenarios' folders")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    options.helper = os.path.join(build, "velmora-tor-helper")
    options.register = os.path.join(build, "velmora-tor-register")
    options.tordouble = os.path.join(build, "tordouble")

    scenarios = [stand_in_scenario] + ([real_tor_scenario] if options.tor_network else [])
    passed = failed = 0
    scenarios_passed = 0
    for scenario in scenarios:
        work = tempfile.mkdtemp(prefix="velmora-browser-")
        try:
            checks = scenario(options, work)
        finally:
            if options.keep:
                print("kept %s" % work)
            else:
                shutil.rmtree(work, ignore_errors=True)
        passed += checks.passed
        failed += checks.failed
        scenarios_passed += checks.failed == 0
    print("%d passed, %d failed" % (passed, failed))
    print(" -- %d of %d browser scenarios passed (%d checks)" % (scenarios_passed, len(scenarios), passed + failed))
    return 0 if failed == 0 else 1


sys.exit(main())
