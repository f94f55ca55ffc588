#!/usr/bin/env python3
"""An HTTP proxy for one upstream that writes down what each scrape asked for and got.

    recording_proxy.py LISTEN_PORT UPSTREAM_PORT LOG

Every GET is passed to 127.0.0.1:UPSTREAM_PORT with its Accept and Accept-Encoding headers, and
the answer comes back unchanged. LOG gets one JSON line per request: the path, the Accept header
sent, the Content-Type and Content-Encoding received and the size of the body as sent. It shows
which exposition format a Prometheus server was served, and how.
"""

import http.client
import http.server
import json
import sys
import threading

PASSED_REQUEST_HEADERS = ("Accept", "Accept-Encoding")
PASSED_ANSWER_HEADERS = ("Content-Type", "Content-Encoding")


def handler_for(upstream_port, log):
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            headers = {name: self.headers[name] for name in PASSED_REQUEST_HEADERS
                       if self.headers[name] is not None}
            upstream = http.client.HTTPConnection("127.0.0.1", upstream_port, timeout=10)
            try:
                upstream.request("GET", self.path, headers=headers)
                answer = upstream.getresponse()
                body = answer.read()
            finally:
                upstream.close()
            with lock:
                log.write(json.dumps({"path": self.path, "accept": self.headers["Accept"],
                                      "content_type": answer.getheader("Content-Type"),
                                      "content_encoding": answer.getheader("Content-Encoding"),
                                      "bytes": len(body)}) + "\n")
                log.flush()
            self.send_response(answer.status)
            for name in PASSED_ANSWER_HEADERS:
                if answer.getheader(name) is not None:
                    self.send_header(name, answer.getheader(name))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Handler


def main():
    listen_port, upstream_port, log_path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    with open(log_path, "a") as log:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", listen_port),
                                                 handler_for(upstream_port, log))
        server.daemon_threads = True
        server.serve_forever()


if __name__ == "__main__":
    main()
