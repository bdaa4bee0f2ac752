"""Prints, as one JSON object, tomlkit's reading of every key of table [t]
of a TOML file: {"key": [as_string().strip(), string value or null]}.

Usage: value_forms.py FILE
"""

import json
import sys

import tomlkit

doc = tomlkit.parse(open(sys.argv[1], encoding="utf-8").read())
out = {}
for key, item in doc["t"].value.body:
    if key is None:  # blank lines and comments
        continue
    key = key.key
    text = item.as_string().strip()
    out[key] = [text, str(item) if isinstance(item, tomlkit.items.String) else None]
print(json.dumps(out, ensure_ascii=False))
