#!/usr/bin/python3
"""Writes repeated.shp/.shx: one polyline record of 1000 points whose index
lists it three times. Repeated many more times (the reader's bound test
grows the index to 50000 entries, 400 kB), such an index makes the 16 kB
main file describe 50 million points unless the reader refuses a record
that overlaps the one before it.

usage: make_repeated.py   (writes next to this script)
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
POINTS = 1000
ENTRIES = 3

content = struct.pack("<i4dii", 3, 0.0, 0.0, 1.0, 1.0, 1, POINTS) + struct.pack("<i", 0)
content += b"".join(struct.pack("<dd", i / POINTS, i / POINTS) for i in range(POINTS))
record = struct.pack(">ii", 1, len(content) // 2) + content


def header(words):
    return struct.pack(">i5ii", 9994, 0, 0, 0, 0, 0, words) + struct.pack("<ii4d4d", 1000, 3, 0.0, 0.0, 1.0, 1.0,
                                                                          0.0, 0.0, 0.0, 0.0)


shp = header((100 + len(record)) // 2) + record
shx = header((100 + 8 * ENTRIES) // 2) + struct.pack(">ii", 50, len(content) // 2) * ENTRIES
with open(os.path.join(HERE, "repeated.shp"), "wb") as f:
    f.write(shp)
with open(os.path.join(HERE, "repeated.shx"), "wb") as f:
    f.write(shx)
