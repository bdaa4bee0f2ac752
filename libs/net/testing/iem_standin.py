"""IEM-style archive routes of the loopback test server (imported by https_server.py).

The folder ROOT/archive is served as a web archive like the IEM's data root:
  GET /archive/PATH/        an Apache-style index page of the folder: a
                            header, sort links (href="?C=N;O=D"), a link to
                            the parent, then one row per entry with
                            href="NAME" (folders "NAME/"), sorted by name
  GET /archive/PATH         the file's bytes
Anything else below /archive answers 404. A prefix "/archive/fault/F1+F2/"
switches faults on (the archive root is then ORIGIN/archive/fault/F1+F2):
  status-CODE    index pages answer CODE
  not-utf8       index pages carry a byte that is not UTF-8
  empty-page     index pages answer 200 with no bytes
  twice          every entry is linked twice
  object-status-CODE  files answer CODE
"""
import html
import os


def parse(path):
    """(faults, path below the archive root) of a path starting with /archive."""
    rest = path[len("/archive"):]
    faults = []
    if rest.startswith("/fault/"):
        seg, _, tail = rest[len("/fault/"):].partition("/")
        faults = [f for f in seg.split("+") if f]
        rest = "/" + tail
    return faults, rest


def fault_value(faults, name):
    for f in faults:
        if f.startswith(name + "-"):
            return f[len(name) + 1:]
    return None


def index_page(folder, shown, faults):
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


def handle(handler, root, path):
    """Answers one GET below /archive; True when handled."""
    if path != "/archive" and not path.startswith("/archive/"):
        return False
    faults, rest = parse(path.split("?")[0])
    base = os.path.join(root, "archive")
    parts = [p for p in rest.split("/") if p]
    if any(p in (".", "..") for p in parts):
        handler.send_body(404, b"absent\n")
        return True
    full = os.path.join(base, *parts)
    if rest.endswith("/") or not parts:
        if not os.path.isdir(full):
            handler.send_body(404, b"absent\n")
            return True
        code = fault_value(faults, "status")
        if code:
            handler.send_body(int(code), b"refused\n")
        elif "empty-page" in faults:
            handler.send_body(200, b"")
        else:
            handler.send_body(200, index_page(full, "/" + "/".join(parts) + "/", faults),
                              {"Content-Type": "text/html;charset=UTF-8"})
        return True
    if not os.path.isfile(full):
        handler.send_body(404, b"absent\n")
        return True
    code = fault_value(faults, "object-status")
    if code:
        handler.send_body(int(code), b"refused\n")
        return True
    with open(full, "rb") as f:
        handler.send_body(200, f.read())
    return True
