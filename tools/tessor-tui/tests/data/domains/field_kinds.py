#!/usr/bin/python3
"""tomllib's verdicts on the nest form's field kinds, the reference for the form's checks.

  field_kinds.py IN_JSON OUT_JSON

IN_JSON holds a list of value texts; OUT_JSON receives, per text, the list
[whole number, finite number, local date-time, pressure levels, parent box]
of booleans for the document "value = <text>" (all false when it does not
parse or holds anything else than the one key).
"""
import datetime
import json
import math
import sys
import tomllib


def finite(v):
    return (isinstance(v, int) and not isinstance(v, bool)) or (isinstance(v, float) and math.isfinite(v))


def verdicts(text):
    try:
        doc = tomllib.loads("value = " + text + "\n")
    except tomllib.TOMLDecodeError:
        return [False] * 5
    if list(doc) != ["value"]:
        return [False] * 5
    v = doc["value"]
    whole = isinstance(v, int) and not isinstance(v, bool)
    local_dt = isinstance(v, datetime.datetime) and v.tzinfo is None
    levels = finite(v) or (isinstance(v, list) and len(v) > 0 and all(finite(x) for x in v))
    box = isinstance(v, list) and len(v) == 4 and all(isinstance(x, int) and not isinstance(x, bool) for x in v)
    return [whole, finite(v), local_dt, levels, box]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        texts = json.load(f)
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump([verdicts(t) for t in texts], f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
