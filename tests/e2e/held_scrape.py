#!/usr/bin/env python3
"""Holds one scrape in flight by not reading its answer, and reports what other scrapes see.

    held_scrape.py PORT

The held scrape's client reads the first bytes and then stops, so the server stays blocked in
writing a large answer. Prints, one per line, "name value" for:
  in_flight_while_held   the in-flight gauge seen by a second scrape meanwhile
  ok_while_held          the 200 count seen by that scrape
  in_flight_after        the gauge once the held client has gone (waited for, bounded)
  ok_after, ok_expected  the 200 count then, and what it is when the cut-off scrape counted
                         as a 200 like every other
"""

import re
import socket
import sys
import time


def scrape(port):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as conn:
        conn.sendall(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        reply = bytearray()
        while chunk := conn.recv(1 << 20):
            reply += chunk
    text = reply.decode(errors="replace")
    in_flight = re.search(r"^mailtally_scrapes_in_flight (\S+)$", text, re.M)
    ok = re.search(r'^mailtally_scrapes_total\{code="200"\} (\S+)$', text, re.M)
    return (in_flight[1] if in_flight else "none"), (ok[1] if ok else "none")


def main():
    port = int(sys.argv[1])
    held = socket.socket()
    # A small window, so the server's writes block soon.
    held.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    held.settimeout(30)
    held.connect(("127.0.0.1", port))
    held.sendall(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    held.recv(1)  # the answer has begun: gathering is over, writing goes on

    in_flight, ok = scrape(port)
    print(f"in_flight_while_held {in_flight}")
    print(f"ok_while_held {ok}")
    held.close()

    # The server notices the closed connection on its next write.
    deadline = time.monotonic() + 20
    polls = 0
    while True:
        in_flight, _ = scrape(port)
        polls += 1
        if in_flight == "1" or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    print(f"in_flight_after {in_flight}")
    # Every scrape so far has finished now: the held one, the one beside it and the polls.
    _, ok_after = scrape(port)
    print(f"ok_after {ok_after}")
    print(f"ok_expected {int(float(ok)) + 2 + polls if ok != 'none' else 'none'}")


if __name__ == "__main__":
    main()
