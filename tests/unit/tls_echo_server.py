#!/usr/bin/env python3
"""The TLS server of the Windows TLS session tests (tests/unit/windows_tls_test.sh).

  tls_echo_server.py <folder>

<folder> holds trusted.pem and untrusted.pem, each a server's certificate and
its key. Listens on 127.0.0.1 with three ports and prints them as one line,
"trusted=P tls11=P untrusted=P": the trusted certificate, the same with
TLS 1.1 only, and the untrusted one. Each connection gets back its first
line, then close_notify and the end of the connection. Serves until standard input ends.
"""
import socket
import ssl
import sys
import threading


def context(certificate, version=None):
    made = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    made.load_cert_chain(certificate)
    if version is not None:
        # OpenSSL's default security level refuses TLS 1.1 outright.
        made.set_ciphers("DEFAULT:@SECLEVEL=0")
        made.minimum_version = made.maximum_version = version
    return made


def answer(connection, tls):
    try:
        with tls.wrap_socket(connection, server_side=True) as session:
            line = b""
            while not line.endswith(b"\n"):
                chunk = session.recv(65536)
                if not chunk:
                    return
                line += chunk
            session.sendall(line)
            # close_notify, and the connection's end without waiting for the
            # client's close_notify (a blocking unwrap() would wait for it).
            session.setblocking(False)
            try:
                session.unwrap()
            except ssl.SSLWantReadError:
                pass
    except (OSError, ssl.SSLError):
        pass  # a client that refused the certificate, as the tests expect


def serve(listener, tls):
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=answer, args=(connection, tls), daemon=True).start()


def main():
    folder = sys.argv[1]
    servers = {
        "trusted": context(f"{folder}/trusted.pem"),
        "tls11": context(f"{folder}/trusted.pem", ssl.TLSVersion.TLSv1_1),
        "untrusted": context(f"{folder}/untrusted.pem"),
    }
    ports = []
    for name, tls in servers.items():
        listener = socket.create_server(("127.0.0.1", 0))
        ports.append(f"{name}={listener.getsockname()[1]}")
        threading.Thread(target=serve, args=(listener, tls), daemon=True).start()
    print(" ".join(ports), flush=True)
    sys.stdin.read()


main()
