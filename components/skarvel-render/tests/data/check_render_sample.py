#!/usr/bin/python3
"""Checks a map written by render_sample against its georeference:
check_render_sample.py PNG GEOREF COASTLINE.shp

- the PNG is 8-bit RGBA without ancillary chunks (pngcheck -vt);
- 50 coastline vertices inside the map, projected with pyproj through the
  georeference, each lie within 2 pixels of a dark pixel.
Prints "ok" or the first failure."""
import json
import subprocess
import sys

import numpy as np
import pyproj
import shapefile
from PIL import Image

png, georef, coast = sys.argv[1:4]
out = subprocess.run(["pngcheck", "-vt", png], capture_output=True, text=True)
if out.returncode != 0 or "32-bit RGB+alpha" not in out.stdout:
    sys.exit("pngcheck: " + out.stdout + out.stderr)
chunks = [l.split()[1] for l in out.stdout.splitlines() if l.strip().startswith("chunk ")]
if sorted(set(chunks)) != ["IDAT", "IEND", "IHDR"]:
    sys.exit("unexpected chunks: %s" % sorted(set(chunks)))

g = json.load(open(georef))
p = g["projection"]["params"]
if g["projection"]["kind"] != 3:
    sys.exit("expected a Lambert conformal map")
proj = pyproj.Proj(f"+proj=lcc +lat_1={p[0]} +lat_2={p[1]} +lon_0={p[2]} +lat_0={p[3]} +R=6370000 +units=m")
ext, rect = g["extent"], g["plot_rect_px"]
img = np.asarray(Image.open(png).convert("RGBA")).astype(int)
dark = (img[:, :, 0] + img[:, :, 1] + img[:, :, 2]) < 3 * 90

b = g["geographic_bounds"]
pts = []
for s in shapefile.Reader(coast).shapes():
    for lon, lat in s.points:
        if b["west"] + 2 < lon < b["east"] - 2 and b["south"] + 2 < lat < b["north"] - 2:
            pts.append((lon, lat))
if len(pts) < 50:
    sys.exit("too few coastline vertices inside the map: %d" % len(pts))
rng = np.random.default_rng(7)
checked = 0
for i in rng.permutation(len(pts)):
    lon, lat = pts[i]
    x, y = proj(lon, lat)
    u = (x - ext["x_min"]) / (ext["x_max"] - ext["x_min"])
    v = (y - ext["y_min"]) / (ext["y_max"] - ext["y_min"])
    if not (0.02 < u < 0.98 and 0.02 < v < 0.98):
        continue
    px = rect["x"] + u * (rect["width"] - 1)
    py = rect["y"] + (1 - v) * (rect["height"] - 1)
    c, r = int(round(px)), int(round(py))
    win = dark[max(r - 2, 0):r + 3, max(c - 2, 0):c + 3]
    if not win.any():
        sys.exit("no dark pixel within 2 px of coastline vertex %.4f,%.4f (pixel %.1f,%.1f)" % (lon, lat, px, py))
    checked += 1
    if checked == 50:
        break
if checked < 50:
    sys.exit("only %d coastline vertices inside the map rectangle" % checked)
print("ok")
