#!/usr/bin/env python3
"""Talks to a running mailtally-stats-standin over its socket, as mailtally and Dovecot's own
clients do, and checks its replies.

  standin_conversation_test.py PATH_TO_STANDIN
"""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests")
sys.path.insert(0, os.path.join(TESTS, "dovecot"))
sys.path.insert(0, os.path.join(TESTS, "common"))
import sanitizer_reports  # noqa: E402
import stats_client  # noqa: E402

STANDIN = None


class Standin:
    """One stand-in process on a socket in its own temporary directory."""

    def __init__(self, *options):
        self.dir = tempfile.TemporaryDirectory()
        self.socket = os.path.join(self.dir.name, "stats")
        # A fixed time makes the generated tables the same in every process.
        self.process = subprocess.Popen([STANDIN, "--socket", self.socket, "--time=1797900000",
                                         *options],
                                        stdout=subprocess.PIPE, text=True)
        # It prints one line once it listens.
        ready = self.process.stdout.readline()
        if "serving" not in ready:
            self.process.kill()
            raise RuntimeError("the stand-in did not start: %r" % ready)

    def fetch(self, scope, timeout=5.0):
        return stats_client.fetch(self.socket, scope, timeout)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=10)
        self.process.stdout.close()
        self.dir.cleanup()
        return status

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            status = self.stop()
        else:
            status = self.process.returncode
            self.process.stdout.close()
            self.dir.cleanup()
        # It stops cleanly on SIGTERM; anything else is a crash or a sanitizer's exit status.
        if status != 0:
            raise AssertionError("the stand-in ended with status %d" % status)
        sanitizer_reports.check()


