#!/usr/bin/env python3
"""A minimal native-messaging host in Python, written the way many are: read
a frame, decode its JSON, answer `status` with a fixed event."""
import json
import struct
import sys

STATUS = {
    "connected": False,
    "event": "status",
    "percent": 0,
    "ready": False,
    "running": False,
    "socksPort": 0,
}


def main():
    stdin, stdout = sys.stdin.buffer, sys.stdout.buffer
    while True:
        header = stdin.read(4)
        if len(header) < 4:
            return
        (size,) = struct.unpack("<I", header)
        body = stdin.read(size)
        if len(body) < size:
            return
        request = json.loads(body)
        if request.get("cmd") == "status":
            reply = STATUS
        else:
            reply = {"event": "error", "message": "unknown command: %s" % request.get("cmd", "")}
        data = json.dumps(reply, separators=(",", ":"), sort_keys=True).encode()
        stdout.write(struct.pack("<I", len(data)) + data)
        stdout.flush()


main()
