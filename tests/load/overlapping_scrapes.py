#!/usr/bin/env python3
"""Starts many scrapes at once and checks that they all see the same Dovecot samples.

    overlapping_scrapes.py PORT COUNT FIRST_DOVECOT_PART

Each scrape asks for /metrics with HTTP/1.0, so that the body ends with the connection. The
Dovecot families come first in the sorted text; a scrape's Dovecot part is its body up to the
first family that is not one of them, and is hashed as it arrives rather than kept. The first
scrape's Dovecot part is written to FIRST_DOVECOT_PART. Prints the figures ("name value" lines:
latencies in milliseconds, the largest in-flight count seen) and exits 1 when a scrape fails or
the Dovecot parts differ.
"""

import hashlib
import re
import socket
import statistics
import sys
import threading
import time

MARKER = b"\n# HELP mailtally_"  # the first family after the Dovecot ones
REQUEST = b"GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"
BOUND_SECONDS = 120


class Scrape:
    def __init__(self):
        self.digest = None
        self.dovecot_bytes = 0
        self.status = None
        self.in_flight = None
        self.seconds = None
        self.error = None


def run_scrape(port, start, result, keep):
    started = None
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=60) as conn:
            start.wait()
            started = time.monotonic()
            conn.sendall(REQUEST)
            hasher = hashlib.sha256()
            head, pending, rest, found = b"", b"", b"", False
            while True:
                chunk = conn.recv(1 << 20)
                if not chunk:
                    break
                if result.status is None:
                    head += chunk
                    if b"\r\n\r\n" not in head:
                        continue
                    head, _, chunk = head.partition(b"\r\n\r\n")
                    result.status = int(head.split(b" ", 2)[1])
                if found:
                    rest += chunk
                    continue
                data = pending + chunk
                at = data.find(MARKER)
                if at >= 0:
                    part, rest, found = data[:at + 1], data[at + 1:], True
                    pending = b""
                else:
                    part, pending = data[:-len(MARKER)], data[-len(MARKER):]
                hasher.update(part)
                result.dovecot_bytes += len(part)
                if keep is not None:
                    keep.write(part)
            result.seconds = time.monotonic() - started
            result.digest = hasher.hexdigest() if found else None
            match = re.search(rb"^mailtally_scrapes_in_flight (\S+)$", rest, re.M)
            result.in_flight = float(match[1]) if match else None
            if b"\ndovecot_" in rest:
                result.error = "Dovecot samples after the other families"
    except OSError as error:
        result.error = str(error)


def main():
    port, count, first_path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    start = threading.Event()
    results = [Scrape() for _ in range(count)]
    with open(first_path, "wb") as first:
        threads = [threading.Thread(target=run_scrape,
                                    args=(port, start, results[i], first if i == 0 else None),
                                    daemon=True) for i in range(count)]
        for thread in threads:
            thread.start()
        time.sleep(0.2)  # every connection open before any request goes
        start.set()
        deadline = time.monotonic() + BOUND_SECONDS
        for thread in threads:
            thread.join(max(0, deadline - time.monotonic()))

    problems = []
    for index, result in enumerate(results):
        if result.error or result.status != 200 or result.digest is None:
            problems.append(f"scrape {index}: status {result.status}, error {result.error}, "
                            f"whole Dovecot part: {result.digest is not None}")
    digests = {result.digest for result in results}
    if len(digests) != 1:
        problems.append(f"{len(digests)} different Dovecot parts among {count} scrapes")
    latencies = sorted(r.seconds * 1000 for r in results if r.seconds is not None)
    if latencies:
        print(f"latency_ms_min {latencies[0]:.0f}")
        print(f"latency_ms_median {statistics.median(latencies):.0f}")
        print(f"latency_ms_max {latencies[-1]:.0f}")
    print(f"dovecot_part_bytes {results[0].dovecot_bytes}")
    print(f"most_in_flight {max((r.in_flight or 0) for r in results):.0f}")
    for problem in problems[:10]:
        print("problem: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
