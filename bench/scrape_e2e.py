#!/usr/bin/env python3
"""End-to-end scrape benchmark: the real mailtally beside the stand-in statistics service and
a floor server, scraped in turn by one client, for several table sizes and formats.

The floor (serve_prepared_body) does per request what no exporter can avoid: it reads the same
reply from the same stand-in socket and sends a body of the same size, the text or delimited
scrape of mailtally captured once; for gzip it compresses the text body afresh with zlib at
level 6 on one thread. The ratio mailtally / floor is then what gathering and encoding cost.

Memory: every case runs a fresh mailtally, so that the kernel's high-water mark (VmHWM) is that
case's exact peak; "peak B/sample" is VmHWM minus VmRSS before the first scrape, over the
samples of the scrape. "idle MiB" is VmRSS after the case and a few seconds without scrapes.
CPU time is the user and system time of each server process around each of its scrapes (its
CPU-time clock, to the nanosecond); "cpu ratio" is mailtally's mean over the floor's, what a
scrape costs the machine beside the least it could.

--million adds 1,000,000 users (text and gzip only, three scrapes each): some 1.45 GB of text a
scrape, a few minutes more and some 4 GB of memory and temporary files.

TLS: for the sizes of --tls-users (10,000 by default), text and gzip are also scraped from a
mailtally serving TLS with basic authentication (a bcrypt hash of cost 10) beside a plain one,
each fresh, in turn over one kept-alive connection each. "first" is the first scrape of each,
the TLS one paying for the bcrypt check (and the handshake); the medians are over the later
ones, which find the password cached.

Usually run through bench/scrape_e2e.sh, which builds the binaries in Release first.
"""

import argparse
import math
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scrape_chart  # noqa: E402

STANDIN_TIME = 1797900000
FORMATS = ("text", "protobuf", "gzip")
DEFAULT_USERS = (1000, 10000, 100000)
MILLION = 1000000
# At a million users the delimited form adds minutes and says nothing the text does not.
MILLION_FORMATS = ("text", "gzip")
DELIMITED_ACCEPT = ("application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                    "encoding=delimited")
WAIT_SECONDS = 30


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", required=True, help="build tree with the binaries")
    parser.add_argument("--users", default=",".join(map(str, DEFAULT_USERS)),
                        help="comma-separated table sizes (default: %(default)s)")
    parser.add_argument("--million", action="store_true",
                        help="add 1,000,000 users (text and gzip; minutes more)")
    parser.add_argument("--quick", action="store_true",
                        help="fewer repetitions and a shorter idle wait")
    parser.add_argument("--repetitions", type=int,
                        help="scrapes of each server per case (default: 30, 15 from 100,000 "
                             "users, 3 at 1,000,000; with --quick 5, 3 and 2)")
    parser.add_argument("--idle-seconds", type=float,
                        help="wait before reading the idle memory (default: 3, --quick 1)")
    parser.add_argument("--svg", help="write the chart of scrape times to this file")
    parser.add_argument("--tls-users",
                        help="comma-separated table sizes of the TLS case (default: 10000 when "
                             "it is among --users)")
    args = parser.parse_args()
    args.users = [int(u) for u in args.users.split(",") if u]
    if args.million and MILLION not in args.users:
        args.users.append(MILLION)
    if args.tls_users is None:
        args.tls_users = [u for u in args.users if u == 10000]
    else:
        args.tls_users = [int(u) for u in args.tls_users.split(",") if u]
    if args.idle_seconds is None:
        args.idle_seconds = 1.0 if args.quick else 3.0
    if args.repetitions is not None and not 1 <= args.repetitions <= 1000:
        parser.error("--repetitions wants 1 to 1000")
    return args


def repetitions_for(users, args):
    if args.repetitions is not None:
        return args.repetitions
    if users >= MILLION:
        return 2 if args.quick else 3
    # The floor's CPU a scrape moves by a fifth from one scrape to the next at 100,000 users (the
    # cores its sends and the client's reads land on): a mean over a handful is not a figure.
    if users >= 100000:
        return 3 if args.quick else 15
    return 5 if args.quick else 30


class Processes:
    """Every process started here, stopped on every way out."""

    def __init__(self):
        self.running = []

    def start(self, command, log_path):
        with open(log_path, "w") as log:
            process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)
        self.running.append(process)
        return process

    def stop(self, process):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process in self.running:
            self.running.remove(process)

    def stop_all(self):
        for process in list(self.running):
            self.stop(process)


