#!/usr/bin/python3
"""Writes the benchmark inputs into DATA_DIR: a GRIB2 file of 2,000 records
(100 x 100 points, simple packing, varied parameters and levels), its bzip2
form, and a 2 GB file of pseudo-random bytes for the hashing run.

Usage: make_bench_data.py DATA_DIR
"""
import os
import subprocess
import sys

import eccodes as ec


def main(out):
    os.makedirs(out, exist_ok=True)
    grib = os.path.join(out, "records2000.grib2")
    if not os.path.exists(grib):
        with open("/usr/share/eccodes/samples/GRIB2.tmpl", "rb") as f:
            h = ec.codes_grib_new_from_file(f)
        ec.codes_set(h, "Ni", 100)
        ec.codes_set(h, "Nj", 100)
        ec.codes_set(h, "latitudeOfFirstGridPointInDegrees", 60.0)
        ec.codes_set(h, "latitudeOfLastGridPointInDegrees", 30.3)
        ec.codes_set(h, "longitudeOfFirstGridPointInDegrees", 0.0)
        ec.codes_set(h, "longitudeOfLastGridPointInDegrees", 29.7)
        ec.codes_set(h, "iDirectionIncrementInDegrees", 0.3)
        ec.codes_set(h, "jDirectionIncrementInDegrees", 0.3)
        ec.codes_set(h, "bitsPerValue", 16)
        ec.codes_set_values(h, [float(i % 97) for i in range(10000)])
        with open(grib, "wb") as f:
            for k in range(2000):
                ec.codes_set(h, "parameterCategory", k % 5)
                ec.codes_set(h, "parameterNumber", k % 7)
                ec.codes_set(h, "typeOfFirstFixedSurface", 100)
                ec.codes_set(h, "scaledValueOfFirstFixedSurface", 100 * (k % 40) + 500)
                ec.codes_set(h, "forecastTime", k // 40)
                ec.codes_write(h, f)
        ec.codes_release(h)
    if not os.path.exists(grib + ".bz2"):
        subprocess.run(["bzip2", "-k", grib], check=True)
    big = os.path.join(out, "hash2g.bin")
    if not os.path.exists(big) or os.path.getsize(big) != 2 * 10**9:
        block = os.urandom(1 << 20)
        with open(big, "wb") as f:
            left = 2 * 10**9
            while left:
                n = min(left, len(block))
                f.write(block[:n])
                left -= n


if __name__ == "__main__":
    main(sys.argv[1])
