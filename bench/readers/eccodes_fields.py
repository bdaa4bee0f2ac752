#!/usr/bin/python3
"""The reference side of the GRIB comparisons: decodes every message of a
file with ecCodes and writes each field as little-endian f64, as
grib2_lister does. Usage: eccodes_fields.py INPUT.grib2 OUTPUT_DIR"""
import os
import sys

import eccodes as ec

src, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
with open(src, "rb") as f:
    i = 0
    while True:
        h = ec.codes_grib_new_from_file(f)
        if h is None:
            break
        ec.codes_get_values(h).astype("<f8").tofile(os.path.join(out, "field-%04d.f64le" % i))
        ec.codes_release(h)
        i += 1
