#!/usr/bin/python3
"""Projected centres of the rained-on interior cells of the bundled WRF
sample, for reading a windowed Total QPF map back pixel by pixel.

The map of the sample is drawn in the Lambert conformal projection that the
renderer publishes in the panel georeference (standard parallels 30 and 60,
central meridian -98, reference latitude the middle of the float32 latitude
range, sphere of 6,370,000 m). pyproj projects the cell centres (XLAT,
XLONG of the first time) with those parameters.

Lines: "projection LAT1 LAT2 LON0 LAT0" and "cell INDEX X Y" (metres) for
interior cells whose total precipitation over the hours reaches 0.01 in.
Writes windowed_pixels.txt beside this script."""
import os
import numpy as np
import netCDF4
from pyproj import Proj

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "..", "..", "..", "samples", "wrfout_d01_small.nc")

with netCDF4.Dataset(SAMPLE) as d:
    lat = d["XLAT"][0].astype(np.float32)
    lon = d["XLONG"][0].astype(np.float32)
    total = d["RAINC"][:].astype(np.float64) + d["RAINNC"][:].astype(np.float64)
ny, nx = lat.shape
inches = (total.astype(np.float32) / np.float32(25.4)).astype(np.float64)
qpf = inches.max(axis=0) - inches.min(axis=0)
lat0 = (float(lat.min()) + float(lat.max())) / 2.0
proj = Proj(proj="lcc", lat_1=30.0, lat_2=60.0, lon_0=-98.0, lat_0=lat0, R=6370000.0)
lines = ["projection 30 60 -98 %r" % lat0]
for j in range(1, ny - 1):
    for i in range(1, nx - 1):
        if qpf[j, i] < 0.01:
            continue
        x, y = proj(float(lon[j, i]), float(lat[j, i]))
        lines.append("cell %d %r %r" % (j * nx + i, x, y))
with open(os.path.join(HERE, "windowed_pixels.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
