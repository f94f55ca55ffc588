#!/usr/bin/env python3
"""Clients that load or abuse an HTTP server, each checking that the server copes.

    hostile_clients.py idle PORT PID COUNT      COUNT idle keep-alive connections held open
    hostile_clients.py silent PORT PID COUNT    COUNT connections that never send a byte (over
                                                TLS, half of them send half a ClientHello)
    hostile_clients.py half PORT PID COUNT      COUNT clients that send half a request head
    hostile_clients.py pipeline PORT COUNT      COUNT requests sent at once on one connection
    hostile_clients.py framing PORT             requests whose framing is ambiguous
    hostile_clients.py exhaust PORT PID LOG SOCKET HOGS
                                                HOGS connections more than the server has
                                                descriptors for; LOG is its standard error,
                                                SOCKET the statistics service's socket

Every mode prints its figures as "name value" lines and its problems as "problem: ..." lines,
and exits 1 when there is a problem. While connections are held, a scrape and the landing page
are asked for on new connections and must answer whole. Every wait is bounded.
"""

import os
import re
import resource
import statistics
import sys
import threading
import time

sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from http_client import (TLS_CONTEXT, Process, Reader, close_with_reset, connect,  # noqa: E402
                         exchange, get, raw_connect, scrape_is_whole)

LANDING = b"<h1>Mailtally</h1>"
problems = []


def figure(name, value):
    print(f"{name} {value}")


def problem(text):
    problems.append(text)


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def others_are_served(port, label, rounds=5):
    """A scrape and the landing page on new connections answer whole; prints their latencies."""
    scrapes, pages = [], []
    for _ in range(rounds):
        response, seconds = exchange(port, get("/metrics"))
        scrapes.append(seconds * 1000)
        if not scrape_is_whole(response):
            problem(f"{label}: a scrape got status {response.status} without the Dovecot table")
        response, seconds = exchange(port, get("/"))
        pages.append(seconds * 1000)
        if response.status != 200 or LANDING not in response.body:
            problem(f"{label}: the landing page got status {response.status}")
    figure(f"{label}_scrape_ms_median", f"{statistics.median(scrapes):.1f}")
    figure(f"{label}_landing_page_ms_median", f"{statistics.median(pages):.1f}")


def raise_descriptor_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < needed:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, needed), hard))


def descriptors_back(server, label, descriptors):
    """Threads that served requests end only after idling a while; the caller waits for them."""
    if not wait_for(lambda: server.descriptors() <= descriptors, 30):
        problem(f"{label}: {server.descriptors()} descriptors, {descriptors} at rest")


def few_threads(server, label, threads):
    """Held connections cost no thread: only the requests served meanwhile may add a few."""
    figure(f"{label}_threads", server.threads())
    if server.threads() > threads + 4:
        problem(f"{label}: {server.threads()} threads, {threads} before")


def served_alone(port, pid, count):
    """Room for COUNT more connections, and the server's latencies before they come."""
    raise_descriptor_limit(count + 100)
    server = Process(pid)
    others_are_served(port, "alone")
    time.sleep(0.5)
    return server


def held_figures(server, label, held, resident):
    grown = server.resident_kib() - resident
    figure(f"{label}_connections", len(held))
    figure(f"{label}_connection_resident_bytes", f"{grown * 1024 / max(1, len(held)):.0f}")


