#!/usr/bin/env python3
"""Sends raw bytes to an HTTP server and prints what comes back, for requests curl will not make.

    raw_http.py PORT [--idle SECONDS] [--oversized-header]

The request is read from standard input (or, with --oversized-header, is a GET whose one header
line makes request line and header exceed 1 MiB + 4 KiB). The reply is written to standard output
as received. The exit status tells how the exchange ended: 0 when the server closed the
connection, 3 when it kept it open for the idle time after its last byte.
"""

import argparse
import socket
import sys
import time

HEADER_LIMIT = 1024 * 1024 + 4096


def oversized_request():
    filler = b"a" * (HEADER_LIMIT + 1)
    return b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + filler + b"\r\n\r\n"


def exchange(port, request, idle):
    reply = bytearray()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as conn:
        try:
            conn.sendall(request)
        except (BrokenPipeError, ConnectionResetError):
            # The server may answer and close before it has read all of a long request.
            pass
        conn.settimeout(idle)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                chunk = conn.recv(65536)
            except socket.timeout:
                return reply, False
            except ConnectionResetError:
                return reply, True
            if not chunk:
                return reply, True
            reply += chunk
    return reply, False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--idle", type=float, default=1.0)
    parser.add_argument("--oversized-header", action="store_true")
    args = parser.parse_args()
    request = oversized_request() if args.oversized_header else sys.stdin.buffer.read()
    reply, closed = exchange(args.port, request, args.idle)
    sys.stdout.buffer.write(reply)
    return 0 if closed else 3


if __name__ == "__main__":
    sys.exit(main())
