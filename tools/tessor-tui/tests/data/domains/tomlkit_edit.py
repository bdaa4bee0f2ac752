#!/usr/bin/python3
"""The nest editor's edits done by tomlkit, the reference for its bytes.

  tomlkit_edit.py edit IN OUT OPS_JSON   apply the edits, write tomlkit.dumps
  tomlkit_edit.py same-data A B          exit 0 when tomllib reads equal data

OPS_JSON is a list of:
  ["remove", [domain indices], remove_relocation]
  ["set", domain index or "relocation", "dotted.key", "toml value text" or null]
  ["append", {table of keys -> toml value text}]   (a new [[domain]] table)
"""
import json
import sys
import tomllib

import tomlkit


def value(text):
    return tomlkit.parse("v = " + text + "\n")["v"]


def edit(src, ops):
    doc = tomlkit.parse(src)
    for op in ops:
        if op[0] == "remove":
            for i in sorted(op[1], reverse=True):
                del doc["domain"][i]
            if op[2]:
                del doc["relocation"]
        elif op[0] == "set":
            table = doc["relocation"] if op[1] == "relocation" else doc["domain"][op[1]]
            *lead, last = op[2].split(".")
            for part in lead:
                if part not in table:
                    table[part] = tomlkit.inline_table()
                table = table[part]
            if op[3] is None:
                if last in table:
                    del table[last]
            else:
                table[last] = value(op[3])
        elif op[0] == "append":
            t = tomlkit.table()
            for k, v in op[1].items():
                t[k] = value(v)
            doc["domain"].append(t)
    return tomlkit.dumps(doc)


def main():
    if sys.argv[1] == "edit":
        with open(sys.argv[2], encoding="utf-8") as f:
            src = f.read()
        out = edit(src, json.loads(sys.argv[4]))
        with open(sys.argv[3], "w", encoding="utf-8", newline="") as f:
            f.write(out)
        return 0
    with open(sys.argv[2], "rb") as a, open(sys.argv[3], "rb") as b:
        da, db = tomllib.load(a), tomllib.load(b)
    if da != db:
        print(da, "\n!=\n", db)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
