"""End-to-end tests of the HTTP layer: the test server checked with curl, gzip and raw sockets.

Usage: http_e2e_test.py PATH_TO_http_test_server
"""

import os
import re
import subprocess
import sys
import threading
import unittest

sys.dont_write_bytecode = True  # keep the source tree free of caches

from http_server_fixture import (TLS, TestServer, connect, curl, is_closed, large_body,
                                 raw_connect, read_response, read_until_closed, wait_for)

SERVER = None  # path of the test server binary
DATE = re.compile(r"\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d "
                  r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT\r\n")
LOG_PREFIX = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "


def split_response(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    return "\r\n" + head.decode("latin-1") + "\r\n", body


class ServerTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = TestServer(SERVER)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def tearDown(self):
        self.assertTrue(self.server.alive(), self.server.stderr())


class CurlTest(ServerTestCase):
    def test_small_body_has_length_type_and_date(self):
        status, out, err = curl("-i", self.server.url + "/")
        self.assertEqual(status, 0, err)
        head, body = split_response(out)
        self.assertTrue(head.startswith("\r\nHTTP/1.1 200 OK\r\n"), head)
        self.assertIn("\r\nContent-Type: text/html; charset=utf-8\r\n", head)
        self.assertIn("\r\nContent-Length: %d\r\n" % len(body), head)
        self.assertRegex(head, DATE)
        self.assertTrue(body.startswith(b"\n\t\t\t<html>"))

    def test_head_gets_the_headers_without_the_body(self):
        _, get, _ = curl("-i", self.server.url + "/")
        status, out, err = curl("-I", self.server.url + "/")
        self.assertEqual(status, 0, err)
        head, body = split_response(out)
        self.assertEqual(body, b"")
        self.assertIn("\r\nContent-Length: %d\r\n" % len(split_response(get)[1]), head)
        self.assertIn("\r\nContent-Type: text/html; charset=utf-8\r\n", head)

    def test_large_body_is_chunked_for_http11_and_close_delimited_for_http10(self):
        status, out, err = curl("-i", self.server.url + "/large")
        self.assertEqual(status, 0, err)
        head, body = split_response(out)
        self.assertIn("\r\nTransfer-Encoding: chunked\r\n", head)
        self.assertEqual(body, large_body())

        status, out, err = curl("-0", "-i", "-v", self.server.url + "/large")
        self.assertEqual(status, 0, err)
        head, body = split_response(out)
        self.assertNotIn("Transfer-Encoding", head)
        self.assertNotIn("Content-Length", head)
        self.assertEqual(body, large_body())

    def test_connections_are_reused_when_persistent(self):
        urls = [self.server.url + "/", self.server.url + "/large", self.server.url + "/exact"]
        _, out, err = curl("-v", *urls)
        self.assertEqual(err.count("Re-using existing connection"), 2, err)
        self.assertTrue(out.endswith(b"exact\n"))

        _, _, err = curl("-0", "-v", "-H", "Connection: keep-alive", urls[0], urls[2])
        self.assertEqual(err.count("Re-using existing connection"), 1, err)

        _, _, err = curl("-0", "-v", urls[0], urls[2])  # HTTP/1.0 without keep-alive
        self.assertEqual(err.count("Re-using existing connection"), 0, err)

    def test_redirects_to_the_clean_path_with_the_query(self):
        status, out, err = curl("-i", "--path-as-is", self.server.url + "/x/../exact?a=1")
        self.assertEqual(status, 0, err)
        head, body = split_response(out)
        self.assertTrue(head.startswith("\r\nHTTP/1.1 301 Moved Permanently\r\n"), head)
        self.assertIn("\r\nLocation: /exact?a=1\r\n", head)
        self.assertEqual(body, b'<a href="/exact?a=1">Moved Permanently</a>.\n\n')

        _, out, _ = curl("-L", "--path-as-is", self.server.url + "//stats/./x")
        self.assertEqual(out, b"stats /stats/x\n")
        _, out, _ = curl("-i", self.server.url + "/stats")
        self.assertIn("\r\nLocation: /stats/\r\n", split_response(out)[0])

    def test_host_patterns_match_the_host_without_its_port(self):
        _, out, _ = curl("-H", "Host: example.com:1234", self.server.url + "/host")
        self.assertEqual(out, b"host\n")
        _, out, _ = curl(self.server.url + "/host")
        self.assertTrue(out.startswith(b"\n\t\t\t<html>"))  # the "/" subtree

    def test_gzip_stream_decompresses_with_curl_and_gzip(self):
        status, out, err = curl("--compressed", "-i", self.server.url + "/gzip")
        self.assertEqual(status, 0, err)
        head, body = split_response(out)
        self.assertIn("\r\nContent-Encoding: gzip\r\n", head)
        self.assertEqual(body, large_body())

        _, raw, _ = curl(self.server.url + "/gzip")
        gunzipped = subprocess.run(["gzip", "-d", "-c"], input=raw, capture_output=True, timeout=60)
        self.assertEqual(gunzipped.returncode, 0, gunzipped.stderr)
        self.assertEqual(gunzipped.stdout, large_body())


class RawSocketTest(ServerTestCase):
    def exchange(self, request):
        with connect(self.server.port) as sock:
            sock.sendall(request)
            return read_until_closed(sock)

    def test_options_asterisk_is_answered_by_the_server(self):
        with connect(self.server.port) as sock:
            sock.sendall(b"OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc")
            head, body, rest = read_response(sock)
            self.assertTrue(head.startswith("HTTP/1.1 200 OK\r\n"), head)
            self.assertIn("\r\nContent-Length: 0", head)
            self.assertEqual(body + rest, b"")
            sock.sendall(b"GET /exact HTTP/1.1\r\nHost: x\r\n\r\n")  # still open
            self.assertEqual(read_response(sock)[1], b"exact\n")

        reply = self.exchange(b"OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" +
                              b"x" * 5000)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply)
        self.assertIn(b"\r\nConnection: close\r\n", reply)

    def test_other_asterisk_requests_get_400_and_close(self):
        reply = self.exchange(b"GET * HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 400 Bad Request\r\n"), reply)
        self.assertIn(b"\r\nConnection: close\r\n", reply)
        self.assertIn(b"\r\nContent-Length: 0\r\n", reply)
        self.assertTrue(reply.endswith(b"\r\n\r\n"))

    def test_unparsable_requests_get_400_and_close(self):
        for garbage in [b"hello\r\n\r\n", b"GET / HTTP/1.1\r\nHost x\r\n\r\n",
                        b"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", b"GET / HTTP/1.1\r\n\r\n",
                        b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + b"\x00" * 40]:
            reply = self.exchange(garbage)
            self.assertTrue(reply.startswith(b"HTTP/1.1 400 Bad Request\r\n"), (garbage, reply))
            self.assertIn(b"\r\n\r\n400 Bad Request", reply)

    def test_oversized_header_gets_431_and_close(self):
        def request(size):
            return b"GET /exact HTTP/1.1\r\nHost: x\r\nX-Big: " + b"b" * size + b"\r\n\r\n"

        with connect(self.server.port) as sock:
            sock.sendall(request(1024 * 1024))  # within the limit
            self.assertEqual(read_response(sock)[1], b"exact\n")

        with connect(self.server.port) as sock:
            # The server answers before it has read everything: send from another thread. A TLS
            # connection cannot be read and written from two threads at once; there the server's
            # reading while it closes takes in the rest.
            sender = threading.Thread(target=lambda: self._send_ignoring_errors(
                sock, request(1100 * 1024)), daemon=True)
            if TLS:
                sender.run()
            else:
                sender.start()
            reply = read_until_closed(sock)
            if not TLS:
                sender.join(10)
        self.assertTrue(reply.startswith(b"HTTP/1.1 431 Request Header Fields Too Large\r\n"), reply)
        self.assertIn(b"\r\nConnection: close\r\n", reply)

    @staticmethod
    def _send_ignoring_errors(sock, data):
        try:
            sock.sendall(data)
        except OSError:
            pass

    def test_pipelined_requests_and_discarded_bodies(self):
        with connect(self.server.port) as sock:
            sock.sendall(b"POST /exact HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
                         b"POST /stats/a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                         b"5\r\nhello\r\n0\r\n\r\n"
                         b"GET /header?name=accept HTTP/1.1\r\nHost: x\r\nAccept: first\r\n"
                         b"accept: second\r\n\r\n")
            _, first, rest = read_response(sock)
            _, second, rest = read_response(sock, rest)
            _, third, rest = read_response(sock, rest)
        self.assertEqual([first, second, third, rest], [b"exact\n", b"stats /stats/a\n", b"first\n", b""])

    def test_expect_continue_and_unsupported_transfer_coding(self):
        with connect(self.server.port) as sock:
            sock.sendall(b"POST /exact HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                         b"Content-Length: 4\r\n\r\n")
            data = b""
            while b"\r\n\r\n" not in data:
                data += sock.recv(1024)
            self.assertEqual(data, b"HTTP/1.1 100 Continue\r\n\r\n")
            sock.sendall(b"body")
            self.assertEqual(read_response(sock)[1], b"exact\n")

        reply = self.exchange(b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 501 Not Implemented\r\n"), reply)

    def test_http10_connection_closes_unless_kept_alive(self):
        with connect(self.server.port) as sock:
            sock.sendall(b"GET /exact HTTP/1.0\r\n\r\n")
            head, body, _ = read_response(sock)
            self.assertTrue(head.startswith("HTTP/1.0 200 OK\r\n"), head)
            self.assertNotIn("Connection:", head)
            self.assertTrue(is_closed(sock))
        with connect(self.server.port) as sock:
            sock.sendall(b"GET /exact HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
            head, _, _ = read_response(sock)
            self.assertIn("\r\nConnection: keep-alive", head)
            sock.sendall(b"GET /exact HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
            self.assertEqual(read_response(sock)[1], b"exact\n")

    def test_a_slow_handler_holds_up_no_other_request(self):
        slow = connect(self.server.port)
        slow.sendall(b"GET /slow?ms=3000 HTTP/1.1\r\nHost: x\r\n\r\n")
        slow_reply = []
        reader = threading.Thread(target=lambda: slow_reply.append(read_response(slow)[1]),
                                  daemon=True)
        reader.start()
        for _ in range(5):
            with connect(self.server.port) as sock:
                sock.sendall(b"GET /exact HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertEqual(read_response(sock)[1], b"exact\n")
        self.assertTrue(reader.is_alive(), "the slow handler finished first")
        reader.join(20)
        self.assertEqual(slow_reply, [b"slow\n"])
        slow.close()

    def test_clients_that_vanish_mid_response_harm_nobody_else(self):
        for _ in range(5):
            sock = connect(self.server.port)
            sock.sendall(b"GET /endless HTTP/1.1\r\nHost: x\r\n\r\n")
            received = 0
            while received < 200000:
                received += len(sock.recv(65536))
            sock.close()
        status, out, err = curl(self.server.url + "/exact")
        self.assertEqual((status, out), (0, b"exact\n"), err)


@unittest.skipUnless(TLS, "for the TLS port")
class TlsPortTest(ServerTestCase):
    def test_plain_http_is_answered_in_plain_http(self):
        with raw_connect(self.server.port) as sock:
            sock.sendall(b"GET /exact HTTP/1.1\r\nHost: x\r\n\r\n")
            reply = read_until_closed(sock)
        self.assertTrue(reply.startswith(b"HTTP/1.1 400 Bad Request\r\n"), reply)
        self.assertIn(b"\r\nConnection: close\r\n", reply)
        self.assertTrue(reply.endswith(b"this port speaks TLS; the client sent plain HTTP, use https"),
                        reply)

    def test_unfinished_and_broken_handshakes_harm_nobody_else(self):
        stalled = [raw_connect(self.server.port) for _ in range(3)]
        try:
            for sock, hello in zip(stalled, [b"", b"\x16", b"\x16\x03\x01\x00\x05hel"]):
                sock.sendall(hello)
            with raw_connect(self.server.port) as sock:
                sock.sendall(b"\x16\x03\x01\x00\x04\x63\x00\x00\x00")  # no such message
                self.assertTrue(read_until_closed(sock).startswith(b"\x15\x03"))  # an alert
            status, out, err = curl(self.server.url + "/exact")
            self.assertEqual((status, out), (0, b"exact\n"), err)
        finally:
            for sock in stalled:
                sock.close()


class ListenErrorTest(unittest.TestCase):
    def test_a_second_server_on_the_same_address_logs_the_error_and_exits(self):
        first = TestServer(SERVER)
        try:
            second = subprocess.run([SERVER, "--listen=127.0.0.1:%d" % first.port],
                                    capture_output=True, text=True, timeout=20)
            self.assertEqual(second.returncode, 1)
            self.assertRegex(second.stderr, "^" + LOG_PREFIX + "listen tcp 127.0.0.1:%d: bind: "
                             "address already in use\n$" % first.port)
        finally:
            first.stop()


class AcceptBackoffTest(unittest.TestCase):
    # The address sanitizer needs free descriptors of its own to check memory, and reports false
    # errors when the process has none left.
    @unittest.skipIf(os.environ.get("MAILTALLY_SANITIZER") == "address",
                     "needs a build without the address sanitizer")
    def test_running_out_of_descriptors_is_logged_and_waited_out(self):
        server = TestServer(SERVER, "--fd-limit=40")
        clients = []
        try:
            for _ in range(60):  # more than the server can hold open
                clients.append(raw_connect(server.port))
            pattern = (LOG_PREFIX + r"http: Accept error: accept tcp 127\.0\.0\.1:%d: accept4: "
                       r"too many open files; retrying in (\d+m?s)\n" % server.port)
            self.assertTrue(wait_for(lambda: len(re.findall(pattern, server.stderr())) >= 3),
                            server.stderr())
            delays = re.findall(pattern, server.stderr())
            self.assertEqual(delays[:3], ["5ms", "10ms", "20ms"])
            for client in clients:
                client.close()
            clients = []
            status, out, err = curl(server.url + "/exact")
            self.assertEqual((status, out), (0, b"exact\n"), err)
            self.assertTrue(server.alive())
        finally:
            for client in clients:
                client.close()
            server.stop()


if __name__ == "__main__":
    SERVER = sys.argv.pop(1)
    unittest.main(verbosity=2)