def wait_for(condition, process, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        if condition():
            return
        if process.poll() is not None:
            break
        time.sleep(0.02)
    raise SystemExit(f"scrape_e2e: {what} did not start")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers_http(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            return s.recv(16).startswith(b"HTTP/1.1")
    except OSError:
        return False


def proc_status_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise SystemExit(f"scrape_e2e: no {field} for process {pid}")


class Bench:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.processes = Processes()
        build = os.path.abspath(args.build_dir)
        self.mailtally = os.path.join(build, "cmd/mailtally/mailtally")
        self.standin = os.path.join(build, "tools/stats_standin/mailtally-stats-standin")
        self.floor = os.path.join(build, "bench/serve_prepared_body")
        self.client = os.path.join(build, "bench/scrape_client")
        for binary in (self.mailtally, self.standin, self.floor, self.client):
            if not os.access(binary, os.X_OK):
                raise SystemExit(f"scrape_e2e: not built: {binary}")

    def start_standin(self, users):
        socket_path = os.path.join(self.work, f"stats-{users}.sock")
        out = os.path.join(self.work, f"standin-{users}.out")
        process = self.processes.start(
            [self.standin, "--socket", socket_path, "--users", str(users),
             "--time", str(STANDIN_TIME), "--order", "last-update"], out)
        wait_for(lambda: ": serving " in open(out).read(), process, "the stand-in")
        return process, socket_path

    def start_mailtally(self, socket_path, name, *extra):
        for _ in range(3):
            port = free_port()
            process = self.processes.start(
                [self.mailtally, f"--web.listen-address=127.0.0.1:{port}",
                 f"--dovecot.socket-path={socket_path}", *extra],
                os.path.join(self.work, name + ".log"))
            try:
                wait_for(lambda: answers_http(port), process, "mailtally")
                return process, port
            except SystemExit:
                self.processes.stop(process)
        raise SystemExit("scrape_e2e: mailtally did not start")

    def start_floor(self, socket_path, text_body, delimited_body, users):
        out = os.path.join(self.work, f"floor-{users}.out")
        process = self.processes.start(
            [self.floor, "--listen=127.0.0.1:0", f"--body={text_body}",
             *([f"--protobuf-body={delimited_body}"] if delimited_body else []),
             f"--socket={socket_path}", "--scope=user"], out)
        wait_for(lambda: "listening on" in open(out).read(), process, "the floor server")
        port = int(open(out).read().split("listening on")[1].split()[0])
        return process, port

    def capture(self, port, path, accept):
        subprocess.run(["curl", "-sf", "--max-time", "120", "-o", path, "-H", f"Accept: {accept}",
                        f"http://127.0.0.1:{port}/metrics"], check=True)

    def run_users(self, users):
        standin, socket_path = self.start_standin(users)
        # The bodies come from a mailtally of their own, so that every measured mailtally
        # starts fresh.
        capturer, port = self.start_mailtally(socket_path, f"capture-{users}")
        text_body = os.path.join(self.work, f"body-{users}.txt")
        formats = MILLION_FORMATS if users >= MILLION else FORMATS
        delimited_body = os.path.join(self.work, f"body-{users}.bin") \
            if "protobuf" in formats else None
        self.capture(port, text_body, "text/plain;version=0.0.4")
        if delimited_body:
            self.capture(port, delimited_body, DELIMITED_ACCEPT)
        self.processes.stop(capturer)
        samples = count_samples(text_body)
        floor, floor_port = self.start_floor(socket_path, text_body, delimited_body, users)
        results = []
        for fmt in formats:
            results.append(self.run_case(users, fmt, socket_path, floor_port, floor.pid,
                                         samples))
        self.processes.stop(floor)
        tls_results = []
        if users in self.args.tls_users:
            for fmt in TLS_FORMATS:
                tls_results.append(self.run_tls_case(users, fmt, socket_path))
        self.processes.stop(standin)
        for path in filter(None, (text_body, delimited_body)):
            os.remove(path)
        return results, tls_results

    def web_config(self):
        """A certificate of a CA made here, and a web configuration file with one user."""
        folder = os.path.join(self.work, "tls")
        config = os.path.join(folder, "web.yml")
        if not os.path.exists(config):
            os.makedirs(folder)
            certificates = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                        "common", "tls_certificates.sh")
            subprocess.run(["bash", "-c", f'. "{certificates}" && tls_make_ca "$1" ca && '
                            'tls_make_certificate "$1" server ca IP:127.0.0.1 1', "-", folder],
                           check=True, capture_output=True, timeout=60)
            import crypt  # the system's crypt library; deprecated in Python, here still
            digest = crypt.crypt(TLS_PASSWORD.split(":", 1)[1],
                                 crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=2 ** 10))
            with open(config, "w") as file:
                file.write("tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n"
                           f"basic_auth_users:\n  prometheus: {digest}\n")
        return config, os.path.join(folder, "ca.pem")

    def run_tls_case(self, users, fmt, socket_path):
        config, ca = self.web_config()
        tls, tls_port = self.start_mailtally(socket_path, f"tls-{users}-{fmt}",
                                             f"--web.config.file={config}")
        plain, plain_port = self.start_mailtally(socket_path, f"plain-{users}-{fmt}")
        output = subprocess.run(
            [self.client, f"--format={fmt}", f"--rounds={repetitions_for(users, self.args) + 1}",
             "--warmup=0", f"--tls-ca={ca}", f"--basic-auth={TLS_PASSWORD}",
             f"tls=tls:{tls_port}:{tls.pid}", f"plain={plain_port}:{plain.pid}"],
            check=True, capture_output=True, text=True, timeout=900).stdout
        self.processes.stop(tls)
        self.processes.stop(plain)
        scrapes = {"tls": [], "plain": []}
        for line in output.splitlines():
            name, _, ttfb, total, size, cpu = line.split()
            scrapes[name].append((float(total), float(cpu)))
        return TlsCase(users, fmt, scrapes["tls"], scrapes["plain"])

    def run_case(self, users, fmt, socket_path, floor_port, floor_pid, samples):
        mailtally, port = self.start_mailtally(socket_path, f"mailtally-{users}-{fmt}")
        idle_before = proc_status_kib(mailtally.pid, "VmRSS")
        output = subprocess.run(
            [self.client, f"--format={fmt}", f"--rounds={repetitions_for(users, self.args)}",
             "--warmup=1", f"mailtally={port}:{mailtally.pid}",
             f"floor={floor_port}:{floor_pid}"],
            check=True, capture_output=True, text=True, timeout=3600).stdout
        peak = proc_status_kib(mailtally.pid, "VmHWM")
        time.sleep(self.args.idle_seconds)
        idle_after = proc_status_kib(mailtally.pid, "VmRSS")
        self.processes.stop(mailtally)
        scrapes = {"mailtally": [], "floor": []}
        for line in output.splitlines():
            name, _, ttfb, total, size, cpu = line.split()
            scrapes[name].append((float(ttfb), float(total), int(size),
                                  None if cpu == "-" else float(cpu)))
        return Case(users, fmt, samples, scrapes["mailtally"], scrapes["floor"],
                    (peak - idle_before) * 1024, idle_after * 1024)