def exchange(socket_path, request, timeout=2.0):
    """Sends raw bytes and reads until the peer closes or goes quiet; (data, closed)."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
        conn.connect(socket_path)
        conn.sendall(request)
        conn.settimeout(timeout)
        data = bytearray()
        try:
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    return bytes(data), True
                data += chunk
                if data.endswith(b"\n\n") and data.count(b"\n\n") >= request.count(b"\n"):
                    conn.settimeout(0.2)
        except socket.timeout:
            return bytes(data), False


class FreshServer(unittest.TestCase):
    def test_answers_like_a_freshly_started_dovecot(self):
        with Standin() as standin:
            for scope in ["user", "domain", "ip", "session", "command"]:
                reply = standin.fetch(scope)
                self.assertEqual((reply.data, reply.closed), (b"\n", False), scope)
            self.assertEqual(stats_client.table_problems("global", standin.fetch("global").data,
                                                         rows=1), [])
            self.assertEqual(stats_client.conversation_problems(standin.socket), [])

    def test_answers_requests_sent_together_in_order(self):
        with Standin("--users", "3") as standin:
            user = standin.fetch("user").data
            glob = standin.fetch("global").data
            data, closed = exchange(standin.socket, b"EXPORT\tuser\nEXPORT\tglobal\r\n")
            self.assertEqual(data, user + glob)
            self.assertFalse(closed)

    def test_closes_on_what_is_no_export_request(self):
        with Standin("--users", "3") as standin:
            for request in [b"FOO\tuser\n", b"EXPORT\n", b"\n", b"EXPORT user\n"]:
                self.assertEqual(exchange(standin.socket, request), (b"", True), request)
            # Words after the scope are ignored, as by Dovecot.
            data, closed = exchange(standin.socket, b"EXPORT\tuser\tmore\n")
            self.assertEqual(data, standin.fetch("user").data)
            self.assertFalse(closed)


class GeneratedTables(unittest.TestCase):
    def test_serves_well_formed_tables(self):
        with Standin("--users", "40") as standin:
            for scope, rows in [("user", 40), ("domain", None), ("ip", None), ("global", 1)]:
                reply = standin.fetch(scope)
                self.assertFalse(reply.closed or reply.timed_out, scope)
                self.assertEqual(stats_client.table_problems(scope, reply.data, rows), [], scope)
            self.assertEqual(stats_client.conversation_problems(standin.socket), [])

    def test_serves_many_clients_at_once(self):
        with Standin("--users", "2000", "--misbehave=slow") as standin:
            # A slow reply takes a while; with one connection at a time these would queue.
            results = [None] * 20

            def fetch(index):
                results[index] = standin.fetch("domain", timeout=30)

            threads = [threading.Thread(target=fetch, args=(i,)) for i in range(len(results))]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            expected = results[0].data
            self.assertEqual(stats_client.table_problems("domain", expected), [])
            for reply in results:
                self.assertFalse(reply.timed_out)
                self.assertEqual(reply.data, expected)

    def test_a_stalled_client_holds_up_no_other_and_no_shutdown(self):
        with Standin("--users", "20", "--misbehave=stall") as standin:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as held:
                held.connect(standin.socket)
                held.sendall(b"EXPORT\tuser\n")
                held.settimeout(5)
                self.assertTrue(held.recv(65536))
                # With one connection at a time this one would get nothing.
                other = standin.fetch("user", timeout=2)
                self.assertTrue(other.timed_out)
                self.assertTrue(other.data.startswith(b"user\treset_timestamp\t"))
                self.assertEqual(standin.stop(), 0)

    def test_replaces_a_stale_socket_and_removes_its_own(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "stats")
            stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            stale.bind(path)
            stale.close()
            process = subprocess.Popen([STANDIN, "--socket", path], stdout=subprocess.PIPE,
                                       text=True)
            self.assertIn("serving", process.stdout.readline())
            self.assertEqual(stats_client.fetch(path, "user").data, b"\n")
            # A second server on a live socket must refuse rather than steal it.
            second = subprocess.run([STANDIN, "--socket", path], capture_output=True, text=True,
                                    timeout=10)
            self.assertEqual(second.returncode, 1)
            self.assertIn("in use", second.stderr)
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=10), 0)
            process.stdout.close()
            self.assertFalse(os.path.exists(path))


class TablesDirectory(unittest.TestCase):
    def test_serves_files_verbatim_and_falls_back_to_generated_tables(self):
        with tempfile.TemporaryDirectory() as tables:
            custom = b"user\tnum_logins\nempty\t\nweird\t1e3\r\n\n"
            with open(os.path.join(tables, "user.txt"), "wb") as file:
                file.write(custom)
            with open(os.path.join(tables, "Odd-scope.txt"), "wb") as file:
                file.write(b"Odd-scope\tx\n\n")
            with open(os.path.join(tables, "secret.txt"), "wb") as file:
                file.write(b"secret\tx\n\n")
            with Standin("--tables", tables, "--users", "2") as standin:
                self.assertEqual(standin.fetch("user").data, custom)
                self.assertEqual(standin.fetch("Odd-scope").data, b"Odd-scope\tx\n\n")
                self.assertEqual(stats_client.table_problems("domain",
                                                             standin.fetch("domain").data), [])
                # A file changed while the stand-in runs is served in its new form.
                with open(os.path.join(tables, "user.txt"), "wb") as file:
                    file.write(b"\n")
                self.assertEqual(standin.fetch("user").data, b"\n")
                for scope in ["../" + os.path.basename(tables) + "/secret", ".hidden", "nope"]:
                    reply = standin.fetch(scope)
                    self.assertEqual((reply.data, reply.closed), (b"", True), scope)


class Misbehaviour(unittest.TestCase):
    def good_table(self):
        with Standin("--users", "20") as standin:
            return standin.fetch("user").data

    def test_each_misbehaviour_breaks_tables_as_documented(self):
        good = self.good_table()
        for mode in ["close-early", "stall", "malformed", "slow", "no-terminator", "garbage",
                     "long-line"]:
            with self.subTest(mode=mode), Standin("--users", "20", "--misbehave=" + mode) as s:
                reply = s.fetch("user", timeout=5 if mode in ["slow", "long-line"] else 1)
                if mode == "close-early":
                    self.assertTrue(reply.closed)
                    self.assertTrue(good.startswith(reply.data) and 0 < len(reply.data) < len(good))
                elif mode == "stall":
                    self.assertTrue(reply.timed_out)
                    self.assertTrue(good.startswith(reply.data) and 0 < len(reply.data) < len(good))
                elif mode == "malformed":
                    problems = stats_client.table_problems("user", reply.data)
                    self.assertEqual(len(problems), 1)
                    self.assertIn("line 2 has 30 fields, header 29", problems[0])
                elif mode == "slow":
                    self.assertEqual((reply.data, reply.closed, reply.timed_out),
                                     (good, False, False))
                elif mode == "garbage":
                    self.assertTrue(reply.closed)
                    self.assertEqual(len(reply.data), 16384)
                    self.assertEqual(len(set(reply.data)), 256)
                elif mode == "long-line":
                    lines = reply.data.split(b"\n")
                    self.assertEqual([len(line) for line in lines if len(line) > 1000],
                                     [10000000])
                    self.assertEqual(b"\n".join(line for line in lines if len(line) <= 1000),
                                     good)
                else:
                    self.assertTrue(reply.closed)
                    self.assertEqual(reply.data, good[:-1])
                # A lone line feed is never broken.
                self.assertEqual(s.fetch("session").data, b"\n")


    def test_breaks_only_the_scopes_named(self):
        good = self.good_table()
        with Standin("--users", "20", "--misbehave=close-early",
                     "--misbehave-scopes=domain,user") as s:
            self.assertTrue(s.fetch("user").closed)
            self.assertTrue(s.fetch("domain").closed)
            self.assertEqual(stats_client.table_problems("ip", s.fetch("ip").data), [])
        with Standin("--users", "20", "--misbehave=slow", "--slow-piece=100",
                     "--slow-pause=0") as s:
            self.assertEqual(s.fetch("user").data, good)


class CommandLine(unittest.TestCase):
    def test_help_and_errors(self):
        shown = subprocess.run([STANDIN, "--help"], capture_output=True, text=True, timeout=10)
        self.assertEqual(shown.returncode, 0)
        for word in ["--socket", "--tables", "--users", "--misbehave", "no-terminator"]:
            self.assertIn(word, shown.stdout)
        failed = subprocess.run([STANDIN, "--users", "3"], capture_output=True, text=True,
                                timeout=10)
        self.assertEqual(failed.returncode, 2)
        self.assertIn("--socket is required", failed.stderr)


if __name__ == "__main__":
    STANDIN = os.path.abspath(sys.argv.pop(1))
    sanitizer_reports.watch()
    unittest.main(verbosity=2)
