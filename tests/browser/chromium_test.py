#!/usr/bin/env python3
"""The helper started by a real Chromium (Debian's, headless) for the test extension.

Scenarios: "stand-in" (the helper registered under a temporary HOME, the Tor
stand-in as the bundle's Tor), with --tor-network "real-tor" (Debian's tor on
the private network of tests/e2e/network), and with --installed only
"installed": the Debian package's helper, found through the system-wide
manifest alone. See harness.py.
"""
import argparse
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys

import harness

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


class Chromium:
    name = "chromium"

    def __init__(self, program):
        self.program = program
        self.addon_id = extension_id(os.path.join(harness.HERE, "extension", "manifest.json"))

    def register_arguments(self):
        return ["--extension-id", self.addon_id, "--browser", "chromium"]

    def registered_manifest(self, home):
        return os.path.join(home, ".config", "chromium", "NativeMessagingHosts", harness.HOST_NAME + ".json")

    def host_arguments(self, home):
        return ["chrome-extension://%s/" % self.addon_id]

    def check_running(self, session):
        pass

    def launch(self, session, plan_text, env, log):
        extension = os.path.join(session.work, "extension")
        shutil.copytree(os.path.join(harness.HERE, "extension"), extension)
        with open(os.path.join(extension, "plan.js"), "w", encoding="utf-8") as f:
            f.write(plan_text)
        return subprocess.Popen(
            [self.program, "--user-data-dir=" + os.path.join(session.home, ".config", "chromium")]
            + CHROMIUM_FLAGS + ["--load-extension=" + extension, "about:blank"],
            env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    harness.add_common_options(parser)
    parser.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    parser.add_argument("--installed", action="store_true",
                        help="only the installed Debian package's helper, on the private network")
    options = harness.complete_options(parser.parse_args())
    if options.installed:
        scenarios = [harness.installed_scenario]
    elif not options.build:
        parser.error("--build is needed unless --installed")
    else:
        scenarios = [harness.stand_in_scenario] + ([harness.real_tor_scenario] if options.tor_network else [])
    return harness.run_scenarios(options, Chromium(options.chromium), scenarios)


if __name__ == "__main__":
    sys.exit(main())
