#!/usr/bin/python3
"""A loopback HTTPS server for tests: python3 https_server.py ROOT CERT KEY LOG [--plain]

Listens on 127.0.0.1:0 and prints "PORT <n>" on its first output line
(--plain: plain HTTP, CERT and KEY unused). The first path segment picks the
behaviour; the rest names a file below ROOT:
  /files/P             the file, with Range "bytes=a-b" and "bytes=-n" (206),
                       404 when absent, 416 for a range past the end
  /status/CODE/P       answers CODE with a short body
  /range416/P          whole reads as /files, every range request 416
  /truncate/P          declares more bytes than it sends, then closes
  /oversize/P          answers ranges with more bytes than were asked for
  /misrange/P          answers ranges with the right count of bytes taken from
                       the start of the file, and says so in Content-Range
  /slow/SECONDS/P      waits, then as /files
  /redirect-http/P     302 to the plain-http form of /files/P
Hostile peers (no file needed):
  /redirect-loop/N     302 to /redirect-loop/N+1, without end
  /redirect-scheme/S   302 to S + "://127.0.0.1/etc/passwd" (S = file, ftp, ...)
  /redirect-to/R       302 to /R on this server
  /chain/N/P           N redirects (302 to /chain/N-1/P), then /files/P
  /nolocation/CODE     CODE without a Location header
  /badlocation         302 whose Location holds a control byte
  /relative/aNAME      302 to the relative Location "bNAME"; /relative/bNAME answers "reached bNAME"
  /trickle-head        a status line, then one header byte every 0.2 s
  /trickle-body        a complete head, then one body byte every 0.2 s
  /endless-head        header lines without end
  /chunked/KIND        a chunked body: "ok" (with a trailer), "overflow" (a
                       chunk size beyond 64 bits), "unterminated" (the
                       connection closes before the last chunk), "bad-size"
                       (a chunk size that is no number), "big" (1 MiB)
  /gzip-bomb           16 MiB of zeros sent gzip-encoded (about 16 KiB)
IEM archive routes, with faults (see iem_standin.py):
  /archive/...         ROOT/archive as an IEM-style web archive: folder index
                       pages and files
  /geojson/network/NET.geojson, /cgi-bin/request/asos.py?...
                       network metadata and ASOS windows from ROOT/iem
/opera/DOC/...         ROOT/opera/DOC as an OPERA coverage document (see
                       opera_standin.py)
Any other first segment names an S3 bucket: a directory below ROOT, served
path-style as ListObjectsV2 listings and object GETs, with fault switches
under /fault/F1+F2/BUCKET... (see s3_standin.py).
Every request line and Range header is appended to LOG.
"""
import gzip
import http.server
import os
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import iem_standin  # noqa: E402
import opera_standin  # noqa: E402
import s3_standin  # noqa: E402

MODES = {"files", "status", "range416", "truncate", "oversize", "misrange", "slow", "redirect-http",
         "redirect-loop", "redirect-scheme", "redirect-to", "trickle-head", "trickle-body", "endless-head",
         "chunked", "gzip-bomb", "chain", "nolocation", "badlocation", "relative"}
