#!/usr/bin/python3
"""Writes the chunked slab fixtures of the NetCDF-4 reader, each one float32
variable T of 2 times, deflate with shuffle, whose one-time slab is large
enough for the reader's parallel sizing of big results. Value at
(t, k, y, x): t * 1000 + k * 10 + (y * nx + x) % 7.
  hdf5_large_slab.nc: 2 x 10 x 320 x 320 in chunks of 1 x 5 x 80 x 80
      (32 chunks per time; slab of 1,024,000 values);
  hdf5_edge_slab.nc: 2 x 7 x 300 x 301 in chunks of 1 x 3 x 64 x 64
      (75 chunks per time, those of the last level, row and column cut by
      the variable's edge; slab of 632,100 values).
Usage: make_slab_fixtures.py [DIR]"""
import os
import sys

import netCDF4
import numpy as np

FIXTURES = [
    ("hdf5_large_slab.nc", (2, 10, 320, 320), (1, 5, 80, 80)),
    ("hdf5_edge_slab.nc", (2, 7, 300, 301), (1, 3, 64, 64)),
]


def write(path, shape, chunks):
    nt, nz, ny, nx = shape
    if os.path.exists(path):
        os.remove(path)
    ds = netCDF4.Dataset(path, "w", format="NETCDF4")
    for name, size in [("Time", None), ("bottom_top", nz), ("south_north", ny), ("west_east", nx)]:
        ds.createDimension(name, size)
    v = ds.createVariable("T", "f4", ("Time", "bottom_top", "south_north", "west_east"), zlib=True, complevel=9,
                          shuffle=True, chunksizes=chunks)
    k = np.arange(nz)[:, None, None]
    cell = (np.arange(ny)[:, None] * nx + np.arange(nx)[None, :]) % 7
    for t in range(nt):
        v[t] = (t * 1000 + k * 10 + cell[None, :, :]).astype("f4")
    ds.close()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, shape, chunks in FIXTURES:
        write(os.path.join(out, name), shape, chunks)


if __name__ == "__main__":
    main()
