#!/usr/bin/python3
"""The grid points of projected or rotated GRIB2 grids by pyproj, for grib2_coordinates_test.cpp.

  /usr/bin/python3 pyproj_placement.py CASES

CASES holds one grid per line, tab-separated: OUT PROJ NX NY LA1 LO1 DX DY.
PROJ is a PROJ string on a sphere. For a plane projection the first grid
point (LA1, LO1) is projected forward and point (i, j) lies at
x0 + i*DX, y0 + j*DY (signed steps in metres). For +proj=ob_tran the grid is
regular in rotated degrees: point (i, j) is (LA1 + j*DY, LO1 + i*DX) before
the inverse rotation. Rows of NX points follow each other. Writes the NX*NY
latitudes then the longitudes (little-endian float64) to OUT.
"""
import sys

import numpy as np
from pyproj import Proj


def place(out, proj, nx, ny, la1, lo1, dx, dy):
    p = Proj(proj)
    j, i = np.mgrid[0:ny, 0:nx]
    if "ob_tran" in proj:
        lon, lat = p(np.radians(lo1 + i * dx), np.radians(la1 + j * dy), inverse=True)
    else:
        x0, y0 = p(lo1, la1)
        lon, lat = p(x0 + i * dx, y0 + j * dy, inverse=True)
    with open(out, "wb") as f:
        f.write(np.asarray(lat, dtype="<f8").ravel().tobytes() + np.asarray(lon, dtype="<f8").ravel().tobytes())


for line in open(sys.argv[1]):
    if line.strip():
        f = line.rstrip("\n").split("\t")
        place(f[0], f[1], int(f[2]), int(f[3]), *(float(v) for v in f[4:8]))
