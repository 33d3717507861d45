#!/usr/bin/env python3
"""A stand-in bridge distributor for the private network, over TLS.

It answers POSTs to /moat/... as the Tor Project's distributor does, with the
private network's bridges, and stands behind a stand-in meek server, as the
real one stands behind a CDN. Its answers by country:

    ru, or no country  settings: the built-in obfs4 bridges, then the network's own
    de                 {}: nothing needed there
    cn                 error 404: no transport works there
    anything else      error 406: an unknown country

The picture's answer is "velmora"; any other gets error 419.

    distributor-server.py --port PORT --state DIR --bridges FILE --builtin FILE [--hang]

DIR holds its certificate (server.pem, server.key) and its log
(distributor.log: each request's endpoint and the name the client asked for in
its TLS handshake, never a body); FILE holds bridge lines, one per line. With
--hang it completes TLS handshakes and then never answers.
"""

import argparse
import base64
import http.server
import json
import os
import secrets
import ssl
import sys
import threading
import time

CONTENT_TYPE = "application/vnd.api+json"
SOLUTION = "velmora"
COUNTRIES = ["by", "cn", "ir", "ru", "tm"]

log_lock = threading.Lock()
log_file = None


def log(message):
    with log_lock:
        log_file.write(f"{time.strftime('%H:%M:%S')} {message}\n")
        log_file.flush()


def lines_of(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def error(code, detail):
    return {"errors": [{"code": code, "detail": detail}]}


class Distributor:
    def __init__(self, bridges, builtin):
        self.bridges = bridges
        self.builtin = builtin
        self.lock = threading.Lock()
        self.challenges = set()  # guarded by lock

    def settings(self, country):
        if country is None:
            country = "ru"
        if country == "de":
            return {}
        if country == "cn":
            return error(404, "no working transports")
        if country != "ru":
            return error(406, "unknown country")
        return {
            "settings": [
                {"bridges": {"type": "obfs4", "source": "builtin"}},
                {"bridges": {"type": "obfs4", "source": "bridgedb", "bridge_strings": self.bridges}},
            ],
            "country": country,
        }

    def builtin_lines(self):
        answer = {}
        for line in self.builtin:
            kind = line.split(" ", 1)[0]
            # Older distributors name meek this way.
            answer.setdefault("meek-azure" if kind == "meek_lite" else kind, []).append(line)
        return answer

    def fetch(self, request):
        challenge = secrets.token_urlsafe(24)
        with self.lock:
            self.challenges.add(challenge)
        transport = request["data"][0]["supported"][0]
        # Any bytes do for the picture: the helper hands it on unread.
        image = base64.b64encode(b"\xff\xd8\xff\xe0velmora picture\xff\xd9").decode()
        return {"data": [{"id": "1", "type": "moat-challenge", "version": "0.1.0",
                          "transport": transport, "image": image, "challenge": challenge}]}

    def check(self, request):
        item = request["data"][0]
        with self.lock:
            known = item["challenge"] in self.challenges
            self.challenges.discard(item["challenge"])
        if not known or item["solution"] != SOLUTION:
            return error(419, "The CAPTCHA solution was incorrect.")
        return {"data": [{"id": "3", "type": "moat-bridges", "bridges": self.bridges, "qrcode": None}]}

    def answer(self, endpoint, request):
        if endpoint == "circumvention/settings":
            return self.settings(request.get("country"))
        if endpoint == "circumvention/defaults":
            return self.settings(None)
        if endpoint == "circumvention/builtin":
            return self.builtin_lines()
        if endpoint == "circumvention/countries":
            return COUNTRIES
        if endpoint == "fetch":
            return self.fetch(request)
        if endpoint == "check":
            return self.check(request)
        return error(404, "no such endpoint")


def handler_for(distributor, hang):
    class DistributorHandler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            endpoint = self.path.removeprefix("/moat/")
            name = getattr(self.connection, "velmora_server_name", None)
            log(f"POST {self.path} Host {self.headers.get('Host')} SNI {name}")
            if hang:
                # Holds the connection until the client gives up.
                self.connection.recv(1)
                return
            if self.headers.get("Content-Type") != CONTENT_TYPE:
                return self._answer(error(400, "wrong content type"))
            try:
                request = json.loads(body)
                answer = distributor.answer(endpoint, request)
            except (ValueError, KeyError, IndexError, TypeError):
                answer = error(400, "bad request")
            self._answer(answer)

        def _answer(self, answer):
            # Always 200, as the distributor answers; errors are in the body.
            data = json.dumps(answer).encode()
            self.send_response(200)
            self.send_header("Content-Type", CONTENT_TYPE)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, format, *args):
            pass

    return DistributorHandler


class TlsServer(http.server.ThreadingHTTPServer):
    """Does each TLS handshake on the connection's own thread, and logs its failures."""

    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def finish_request(self, request, client_address):
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as failure:
            log(f"TLS handshake failed: {failure}")
            return
        super().finish_request(request, client_address)


def remember_server_name(ssl_socket, server_name, _context):
    ssl_socket.velmora_server_name = server_name


def main():
    global log_file
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--bridges", required=True)
    parser.add_argument("--builtin", required=True)
    parser.add_argument("--hang", action="store_true")
    args = parser.parse_args()
    log_file = open(os.path.join(args.state, "distributor.log"), "a", encoding="utf-8")
    distributor = Distributor(lines_of(args.bridges), lines_of(args.builtin))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.state, "server.pem"), os.path.join(args.state, "server.key"))
    context.sni_callback = remember_server_name
    server = TlsServer(("127.0.0.1", args.port), handler_for(distributor, args.hang), context)
    log(f"TLS on 127.0.0.1:{args.port}{' (hanging)' if args.hang else ''}")
    with open(os.path.join(args.state, "listening"), "w", encoding="utf-8"):
        pass
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
