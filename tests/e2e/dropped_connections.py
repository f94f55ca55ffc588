#!/usr/bin/env python3
"""Opens many connections to a server and drops them at awkward moments, then checks that the
server's count of open file descriptors is back where it started and that it still serves.

    dropped_connections.py PORT PID [--count N]

The ways to drop a connection: at once; in the middle of the request line; in the middle of
the header; after a whole request without reading the answer; with a reset instead of a close;
and in the middle of the answer of a metrics scrape (the scrape should be large, so that the
answer is still being written).
"""

import argparse
import concurrent.futures
import os
import socket
import struct
import sys
import time

RESET = struct.pack("ii", 1, 0)  # SO_LINGER on, zero seconds: close sends a reset


def connect(port, receive_buffer=None):
    conn = socket.socket()
    if receive_buffer:
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    conn.settimeout(10)
    conn.connect(("127.0.0.1", port))
    return conn


def drop_at_once(port):
    connect(port).close()


def drop_in_request_line(port):
    with connect(port) as conn:
        conn.sendall(b"GET /metr")


def drop_in_header(port):
    with connect(port) as conn:
        conn.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/pl")


def drop_unread_answer(port):
    with connect(port) as conn:
        conn.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")


def reset_in_header(port):
    conn = connect(port)
    conn.sendall(b"GET /metrics HTTP/1.1\r\nHost: 1")
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, RESET)
    conn.close()


def drop_in_scrape(port, reset):
    # A small window keeps the server writing: the answer cannot all sit in our buffers.
    conn = connect(port, receive_buffer=16384)
    conn.sendall(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    received = 0
    while received < 65536:
        chunk = conn.recv(65536 - received)
        if not chunk:
            break
        received += len(chunk)
    if reset:
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, RESET)
    conn.close()


WAYS = [
    drop_at_once,
    drop_in_request_line,
    drop_in_header,
    drop_unread_answer,
    reset_in_header,
    lambda port: drop_in_scrape(port, reset=False),
    drop_at_once,
    drop_in_request_line,
    drop_unread_answer,
    lambda port: drop_in_scrape(port, reset=True),
]


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def serves(port):
    with connect(port) as conn:
        conn.sendall(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        reply = bytearray()
        while chunk := conn.recv(1 << 20):
            reply += chunk
    return reply.startswith(b"HTTP/1.1 200 ") and b'\ndovecot_up{scope="user"} 1\n' in reply


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("pid", type=int)
    parser.add_argument("--count", type=int, default=1000)
    args = parser.parse_args()

    # One full scrape first, so that whatever the server opens once is open already.
    if not serves(args.port):
        print("FAIL: no good scrape before the test", file=sys.stderr)
        return 1
    time.sleep(0.5)
    before = open_descriptors(args.pid)

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        jobs = [pool.submit(WAYS[i % len(WAYS)], args.port) for i in range(args.count)]
        for job in jobs:
            try:
                job.result(timeout=60)
            except OSError as error:
                failures.append(error)
    if failures:
        print(f"FAIL: {len(failures)} connections failed on the client side, e.g. {failures[0]}",
              file=sys.stderr)

    # The server notices each drop on its own time; give it a bounded while.
    deadline = time.monotonic() + 20
    after = open_descriptors(args.pid)
    while after > before and time.monotonic() < deadline:
        time.sleep(0.2)
        after = open_descriptors(args.pid)
    print(f"open descriptors: {before} before, {after} after {args.count} dropped connections")
    ok = not failures
    if after > before:
        print("FAIL: descriptors were not released", file=sys.stderr)
        ok = False
    if not serves(args.port):
        print("FAIL: no good scrape after the test", file=sys.stderr)
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
