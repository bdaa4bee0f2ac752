#!/usr/bin/python3
"""Writes hdf5_large_slab.nc: one float32 variable of 2 x 10 x 320 x 320 in
chunks of 1 x 5 x 80 x 80 (32 chunks per time), deflate with shuffle, whose
one-time slab of 1,024,000 values is large enough for the reader's parallel
sizing of big results. Value at (t, k, y, x): t * 1000 + k * 10 + (y * 320 + x) % 7.
Usage: make_large_slab_fixture.py [PATH]"""
import os
import sys

import netCDF4
import numpy as np

NT, NZ, NY, NX = 2, 10, 320, 320


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "hdf5_large_slab.nc")
    if os.path.exists(path):
        os.remove(path)
    ds = netCDF4.Dataset(path, "w", format="NETCDF4")
    for name, size in [("Time", None), ("bottom_top", NZ), ("south_north", NY), ("west_east", NX)]:
        ds.createDimension(name, size)
    v = ds.createVariable("T", "f4", ("Time", "bottom_top", "south_north", "west_east"), zlib=True, complevel=9,
                          shuffle=True, chunksizes=(1, 5, 80, 80))
    k = np.arange(NZ)[:, None, None]
    cell = (np.arange(NY)[:, None] * NX + np.arange(NX)[None, :]) % 7
    for t in range(NT):
        v[t] = (t * 1000 + k * 10 + cell[None, :, :]).astype("f4")
    ds.close()


if __name__ == "__main__":
    main()
