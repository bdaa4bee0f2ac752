"""The scenario file of the nimbra stand-in: TESSOR_NIMBRA_SCENARIO."""

import datetime
import json
import os

_MAX_SCENARIO = 1 << 20
_cache = None


def load():
    """The scenario as a dict (empty without the variable)."""
    global _cache
    if _cache is None:
        path = os.environ.get("TESSOR_NIMBRA_SCENARIO")
        _cache = {}
        if path:
            with open(path, "rb") as f:
                data = f.read(_MAX_SCENARIO + 1)
            if len(data) > _MAX_SCENARIO:
                raise SystemExit("scenario file too large")
            _cache = json.loads(data.decode("utf-8"))
    return _cache


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def write_json_atomic(path, doc):
    """Pretty JSON with sorted keys and a final line feed, through a temporary
    file, fsync and rename."""
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(doc, f, indent=2, sort_keys=True, ensure_ascii=False)
        f.write("\n")
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)
