#!/usr/bin/python3
"""Writes the benchmark field: a 1799 x 1059 rectilinear grid with a smooth
field, noise and NaN holes, as little-endian doubles: nx, ny (as doubles),
x (nx), y (ny), z (nx * ny, row-major).  make_field.py OUT"""
import sys
import numpy as np

nx, ny = 1799, 1059
rng = np.random.default_rng(1059)
x = np.linspace(-2700.0, 2700.0, nx)
y = np.linspace(-1590.0, 1590.0, ny)
xx, yy = np.meshgrid(x, y)
z = (np.sin(xx / 310.0) * np.cos(yy / 270.0) * 20.0 + 0.004 * xx + np.sin((xx + yy) / 90.0) * 3.0
     + rng.normal(0.0, 0.3, xx.shape))
z[200:260, 300:420] = np.nan
z[700:705, :] = np.nan
z[:, 1500:1503] = np.nan
mask = rng.random(z.shape) < 0.001
z[mask] = np.nan
with open(sys.argv[1], "wb") as f:
    np.array([nx, ny], dtype="<f8").tofile(f)
    x.astype("<f8").tofile(f)
    y.astype("<f8").tofile(f)
    z.astype("<f8").tofile(f)
