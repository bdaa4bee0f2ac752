#!/usr/bin/python3
"""The peer side of the render-core benchmark: Pillow's PNG encoder at
compress_level=6 on the same 1100 x 850 canvas, and pyproj's vectorised
Transformer on the same 10^6 points.

usage: peers.py WORK_DIR"""
import os, sys, time, io
import numpy as np
from PIL import Image
from pyproj import Transformer

work = sys.argv[1]
raw = open(os.path.join(work, "canvas_1100x850.rgba"), "rb").read()
im = Image.frombytes("RGBA", (1100, 850), raw)
best, size = 1e300, 0
for _ in range(7):
    buf = io.BytesIO()
    t0 = time.perf_counter()
    im.save(buf, format="PNG", compress_level=6)
    best = min(best, (time.perf_counter() - t0) * 1000)
    size = buf.tell()
print("pillow_png_level6_ms %.3f bytes %d" % (best, size))

pts = np.fromfile(os.path.join(work, "points.f64"), dtype="<f8")
n = pts.size // 2
lat, lon = pts[:n], pts[n:]
tr = Transformer.from_crs("EPSG:4326", "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +R=6370000 +type=crs",
                          always_xy=True)
best = 1e300
for _ in range(5):
    t0 = time.perf_counter()
    x, y = tr.transform(lon, lat)
    best = min(best, (time.perf_counter() - t0) * 1000)
print("pyproj_transform_1e6_ms %.3f" % best)
