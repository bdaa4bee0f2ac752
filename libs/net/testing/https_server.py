#!/usr/bin/python3
"""A loopback HTTPS server for tests: python3 https_server.py ROOT CERT KEY LOG

Listens on 127.0.0.1:0 and prints "PORT <n>" on its first output line. The
first path segment picks the behaviour; the rest names a file below ROOT:
  /files/P             the file, with Range "bytes=a-b" and "bytes=-n" (206),
                       404 when absent, 416 for a range past the end
  /status/CODE/P       answers CODE with a short body
  /range416/P          whole reads as /files, every range request 416
  /truncate/P          declares more bytes than it sends, then closes
  /oversize/P          answers ranges with more bytes than were asked for
  /slow/SECONDS/P      waits, then as /files
  /redirect-http/P     302 to the plain-http form of /files/P
Every request line and Range header is appended to LOG.
"""
import http.server
import os
import ssl
import sys
import threading
import time

ROOT, CERT, KEY, LOG = sys.argv[1:5]
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, extra=None, declared=None):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body) if declared is None else declared))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        rng = self.headers.get("Range")
        with log_lock, open(LOG, "a") as f:
            f.write(f"{self.path} {rng or '-'}\n")
        parts = self.path.split("/")  # "", mode, ...
        mode = parts[1] if len(parts) > 1 else ""
        rest = parts[2:]
        if mode == "status":
            return self.send_body(int(rest[0]), b"refused\n")
        if mode == "slow":
            time.sleep(float(rest[0]))
            rest = rest[1:]
        if mode == "redirect-http":
            self.send_response(302)
            self.send_header("Location", f"http://127.0.0.1:{self.server.server_port}/files/" + "/".join(rest))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        path = os.path.join(ROOT, *[p for p in rest if p])
        if not rest or not os.path.isfile(path):
            return self.send_body(404, b"absent\n")
        data = open(path, "rb").read()
        if rng and mode == "range416":
            return self.send_body(416, b"", {"Content-Range": f"bytes */{len(data)}"})
        if rng:
            spec = rng.split("=", 1)[1]
            a, b = spec.split("-")
            if a == "":
                n = int(b)
                start, end = max(0, len(data) - n), len(data) - 1
            else:
                start, end = int(a), min(int(b), len(data) - 1)
            if start >= len(data) or start > end:
                return self.send_body(416, b"", {"Content-Range": f"bytes */{len(data)}"})
            body = data[start:end + 1]
            if mode == "oversize":
                body = body + b"\0" * 64
            headers = {"Content-Range": f"bytes {start}-{end}/{len(data)}"}
            if mode == "truncate":
                return self.send_body(206, body[: len(body) // 2], headers, declared=len(body))
            return self.send_body(206, body, headers)
        if mode == "truncate":
            self.send_body(200, data[: len(data) // 2], declared=len(data))
            self.close_connection = True
            return
        if mode == "oversize":
            data = data + b"\0" * 64
        return self.send_body(200, data)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(CERT, KEY)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
print(f"PORT {server.server_port}", flush=True)
server.serve_forever()
