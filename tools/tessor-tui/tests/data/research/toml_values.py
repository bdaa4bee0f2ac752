#!/usr/bin/python3
"""Reads a TOML file with tomllib and prints its top-level values as JSON.

usage: toml_values.py FILE

Floats are printed as their repr (shortest round-trip digits) inside a
string, so that the sign of a zero and every digit survive; booleans stay
JSON booleans.
"""

import json
import sys
import tomllib


def main():
    with open(sys.argv[1], "rb") as f:
        data = tomllib.load(f)
    out = {}
    for key, value in data.items():
        if isinstance(value, bool):
            out[key] = value
        elif isinstance(value, float):
            out[key] = {"float": repr(value)}
        else:
            out[key] = {"other": repr(value)}
    print(json.dumps(out))


if __name__ == "__main__":
    main()
