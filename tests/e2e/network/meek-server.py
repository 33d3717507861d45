#!/usr/bin/env python3
"""A stand-in meek server for the private network: meek_lite's far end.

Each X-Session-Id gets one TCP connection to a bridge's ORPort. A POST's body
is written to it, and the reply carries what the bridge sent meanwhile (up to
a bounded wait), so a client that polls with empty POSTs receives everything.
Idle sessions are ended. It listens for plain HTTP and, where it can bind
that port, for HTTPS on 127.0.0.1:443, where meek_lite dials a front.

    meek-server.py --http PORT --relay PORT --state DIR [--tls-host NAME]

DIR holds its certificate (server.pem, server.key) and its log (meek.log);
when 443 cannot be bound, DIR/tls-unavailable says why and only HTTP is served.
Over TLS only requests whose Host is --tls-host are served: the name a
fronted client puts in the Host header, never in the TLS handshake. Without
--tls-host it serves HTTP alone.
"""

import argparse
import http.server
import os
import socket
import ssl
import sys
import threading
import time

# meek_lite reads at most this much of a reply body; more would be lost.
MAX_PAYLOAD = 0x10000
# How long a POST waits for the bridge's first bytes, and then for more.
FIRST_BYTES_WAIT = 0.1
MORE_BYTES_WAIT = 0.01
SESSION_IDLE = 60
TLS_PORT = 443

log_lock = threading.Lock()
log_file = None


def log(message):
    with log_lock:
        log_file.write(f"{time.strftime('%H:%M:%S')} {message}\n")
        log_file.flush()


class Session:
    """One client's tunnel: its connection to the bridge and what came back."""

    def __init__(self, session_id, relay_port):
        self.session_id = session_id
        self.relay = socket.create_connection(("127.0.0.1", relay_port))
        self.lock = threading.Lock()
        self.arrived = threading.Condition(self.lock)
        self.pending = bytearray()  # guarded by lock
        self.relay_closed = False  # guarded by lock
        self.last_used = time.monotonic()  # guarded by lock
        threading.Thread(target=self._read_relay, daemon=True).start()

    def _read_relay(self):
        while True:
            try:
                data = self.relay.recv(65536)
            except OSError:
                data = b""
            with self.lock:
                if data:
                    self.pending += data
                else:
                    self.relay_closed = True
                self.arrived.notify_all()
            if not data:
                return

    def exchange(self, body):
        """Sends body to the bridge; returns its bytes, or None once it has closed."""
        with self.lock:
            self.last_used = time.monotonic()
        if body:
            self.relay.sendall(body)
        with self.lock:
            self.arrived.wait_for(lambda: self.pending or self.relay_closed, FIRST_BYTES_WAIT)
            if self.pending:
                self.arrived.wait_for(
                    lambda: len(self.pending) >= MAX_PAYLOAD or self.relay_closed, MORE_BYTES_WAIT
                )
            if not self.pending and self.relay_closed:
                return None
            reply = bytes(self.pending[:MAX_PAYLOAD])
            del self.pending[:MAX_PAYLOAD]
            return reply

    def idle_for(self):
        with self.lock:
            return time.monotonic() - self.last_used

    def close(self):
        self.relay.close()


class Sessions:
    def __init__(self, relay_port):
        self.relay_port = relay_port
        self.lock = threading.Lock()
        self.by_id = {}  # guarded by lock

    def get(self, session_id, host):
        with self.lock:
            session = self.by_id.get(session_id)
            if session is None:
                session = Session(session_id, self.relay_port)
                self.by_id[session_id] = session
                log(f"session {session_id} (Host {host}) opened to the bridge at 127.0.0.1:{self.relay_port}")
            return session

    def end(self, session, why):
        with self.lock:
            if self.by_id.get(session.session_id) is not session:
                return
            del self.by_id[session.session_id]
        session.close()
        log(f"session {session.session_id} ended: {why}")

    def end_idle(self):
        while True:
            time.sleep(SESSION_IDLE / 4)
            with self.lock:
                idle = [s for s in self.by_id.values() if s.idle_for() > SESSION_IDLE]
            for session in idle:
                self.end(session, f"idle for {SESSION_IDLE} s")


def handler_for(sessions, required_host):
    class MeekHandler(http.server.BaseHTTPRequestHandler):
        # Keep-alive, as meek_lite's HTTP client expects.
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            host = self.headers.get("Host", "")
            session_id = self.headers.get("X-Session-Id", "")
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            if required_host is not None and host != required_host:
                log(f"refused a POST for Host {host}: not {required_host}")
                return self._answer(404, b"")
            if not session_id:
                return self._answer(400, b"")
            try:
                session = sessions.get(session_id, host)
                reply = session.exchange(body)
            except OSError as error:
                log(f"session {session_id}: the bridge failed: {error}")
                return self._answer(502, b"")
            if reply is None:
                sessions.end(session, "the bridge closed its connection")
                return self._answer(404, b"")
            self._answer(200, reply)

        def _answer(self, status, body):
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, format, *args):
            pass

    return MeekHandler


class TlsServer(http.server.ThreadingHTTPServer):
    """Does each TLS handshake on the connection's own thread, and logs its failures."""

    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def finish_request(self, request, client_address):
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            log(f"TLS handshake with {client_address[0]}:{client_address[1]} failed: {error}")
            return
        super().finish_request(request, client_address)


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    global log_file
    parser = argparse.ArgumentParser()
    parser.add_argument("--http", type=int, required=True)
    parser.add_argument("--relay", type=int, required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--tls-host")
    args = parser.parse_args()
    log_file = open(os.path.join(args.state, "meek.log"), "a", encoding="utf-8")
    sessions = Sessions(args.relay)

    serve(http.server.ThreadingHTTPServer(("127.0.0.1", args.http), handler_for(sessions, None)))
    log(f"HTTP on 127.0.0.1:{args.http}")
    if args.tls_host is not None:
        serve_tls(sessions, args)
    # Written last: the script takes it as the sign that both listeners are settled.
    with open(os.path.join(args.state, "listening"), "w", encoding="utf-8"):
        pass
    sessions.end_idle()


def serve_tls(sessions, args):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.state, "server.pem"), os.path.join(args.state, "server.key"))
    # HTTP/1.1 only: lyrebird picks its HTTP client by what ALPN settles on.
    context.set_alpn_protocols(["http/1.1"])
    try:
        tls = TlsServer(("127.0.0.1", TLS_PORT), handler_for(sessions, args.tls_host), context)
    except OSError as error:
        reason = f"cannot listen on 127.0.0.1:{TLS_PORT}: {error}"
        with open(os.path.join(args.state, "tls-unavailable"), "w", encoding="utf-8") as f:
            f.write(reason + "\n")
        log(reason)
    else:
        serve(tls)
        log(f"HTTPS on 127.0.0.1:{TLS_PORT} for Host {args.tls_host}")


if __name__ == "__main__":
    sys.exit(main())
