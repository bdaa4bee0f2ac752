"""The IEM archive stand-in of the loopback test server (see https_server.py).

Routes, below the server's root folder ROOT:
  /geojson/network/NET.geojson    ROOT/iem/geojson/NET.geojson (404 when absent)
  /cgi-bin/request/asos.py?QUERY  ROOT/iem/asos.csv filtered by the query: its
                                  header line, then, in file order, every row
                                  whose station (upper-cased) is named by a
                                  station= parameter and whose valid time lies in
                                  the window year1..minute1 to year2..minute2
                                  (both ends included); a line whose valid field
                                  is no time (a repeated header, junk) passes as
                                  it stands
  /iem-fault/F1+F2+.../ROUTE      the same route with faults:
    status-CODE    answer CODE with a short text body (204: no body)
    redirect-loop  302 to the same address, without end
    empty          200 with an empty body
    non-utf8       200 with "station\\xe9,valid" (the bad byte at index 7)
    oversize       200 declaring 268435457 bytes, then a few and the end
    bom            the body after a UTF-8 byte-order mark
    crlf           CR LF line ends, blank lines before the header and between
                   rows, no final line feed
    html           200 with an HTML page
    header-extra   the header with one more column (",extra")
    header-space   the header with a trailing blank
    data-NAME      ROOT/iem/asos-NAME.csv instead of ROOT/iem/asos.csv
    from-N         the other faults apply from the N-th request of this
                   fault list on (requests are counted per list), not before
    tag-X          no effect but to make the list, and its count, distinct
Every request of these routes is also logged as "SECONDS<TAB>PATH" (a
monotonic clock) to LOG + ".iem" when LOG is a regular path.
"""
import csv
import datetime
import os
import threading
import time
import urllib.parse

MODES = {"geojson", "cgi-bin", "iem-fault"}
_counts = {}
_lock = threading.Lock()


def _log(log, path):
    if not log or log == os.devnull:
        return
    with _lock, open(log + ".iem", "a") as f:
        f.write(f"{time.monotonic():.6f}\t{path}\n")


def _window(q, n):
    def field(name):
        return int(q.get(name + n, ["0"])[0])
    try:
        return datetime.datetime(field("year"), field("month"), field("day"), field("hour"), field("minute"))
    except ValueError:
        return None


def _valid(text):
    for form in ("%Y-%m-%d %H:%M", "%Y-%m-%d %H:%M:%S"):
        try:
            return datetime.datetime.strptime(text.strip(), form)
        except ValueError:
            pass
    return None


def _window_body(root, name, query):
    path = os.path.join(root, "iem", f"asos-{name}.csv" if name else "asos.csv")
    if not os.path.isfile(path):
        return None
    q = urllib.parse.parse_qs(query, keep_blank_values=True)
    wanted = {s.upper() for s in q.get("station", [])}
    start, end = _window(q, "1"), _window(q, "2")
    lines = open(path, encoding="utf-8", newline="").read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    out = lines[:1]
    for line in lines[1:]:
        fields = next(csv.reader([line]), [])
        valid = _valid(fields[1]) if len(fields) > 1 else None
        if valid is None:
            out.append(line)
        elif fields[0].strip().upper() in wanted and start and end and start <= valid <= end:
            out.append(line)
    return out


def handle(h, root, log):
    """Answers one request of the IEM routes on handler h."""
    _log(log, h.path)
    parts = h.path.split("/")
    faults = []
    if parts[1] == "iem-fault":
        faults = parts[2].split("+") if len(parts) > 2 else []
        parts = [""] + parts[3:]
    key = "+".join(faults)
    with _lock:
        _counts[key] = _counts.get(key, 0) + 1
        nth = _counts[key]
    start_at = next((int(f[5:]) for f in faults if f.startswith("from-") and f[5:].isdigit()), 1)
    if nth < start_at:
        faults = []
    data = next((f[5:] for f in faults if f.startswith("data-")), "")
    route = "/".join(parts)
    path, _, query = route.partition("?")

    for f in faults:
        if f.startswith("status-") and f[7:].isdigit():
            code = int(f[7:])
            return h.send_body(code, b"" if code == 204 else b"refused by the stand-in\n")
        if f == "redirect-loop":
            h.send_response(302)
            h.send_header("Location", h.path)
            h.send_header("Content-Length", "0")
            h.end_headers()
            return None
        if f == "empty":
            return h.send_body(200, b"")
        if f == "non-utf8":
            return h.send_body(200, b"station\xe9,valid\n")
        if f == "oversize":
            h.send_response(200)
            h.send_header("Content-Length", str(268435457))
            h.end_headers()
            h.wfile.write(b"station,valid\n")
            h.close_connection = True
            return None
        if f == "html":
            return h.send_body(200, b"<html><body><h1>Service Unavailable</h1></body></html>\n")

    if path.startswith("/geojson/network/") and path.endswith(".geojson"):
        name = path[len("/geojson/network/"):-len(".geojson")]
        file = os.path.join(root, "iem", "geojson", name + ".geojson")
        if "/" in name or not os.path.isfile(file):
            return h.send_body(404, b"no such network\n")
        body = open(file, "rb").read()
    elif path == "/cgi-bin/request/asos.py":
        lines = _window_body(root, data, query)
        if lines is None:
            return h.send_body(404, b"no window data\n")
        if lines and "header-extra" in faults:
            lines[0] += ",extra"
        if lines and "header-space" in faults:
            lines[0] += " "
        if "crlf" in faults:
            body = ("\r\n  \r\n" + "\r\n\r\n".join(lines)).encode()
        else:
            body = "".join(line + "\n" for line in lines).encode()
    else:
        return h.send_body(404, b"no such service\n")
    if "bom" in faults:
        body = b"\xef\xbb\xbf" + body
    return h.send_body(200, body, {"Content-Type": "text/plain; charset=utf-8"})
