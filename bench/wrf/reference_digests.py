#!/usr/bin/python3
"""netCDF4-python's values of the variables wrf_read_bench reads (every 3-D
variable of time 0 among its candidates, auto mask and scale off), printed as
wrf_read_bench --digests prints them: name and SHA-256 of the little-endian
f64 values.
Usage: reference_digests.py PATH"""
import hashlib
import sys

import netCDF4
import numpy as np

CANDIDATES = ["T", "P", "PB", "QVAPOR", "QCLOUD", "QRAIN", "QICE", "QSNOW", "QGRAUP", "PH", "PHB", "W", "U", "V"]


def main():
    with netCDF4.Dataset(sys.argv[1]) as ds:
        ds.set_auto_maskandscale(False)
        for name in CANDIDATES:
            v = ds.variables.get(name)
            if v is None or v.ndim != 4:
                continue
            values = np.ascontiguousarray(np.asarray(v[0]).astype("<f8"))
            print(name, hashlib.sha256(values.tobytes()).hexdigest())


if __name__ == "__main__":
    main()
