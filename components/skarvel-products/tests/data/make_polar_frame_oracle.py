#!/usr/bin/python3
"""Writes polar_frame_oracle.txt: a 12 x 10 north polar stereographic grid
(true latitude 60, central meridian -150, 160 km spacing, centred at 58 N
172 W so that it crosses the antimeridian over the Bering Sea, on the
6,370,000 m sphere) as float32 latitudes and longitudes, and the projected
x, y of its four corner points by pyproj.

Lines: "lat v..." and "lon v..." (120 float32 values each, row-major),
"corner index x y" (metres)."""
import numpy as np
from pyproj import Proj

NX, NY, D = 12, 10, 160000.0
proj = Proj(proj="stere", lat_0=90, lat_ts=60, lon_0=-150, R=6370000)
cx, cy = proj(-172.0, 58.0)
X, Y = np.meshgrid(cx + (np.arange(NX) - (NX - 1) / 2) * D, cy + (np.arange(NY) - (NY - 1) / 2) * D)
lon, lat = proj(X, Y, inverse=True)
lat = lat.astype(np.float32).ravel()
lon = lon.astype(np.float32).ravel()
with open("polar_frame_oracle.txt", "w") as out:
    out.write("lat " + " ".join(repr(float(v)) for v in lat) + "\n")
    out.write("lon " + " ".join(repr(float(v)) for v in lon) + "\n")
    for idx in (0, NX - 1, (NY - 1) * NX, NY * NX - 1):
        x, y = proj(float(lon[idx]), float(lat[idx]))
        out.write(f"corner {idx} {x!r} {y!r}\n")
