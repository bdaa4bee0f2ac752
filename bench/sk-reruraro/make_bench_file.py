#!/usr/bin/python3
"""Writes a post-processed-style NetCDF-4 archive with python3-netcdf4: 300
two-dimensional (Time, south_north, west_east) float fields of 1419 x 1429 on
one record, deflate level 1 with shuffle and netCDF-C's default chunking.
Usage: make_bench_file.py PATH [PLANES]"""
import os
import sys

import netCDF4
import numpy as np

NY, NX = 1419, 1429


def main():
    path = sys.argv[1]
    planes = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    if os.path.exists(path):
        os.remove(path)
    rng = np.random.default_rng(28)
    yy, xx = np.meshgrid(np.linspace(0, 1, NY), np.linspace(0, 1, NX), indexing="ij")
    ds = netCDF4.Dataset(path, "w", format="NETCDF4")
    ds.createDimension("Time", None)
    ds.createDimension("south_north", NY)
    ds.createDimension("west_east", NX)
    for i in range(planes):
        v = ds.createVariable(f"F{i:03d}", "f4", ("Time", "south_north", "west_east"), zlib=True, complevel=1,
                              shuffle=True)
        v.units = "1"
        field = 250 + 40 * np.sin(6.0 * xx + 0.1 * i) * np.cos(4.0 * yy) + rng.standard_normal((NY, NX)) * 0.5
        v[0] = field.astype("f4")
    ds.close()
    print(path, os.path.getsize(path))


if __name__ == "__main__":
    main()
