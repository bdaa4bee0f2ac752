#!/usr/bin/python3
"""Writes OUT: 10^5 LAEA cell centres of the 3800 x 4400 km OPERA grid as
little-endian float64 quadruples (x, y, lat, lon), the geodetic side from
pyproj's inverse of +proj=laea +lat_0=55 +lon_0=10 +x_0=1950000 +y_0=-2100000
+ellps=WGS84. Usage: laea_reference.py OUT"""
import sys

import numpy as np
import pyproj

rng = np.random.default_rng(67)
i = rng.integers(0, 3800, 100000)
j = rng.integers(0, 4400, 100000)
x = (i + 0.5) * 1000.0
y = -(j + 0.5) * 1000.0
t = pyproj.Transformer.from_crs(
    pyproj.CRS.from_proj4("+proj=laea +lat_0=55 +lon_0=10 +x_0=1950000 +y_0=-2100000 +ellps=WGS84"),
    "EPSG:4326", always_xy=True)
lon, lat = t.transform(x, y)
np.stack([x, y, lat, lon], axis=1).astype("<f8").tofile(sys.argv[1])