def count_samples(path):
    """Lines that are neither comments nor empty, read in blocks: a million users' body is
    larger than is worth holding here."""
    samples, previous = 0, b"\n"
    with open(path, "rb") as body:
        while block := body.read(1 << 24):
            samples += block.count(b"\n") - block.count(b"\n#")
            if previous == b"\n" and block.startswith(b"#"):
                samples -= 1
            previous = block[-1:]
    return samples


TLS_FORMATS = ("text", "gzip")
TLS_PASSWORD = "prometheus:bench password"


class TlsCase:
    """The first scrape of each server apart, then the later ones."""

    def __init__(self, users, fmt, tls, plain):
        self.users, self.format = users, fmt
        self.first, self.plain_first = tls[0][0], plain[0][0]
        later, plain = tls[1:], plain[1:]
        self.median, self.p90 = statistics.median(s[0] for s in later), p90([s[0] for s in later])
        self.plain_median = statistics.median(s[0] for s in plain)
        self.plain_p90 = p90([s[0] for s in plain])
        self.ratio = self.median / self.plain_median
        self.cpu = statistics.mean(s[1] for s in later)
        self.plain_cpu = statistics.mean(s[1] for s in plain)


TLS_HEADER = ("   users  format |  TLS+auth median      p90 |  plain median      p90 |  ratio |"
              "  first TLS  plain | cpu/scrape TLS  plain")


def tls_row(case):
    ms = 1000
    return (f"{case.users:8d}  {case.format:6s} | {case.median * ms:15.1f} {case.p90 * ms:8.1f} |"
            f" {case.plain_median * ms:12.1f} {case.plain_p90 * ms:8.1f} | {case.ratio:6.2f} |"
            f" {case.first * ms:10.1f} {case.plain_first * ms:6.1f} |"
            f" {case.cpu * ms:11.1f} ms {case.plain_cpu * ms:5.1f} ms")


def p90(values):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(0.9 * len(ordered)) - 1)]


