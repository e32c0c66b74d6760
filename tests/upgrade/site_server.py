#!/usr/bin/env python3
"""A download site for the upgrade tests, on 127.0.0.1 and a port the system picks.

    site_server.py ROOT_FOLDER

Prints "PORT <n>" on its first output line once it listens, then serves GET requests from
ROOT_FOLDER until it is terminated. A folder is served as its "index.html". Beside a file
(or folder) NAME, marker files change how NAME is served:

    NAME.redirect   answer 302 with the marker's text as "Location"
    NAME.chunked    send the body with "Transfer-Encoding: chunked" in small chunks
    NAME.slow       announce the full length, send the first 1000 bytes, then wait until the
                    client goes away (at most 120 s) without sending the rest
Anything missing is 404. Every request and its User-Agent are written to standard error.
"""
import http.server
import os
import socketserver
import sys
import time
import urllib.parse

ROOT = os.path.abspath(sys.argv[1])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("site: " + (fmt % args) + "\n")

    def local_path(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        full = os.path.normpath(os.path.join(ROOT, path.lstrip("/")))
        if full != ROOT and not full.startswith(ROOT + os.sep):
            return None
        return full

    def send_plain(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        sys.stderr.write("site: user-agent %s\n" % self.headers.get("User-Agent", "(none)"))
        full = self.local_path()
        if full is None:
            return self.send_plain(404, b"not here")
        if os.path.isfile(full + ".redirect"):
            with open(full + ".redirect") as f:
                target = f.read().strip()
            return self.send_plain(302, b"moved", [("Location", target)])
        served = full
        if os.path.isdir(full):
            served = os.path.join(full, "index.html")
        if not os.path.isfile(served):
            return self.send_plain(404, b"<html>404 Not Found</html>")
        with open(served, "rb") as f:
            body = f.read()
        if os.path.exists(full + ".chunked"):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(body), 7):
                piece = body[i:i + 7]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
            return
        if os.path.exists(full + ".slow"):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:1000])
            self.wfile.flush()
            deadline = time.monotonic() + 120
            self.connection.settimeout(0.2)
            while time.monotonic() < deadline:
                try:
                    if not self.connection.recv(1):
                        break  # the client closed the connection
                except TimeoutError:
                    continue
                except OSError:
                    break
            self.close_connection = True
            return
        self.send_plain(200, body, [("Content-Type", "application/octet-stream")])


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
