"""A small HTTP/1.1 client over raw sockets for the load tests, and a look at a process's
resources through /proc. With MAILTALLY_E2E_TLS_CA set (tests/e2e/lib.sh's TLS mode) connect()
speaks TLS, trusting that CA; raw_connect() never does."""

import os
import re
import socket
import ssl
import struct
import time

RESET = struct.pack("ii", 1, 0)  # SO_LINGER on, zero seconds: close sends a reset


TLS_CA = os.environ.get("MAILTALLY_E2E_TLS_CA")
TLS_CONTEXT = ssl.create_default_context(cafile=TLS_CA) if TLS_CA else None


def raw_connect(port, timeout=30):
    conn = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    conn.settimeout(timeout)
    return conn


def connect(port, timeout=30):
    conn = raw_connect(port, timeout)
    return TLS_CONTEXT.wrap_socket(conn, server_hostname="127.0.0.1") if TLS_CONTEXT else conn


def close_with_reset(conn):
    """Closes without leaving the client's end in TIME_WAIT, so that ports are not used up."""
    try:
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, RESET)
    except OSError:
        pass
    conn.close()


def get(path, host="127.0.0.1", method="GET", extra=""):
    return f"{method} {path} HTTP/1.1\r\nHost: {host}\r\n{extra}\r\n".encode()


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # (lower-case name, value) pairs in order
        self.body = body

    def header(self, name):
        for key, value in self.headers:
            if key == name.lower():
                return value
        return None


class Reader:
    """Reads responses one after another from a connection, keeping what comes after each."""

    def __init__(self, conn):
        self.conn = conn
        self.pending = b""
        self.closed = False

    def _more(self):
        chunk = self.conn.recv(1 << 20)
        if not chunk:
            self.closed = True
            raise EOFError("connection closed")
        self.pending += chunk

    def _take(self, count):
        while len(self.pending) < count:
            self._more()
        taken, self.pending = self.pending[:count], self.pending[count:]
        return taken

    def _line(self):
        while b"\r\n" not in self.pending:
            self._more()
        line, _, self.pending = self.pending.partition(b"\r\n")
        return line

    def response(self, head_request=False):
        while b"\r\n\r\n" not in self.pending:
            self._more()
        head, _, self.pending = self.pending.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ", 2)[1])
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.append((name.strip().lower(), value.strip()))
        response = Response(status, headers, b"")
        if head_request or status in (204, 304) or 100 <= status < 200:
            return response
        if (response.header("transfer-encoding") or "").lower() == "chunked":
            body = bytearray()
            while True:
                size = int(self._line().split(b";")[0], 16)
                if size == 0:
                    while self._line():  # trailer lines up to the empty one
                        pass
                    break
                body += self._take(size)
                self._line()
            response.body = bytes(body)
        elif response.header("content-length") is not None:
            response.body = self._take(int(response.header("content-length")))
        else:  # ends with the connection
            try:
                while True:
                    self._more()
            except EOFError:
                pass
            response.body, self.pending = self.pending, b""
        return response

    def is_closed(self, wait=2.0):
        """Whether the server closes the connection within the wait without sending more."""
        if self.pending:
            return False
        self.conn.settimeout(wait)
        try:
            return self.conn.recv(1) == b""
        except (ConnectionResetError, ssl.SSLEOFError):
            return True
        except socket.timeout:
            return False


def exchange(port, request, timeout=30):
    """One request on a new connection; the response and how long it took, in seconds."""
    started = time.monotonic()
    with connect(port, timeout) as conn:
        conn.sendall(request)
        response = Reader(conn).response()
    return response, time.monotonic() - started


def scrape_is_whole(response):
    """A 200 scrape that carries a Dovecot table and dovecot_up 1."""
    return (response.status == 200 and re.search(rb'^dovecot_up\{scope="user"\} 1$', response.body,
                                                 re.M) is not None)


class Process:
    """A running process's descriptors, threads and resident memory, from /proc."""

    def __init__(self, pid):
        self.pid = pid

    def descriptors(self):
        import os
        return len(os.listdir(f"/proc/{self.pid}/fd"))

    def _status(self, key):
        with open(f"/proc/{self.pid}/status") as status:
            for line in status:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        raise KeyError(key)

    def threads(self):
        return self._status("Threads")

    def resident_kib(self):
        return self._status("VmRSS")
