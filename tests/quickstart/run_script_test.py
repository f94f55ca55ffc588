"""scripts/run.sh as a user runs it: the address it prints once mailtally answers, SIGINT,
SIGTERM and SIGHUP stopping mailtally and the stand-in, and mailtally's own exit status.

Usage: run_script_test.py BUILD_DIR
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import sanitizer_reports  # noqa: E402

sanitizer_reports.watch()

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "run.sh")
BUILD_DIR = None
SERVING = re.compile(r"mailtally: serving on (\S+) \(Ctrl-C stops\)")
# The script checks its packages and builds its two targets before it starts anything.
START_SECONDS = 180
STOP_SECONDS = 30
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def default_stop_signals():
    # A terminal's shell starts the script with these at their defaults; a test run started in
    # the background passes SIGINT on ignored, and a shell cannot trap a signal ignored at entry.
    for stop in STOP_SIGNALS:
        signal.signal(stop, signal.SIG_DFL)


def processes_mentioning(text):
    """The running processes whose command lines name text: {pid: command line}."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if text in command:
            found[int(pid)] = command
    return found


class RunScript:
    """One run of the script in a session of its own. Its temporary folder, where the stand-in's
    socket folder goes, is private: whatever is left there, or any process naming it, is left
    behind by the script."""

    def __init__(self, *arguments):
        self.work = tempfile.mkdtemp(prefix="mailtally-run-script-")
        self.tmp = os.path.join(self.work, "tmp")
        os.mkdir(self.tmp)
        self.err_path = os.path.join(self.work, "stderr")
        env = dict(os.environ, MAILTALLY_BUILD_DIR=BUILD_DIR, TMPDIR=self.tmp)
        with open(os.path.join(self.work, "stdout"), "wb") as out, \
                open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(["bash", SCRIPT, *arguments], stdout=out,
                                            stderr=err, env=env, start_new_session=True,
                                            preexec_fn=default_stop_signals)

    def stderr(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_serving(self):
        """The printed address, or None once the script has ended without one."""
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            ended = self.process.poll() is not None
            match = SERVING.search(self.stderr())
            if match or ended:
                return match and match.group(1)
            time.sleep(0.05)
        raise AssertionError("no address within %d s:\n%s" % (START_SECONDS, self.stderr()))

    def wait(self):
        try:
            return self.process.wait(timeout=STOP_SECONDS)
        except subprocess.TimeoutExpired:
            raise AssertionError("the script did not end within %d s:\n%s"
                                 % (STOP_SECONDS, self.stderr())) from None

    def left_behind(self):
        return list(processes_mentioning(self.tmp).values()) + os.listdir(self.tmp)

    def close(self):
        """Ends whatever a failed run left, so that the next cases start clean."""
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        for pid in processes_mentioning(self.tmp):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.work, ignore_errors=True)


def fetch(url):
    direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with direct.open(url, timeout=20) as response:
        return response.status, response.read().decode()


class RunScriptTest(unittest.TestCase):
    def run_script(self, *arguments):
        run = RunScript(*arguments)
        self.addCleanup(run.close)
        return run

    def test_each_signal_stops_mailtally_and_the_standin(self):
        # (case, signal, sent to the whole process group as a terminal's Ctrl-C does, arguments
        # after the listen address, the address printed)
        cases = [
            ("SIGINT", signal.SIGINT, False, "127.0.0.1:{port}", [],
             "http://127.0.0.1:{port}/metrics"),
            ("SIGTERM, the next word", signal.SIGTERM, False, "127.0.0.1:{port}",
             ["--web.telemetry-path", "/probe"], "http://127.0.0.1:{port}/probe"),
            ("SIGHUP, a host name", signal.SIGHUP, False, "localhost:{port}",
             ["--web.telemetry-path=/a/b"], "http://localhost:{port}/a/b"),
            ("Ctrl-C, port 0", signal.SIGINT, True, "127.0.0.1:0", [],
             "http://127.0.0.1:{port}/metrics"),
        ]
        for case, stop, group, address, arguments, printed in cases:
            with self.subTest(case):
                port = free_port()
                run = self.run_script("--web.listen-address", address.format(port=port),
                                      *arguments)
                url = run.wait_serving()
                self.assertIsNotNone(url, run.stderr())
                if address.endswith(":0"):
                    port = int(re.search(r":(\d+)/", url).group(1))
                    self.assertNotEqual(port, 0)
                self.assertEqual(url, printed.format(port=port))
                # Printed only once it answers, so the first request is served.
                status, body = fetch(url)
                self.assertEqual(status, 200)
                self.assertIn('dovecot_up{scope="user"} 1\n', body)
                running = " ".join(processes_mentioning(run.tmp).values())
                self.assertIn("/mailtally ", running)
                self.assertIn("/mailtally-stats-standin ", running)

                (os.killpg if group else os.kill)(run.process.pid, stop)
                self.assertEqual(run.wait(), -stop, run.stderr())
                self.assertEqual(run.left_behind(), [])
                sanitizer_reports.check()

    def test_a_taken_port_ends_the_script_with_mailtallys_status(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            run = self.run_script("--web.listen-address=127.0.0.1:%d" % port)
            self.assertIsNone(run.wait_serving())
            self.assertEqual(run.process.returncode, 1, run.stderr())
        self.assertIn("address already in use", run.stderr())
        self.assertNotIn("serving on", run.stderr())
        self.assertEqual(run.left_behind(), [])
        sanitizer_reports.check()


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
