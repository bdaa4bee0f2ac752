"""The IEM archive stand-in of the loopback test server (imported by https_server.py).

Routes, below the server's root folder ROOT:
  /archive/PATH/                  ROOT/archive/PATH as an Apache-style index page
                                  of the folder, like the IEM's data root: a
                                  header, sort links (href="?C=N;O=D"), a link to
                                  the parent, then one row per entry with
                                  href="NAME" (folders "NAME/"), sorted by name
  /archive/PATH                   the file's bytes
  /geojson/network/NET.geojson    ROOT/iem/geojson/NET.geojson (404 when absent)
  /cgi-bin/request/asos.py?QUERY  ROOT/iem/asos.csv filtered by the query: its
                                  header line, then, in file order, every row
                                  whose station (upper-cased) is named by a
                                  station= parameter and whose valid time lies in
                                  the window year1..minute1 to year2..minute2
                                  (both ends included); a line whose valid field
                                  is no time (a repeated header, junk) passes as
                                  it stands
Anything else of these routes answers 404.

Faults are switched on by a prefix "/iem-fault/F1+F2+.../" before a route, or,
inside the archive, by "/archive/fault/F1+F2/" (the archive root is then
ORIGIN/archive/fault/F1+F2). Faults of the archive:
    status-CODE         index pages answer CODE
    not-utf8            index pages carry a byte that is not UTF-8
    empty-page          index pages answer 200 with no bytes
    twice               every entry is linked twice
    object-status-CODE  files answer CODE
Faults of the network and window services:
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
Faults of both:
    from-N         the other faults apply from the N-th request of this fault
                   list on (requests are counted per list), not before
    tag-X          no effect but to make the list, and its count, distinct
Every request of these routes is also logged as "SECONDS<TAB>PATH" (a
monotonic clock) to LOG + ".iem" when LOG is a regular path.
"""
import csv
import datetime
import html
import os
import threading
import time
import urllib.parse

MODES = {"archive", "geojson", "cgi-bin", "iem-fault"}
_counts = {}
_lock = threading.Lock()


def _log(log, path):
    if not log or log == os.devnull:
        return
    with _lock, open(log + ".iem", "a") as f:
        f.write(f"{time.monotonic():.6f}\t{path}\n")


def _split_faults(path):
    """(faults, route without the fault prefix) of a request path."""
    for prefix, kept in (("/iem-fault/", ""), ("/archive/fault/", "/archive")):
        if path.startswith(prefix):
            seg, _, tail = path[len(prefix):].partition("/")
            return [f for f in seg.split("+") if f], kept + "/" + tail
    return [], path


def _active(faults):
    """The faults in force for this request, after counting it against its list."""
    key = "+".join(faults)
    with _lock:
        _counts[key] = _counts.get(key, 0) + 1
        nth = _counts[key]
    start_at = next((int(f[5:]) for f in faults if f.startswith("from-") and f[5:].isdigit()), 1)
    return faults if nth >= start_at else []


def _fault_value(faults, name):
    for f in faults:
        if f.startswith(name + "-") and f[len(name) + 1:].isdigit():
            return int(f[len(name) + 1:])
    return None


def _index_page(folder, shown, faults):
    rows = []
    for name in sorted(os.listdir(folder)):
        target = name + "/" if os.path.isdir(os.path.join(folder, name)) else name
        row = f'<tr><td><a href="{html.escape(target)}">{html.escape(target)}</a></td><td>-</td></tr>'
        rows.append(row + (row if "twice" in faults else ""))
    body = ("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">\n<html><head><title>Index of "
            f"{html.escape(shown)}</title></head><body><h1>Index of {html.escape(shown)}</h1>\n<table>"
            '<tr><th><a href="?C=N;O=D">Name</a></th><th><a href="?C=M;O=A">Last modified</a></th></tr>\n'
            '<tr><td><a href="../">Parent Directory</a></td></tr>\n' + "\n".join(rows) + "\n</table></body></html>\n")
    data = body.encode()
    if "not-utf8" in faults:
        data = data.replace(b"Index of", b"Index \xff of", 1)
    return data


def _archive(h, root, rest, faults):
    """Answers one GET of ROOT/archive; rest is the path below /archive."""
    parts = [p for p in rest.split("/") if p]
    if any(p in (".", "..") for p in parts):
        return h.send_body(404, b"absent\n")
    full = os.path.join(root, "archive", *parts)
    if rest.endswith("/") or not parts:
        if not os.path.isdir(full):
            return h.send_body(404, b"absent\n")
        code = _fault_value(faults, "status")
        if code:
            return h.send_body(code, b"refused\n")
        if "empty-page" in faults:
            return h.send_body(200, b"")
        return h.send_body(200, _index_page(full, "/" + "/".join(parts) + "/", faults),
                           {"Content-Type": "text/html;charset=UTF-8"})
    if not os.path.isfile(full):
        return h.send_body(404, b"absent\n")
    code = _fault_value(faults, "object-status")
    if code:
        return h.send_body(code, b"refused\n")
    with open(full, "rb") as f:
        return h.send_body(200, f.read())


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


def _services(h, root, route, faults):
    """Answers one request of the network and window services."""
    code = _fault_value(faults, "status")
    if code:
        return h.send_body(code, b"" if code == 204 else b"refused by the stand-in\n")
    for f in faults:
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

    data = next((f[5:] for f in faults if f.startswith("data-")), "")
    path, _, query = route.partition("?")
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


def handle(h, root, log):
    """Answers one request of the IEM routes on handler h."""
    _log(log, h.path)
    faults, route = _split_faults(h.path)
    faults = _active(faults)
    if route == "/archive" or route.startswith("/archive/") or route.startswith("/archive?"):
        return _archive(h, root, route[len("/archive"):].split("?")[0], faults)
    return _services(h, root, route, faults)
