#!/usr/bin/env python3
"""Stands between Chromium and the helper to write down how the helper ended.

Registered as the host in the Chromium test. Chromium starts it with the
extension's origin as the argument; it runs the helper (VELMORA_HELPER_UNDER_TEST)
with the same arguments, standard input and output, passes on the signals
Chromium sends to end a host, and writes the helper's arguments and "exit N"
or "signal N" to VELMORA_EXIT_RECORD once the helper has ended.
"""
import json
import os
import signal
import subprocess
import sys


def main():
    record = os.environ["VELMORA_EXIT_RECORD"]
    helper = subprocess.Popen([os.environ["VELMORA_HELPER_UNDER_TEST"]] + sys.argv[1:])
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda received, _frame: helper.send_signal(received))
    code = helper.wait()
    ending = "exit %d" % code if code >= 0 else "signal %d" % -code
    with open(record + ".tmp", "w", encoding="utf-8") as out:
        out.write("args %s\n%s\n" % (json.dumps(sys.argv[1:]), ending))
    os.replace(record + ".tmp", record)  # the test waits for the whole file
    sys.exit(code if code >= 0 else 128 - code)


main()
