#!/usr/bin/env python3
"""What mailtally's CPU priority changes on a busy machine: a CPU-bound load stands in for
Dovecot's processes, with one busy loop per core on a few cores, in a control group of its own at
the default weight, while mailtally is scraped back to back beside it on the same cores; each case runs mailtally with other
priority settings, the ones its systemd unit can set.

For each case the table gives the scrapes made in the window and their mean time, the CPU
seconds mailtally took, and how much of the load's own CPU time the scrapes cost it, against a
window of the load alone. The groups are made directly in the cgroup file system, as systemd
makes them for two services: CPUWeight=W is cpu.weight W under cgroup v2 and cpu.shares
W * 1024 / 100 under v1. Nice=N is the nice value, CPUSchedulingPolicy=batch SCHED_BATCH.

Needs root and the cgroup CPU controller. Usually run through bench/cpu_priority.sh, which
builds the binaries first. The figures move with other work on the machine: compare cases of
one run, and repeat it.
"""

import argparse
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

STANDIN_TIME = 1797900000
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# name, mailtally's group ("own" or "load"), its CPU weight, nice value, batch policy
CASES = [
    ("defaults: own group, weight 100", "own", 100, 0, False),
    ("CPUWeight=20", "own", 20, 0, False),
    ("CPUSchedulingPolicy=batch", "own", 100, 0, True),
    ("CPUWeight=20 Nice=10 (the unit)", "own", 20, 10, False),
    ("no CPU controller: one group, nice 0", "load", 100, 0, False),
    ("no CPU controller: one group, Nice=10", "load", 100, 10, False),
]


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", required=True, help="build tree with the binaries")
    parser.add_argument("--users", type=int, default=100000,
                        help="users of the stand-in's tables (default: %(default)s)")
    parser.add_argument("--seconds", type=float, default=10.0,
                        help="length of each measured window (default: %(default)s)")
    parser.add_argument("--cpus", type=int, default=4,
                        help="cores the load and mailtally share, the first ones "
                             "(default: %(default)s)")
    args = parser.parse_args()
    args.cpus = min(max(1, args.cpus), os.cpu_count())
    return args


