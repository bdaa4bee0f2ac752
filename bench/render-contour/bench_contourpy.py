#!/usr/bin/python3
"""Times contourpy (serial, corner_mask off) on the benchmark field: 20 line
levels (quad_as_tri off) and 20 filled bands (quad_as_tri on). Prints
"lines_ms filled_ms", the best of REPS runs.  bench_contourpy.py FIELD [REPS]"""
import sys
import time
import numpy as np
import contourpy
from contourpy import LineType, FillType

raw = np.fromfile(sys.argv[1], dtype="<f8")
nx, ny = int(raw[0]), int(raw[1])
x = raw[2:2 + nx]
y = raw[2 + nx:2 + nx + ny]
z = raw[2 + nx + ny:].reshape(ny, nx)
reps = int(sys.argv[2]) if len(sys.argv) > 2 else 3
thresholds = np.linspace(-24.0, 24.0, 21)
levels = np.linspace(-22.8, 22.8, 20)
zm = np.ma.masked_invalid(z)


def lines():
    g = contourpy.contour_generator(x, y, zm, name="serial", line_type=LineType.SeparateCode,
                                    quad_as_tri=False, corner_mask=False)
    for lv in levels:
        g.lines(lv)


def filled():
    g = contourpy.contour_generator(x, y, zm, name="serial", fill_type=FillType.OuterCode,
                                    quad_as_tri=True, corner_mask=False)
    for lo, hi in zip(thresholds[:-1], thresholds[1:]):
        g.filled(lo, hi)


def best(fn):
    t = []
    for _ in range(reps):
        t0 = time.perf_counter()
        fn()
        t.append((time.perf_counter() - t0) * 1000.0)
    return min(t)


print(f"{best(lines):.1f} {best(filled):.1f}")
