#!/usr/bin/python3
"""Oracle values of the bundled MPAS samples (samples/make_samples.py mpas),
computed with netCDF4 and numpy. Writes mesh_oracle.txt:
  cells N
  spacing SMALLEST_KM LARGEST_KM      sqrt(2 A 6371229^2 / sqrt(3)) / 1000
  copies C                            cells whose ring crosses +-180
  colmax|colmin|level3 INDEX VALUE    every 7th cell of qv in the 06 frame
"""
import os

import netCDF4
import numpy as np

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "samples")
g = netCDF4.Dataset(os.path.join(root, "mpas_grid.nc"))
n = len(g.dimensions["nCells"])
area = g["areaCell"][:].astype(np.float64)
d = np.sqrt(2.0 * area * 40592558970441.0 / 1.7320508075688772) / 1000.0
lon_c = np.degrees(g["lonCell"][:].astype(np.float64))
lon_c = np.fmod(lon_c, 360.0)
lon_c = np.where(lon_c > 180, lon_c - 360, lon_c)
lon_c = np.where(lon_c < -180, lon_c + 360, lon_c).astype(np.float32).astype(np.float64)
lon_v = np.degrees(g["lonVertex"][:].astype(np.float64))
lon_v = np.fmod(lon_v, 360.0)
lon_v = np.where(lon_v > 180, lon_v - 360, lon_v)
lon_v = np.where(lon_v < -180, lon_v + 360, lon_v)
voc = g["verticesOnCell"][:]
ne = g["nEdgesOnCell"][:]
copies = 0
for k in range(n):
    ids = voc[k, :ne[k]]
    ids = ids[ids >= 1] - 1
    lo = lon_v[ids].copy()
    c = lon_c[k]
    lo = np.where(lo - c > 180, lo - 360, lo)
    lo = np.where(c - lo > 180, lo + 360, lo)
    if (lo > 180).any() or (lo < -180).any():
        copies += 1
h = netCDF4.Dataset(os.path.join(root, "mpas_history.2024-05-01_06.00.00.nc"))
qv = h["qv"][-1].astype(np.float64)
with open("mesh_oracle.txt", "w") as out:
    out.write(f"cells {n}\n")
    out.write(f"spacing {d.min()!r} {d.max()!r}\n")
    out.write(f"copies {copies}\n")
    for name, vals in [("colmax", np.fmax.reduce(qv, axis=1)), ("colmin", np.fmin.reduce(qv, axis=1)),
                       ("level3", qv[:, 2])]:
        for i in range(0, n, 7):
            out.write(f"{name} {i} {vals[i]!r}\n")
