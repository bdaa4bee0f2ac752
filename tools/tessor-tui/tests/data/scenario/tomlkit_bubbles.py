#!/usr/bin/python3
"""The initial-state editor's write-back done by tomlkit, the reference for its bytes.

  tomlkit_bubbles.py edit IN OUT OPS_JSON   apply the edits, write tomlkit.dumps

OPS_JSON is a list of:
  ["set", bubble index, "key", "toml value text"]   replace or add one key of a bubble
  ["remove", bubble index]                          remove one bubble
  ["drop"]                                          remove the whole [perturbation] table
  ["append", {key: "toml value text"}]              a new [[perturbation.bubbles]] table
"""
import json
import sys

import tomlkit


def value(text):
    return tomlkit.parse("v = " + text + "\n")["v"]


def edit(src, ops):
    doc = tomlkit.parse(src)
    for op in ops:
        if op[0] == "set":
            doc["perturbation"]["bubbles"][op[1]][op[2]] = value(op[3])
        elif op[0] == "remove":
            del doc["perturbation"]["bubbles"][op[1]]
        elif op[0] == "drop":
            del doc["perturbation"]
        elif op[0] == "append":
            if "perturbation" not in doc:
                doc["perturbation"] = tomlkit.table(is_super_table=True)
            p = doc["perturbation"]
            if "bubbles" not in p:
                p["bubbles"] = tomlkit.aot()
            t = tomlkit.table()
            for k, v in op[1].items():
                t[k] = value(v)
            p["bubbles"].append(t)
    return tomlkit.dumps(doc)


def main():
    with open(sys.argv[2], encoding="utf-8") as f:
        src = f.read()
    out = edit(src, json.loads(sys.argv[4]))
    with open(sys.argv[3], "w", encoding="utf-8", newline="") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