ROOT = LOG = None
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

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def hostile(self, mode, rest):
        """Answers the hostile-peer modes; False for any other mode."""
        port = self.server.server_port
        if mode == "redirect-loop":
            n = int(rest[0]) if rest and rest[0].isdigit() else 0
            self.raw(f"HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:{port}/redirect-loop/{n + 1}\r\n"
                     "Connection: close\r\nContent-Length: 0\r\n\r\n".encode())
        elif mode == "redirect-scheme":
            self.raw(f"HTTP/1.1 302 Found\r\nLocation: {rest[0]}://127.0.0.1/etc/passwd\r\n"
                     "Connection: close\r\nContent-Length: 0\r\n\r\n".encode())
        elif mode == "redirect-to":
            self.raw(f"HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:{port}/{'/'.join(rest)}\r\n"
                     "Connection: close\r\nContent-Length: 0\r\n\r\n".encode())
        elif mode == "trickle-head":
            self.raw(b"HTTP/1.1 200 OK\r\n")
            while True:
                self.raw(b"X")
                time.sleep(0.2)
        elif mode == "trickle-body":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
            while True:
                self.raw(b"x")
                time.sleep(0.2)
        elif mode == "endless-head":
            self.raw(b"HTTP/1.1 200 OK\r\n")
            line = b"X-Pad: " + b"p" * 1000 + b"\r\n"
            while True:
                self.raw(line * 16)
        elif mode == "chunked":
            kind = rest[0] if rest else "ok"
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            if kind == "ok":
                self.raw(b"5\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: done\r\n\r\n")
            elif kind == "overflow":
                self.raw(b"5\r\nhello\r\n1FFFFFFFFFFFFFFFFFFFF\r\n" + b"z" * 4096)
            elif kind == "unterminated":
                self.raw(b"5\r\nhello\r\n")
            elif kind == "bad-size":
                self.raw(b"5\r\nhello\r\nzz\r\nabc\r\n0\r\n\r\n")
            elif kind == "big":
                block = b"4000\r\n" + b"b" * 0x4000 + b"\r\n"
                for _ in range(64):
                    self.raw(block)
                self.raw(b"0\r\n\r\n")
        elif mode == "gzip-bomb":
            body = gzip.compress(b"\0" * (16 << 20))
            self.raw(f"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: {len(body)}\r\n\r\n"
                     .encode() + body)
        else:
            return False
        self.close_connection = True
        return True

    def do_GET(self):
        rng = self.headers.get("Range")
        with log_lock, open(LOG, "a") as f:
            f.write(f"{self.path} {rng or '-'}\n")
        parts = self.path.split("/")  # "", mode, ...
        mode = parts[1] if len(parts) > 1 else ""
        rest = parts[2:]
        try:
            if mode in iem_standin.MODES:
                return iem_standin.handle(self, ROOT, LOG)
            if self.hostile(mode, rest):
                return
            if mode == "opera" and opera_standin.handle(self, ROOT, self.path):
                return
            if mode.split("?")[0] not in MODES and s3_standin.S3(self, ROOT).handle(self.path):
                return
        except OSError:  # the client gave up on a hostile answer
            self.close_connection = True
            return
        if mode == "status":
            return self.send_body(int(rest[0]), b"refused\n")
        if mode == "chain" and rest and int(rest[0]) > 0:
            return self.send_body(302, b"", {"Location": "/chain/%d/%s" % (int(rest[0]) - 1, "/".join(rest[1:]))})
        if mode == "chain":
            rest = rest[1:]
        if mode == "nolocation":
            return self.send_body(int(rest[0]), b"")
        if mode == "badlocation":
            return self.send_body(302, b"", {"Location": "/files/a\x01b"})
        if mode == "relative":
            name = rest[-1].split("?")[0]
            if name.startswith("a"):
                return self.send_body(302, b"", {"Location": "b" + name[1:]})
            return self.send_body(200, ("reached " + "/".join(rest)).encode())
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
            if mode == "misrange":
                start, end = 0, end - start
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


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64


def serve(root, cert, key, log, plain=False, announce=(), background=False):
    """Serves until killed; prints "PORT n" (and the announce lines) first.

    With background, the lines are printed once the socket listens and the
    call returns in the calling process (exit status 0) while a child
    process, in the same process group and with its standard streams on
    /dev/null, serves."""
    global ROOT, LOG
    ROOT, LOG = root, log
    server = Server(("127.0.0.1", 0), Handler)
    if not plain:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_port}", flush=True)
    for line in announce:
        print(line.format(port=server.server_port), flush=True)
    if background:
        if os.fork() != 0:
            os._exit(0)
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        os.close(null)
    server.serve_forever()


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if a != "--plain"]
    serve(args[0], args[1], args[2], args[3], plain="--plain" in sys.argv[1:])
