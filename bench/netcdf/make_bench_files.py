#!/usr/bin/python3
"""Writes the benchmark inputs with netCDF4-python: a 256 MiB CDF-2 file
with one float record variable T(Time=16, y=1024, x=4096), and the same
variable in a NetCDF-4 file, chunked (1, 256, 1024) with shuffle and
deflate level 1. Usage: make_bench_files.py DIR"""
import os
import sys

import numpy as np
import netCDF4

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
nt, ny, nx = 16, 1024, 4096
y = np.linspace(0, 6.28, ny, dtype='f4')[:, None]
x = np.linspace(0, 12.56, nx, dtype='f4')[None, :]
rng = np.random.default_rng(1)
for name, fmt, kw in [('classic.nc', 'NETCDF3_64BIT_OFFSET', {}),
                      ('nc4.nc', 'NETCDF4', dict(zlib=True, complevel=1, shuffle=True, chunksizes=(1, 256, 1024)))]:
    path = os.path.join(out, name)
    if os.path.exists(path):
        continue
    ds = netCDF4.Dataset(path, 'w', format=fmt)
    ds.createDimension('Time', None)
    ds.createDimension('y', ny)
    ds.createDimension('x', nx)
    v = ds.createVariable('T', 'f4', ('Time', 'y', 'x'), **kw)
    for t in range(nt):
        v[t] = (280 + 10 * np.sin(x + 0.1 * t) * np.cos(y) + rng.normal(0, 0.01, (ny, nx))).astype('f4')
    ds.close()
    print(path, os.path.getsize(path))