class ControlGroups:
    """Two sibling groups, "load" and "own", under a parent of this run's own."""

    def __init__(self, cpus):
        name = "mailtally-cpu-priority-%d" % os.getpid()
        with open("/proc/self/mounts") as mounts:
            entries = [line.split() for line in mounts]
        v2 = [e[1] for e in entries if e[2] == "cgroup2"]
        v1 = [e[1] for e in entries if e[2] == "cgroup" and "cpu" in e[3].split(",")]
        if v1:
            self.version, root = 1, v1[0]
        elif v2 and "cpu" in open(os.path.join(v2[0], "cgroup.controllers")).read().split():
            self.version, root = 2, v2[0]
        else:
            sys.exit("no cgroup CPU controller here")
        self.parent = os.path.join(root, name)
        os.mkdir(self.parent)
        # Other work on the machine should not decide the figures: on its cores the run comes
        # first.
        if self.version == 2:
            self._write(self.parent, "cgroup.subtree_control", "+cpu")
            self._write(self.parent, "cpu.weight", 10000)
        else:
            self._write(self.parent, "cpu.shares", 1024 * 4 * cpus)
        for group in ("load", "own"):
            os.mkdir(os.path.join(self.parent, group))

    def _write(self, directory, name, value):
        with open(os.path.join(directory, name), "w") as f:
            f.write(str(value))

    def path(self, group):
        return os.path.join(self.parent, group)

    def set_weight(self, group, weight):
        if self.version == 2:
            self._write(self.path(group), "cpu.weight", weight)
        else:
            self._write(self.path(group), "cpu.shares", weight * 1024 // 100)

    def enter(self, group, pid, cpus):
        self._write(self.path(group), "cgroup.procs", pid)
        os.sched_setaffinity(pid, range(cpus))

    def remove(self):
        for group in ("load", "own"):
            os.rmdir(self.path(group))
        os.rmdir(self.parent)


def cpu_seconds(pid):
    """utime + stime of every thread of the process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def wait_for(predicate, what, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    sys.exit("gave up waiting for " + what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def scrape(url):
    subprocess.run(["curl", "-sSf", "-o", "/dev/null", "--max-time", "60", url], check=True)


def start_mailtally(args, groups, case, socket_path):
    _, group, weight, nice, batch = case
    groups.set_weight("own", weight)
    port = free_port()
    command = [os.path.join(args.build_dir, "cmd/mailtally/mailtally"),
               "--web.listen-address=127.0.0.1:%d" % port, "--dovecot.socket-path=" + socket_path]

    def priority():
        groups.enter(group, os.getpid(), args.cpus)
        os.nice(nice)
        if batch:
            os.sched_setscheduler(0, os.SCHED_BATCH, os.sched_param(0))

    process = subprocess.Popen(command, preexec_fn=priority)
    url = "http://127.0.0.1:%d/metrics" % port

    def answers():
        try:
            urllib.request.urlopen(url.replace("/metrics", "/"), timeout=1).read()
            return True
        except OSError:
            return False

    wait_for(answers, "mailtally")
    scrape(url)  # the first scrape sizes the pools; it is not counted
    return process, url


def load_cpu(loops):
    return sum(cpu_seconds(p.pid) for p in loops)


def measure(args, groups, loops, socket_path, case):
    process, url = start_mailtally(args, groups, case, socket_path)
    times = []
    load_before, own_before = load_cpu(loops), cpu_seconds(process.pid)
    start = time.monotonic()
    while time.monotonic() - start < args.seconds:
        began = time.monotonic()
        scrape(url)
        times.append(time.monotonic() - began)
    elapsed = time.monotonic() - start
    load = (load_cpu(loops) - load_before) / elapsed
    own = cpu_seconds(process.pid) - own_before
    process.send_signal(signal.SIGTERM)
    process.wait()
    return times, load, own


def main():
    args = parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root, to make control groups")
    groups = ControlGroups(args.cpus)
    work = tempfile.mkdtemp(prefix="mailtally-cpu-priority.")
    socket_path = os.path.join(work, "stats.sock")
    standin = subprocess.Popen(
        [os.path.join(args.build_dir, "tools/stats_standin/mailtally-stats-standin"),
         "--socket", socket_path, "--users", str(args.users), "--time", str(STANDIN_TIME)],
        stdout=subprocess.DEVNULL)
    loops = []
    try:
        wait_for(lambda: os.path.exists(socket_path), "the stand-in")
        groups.set_weight("load", 100)
        for _ in range(args.cpus):
            loops.append(subprocess.Popen(
                ["sh", "-c", "while :; do :; done"],
                preexec_fn=lambda: groups.enter("load", os.getpid(), args.cpus)))
        time.sleep(1)
        before = load_cpu(loops)
        time.sleep(args.seconds)
        alone = (load_cpu(loops) - before) / args.seconds
        print("%d users; %d busy loops and mailtally on %d cores; %.0f s a case; "
              "load alone: %.2f CPUs" % (args.users, args.cpus, args.cpus, args.seconds, alone))
        print("%-40s %8s %10s %14s %12s" % ("mailtally's priority", "scrapes", "mean s",
                                            "mailtally CPU s", "load's loss"))
        for case in CASES:
            times, load, own = measure(args, groups, loops, socket_path, case)
            print("%-40s %8d %10.3f %14.2f %11.1f%%" % (
                case[0], len(times), statistics.mean(times), own, 100 * (alone - load) / alone))
            sys.stdout.flush()
    finally:
        for process in loops + [standin]:
            process.send_signal(signal.SIGTERM)
            process.wait()
        groups.remove()
        os.rmdir(work)


if __name__ == "__main__":
    main()
