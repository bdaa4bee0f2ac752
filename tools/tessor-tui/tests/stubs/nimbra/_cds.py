"""Stand-in for `nimbra cds-credentials --json [--save]` (see ../README.md)."""

import hashlib
import json
import os
import sys
import time

from nimbra import _scenario

_DEFAULT_STATUS = {
    "schema": "tessor.cds-credentials.v1",
    "path": "/home/operator/.cdsapirc",
    "source": "file",
    "url": "https://cds.example.invalid/api",
    "configured": False,
    "editable": True,
}


def _refuse(text):
    sys.stderr.write(text + "\n")
    return 7


def main(argv):
    s = _scenario.load().get("cds_credentials", {})
    saving = "--save" in argv
    record = {"argv": sys.argv[1:], "save": saving, "pid": os.getpid()}
    if saving:
        data = sys.stdin.buffer.read(1 << 20)
        try:
            request = json.loads(data.decode("utf-8"))
        except ValueError:
            return _refuse("the save request is not JSON")
        if not isinstance(request, dict) or set(request) != {"key", "url"}:
            return _refuse("the save request must hold exactly key and url")
        key = request["key"]
        if not isinstance(key, str) or not isinstance(request["url"], str):
            return _refuse("key and url must be strings")
        if key and any(key in a for a in sys.argv):
            return _refuse("the key was given on the command line")
        if key and any(key in v for v in os.environ.values()):
            return _refuse("the key was given in the environment")
        compact = json.dumps(request, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode("utf-8")
        record.update(
            stdin_is_compact_sorted=(data == compact),
            url=request["url"],
            key_sha256=hashlib.sha256(key.encode("utf-8")).hexdigest(),
        )
    if s.get("record"):
        with open(s["record"], "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")
    if s.get("hang"):
        while True:
            time.sleep(3600)
    time.sleep(float(s.get("sleep_seconds", 0)))
    out = sys.stdout.buffer
    status = dict(_DEFAULT_STATUS)
    status.update(s.get("status", {}))
    if saving:
        status["configured"] = True
        status.update(s.get("saved_status", {}))
    if "raw" in s:
        out.write(s["raw"].encode("utf-8"))
    elif not s.get("silent"):
        text = json.dumps(status, ensure_ascii=False).encode("utf-8")
        if "reply_bytes" in s:
            # The same document padded with blanks to exactly that size.
            text = text + b" " * max(0, int(s["reply_bytes"]) - len(text))
        out.write(text)
    out.flush()
    return int(s.get("exit_code", 0))
