#!/usr/bin/env python3
"""Stands between Chromium and the helper to write down how the helper ended.

Registered as the host in the browser tests. It runs the helper
(VELMORA_HELPER_UNDER_TEST) with the browser's arguments, standard input and
output and every other descriptor the browser left open (Firefox keeps a pipe
on descriptor 3), passes on the signals a browser sends to end a host, and
writes the helper's arguments and "exit N" or "signal N" to
VELMORA_EXIT_RECORD once the helper has ended.
"""
import json
import os
import signal
import subprocess
import sys


def inherited_descriptors():
    """Descriptors above 2 that came open from the browser (Python's own are
    not inheritable)."""
    kept = []
    for name in os.listdir("/proc/self/fd"):
        try:
            if int(name) > 2 and os.get_inheritable(int(name)):
                kept.append(int(name))
        except OSError:
            pass  # the listing's own descriptor, closed by now
    return kept


def main():
    record = os.environ["VELMORA_EXIT_RECORD"]
    helper = subprocess.Popen([os.environ["VELMORA_HELPER_UNDER_TEST"]] + sys.argv[1:],
                              pass_fds=inherited_descriptors())
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda received, _frame: helper.send_signal(received))
    code = helper.wait()
    ending = "exit %d" % code if code >= 0 else "signal %d" % -code
    with open(record + ".tmp", "w", encoding="utf-8") as out:
        out.write("args %s\n%s\n" % (json.dumps(sys.argv[1:]), ending))
    os.replace(record + ".tmp", record)  # the test waits for the whole file
    sys.exit(code if code >= 0 else 128 - code)


main()
