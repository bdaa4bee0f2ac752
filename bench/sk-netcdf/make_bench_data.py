#!/usr/bin/python3
"""Writes the benchmark inputs (skipped when present):
  big4d.nc   T(time, level, y, x) float32, zlib level 1, chunks of ~1 MB
  wide.nc    2,000 small variables with attributes
"""
import os
import sys

import netCDF4
import numpy as np

out = sys.argv[1]
millions = int(sys.argv[2]) if len(sys.argv) > 2 else 100

big = os.path.join(out, "big4d_%dM.nc" % millions)
if not os.path.exists(big):
    nt = max(1, millions // 10)
    shape = (nt, 40, 500, 500)  # 10 M values per time step
    d = netCDF4.Dataset(big + ".tmp", "w", format="NETCDF4")
    for name, n in zip(("time", "level", "y", "x"), shape):
        d.createDimension(name, n)
    v = d.createVariable("T", "f4", ("time", "level", "y", "x"), zlib=True, complevel=1,
                         chunksizes=(1, 4, 250, 250))
    v.units = "K"
    v.setncattr("_FillValue_note", "none")
    yy, xx = np.meshgrid(np.linspace(0, 6.28, 500), np.linspace(0, 6.28, 500), indexing="ij")
    rng = np.random.default_rng(1)
    for t in range(nt):
        for k in range(40):
            field = 250 + 30 * np.sin(yy + 0.1 * t) * np.cos(xx + 0.05 * k) + rng.normal(0, 0.5, (500, 500))
            v[t, k] = field.astype("f4")
    d.close()
    os.rename(big + ".tmp", big)

wide = os.path.join(out, "wide.nc")
if not os.path.exists(wide):
    d = netCDF4.Dataset(wide + ".tmp", "w", format="NETCDF4")
    d.createDimension("n", 8)
    for i in range(2000):
        v = d.createVariable("var%04d" % i, "f4", ("n",))
        v.units = "m s-1"
        v.long_name = "variable number %d" % i
        v.scale_factor = np.float32(0.5)
        v[:] = np.arange(8, dtype="f4")
    d.close()
    os.rename(wide + ".tmp", wide)
print(big)
