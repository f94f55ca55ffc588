#!/usr/bin/env python3
"""A raw client for Dovecot's old-stats socket, for tests.

  stats_client.py fetch SOCKET SCOPE [--timeout S]   print one reply's bytes to stdout
  stats_client.py check SCOPE FILE [--rows N]        check that FILE holds a well-formed table
  stats_client.py conversation SOCKET               check how the service holds a connection

The service keeps the connection open after a table, so a reply ends at the table's empty
line, at a lone line feed (a level with no entries), when the peer closes, or at the timeout.
"""

import argparse
import socket
import sys
import time


class Reply:
    def __init__(self, data, closed, timed_out):
        self.data = data
        self.closed = closed  # the peer closed its side
        self.timed_out = timed_out  # nothing ended the reply before the timeout


def reply_complete(data):
    return data == b"\n" or data.endswith(b"\n\n")


def fetch(socket_path, scope, timeout=5.0, request=None):
    """Sends one EXPORT request and reads its reply."""
    if request is None:
        request = b"EXPORT\t" + scope.encode() + b"\n"
    deadline = time.monotonic() + timeout
    data = bytearray()
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
        conn.settimeout(timeout)
        conn.connect(socket_path)
        conn.sendall(request)
        while not reply_complete(data):
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return Reply(bytes(data), False, True)
            conn.settimeout(remaining)
            try:
                chunk = conn.recv(65536)
            except socket.timeout:
                return Reply(bytes(data), False, True)
            if not chunk:
                return Reply(bytes(data), True, False)
            data += chunk
        return Reply(bytes(data), False, False)


def peer_keeps_open(socket_path, scope, wait=0.3):
    """Whether the service still holds the connection open a moment after its table."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
        conn.connect(socket_path)
        conn.sendall(b"EXPORT\t" + scope.encode() + b"\n")
        conn.settimeout(5.0)
        data = bytearray()
        while not reply_complete(data):
            chunk = conn.recv(65536)
            if not chunk:
                return False
            data += chunk
        conn.settimeout(wait)
        try:
            return conn.recv(1) != b""
        except socket.timeout:
            return True


def table_problems(scope, data, rows=None):
    """The ways in which data is not a well-formed table of the scope; empty when it is."""
    if not data.endswith(b"\n\n"):
        return ["the table does not end with an empty line"]
    lines = data[:-2].decode("utf-8").split("\n")
    header = lines[0].split("\t")
    problems = []
    if scope == "global":
        if header[0] != "reset_timestamp":
            problems.append("global header starts with %r" % header[0])
    elif header[0] != scope:
        problems.append("key column %r, expected %r" % (header[0], scope))
    if len(header) < 2 or any(not name for name in header):
        problems.append("header %r is not tab-separated names" % lines[0])
    body = lines[1:]
    if rows is not None and len(body) != rows:
        problems.append("%d rows, expected %d" % (len(body), rows))
    if scope == "global" and len(body) != 1:
        problems.append("global table has %d value lines" % len(body))
    for number, row in enumerate(body, start=2):
        fields = row.split("\t")
        if len(fields) != len(header):
            problems.append("line %d has %d fields, header %d" % (number, len(fields), len(header)))
            continue
        first_value = 0 if scope == "global" else 1
        for cell in fields[first_value:]:
            try:
                float(cell)
            except ValueError:
                problems.append("line %d: %r is not a number" % (number, cell))
    return problems


def conversation_problems(socket_path):
    """How the service's handling of connections differs from Dovecot's."""
    problems = []
    # Dovecot answers a scope it does not know with no byte at all and closes.
    for scope in ["bogus", "User", ""]:
        reply = fetch(socket_path, scope)
        if reply.data or not reply.closed:
            problems.append("scope %r: got %r, closed %s" % (scope, reply.data, reply.closed))
    if not peer_keeps_open(socket_path, "user"):
        problems.append("the connection was closed after the user table")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    fetch_args = commands.add_parser("fetch")
    fetch_args.add_argument("socket")
    fetch_args.add_argument("scope")
    fetch_args.add_argument("--timeout", type=float, default=5.0)
    check_args = commands.add_parser("check")
    check_args.add_argument("scope")
    check_args.add_argument("file")
    check_args.add_argument("--rows", type=int)
    conversation_args = commands.add_parser("conversation")
    conversation_args.add_argument("socket")
    args = parser.parse_args()

    if args.command == "fetch":
        reply = fetch(args.socket, args.scope, args.timeout)
        sys.stdout.buffer.write(reply.data)
        if reply.timed_out:
            print("stats_client: no complete reply within %gs" % args.timeout, file=sys.stderr)
            return 1
        return 0
    if args.command == "conversation":
        problems = conversation_problems(args.socket)
        where = args.socket
    else:
        with open(args.file, "rb") as table:
            problems = table_problems(args.scope, table.read(), args.rows)
        where = args.file
    for problem in problems:
        print("%s: %s" % (where, problem), file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
