#!/usr/bin/env python3
"""Binds a UNIX stream socket at a path and never listens on it, so that connecting is refused.

    bound_socket.py PATH SECONDS

Holds the socket for the given time, or until it is stopped, then removes the file.
"""

import os
import signal
import socket
import sys
import time


def main():
    path, seconds = sys.argv[1], float(sys.argv[2])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    if os.path.exists(path):
        os.unlink(path)
    bound = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    bound.bind(path)
    try:
        time.sleep(seconds)
    finally:
        bound.close()
        os.unlink(path)


if __name__ == "__main__":
    main()