def idle(port, pid, count):
    server = served_alone(port, pid, count)
    descriptors, threads, resident = server.descriptors(), server.threads(), server.resident_kib()
    held = []
    try:
        started = time.monotonic()
        for index in range(count):
            conn = connect(port)
            held.append(conn)
            # One exchange each, then the connection idles, kept alive.
            conn.sendall(get(f"/?idle={index}"))
            if Reader(conn).response().status != 200:
                problem(f"idle connection {index}: no landing page")
                break
        figure("idle_connections_opened_s", f"{time.monotonic() - started:.1f}")
        time.sleep(0.5)
        held_figures(server, "idle", held, resident)
        if server.descriptors() < descriptors + len(held):
            problem(f"only {server.descriptors() - descriptors} of {len(held)} connections held")
        few_threads(server, "beside_idle", threads)
        others_are_served(port, "beside_idle")
        # Connections idle all this while still answer.
        for conn in held[:: max(1, len(held) // 20)]:
            conn.sendall(get("/metrics"))
            if not scrape_is_whole(Reader(conn).response()):
                problem("an idle connection's later scrape was not whole")
    finally:
        for conn in held:
            close_with_reset(conn)
    descriptors_back(server, "after the idle connections", descriptors)


def silent(port, pid, count):
    server = served_alone(port, pid, count)
    descriptors, threads, resident = server.descriptors(), server.threads(), server.resident_kib()
    held = []
    try:
        for index in range(count):
            held.append(raw_connect(port))
            if TLS_CONTEXT and index % 2:
                # A handshake begun and never finished: half a ClientHello record.
                held[-1].sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")
        if not wait_for(lambda: server.descriptors() >= descriptors + len(held), 30):
            problem(f"only {server.descriptors() - descriptors} of {len(held)} connections taken")
        held_figures(server, "silent", held, resident)
        few_threads(server, "beside_silent", threads)
        others_are_served(port, "beside_silent")
    finally:
        for conn in held:
            close_with_reset(conn)
    descriptors_back(server, "after the silent connections", descriptors)


def half(port, pid, count):
    server = served_alone(port, pid, count)
    descriptors, threads = server.descriptors(), server.threads()
    waiting = []
    try:
        for index in range(count):
            conn = connect(port)
            waiting.append(conn)
            conn.sendall(f"GET /?half={index} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Wait: ".encode())
        time.sleep(0.5)
        few_threads(server, "beside_half_heads", threads)
        others_are_served(port, "beside_half_heads")
        # Each completes its head in the end and is answered then.
        for index, conn in enumerate(waiting):
            conn.sendall(b"1\r\n\r\n")
            response = Reader(conn).response()
            if response.status != 200 or LANDING not in response.body:
                problem(f"half head {index}: status {response.status} once completed")
                break
    finally:
        for conn in waiting:
            close_with_reset(conn)
    descriptors_back(server, "after the half heads", descriptors)


def pipeline_requests(count):
    """The requests, and for each what its answer must be."""
    requests, expected = [], []
    for index in range(count):
        if index == count - 1:
            requests.append(get(f"/x/../?seq={index}", extra="Connection: close\r\n"))
            expected.append(("redirect", index))
        elif index % 100 == 50:
            requests.append(get("/metrics"))
            expected.append(("scrape", index))
        elif index % 10 == 3:
            requests.append(get(f"/?seq={index}", method="HEAD"))
            expected.append(("head", index))
        elif index % 10 == 7:
            # A body that reads like a request: it must never be answered as one.
            smuggled = f"GET /x/../?smuggled={index} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
            requests.append(get("/", method="POST",
                                extra=f"Content-Length: {len(smuggled)}\r\n") + smuggled)
            expected.append(("page", index))
        elif index % 2:
            requests.append(get(f"/x/../?seq={index}"))
            expected.append(("redirect", index))
        else:
            requests.append(get(f"/?seq={index}"))
            expected.append(("page", index))
    return requests, expected


def answer_problem(kind, index, response):
    if kind == "redirect":
        if response.status != 301 or response.header("location") != f"/?seq={index}":
            return f"status {response.status}, Location {response.header('location')}"
    elif kind == "scrape":
        if not scrape_is_whole(response):
            return f"status {response.status}, not a whole scrape"
    elif kind == "head":
        if response.status != 200 or response.body:
            return f"status {response.status}, {len(response.body)} body bytes"
    elif response.status != 200 or LANDING not in response.body:
        return f"status {response.status}, not the landing page"
    return None


def pipeline(port, count):
    requests, expected = pipeline_requests(count)
    started = time.monotonic()
    with connect(port) as conn:
        # Sent from another thread: the answers may fill the buffers before every request is out.
        # A TLS connection cannot be written and read from two threads at once: there the
        # requests go out in batches, each read back before the next is sent.
        batch = 50 if TLS_CONTEXT else count
        sender = threading.Thread(target=lambda: conn.sendall(b"".join(requests)), daemon=True)
        if not TLS_CONTEXT:
            sender.start()
        reader = Reader(conn)
        answered = 0
        for kind, index in expected:
            if TLS_CONTEXT and answered % batch == 0:
                conn.sendall(b"".join(requests[answered:answered + batch]))
            try:
                response = reader.response(head_request=(kind == "head"))
            except (EOFError, OSError) as error:
                problem(f"request {index} ({kind}) got no answer: {error}")
                break
            wrong = answer_problem(kind, index, response)
            if wrong:
                problem(f"request {index} ({kind}) answered out of order or wrongly: {wrong}")
                break
            answered += 1
        if not TLS_CONTEXT:
            sender.join(10)
        if answered == count and not reader.is_closed():
            problem("the connection stayed open after the request that asked to close it")
    figure("pipelined_requests_answered", answered)
    figure("pipelined_ms", f"{(time.monotonic() - started) * 1000:.0f}")


SMUGGLED = b"GET /x/../?smuggled=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
N = len(SMUGGLED)
FRAMING_CASES = [
    ("two Content-Length fields, different",
     b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: %d\r\n\r\n" % N),
    ("two Content-Length fields, the same",
     b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\nContent-Length: %d\r\n\r\n" % (N, N)),
    ("a Content-Length list", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d, %d\r\n\r\n" % (N, N)),
    ("Content-Length then Transfer-Encoding",
     b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
    ("Transfer-Encoding then Content-Length",
     b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: %d\r\n\r\n0\r\n\r\n"
     % (N + 5)),
    ("two Transfer-Encoding fields",
     b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"
     b"\r\n0\r\n\r\n"),
    ("Transfer-Encoding in HTTP/1.0",
     b"POST / HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"0\r\n\r\n"),
    ("obsolete line folding", b"GET / HTTP/1.1\r\nHost: x\r\nX-Folded: a\r\n b\r\n\r\n"),
    ("a folded Content-Length",
     b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n %d\r\n\r\n" % N),
    ("folding after the request line", b"GET / HTTP/1.1\r\n Host: x\r\nHost: x\r\n\r\n"),
    ("a bare CR inside a field", b"GET / HTTP/1.1\r\nHost: x\r\nX-A: a\rContent-Length: %d\r\n\r\n" % N),
    ("a bare CR ending a field", b"GET / HTTP/1.1\r\nHost: x\rContent-Length: %d\r\n\r\n" % N),
    ("a bare CR ending the request line", b"GET / HTTP/1.1\rHost: x\r\n\r\n"),
    ("a signed Content-Length", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: +%d\r\n\r\n" % N),
    ("a blank before the colon", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length : %d\r\n\r\n" % N),
    ("a chunk size line ending in a bare LF",
     b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n%x\n" % N),
]


def framing(port):
    refused = 0
    for name, head in FRAMING_CASES:
        request = head + SMUGGLED
        with connect(port, timeout=10) as conn:
            conn.sendall(request)
            reader = Reader(conn)
            try:
                response = reader.response()
            except (EOFError, OSError) as error:
                problem(f"{name}: no answer ({error})")
                continue
            closing = (response.header("connection") or "").lower() == "close"
            if not 400 <= response.status < 500 or not closing:
                problem(f"{name}: status {response.status}, Connection {response.header('connection')}")
            elif not reader.is_closed():
                problem(f"{name}: a second response or an open connection after the refusal")
            else:
                refused += 1
    figure("ambiguous_framings_refused", f"{refused}/{len(FRAMING_CASES)}")
    # Bodies that hold a request are read as bodies: the next answer is that of the next request.
    for name, head, body in [
        ("a Content-Length body", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % N,
         SMUGGLED),
        ("a chunked body", b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
         b"%x\r\n%s\r\n0\r\n\r\n" % (N, SMUGGLED)),
    ]:
        with connect(port, timeout=10) as conn:
            conn.sendall(head + body + get("/x/../?seq=2", extra="Connection: close\r\n"))
            reader = Reader(conn)
            first = reader.response()
            second = reader.response()
            if first.status != 200 or second.header("location") != "/?seq=2" or not reader.is_closed():
                problem(f"{name}: answers {first.status}, {second.status} "
                        f"{second.header('location')}: the body was read as a request")


ACCEPT_ERROR = (r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: Accept error: accept tcp "
                r"127\.0\.0\.1:%d: accept4: too many open files; retrying in (\d+m?s)$")


def read_text(path):
    with open(path, errors="replace") as file:
        return file.read()


def exhaust(port, pid, log, socket_path, hogs):
    server = Process(pid)
    pattern = re.compile(ACCEPT_ERROR % port, re.M)
    kept = connect(port)
    reader = Reader(kept)
    kept.sendall(get("/"))
    reader.response()
    descriptors = server.descriptors()
    held = []
    try:
        for _ in range(hogs):  # the kernel completes them all; the server cannot take them all
            held.append(raw_connect(port))
        if not wait_for(lambda: len(pattern.findall(read_text(log))) >= 5, 20):
            problem("no accept errors logged: " + read_text(log)[-2000:])
        delays = pattern.findall(read_text(log))
        figure("accept_error_delays", ",".join(delays[:8]))
        if delays[:5] != ["5ms", "10ms", "20ms", "40ms", "80ms"]:
            problem(f"the retries do not back off: {delays[:8]}")
        # The connection it has is still served: the landing page, and a scrape whose query
        # cannot open the statistics socket.
        kept.sendall(get("/"))
        if LANDING not in reader.response().body:
            problem("no landing page on a kept connection while out of descriptors")
        kept.sendall(get("/metrics"))
        scrape = reader.response()
        if scrape.status != 200 or b'\ndovecot_up{scope="user"} 0\n' not in scrape.body:
            problem(f"the scrape while out of descriptors: status {scrape.status}, "
                    f"dovecot_up not 0")
        reason = (f"Failed to scrape socket: dial unix {socket_path}: socket: "
                  "too many open files")
        if reason not in read_text(log):
            problem("the failed scrape is not logged with the system's reason: "
                    + read_text(log)[-500:])
    finally:
        for conn in held:
            close_with_reset(conn)
    # Once descriptors are free again it accepts by itself, within the longest delay.
    started = time.monotonic()
    recovered = None
    while time.monotonic() - started < 10:
        try:
            response, _ = exchange(port, get("/metrics"), timeout=5)
        except OSError:
            continue
        if scrape_is_whole(response):
            recovered = time.monotonic() - started
            break
    if recovered is None:
        problem("no whole scrape on a new connection after the descriptors came free")
    else:
        figure("recovered_after_ms", f"{recovered * 1000:.0f}")
    errors = len(pattern.findall(read_text(log)))
    time.sleep(1.5)
    if len(pattern.findall(read_text(log))) != errors:
        problem("accept errors go on after the recovery")
    kept.sendall(get("/"))
    if LANDING not in reader.response().body:
        problem("the kept connection is no longer served after the recovery")
    close_with_reset(kept)
    if not wait_for(lambda: server.descriptors() <= descriptors - 1, 20):
        problem(f"{server.descriptors()} descriptors after the recovery, {descriptors - 1} before")


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "idle":
        idle(port, int(sys.argv[3]), int(sys.argv[4]))
    elif mode == "silent":
        silent(port, int(sys.argv[3]), int(sys.argv[4]))
    elif mode == "half":
        half(port, int(sys.argv[3]), int(sys.argv[4]))
    elif mode == "pipeline":
        pipeline(port, int(sys.argv[3]))
    elif mode == "framing":
        framing(port)
    elif mode == "exhaust":
        exhaust(port, int(sys.argv[3]), sys.argv[4], sys.argv[5], int(sys.argv[6]))
    else:
        sys.exit(f"unknown mode {mode}")
    for text in problems[:20]:
        print("problem: " + text)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
