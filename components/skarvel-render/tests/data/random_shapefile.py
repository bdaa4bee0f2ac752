#!/usr/bin/python3
"""Writes a random polyline/polygon shapefile with pyshp and the records as
pyshp reads them back, as JSON: random_shapefile.py OUT_BASE SEED COUNT.
With a fourth argument "single": one record of COUNT parts of 1 to 80
points (a whole coastline in one record), and no JSON."""
import json
import random
import sys

import shapefile

base, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
single = sys.argv[4:] == ["single"]
rng = random.Random(seed)
kind = shapefile.POLYGON if seed % 2 else shapefile.POLYLINE
w = shapefile.Writer(base, shapeType=kind)
w.field("id", "N")
if single:
    parts = [[(rng.uniform(-180, 180), rng.uniform(-90, 90)) for _ in range(rng.randint(1, 80))]
             for _ in range(count)]
    if kind == shapefile.POLYGON:
        w.poly(parts)
    else:
        w.line(parts)
    w.record(0)
    w.close()
    sys.exit(0)
for i in range(count):
    parts = []
    for _ in range(rng.randint(1, 4)):
        n = rng.randint(3, 40)
        pts = [(rng.uniform(-180, 180), rng.uniform(-90, 90)) for _ in range(n)]
        if kind == shapefile.POLYGON:
            pts.append(pts[0])
        parts.append(pts)
    if kind == shapefile.POLYGON:
        w.poly(parts)
    else:
        w.line(parts)
    w.record(i)
w.close()
out = []
for s in shapefile.Reader(base).shapes():
    idx = list(s.parts) + [len(s.points)]
    out.append({"type": s.shapeType,
                "parts": [[[p[0], p[1]] for p in s.points[a:b]] for a, b in zip(idx[:-1], idx[1:])]})
print(json.dumps(out))
