#!/usr/bin/python3
"""Writes hdf5_edge_slab.nc: one float32 variable of 2 x 7 x 300 x 301 in
chunks of 1 x 3 x 64 x 64 (75 chunks per time, those of the last level,
row and column cut by the variable's edge), deflate with shuffle; its
one-time slab of 632,100 values is large enough for the reader's parallel
sizing of big results. Value at (t, k, y, x): t * 1000 + k * 10 + (y * 301 + x) % 7.
Usage: make_edge_slab_fixture.py [PATH]"""
import os
import sys

import netCDF4
import numpy as np

NT, NZ, NY, NX = 2, 7, 300, 301


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "hdf5_edge_slab.nc")
    if os.path.exists(path):
        os.remove(path)
    ds = netCDF4.Dataset(path, "w", format="NETCDF4")
    for name, size in [("Time", None), ("bottom_top", NZ), ("south_north", NY), ("west_east", NX)]:
        ds.createDimension(name, size)
    v = ds.createVariable("T", "f4", ("Time", "bottom_top", "south_north", "west_east"), zlib=True, complevel=9,
                          shuffle=True, chunksizes=(1, 3, 64, 64))
    k = np.arange(NZ)[:, None, None]
    cell = (np.arange(NY)[:, None] * NX + np.arange(NX)[None, :]) % 7
    for t in range(NT):
        v[t] = (t * 1000 + k * 10 + cell[None, :, :]).astype("f4")
    ds.close()


if __name__ == "__main__":
    main()
