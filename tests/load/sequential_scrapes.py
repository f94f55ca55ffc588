#!/usr/bin/env python3
"""Scrapes one after another and follows the server's resources from scrape to scrape.

    sequential_scrapes.py PORT PID COUNT WARM_UP MEMORY_CHECK

Runs WARM_UP rounds of four overlapping scrapes and then 100 sequential ones first, so that every
thread and allocator arena a scrape may use exists and has settled, then COUNT scrapes in
sequence on one keep-alive connection. After each it reads the server's resident memory,
descriptors and threads. Prints the figures and exits 1
when a scrape is not whole or, between the first and the last third of the run, resident
memory grew by more than 1 MiB (unless MEMORY_CHECK is "no") or descriptors or threads grew
at all. Memory is compared by the median of each third: a leak raises the whole level, while
the heap of a loaded machine swings by a megabyte or two from one scrape to the next, and the
highest reading of a third is one such swing. A level that rose is measured once more over
another COUNT scrapes, and counts as growth only if it rose again: on a loaded machine the
allocator may open another arena for a thread that found its own busy, which raises the level
once, while a leak goes on raising it.
"""

import os
import statistics
import sys
import threading
import time

sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from http_client import Process, Reader, connect, exchange, get, scrape_is_whole  # noqa: E402

GROWTH_KIB = 1024
SETTLING_SCRAPES = 100


def scrape_in_sequence(conn, reader, server, settling, count, problems):
    """Scrapes COUNT times after SETTLING unmeasured scrapes; (resident KiB, descriptors,
    milliseconds, threads) after each measured one."""
    samples = []
    for index in range(-settling, count):
        started = time.monotonic()
        conn.sendall(get("/metrics"))
        response = reader.response()
        elapsed = (time.monotonic() - started) * 1000
        if not scrape_is_whole(response):
            problems.append(f"scrape {index}: status {response.status}, not whole")
            break
        # A short pause lets the handler thread go idle, so the next scrape takes it again.
        time.sleep(0.005)
        if index >= 0:
            samples.append((server.resident_kib(), server.descriptors(), elapsed,
                            server.threads()))
    return samples


def resident_median(samples):
    return round(statistics.median(s[0] for s in samples))


def main():
    port, pid, count, warm_up = (int(argument) for argument in sys.argv[1:5])
    memory_check = sys.argv[5] != "no"
    server = Process(pid)
    for _ in range(warm_up):
        threads = [threading.Thread(target=exchange, args=(port, get("/metrics"))) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
    problems = []
    with connect(port) as conn:
        reader = Reader(conn)
        samples = scrape_in_sequence(conn, reader, server, SETTLING_SCRAPES, count, problems)
        if not samples:
            print("problem: " + problems[0])
            return 1
        third = max(1, len(samples) // 3)
        first, last = samples[:third], samples[-third:]
        early_rss, late_rss = resident_median(first), resident_median(last)
        rose = memory_check and not problems and late_rss > early_rss + GROWTH_KIB
        if rose:
            again = scrape_in_sequence(conn, reader, server, 0, count, problems)
    print(f"scrapes {len(samples)}")
    print(f"scrape_ms_median {statistics.median(s[2] for s in samples):.1f}")
    print(f"resident_kib_first_third {early_rss}")
    print(f"resident_kib_last_third {late_rss}")
    print(f"descriptors_first_third {max(s[1] for s in first)}")
    print(f"descriptors_last_third {max(s[1] for s in last)}")
    print(f"threads_first_third {max(s[3] for s in first)}")
    print(f"threads_last_third {max(s[3] for s in last)}")
    if rose and again:
        latest_rss = resident_median(again[-third:])
        print(f"resident_kib_last_third_again {latest_rss}")
        if latest_rss > late_rss + GROWTH_KIB:
            problems.append(f"resident memory grew from {early_rss} to {late_rss} KiB, "
                            f"then to {latest_rss} KiB")
    if max(s[1] for s in last) > max(s[1] for s in first):
        problems.append("descriptors grew")
    if max(s[3] for s in last) > max(s[3] for s in first):
        problems.append("threads grew")
    for problem in problems:
        print("problem: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
