#!/usr/bin/python3
"""Latitude and longitude of a fixed grid by PROJ's geostationary projection.

  pyproj_reference.py SWEEP H A B LON0 X.f64 Y.f64 OUT.f64

X and Y hold the scan angles in radians (little-endian float64). OUT gets
the latitude plane, then the longitude plane (float64, rows of Y, columns
of X), NaN where PROJ finds no point on the ellipsoid.
"""
import sys

import numpy as np
import pyproj

sweep, h, a, b, lon0, xf, yf, out = sys.argv[1:9]
h = float(h)
x = np.fromfile(xf, dtype="<f8")
y = np.fromfile(yf, dtype="<f8")
proj = pyproj.Proj(f"+proj=geos +h={h!r} +a={float(a)!r} +b={float(b)!r} +lon_0={float(lon0)!r} +sweep={sweep} "
                   "+units=m +no_defs")
xx, yy = np.meshgrid(x * h, y * h)
lon, lat = proj(xx, yy, inverse=True, errcheck=False)
lon = np.asarray(lon, dtype=np.float64)
lat = np.asarray(lat, dtype=np.float64)
bad = ~np.isfinite(lon) | ~np.isfinite(lat) | (np.abs(lon) > 1e10) | (np.abs(lat) > 1e10)
lon[bad] = np.nan
lat[bad] = np.nan
np.concatenate([lat.ravel(), lon.ravel()]).astype("<f8").tofile(out)
