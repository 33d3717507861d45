#!/usr/bin/env python3
"""A pluggable transport program, started the way Tor starts one: a Windows
program (PROGRAM.exe) under Wine, any other natively.

    transport_handshake.py PROGRAM STATE_DIR TRANSPORT...

PROGRAM is the program's Unix path. It gets Tor's managed-proxy
environment for a client of the named transports and must answer with
"VERSION 1", a "CMETHOD <name> socks5 127.0.0.1:<port>" line for each, and
"CMETHODS DONE"; closing its standard input must then end it, as it ends
when Tor goes. Prints those lines; exit status 0 when all of that held.
A Windows program needs WINEPREFIX; every wait is bounded.
"""

import os
import queue
import re
import subprocess
import sys
import threading

HANDSHAKE_TIMEOUT = 60
EXIT_TIMEOUT = 30

program, state_dir, *transports = sys.argv[1:]
windows = program.lower().endswith(".exe")
if windows:
    state_dir = subprocess.run(["winepath", "-w", state_dir], capture_output=True, text=True,
                               timeout=60, check=True).stdout.strip()
env = dict(os.environ, WINEDEBUG="-all",
           TOR_PT_MANAGED_TRANSPORT_VER="1",
           TOR_PT_CLIENT_TRANSPORTS=",".join(transports),
           TOR_PT_STATE_LOCATION=state_dir,
           TOR_PT_EXIT_ON_STDIN_CLOSE="1")
process = subprocess.Popen(["wine", program] if windows else [program], env=env, stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
lines = queue.Queue()


def read():
    for raw in process.stdout:
        lines.put(raw.decode("utf-8", "replace").rstrip("\r\n"))
    lines.put(None)


threading.Thread(target=read, daemon=True).start()

answered = []
why = None
while why is None:
    try:
        line = lines.get(timeout=HANDSHAKE_TIMEOUT)
    except queue.Empty:
        why = f"no answer within {HANDSHAKE_TIMEOUT} s"
        break
    if line is None:
        why = "the program ended before CMETHODS DONE"
        break
    print(line)
    answered.append(line)
    if line == "CMETHODS DONE" or line.startswith(("CMETHOD-ERROR", "ENV-ERROR", "VERSION-ERROR")):
        break

if why is None:
    if not answered or answered[0] != "VERSION 1":
        why = "the first line is not VERSION 1"
    elif answered[-1] != "CMETHODS DONE":
        why = f"refused: {answered[-1]}"
    for name in transports:
        if why is None and not any(re.fullmatch(rf"CMETHOD {re.escape(name)} socks5 127\.0\.0\.1:\d+", line)
                                   for line in answered):
            why = f"no CMETHOD line for {name}"

process.stdin.close()
try:
    process.wait(timeout=EXIT_TIMEOUT)
except subprocess.TimeoutExpired:
    process.kill()
    process.wait()
    why = why or f"still running {EXIT_TIMEOUT} s after its standard input closed"

if why:
    print(f"{os.path.basename(program)}: {why}", file=sys.stderr)
    sys.exit(1)
