#!/usr/bin/python3
"""Writes the wrfout-like NetCDF-4 file of bench/wrf/make_bench_file.py (14
three-dimensional fields of 50 x 360 x 360 on 2 times, deflate level 1 with
shuffle) with small chunks of 1 x 10 x 90 x 90, so that one time of every
field spans 80 or more chunks: the WRF reader's parallel chunk decode is
measured on it. Usage: make_wrf_chunked.py PATH"""
import os
import sys

import netCDF4
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wrf"))
from make_bench_file import NT, NZ, NY, NX, VARS3  # noqa: E402

CHUNK = (1, 10, 90, 90)


def main():
    path = sys.argv[1]
    if os.path.exists(path):
        os.remove(path)
    rng = np.random.default_rng(7)
    ds = netCDF4.Dataset(path, "w", format="NETCDF4")
    for name, size in [("Time", None), ("DateStrLen", 19), ("bottom_top", NZ), ("bottom_top_stag", NZ + 1),
                       ("south_north", NY), ("south_north_stag", NY + 1), ("west_east", NX),
                       ("west_east_stag", NX + 1)]:
        ds.createDimension(name, size)
    ds.DX = np.float32(3000.0)
    ds.DY = np.float32(3000.0)
    times = ds.createVariable("Times", "S1", ("Time", "DateStrLen"))
    for t in range(NT):
        times[t, :] = netCDF4.stringtochar(np.array(["2024-05-01_%02d:00:00" % t], "S19"))[0]
    for i, (name, dims) in enumerate(VARS3.items()):
        shape = [len(ds.dimensions[d]) if d != "Time" else NT for d in dims]
        v = ds.createVariable(name, "f4", dims, zlib=True, complevel=1, shuffle=True, chunksizes=CHUNK)
        for t in range(NT):
            k = np.arange(shape[1], dtype="f4")[:, None, None]
            y = np.arange(shape[2], dtype="f4")[None, :, None]
            x = np.arange(shape[3], dtype="f4")[None, None, :]
            smooth = 100.0 * np.sin(0.05 * x + 0.03 * y + 0.2 * k + t + i) + 10.0 * k
            noise = rng.normal(0.0, 1.0, size=shape[1:]).astype("f4")
            v[t] = (smooth + noise).astype("f4")
    ds.close()


if __name__ == "__main__":
    main()