class Case:
    def __init__(self, users, fmt, samples, mailtally, floor, peak_bytes, idle_bytes):
        self.users, self.format, self.samples = users, fmt, samples
        totals = [s[1] for s in mailtally]
        floor_totals = [s[1] for s in floor]
        self.median, self.p90 = statistics.median(totals), p90(totals)
        self.floor_median, self.floor_p90 = statistics.median(floor_totals), p90(floor_totals)
        self.ratio = self.median / self.floor_median
        self.ttfb = statistics.median(s[0] for s in mailtally)
        self.floor_ttfb = statistics.median(s[0] for s in floor)
        self.cpu = statistics.mean(s[3] for s in mailtally)
        self.floor_cpu = statistics.mean(s[3] for s in floor)
        self.cpu_ratio = self.cpu / self.floor_cpu if self.floor_cpu > 0 else math.inf
        self.body_bytes = statistics.median(s[2] for s in mailtally)
        self.floor_body_bytes = statistics.median(s[2] for s in floor)
        self.peak_per_sample = peak_bytes / samples
        self.idle_bytes = idle_bytes
        # The floor stands for this scrape only if it moves as many bytes (only the process
        # and scrape metrics change between scrapes).
        if fmt != "gzip" and abs(self.body_bytes / self.floor_body_bytes - 1) > 0.01:
            raise SystemExit(f"scrape_e2e: {users} users, {fmt}: mailtally sent "
                             f"{self.body_bytes} bytes, the floor {self.floor_body_bytes}")


HEADER = ("   users  format    samples  body MB |   median      p90 | floor med      p90 |  ratio |"
          "    ttfb  floor | cpu/scrape  floor  ratio | peak B/sample | idle MiB")


def row(case):
    ms = 1000
    return (f"{case.users:8d}  {case.format:8s} {case.samples:8d} {case.body_bytes / 1e6:8.1f} |"
            f" {case.median * ms:8.1f} {case.p90 * ms:8.1f} |"
            f" {case.floor_median * ms:9.1f} {case.floor_p90 * ms:8.1f} |"
            f" {case.ratio:6.2f} | {case.ttfb * ms:7.1f} {case.floor_ttfb * ms:6.1f} |"
            f" {case.cpu * ms:7.1f} ms {case.floor_cpu * ms:6.1f} {case.cpu_ratio:6.2f} |"
            f" {case.peak_per_sample:13.1f} |"
            f" {case.idle_bytes / 2**20:8.1f}")


def summary(cases):
    parts = []
    for fmt in FORMATS:
        ratios = " ".join(f"{scrape_chart.users_label(c.users)} {c.ratio:.2f}" for c in cases
                          if c.format == fmt)
        parts.append(f"{fmt} {ratios}")
    mean = math.exp(statistics.mean(math.log(c.ratio) for c in cases))
    cpu_parts = []
    for fmt in FORMATS:
        ratios = " ".join(f"{scrape_chart.users_label(c.users)} {c.cpu_ratio:.2f}" for c in cases
                          if c.format == fmt)
        cpu_parts.append(f"{fmt} {ratios}")
    return ("ratios mailtally / floor (medians): " + "; ".join(parts) +
            f"; geometric mean {mean:.2f}\n" +
            "CPU ratios mailtally / floor (means): " + "; ".join(cpu_parts))


def main():
    args = parse_args()
    with open("/proc/loadavg") as loadavg:
        load = loadavg.read().split()[0]
    print(f"scrape_e2e: {os.cpu_count()} cores, load {load}; times in ms (median and p90 of "
          f"each server; ttfb: time to first byte, medians); rows in last-update order; "
          f"peak = VmHWM of a fresh mailtally per case above its RSS before the first scrape",
          flush=True)
    print(HEADER, flush=True)
    cases = []
    tls_cases = []
    with tempfile.TemporaryDirectory(prefix="scrape_e2e.") as work:
        bench = Bench(args, work)
        try:
            for users in args.users:
                results, tls_results = bench.run_users(users)
                for case in results:
                    cases.append(case)
                    print(row(case), flush=True)
                tls_cases += tls_results
        finally:
            bench.processes.stop_all()
    if args.svg:
        scrape_chart.write(args.svg, cases)
    print(summary(cases), flush=True)
    if tls_cases:
        print("TLS 1.3 with basic authentication (bcrypt cost 10) against plain HTTP, one fresh "
              "mailtally each, scraped in turn; times in ms; first: the first scrape of each (the "
              "TLS one checks the password with bcrypt), the medians are of the later, cached "
              "ones", flush=True)
        print(TLS_HEADER, flush=True)
        for case in tls_cases:
            print(tls_row(case), flush=True)


if __name__ == "__main__":
    main()
