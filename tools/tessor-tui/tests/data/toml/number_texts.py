#!/usr/bin/python3
"""Plain decimal texts of doubles, the reference for the configuration number text.

  number_texts.py DOUBLES_BIN OUT

DOUBLES_BIN holds little-endian IEEE doubles. OUT receives the SHA-256 (hex)
of the texts joined with "\\n" (each followed by one), and then the first
1,000 texts, one per line, to show where a difference lies. A text is
format(Decimal(repr(x)), 'f') with a final ".0" removed.
"""
import hashlib
import struct
import sys
from decimal import Decimal


def text(x):
    t = format(Decimal(repr(x)), "f")
    return t[:-2] if t.endswith(".0") else t


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    h = hashlib.sha256()
    first = []
    for i, (x,) in enumerate(struct.iter_unpack("<d", data)):
        t = text(x)
        h.update(t.encode() + b"\n")
        if i < 1000:
            first.append(t)
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(h.hexdigest() + "\n" + "\n".join(first) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
