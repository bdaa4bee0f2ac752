"""Stand-in for nimbra.domain_interactive: DEFAULT_SOURCE (see ../README.md)."""

import os
import subprocess
import sys
import time

from nimbra import _scenario

_section = _scenario.load().get("domain_interactive", {})

_record = os.environ.get("TESSOR_NIMBRA_RECORD")
if _record:
    import json

    with open(_record, "a", encoding="utf-8") as f:
        f.write(json.dumps({"argv": sys.argv, "cwd": os.getcwd(), "pid": os.getpid()}) + "\n")

if _section.get("hang"):
    # A hung import that also leaves a descendant holding standard output.
    child = subprocess.Popen(["sleep", "600"])
    _pids = _section.get("pids_file")
    if _pids:
        with open(_pids, "w", encoding="utf-8") as f:
            f.write("%d %d\n" % (os.getpid(), child.pid))
    while True:
        time.sleep(60)

if "stdout" in _section:
    sys.stdout.buffer.write(_section["stdout"].encode("utf-8", "surrogateescape"))
    sys.stdout.flush()
    os._exit(int(_section.get("exit_code", 0)))

if _section.get("exit_code"):
    sys.exit(int(_section["exit_code"]))

DEFAULT_SOURCE = _section.get("default_source", "gfs")
