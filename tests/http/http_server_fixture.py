"""Starts the HTTP test server and talks to it over raw sockets and curl.

With MAILTALLY_HTTP_TLS=1 in the environment the server speaks TLS with a certificate made for
the run, and connect() and curl() speak TLS to it: the same tests then cover both."""

import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import sanitizer_reports  # noqa: E402

sanitizer_reports.watch()

LARGE_LINES = 20000
TLS = os.environ.get("MAILTALLY_HTTP_TLS") == "1"


class Certificate:
    """A self-signed certificate for 127.0.0.1, made with openssl in a folder of its own."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="http-test-tls-")
        self.cert = os.path.join(self.folder, "cert.pem")
        self.key = os.path.join(self.folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", self.key, "-out", self.cert],
                       check=True, capture_output=True, timeout=60)
        self.context = ssl.create_default_context(cafile=self.cert)

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


CERTIFICATE = None


def certificate():
    global CERTIFICATE
    if CERTIFICATE is None:
        CERTIFICATE = Certificate()
    return CERTIFICATE


def large_body():
    """The body of /large and, uncompressed, of /gzip."""
    return "".join("line %06d of the large streamed body, padded....\n" % i
                   for i in range(LARGE_LINES)).encode()


class TestServer:
    """One running http_test_server; its standard error goes to a file. stop() fails unless the
    server ended by its SIGTERM and no process wrote a sanitizer report."""

    def __init__(self, binary, *arguments):
        if TLS:
            arguments = ("--tls-cert=" + certificate().cert, "--tls-key=" + certificate().key,
                         *arguments)
        self.stderr_file = tempfile.NamedTemporaryFile(prefix="http-test-server-", delete=False)
        self.process = subprocess.Popen([binary, *arguments], stdout=subprocess.PIPE,
                                        stderr=self.stderr_file, text=True)
        line = self._read_line(timeout=20)
        match = re.fullmatch(r"listening on (\d+)\n", line or "")
        if not match:
            self.stop()
            raise RuntimeError("server did not start: %r %s" % (line, self.stderr()))
        self.port = int(match.group(1))
        self.url = "%s://127.0.0.1:%d" % ("https" if TLS else "http", self.port)

    def _read_line(self, timeout):
        result = []
        reader = threading.Thread(target=lambda: result.append(self.process.stdout.readline()),
                                  daemon=True)
        reader.start()
        reader.join(timeout)
        return result[0] if result else None

    def stderr(self):
        with open(self.stderr_file.name, encoding="utf-8", errors="replace") as f:
            return f.read()

    def descriptor_count(self):
        return len(os.listdir("/proc/%d/fd" % self.process.pid))

    def thread_count(self):
        return len(os.listdir("/proc/%d/task" % self.process.pid))

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        problems = []
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=20)
                problems.append("the server did not end within 20 s of SIGTERM")
        if self.process.returncode not in (0, -signal.SIGTERM):
            problems.append("the server ended with status %d" % self.process.returncode)
        if problems:
            problems.append("its standard error:\n" + self.stderr())
        self.process.stdout.close()
        self.stderr_file.close()
        os.unlink(self.stderr_file.name)
        reports = sanitizer_reports.take()
        if problems or reports:
            raise AssertionError("\n".join(problems + [reports]))


def raw_connect(port, timeout=10):
    """A TCP connection, without TLS whatever the mode."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sock.settimeout(timeout)
    return sock


def connect(port, timeout=10):
    """A connection that speaks the server's protocol: TCP, or TLS after its handshake."""
    sock = raw_connect(port, timeout)
    return certificate().context.wrap_socket(sock, server_hostname="127.0.0.1") if TLS else sock


def read_until_closed(sock):
    """Everything the server sends until it closes the connection."""
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except (ConnectionResetError, ssl.SSLEOFError):
            break
        if not chunk:
            break
        data += chunk
    return data


def read_response(sock, buffered=b""):
    """Reads one response with a Content-Length body; returns (head, body, rest)."""
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("connection closed inside a response head: %r" % data)
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    match = re.search(rb"\r\nContent-Length: (\d+)", head)
    length = int(match.group(1)) if match else 0
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("connection closed inside a body")
        rest += chunk
    return head.decode("latin-1"), rest[:length], rest[length:]


def is_closed(sock, timeout=5):
    """Whether the server closes the connection (within the bound) without sending more."""
    sock.settimeout(timeout)
    try:
        return sock.recv(1) == b""
    except (ConnectionResetError, ssl.SSLEOFError):
        return True
    except socket.timeout:
        return False


def curl(*arguments):
    """Runs curl; returns (exit status, stdout bytes, stderr text)."""
    if TLS:
        arguments = ("--cacert", certificate().cert, *arguments)
    completed = subprocess.run(["curl", "--silent", "--show-error", "--max-time", "30", *arguments],
                               capture_output=True, timeout=60)
    return completed.returncode, completed.stdout, completed.stderr.decode(errors="replace")


def wait_for(predicate, timeout=20, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()
