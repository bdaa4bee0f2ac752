#!/usr/bin/python3
"""Contour oracle: skimage.measure.find_contours on a smooth saddle-free
field (a Gaussian hill on a 12 x 10 grid, x = column index, y = row index).
Writes contour_oracle.txt:
  grid NX NY, then NY lines of NX values (row 0 first)
  level L COUNT TOTAL_LENGTH, then COUNT lines "x y" (every contour vertex)
"""
import numpy as np
from skimage import measure

nx, ny = 12, 10
r, c = np.mgrid[0:ny, 0:nx].astype(np.float64)
f = np.exp(-((c - 5.3) ** 2 / 8.0 + (r - 4.1) ** 2 / 5.0))
with open("contour_oracle.txt", "w") as out:
    out.write(f"grid {nx} {ny}\n")
    for row in f:
        out.write(" ".join(repr(float(v)) for v in row) + "\n")
    for level in (0.2, 0.5, 0.8):
        lines = measure.find_contours(f, level)
        pts = np.concatenate(lines)
        total = sum(float(np.sum(np.hypot(np.diff(l[:, 0]), np.diff(l[:, 1])))) for l in lines)
        out.write(f"level {level!r} {len(pts)} {total!r}\n")
        for rr, cc in pts:
            out.write(f"{cc!r} {rr!r}\n")
