"""Opens and drops 1,000 connections in every state a client can leave one in, then checks that
the test server's open descriptors and threads return to where they started.

Usage: http_descriptor_test.py PATH_TO_http_test_server
"""

import socket
import struct
import sys
import time
import unittest

from http_server_fixture import TestServer, connect, curl, read_response, wait_for

SERVER = None


def abandon(sock, kind, port):
    """Leaves the connection in one of the states a vanishing client leaves behind."""
    if kind == 0:  # connected, never a byte
        return
    if kind == 1:  # half a request line
        sock.sendall(b"GET /exa")
    elif kind == 2:  # in the middle of a long response
        sock.sendall(b"GET /endless HTTP/1.1\r\nHost: x\r\n\r\n")
        sock.recv(65536)
    elif kind == 3:  # in the middle of a request body
        sock.sendall(b"POST /exact HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
                     b"x" * 1000)
    elif kind == 4:  # after a complete exchange on a kept-alive connection
        sock.sendall(b"GET /exact HTTP/1.1\r\nHost: x\r\n\r\n")
        read_response(sock)
    elif kind == 5:  # a refused request whose answer is never read
        sock.sendall(b"garbage\r\n\r\n")
    elif kind == 6:  # inside a header that never ends
        sock.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + b"y" * 5000)
    elif kind == 7:  # waiting for a slow handler
        sock.sendall(b"GET /slow?ms=50 HTTP/1.1\r\nHost: x\r\n\r\n")


class DescriptorTest(unittest.TestCase):
    def test_dropped_connections_release_every_descriptor_and_thread(self):
        server = TestServer(SERVER, "--handler-idle-ms=200")
        try:
            status, _, err = curl(server.url + "/exact")
            self.assertEqual(status, 0, err)
            # Settle: the handler thread of that request ends once idle for 200 ms.
            time.sleep(1)
            threads_at_start = server.thread_count()
            descriptors_at_start = server.descriptor_count()

            for batch in range(10):
                sockets = [connect(server.port) for _ in range(100)]
                for index, sock in enumerate(sockets):
                    abandon(sock, (batch + index) % 8, server.port)
                for sock in sockets:
                    # A reset rather than an orderly close, for half of them.
                    if sock.fileno() % 2:
                        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    sock.close()

            self.assertTrue(wait_for(lambda: server.descriptor_count() == descriptors_at_start,
                                     timeout=60),
                            "descriptors: %d at start, %d now" %
                            (descriptors_at_start, server.descriptor_count()))
            self.assertTrue(wait_for(lambda: server.thread_count() <= threads_at_start, timeout=60),
                            "threads: %d at start, %d now" %
                            (threads_at_start, server.thread_count()))
            status, out, err = curl(server.url + "/exact")
            self.assertEqual((status, out), (0, b"exact\n"), err)
            self.assertTrue(server.alive(), server.stderr())
        finally:
            server.stop()


if __name__ == "__main__":
    SERVER = sys.argv.pop(1)
    unittest.main(verbosity=2)
