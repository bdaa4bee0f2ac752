"""OPERA coverage API routes of the loopback test server (imported by https_server.py).

  GET /opera/DOC/ANYTHING?QUERY   the bytes of ROOT/opera/DOC as a CoverageJSON
                                  answer (404 when there is no such file)

Point NIMBRA_OBS_OPERA_COVERAGE at ORIGIN/opera/DOC: the tool appends the
collection path and its query, which land in the request log. A DOC named
status-CODE answers CODE without reading a file. Frames are served by the
/files, /status and redirect routes of https_server.py (set
NIMBRA_OBS_OPERA_OBJECTS to ORIGIN).
"""
import os


def handle(handler, root, path):
    """Answers one GET below /opera; True when handled."""
    if not path.startswith("/opera/"):
        return False
    doc = path[len("/opera/"):].split("?")[0].split("/")[0]
    if doc.startswith("status-"):
        handler.send_body(int(doc[len("status-"):]), b"refused\n")
        return True
    full = os.path.join(root, "opera", doc)
    if doc in ("", ".", "..") or not os.path.isfile(full):
        handler.send_body(404, b"absent\n")
        return True
    with open(full, "rb") as f:
        handler.send_body(200, f.read(), {"Content-Type": "application/prs.coverage+json"})
    return True
