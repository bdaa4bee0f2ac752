#!/usr/bin/python3
"""Writes a wrfout-like NetCDF-4 file of about 500 MB with python3-netcdf4:
14 three-dimensional fields of 50 x 360 x 360 on 2 times, deflate level 1
with shuffle and netCDF-C's default chunking, plus the usual 2-D fields and
Times. Usage: make_bench_file.py PATH"""
import os
import sys

import netCDF4
import numpy as np

NT, NZ, NY, NX = 2, 50, 360, 360
MASS = ("Time", "bottom_top", "south_north", "west_east")
STAG_Z = ("Time", "bottom_top_stag", "south_north", "west_east")
VARS3 = {"T": MASS, "P": MASS, "PB": MASS, "QVAPOR": MASS, "QCLOUD": MASS, "QRAIN": MASS, "QICE": MASS,
         "QSNOW": MASS, "QGRAUP": MASS, "PH": STAG_Z, "PHB": STAG_Z, "W": STAG_Z,
         "U": ("Time", "bottom_top", "south_north", "west_east_stag"),
         "V": ("Time", "bottom_top", "south_north_stag", "west_east")}
VARS2 = ["T2", "Q2", "PSFC", "U10", "V10", "HGT", "XLAT", "XLONG"]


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
        v = ds.createVariable(name, "f4", dims, zlib=True, complevel=1, shuffle=True)
        for t in range(NT):
            k = np.arange(shape[1], dtype="f4")[:, None, None]
            y = np.arange(shape[2], dtype="f4")[None, :, None]
            x = np.arange(shape[3], dtype="f4")[None, None, :]
            smooth = 100.0 * np.sin(0.05 * x + 0.03 * y + 0.2 * k + t + i) + 10.0 * k
            noise = rng.normal(0.0, 1.0, size=shape[1:]).astype("f4")
            v[t] = (smooth + noise).astype("f4")
    for name in VARS2:
        v = ds.createVariable(name, "f4", ("Time", "south_north", "west_east"), zlib=True, complevel=1, shuffle=True)
        v[:] = rng.normal(0.0, 1.0, size=(NT, NY, NX)).astype("f4")
    ds.close()


if __name__ == "__main__":
    main()
