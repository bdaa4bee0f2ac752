#!/usr/bin/python3
"""Writes the seed documents of the JSON fuzz target with Python's json
module: nesting, every number form, escapes and non-ASCII text.

usage: make_seeds.py   (writes the *.json files next to this script)
"""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))

DOCS = {
    "nested.json": {"a": [1, -2, 3.5, {"b": None, "c": True, "d": False}], "e": {"f": [[], {}]}},
    "numbers.json": [0, -0.0, 18446744073709551615, -9223372036854775808, 18446744073709551616,
                     1e-7, 1.5e300, 5e-324, 1.7976931348623157e308, 1200.0],
    "strings.json": ["plain", "tab\there", "quote\"back\\slash/", "\u00e9\u4e2d\U0001f600", "\u0001\u001f"],
    "record.json": {"schema": "example.v1", "nx": 300, "ny": 20, "hours": {"6": {"valid": "2024-05-01T06:00:00Z"}},
                    "levels": [850, 500, 250], "projection": {"Mercator": {"lat_ts": 30.0}}},
}

for name, doc in DOCS.items():
    with open(os.path.join(HERE, name), "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=(name != "strings.json"), indent=1 if name == "nested.json" else None)
