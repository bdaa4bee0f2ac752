#!/usr/bin/python3
"""Writes frame_oracle.txt: a 12 x 10 Lambert conformal grid (standard
parallels 30 and 60, central meridian -98, 15 km spacing, on the
6,370,000 m sphere) as float32 latitudes and longitudes, and the projected
x, y of its four corner points by pyproj with the reference latitude the
frame builder takes for a grid without one: the middle of the float32
latitude range.

Lines: "lat v..." and "lon v..." (120 float32 values each, row-major),
"corner index x y" (metres)."""
import numpy as np
from pyproj import Proj

NX, NY, D = 12, 10, 15000.0
grid = Proj(proj="lcc", lat_1=30, lat_2=60, lon_0=-98, lat_0=40, R=6370000)
xs = (np.arange(NX) - (NX - 1) / 2) * D
ys = (np.arange(NY) - (NY - 1) / 2) * D
X, Y = np.meshgrid(xs, ys)
lon, lat = grid(X, Y, inverse=True)
lat = lat.astype(np.float32).ravel()
lon = lon.astype(np.float32).ravel()
lat0 = (float(lat.min()) + float(lat.max())) / 2.0
frame = Proj(proj="lcc", lat_1=30, lat_2=60, lon_0=-98, lat_0=lat0, R=6370000)
with open("frame_oracle.txt", "w") as out:
    out.write("lat " + " ".join(repr(float(v)) for v in lat) + "\n")
    out.write("lon " + " ".join(repr(float(v)) for v in lon) + "\n")
    for idx in (0, NX - 1, (NY - 1) * NX, NY * NX - 1):
        x, y = frame(float(lon[idx]), float(lat[idx]))
        out.write(f"corner {idx} {x!r} {y!r}\n")
