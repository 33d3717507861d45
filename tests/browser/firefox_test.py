#!/usr/bin/env python3
"""The helper started by a real Firefox ESR (Debian's, headless) for the test add-on.

The add-on (firefox-addon/, gecko ID tor-helper-test@velmora.example) is
packed with its plan into <profile>/extensions/<ID>.xpi; the profile's
user.js lets Firefox run it unsigned. The helper is registered with
velmora-tor-register --firefox-id under a temporary HOME. Scenarios:
"stand-in" and, with --tor-network, "real-tor" (see harness.py). Firefox
keeps a pipe of its own on descriptor 3 of the host: the stand-in scenario
checks that Tor does not inherit it.
"""
import argparse
import os
import shutil
import subprocess
import sys
import zipfile

import harness

ADDON_ID = "tor-helper-test@velmora.example"

# An unsigned add-on in the profile runs only with the first two.
USER_PREFS = {
    "xpinstall.signatures.required": False,
    "extensions.autoDisableScopes": 0,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.disabledForTesting": True,
}


def user_js():
    def value(v):
        return ("true" if v else "false") if isinstance(v, bool) else (str(v) if isinstance(v, int) else '"%s"' % v)
    return "".join('user_pref("%s", %s);\n' % (name, value(v)) for name, v in USER_PREFS.items())


class Firefox:
    name = "firefox"
    addon_id = ADDON_ID

    def __init__(self, program):
        self.program = program

    def register_arguments(self):
        # install needs a Chromium extension ID even when only Firefox is named.
        chromium_id = "dliajbnfkkblndlcpmjjmhgcbkjeehcd"
        return ["--extension-id", chromium_id, "--firefox-id", ADDON_ID, "--browser", "firefox"]

    def registered_manifest(self, home):
        return os.path.join(home, ".mozilla", "native-messaging-hosts", harness.HOST_NAME + ".json")

    def host_arguments(self, home):
        return [self.registered_manifest(home), ADDON_ID]

    def check_running(self, session):
        """At ready: the helper holds Firefox's pipe on descriptor 3, Tor does not."""
        session.tor_started()
        helper_fd3 = harness.descriptor_targets(session.helper_pid).get(3, "") if session.helper_pid else ""
        session.checks.expect(helper_fd3.startswith("pipe:"), "Firefox's pipe reached the helper on descriptor 3",
                              repr(helper_fd3))
        tor_targets = harness.descriptor_targets(session.tor_pids[-1]).values() if session.tor_pids else ["?"]
        session.checks.expect(session.tor_pids and helper_fd3 not in tor_targets,
                              "Tor does not inherit Firefox's pipe", repr(sorted(tor_targets)))

    def launch(self, session, plan_text, env, log):
        profile = os.path.join(session.work, "profile")
        os.makedirs(os.path.join(profile, "extensions"))
        with open(os.path.join(profile, "user.js"), "w", encoding="utf-8") as f:
            f.write(user_js())
        addon = os.path.join(harness.HERE, "firefox-addon")
        with zipfile.ZipFile(os.path.join(profile, "extensions", ADDON_ID + ".xpi"), "w") as xpi:
            for name in sorted(os.listdir(addon)):
                if name != "plan.js":
                    xpi.write(os.path.join(addon, name), name)  # worker.js: the link's target
            xpi.writestr("plan.js", plan_text)
        return subprocess.Popen(
            [self.program, "--headless", "--no-remote", "--profile", profile, "about:blank"],
            env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    harness.add_common_options(parser)
    parser.add_argument("--firefox", default=shutil.which("firefox-esr") or "firefox-esr")
    options = harness.complete_options(parser.parse_args())
    if not options.build:
        parser.error("--build is needed")
    scenarios = [harness.stand_in_scenario] + ([harness.real_tor_scenario] if options.tor_network else [])
    return harness.run_scenarios(options, Firefox(options.firefox), scenarios)


if __name__ == "__main__":
    sys.exit(main())
