#!/usr/bin/python3
"""Writes N messages of 1799 x 1059 points in CCSDS packing (template 5.42,
16 bits) with ecCodes. Usage: make_ccsds.py OUTPUT.grib2 N"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "grib"))
import make_bench_data as m  # noqa: E402

out, n = sys.argv[1], int(sys.argv[2])
with open(out, "wb") as f:
    for i in range(n):
        f.write(m.message(m.base_field(m.NI, m.NJ, i), m.NI, m.NJ, "grid_ccsds", 16))
