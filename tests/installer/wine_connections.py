"""What a Wine prefix's Windows programs hold over TCP towards the outside, read from /proc.

Wine 8 keeps the Unix socket behind every Windows socket of a prefix in the
prefix's wineserver, which creates, binds, connects and accepts them: the
descriptors of the Linux process that runs a Windows program (/proc/PID/fd)
hold none of them, even while it listens and serves (tor.exe's hold only its
connection to the server). So /proc cannot tell tor.exe's connections from
lyrebird.exe's or the helper's; what it tells is what the prefix's programs
hold together, in the server's descriptors.
"""

import os
import socket
import struct
import threading

ESTABLISHED = "01"
LISTENING = "0A"


def decode_endpoint(text):
    """"0100007F:2382" of /proc/net/tcp (each 32-bit word of the address in the
    machine's order, little-endian here; the port big-endian) as "127.0.0.1:9090"."""
    address, port = text.split(":")
    raw = b"".join(struct.pack("<I", int(address[i:i + 8], 16)) for i in range(0, len(address), 8))
    if len(raw) == 4:
        return f"{socket.inet_ntop(socket.AF_INET, raw)}:{int(port, 16)}"
    return f"[{socket.inet_ntop(socket.AF_INET6, raw)}]:{int(port, 16)}"


def tcp_sockets():
    """inode -> (local, remote, state) of every TCP socket of this network namespace."""
    sockets = {}
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as rows:
            next(rows)
            for row in rows:
                fields = row.split()
                sockets[fields[9]] = (decode_endpoint(fields[1]), decode_endpoint(fields[2]), fields[3])
    return sockets


def socket_inodes(pid):
    inodes = []
    try:
        names = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return inodes
    for name in names:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{name}")
        except OSError:
            continue
        if target.startswith("socket:[") and target.endswith("]"):
            inodes.append(target[8:-1])
    return inodes


def is_wildcard(endpoint):
    return endpoint.startswith("0.0.0.0:") or endpoint.startswith("[::]:")


def port_of(endpoint):
    return endpoint.rsplit(":", 1)[1]


class ConnectionWatch:
    """The remote ends of the established TCP connections that the sockets of
    `holders()` (Linux pids: the prefix's wineserver) hold towards sockets
    none of them listens on, sampled every few milliseconds from entry to exit
    of the `with` block so that short connections are seen too. A connection
    counts as inside when either end was a listener of theirs at any sample
    (a SOCKS client's connection to Tor, Tor's to its transport's SOCKS port,
    the helper's to Tor's control port), or when they hold both of its ends:
    Windows has no socketpair, and Tor makes its own from a loopback listener
    it closes at once."""

    def __init__(self, holders):
        self._holders = holders
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._listening = set()
        self._held = set()
        self._thread = threading.Thread(target=self._sample, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exception):
        self._stop.set()
        self._thread.join()

    def leaving(self):
        with self._lock:
            def inside(endpoint):
                return any(listener == endpoint or (is_wildcard(listener) and port_of(listener) == port_of(endpoint))
                           for listener in self._listening)
            return {remote for local, remote in self._held
                    if not inside(local) and not inside(remote) and (remote, local) not in self._held}

    def _sample(self):
        while not self._stop.is_set():
            sockets = tcp_sockets()
            listening, held = set(), set()
            for pid in self._holders():
                for inode in socket_inodes(pid):
                    local, remote, state = sockets.get(inode, (None, None, None))
                    if state == LISTENING:
                        listening.add(local)
                    elif state == ESTABLISHED:
                        held.add((local, remote))
            with self._lock:
                self._listening |= listening
                self._held |= held
            self._stop.wait(0.02)
