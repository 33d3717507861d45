#!/usr/bin/env python3
"""Chromium and Firefox of one user at the same time, each with the helper.

Both browsers run headless under the same HOME, registered for the same user,
so their helpers share one state folder and one bundle with Debian's tor on
the private network of tests/e2e/network. Each extension starts Tor; at ready
each waits until the other's helper is ready too, so both Tors run at once,
then fetches a page through its own SOCKS port and asks for a new identity.
Each helper must keep a whole log of its own (helper.log and helper-2.log).
"""
import argparse
import os
import shutil
import sys
import tempfile
import threading

import harness
from chromium_test import Chromium
from firefox_test import Firefox

PLAN = [{"send": {"cmd": "start"}, "until": ["ready", "error"]},
        {"send": {"cmd": "newIdentity"}, "until": ["identity"]}]


def log_with_socks_port(state, port):
    """The name of the helper log that started Tor on this SOCKS port."""
    found = []

    def look():
        for name in sorted(os.listdir(state)):
            if name.startswith("helper") and name.endswith(".log"):
                with open(os.path.join(state, name), encoding="utf-8", errors="replace") as f:
                    if " socks %d control " % port in f.read():
                        found.append(name)
                        return True
        return False

    harness.eventually(look, 10)
    return found[0] if found else "none"


def check_own_log(session):
    text = session.log_text()
    session.checks.expect(text != "" and "\0" not in text, "%s is whole (no NUL bytes)" % session.log_name,
                          repr(text[:300]))
    banners = [line for line in session.log() if line.startswith("velmora-tor-helper ")]
    session.checks.expect(len(banners) == 1, "%s holds one helper's run" % session.log_name, repr(banners))


def two_browsers_scenario(options, work):
    first = harness.Session(options, Chromium(options.chromium), "beside firefox", os.path.join(work, "chromium"))
    second = harness.Session(options, Firefox(options.firefox), "beside chromium", os.path.join(work, "firefox"),
                             shared=first)
    sessions = [first, second]
    if not (first.register() and second.register()):
        return sessions
    with harness.PrivateNetwork(first) as network:
        if not network.up or not network.make_bundle(first.bundle):
            return sessions
        both_ready = threading.Barrier(len(sessions), timeout=240)

        def at_ready(session):
            def action(port):
                session.log_name = log_with_socks_port(session.state, port)
                try:
                    both_ready.wait()
                except threading.BrokenBarrierError:
                    session.checks.expect(False, "the other browser's helper was ready at the same time")
                session.fetch_through(port)
            return harness.on_ready(action)

        messages = {}

        def run(session):
            messages[session.browser.name] = session.run(PLAN, {}, 300, at_ready(session))

        threads = [threading.Thread(target=run, args=(s,)) for s in sessions]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for session in sessions:
            got = messages.get(session.browser.name, [])
            events = [m.get("event") for m in got]
            session.checks.expect("ready" in events and "error" not in events, "start reaches ready", repr(got))
            session.checks.expect(got[-1:] == [{"event": "identity", "ok": True}], "newIdentity answers ok true",
                                  repr(got[-1:]))
            session.check_shutdown(["start", "newIdentity"])
            check_own_log(session)
        first.checks.expect(sorted(s.log_name for s in sessions) == ["helper-2.log", "helper.log"],
                            "the two helpers kept helper.log and helper-2.log",
                            repr([s.log_name for s in sessions]))
    return sessions


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build folder with the programs")
    parser.add_argument("--keep", action="store_true", help="keep the scenario's folder")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    parser.add_argument("--firefox", default=shutil.which("firefox-esr") or "firefox-esr")
    options = harness.complete_options(parser.parse_args())
    work = tempfile.mkdtemp(prefix="velmora-two-browsers-")
    try:
        sessions = two_browsers_scenario(options, work)
    finally:
        if options.keep:
            print("kept %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    passed = sum(s.checks.passed for s in sessions)
    failed = sum(s.checks.failed for s in sessions)
    print("%d passed, %d failed" % (passed, failed))
    print(" -- %d tests passed (Chromium and Firefox at once)" % passed)
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
