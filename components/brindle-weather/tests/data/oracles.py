#!/usr/bin/python3
"""Reference answers for the batch rendering tests, from Python's own
pathlib, datetime and a plain FNV-1a. Reads one JSON request per line on
standard input and writes one JSON answer per line."""
import datetime
import json
import sys
from pathlib import PureWindowsPath


def component(value):
    # pathlib drops a leading "." segment; the store rule counts it.
    if value[:1] == "." and (len(value) == 1 or value[1] in "/\\"):
        return False
    p = PureWindowsPath(value)
    return not p.drive and not p.root and len(p.parts) == 1 and p.parts[0] not in (".", "..")


def labels(lead, valid, cycle_date, cycle_hour, note):
    h, m, s = lead // 3600, (lead % 3600) // 60, lead % 60
    v = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=valid)
    suffix = "valid_%04d%02d%02d_%02d%02d%02dz_lead_%03dh%02dm%02ds" % (
        v.year, v.month, v.day, v.hour, v.minute, v.second, h, m, s)
    init = "%s/%s" % (cycle_date[4:6], cycle_date[6:8]) if len(cycle_date) == 8 else cycle_date
    lead_s = ":%02d" % s if s else ""
    valid_s = ":%02d" % v.second if v.second else ""
    note_part = " | " + note if note else ""
    subtitle = "Init %s %02dZ | +%03d:%02d%s | Valid %02d/%02d %02d:%02d%sZ | WRF%s" % (
        init, cycle_hour, h, m, lead_s, v.month, v.day, v.hour, v.minute, valid_s, note_part)
    return {"suffix": suffix, "subtitle": subtitle, "hour": h}


def fnv1a64(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) % (1 << 64)
    return "%016x" % h


for line in sys.stdin:
    q = json.loads(line)
    if q["kind"] == "component":
        print(json.dumps(component(q["value"])))
    elif q["kind"] == "labels":
        print(json.dumps(labels(q["lead"], q["valid"], q["date"], q["hour"], q.get("note"))))
    elif q["kind"] == "fnv":
        print(json.dumps(fnv1a64(bytes.fromhex(q["hex"]))))
    sys.stdout.flush()
