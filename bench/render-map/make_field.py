#!/usr/bin/python3
"""Writes a 1799 x 1059 Lambert field (HRRR-like CONUS grid at 3 km on the
6,370,000 m sphere) for the render benchmark: make_field.py OUT_DIR.
Files: lat.f32, lon.f32, t2.f32 (native float32, row-major)."""
import os
import sys

import numpy as np
import pyproj

out = sys.argv[1]
nx, ny, dx = 1799, 1059, 3000.0
proj = pyproj.Proj("+proj=lcc +lat_1=38.5 +lat_2=38.5 +lat_0=38.5 +lon_0=-97.5 +R=6370000 +units=m")
x = (np.arange(nx) - (nx - 1) / 2) * dx
y = (np.arange(ny) - (ny - 1) / 2) * dx
xx, yy = np.meshgrid(x, y)
lon, lat = proj(xx, yy, inverse=True)
t2 = 300 - 0.6 * (lat - 25) + 4 * np.sin(np.radians(lon * 5)) * np.cos(np.radians(lat * 7))
os.makedirs(out, exist_ok=True)
for name, a in (("lat", lat), ("lon", lon), ("t2", t2)):
    a.astype(np.float32).tofile(os.path.join(out, name + ".f32"))
