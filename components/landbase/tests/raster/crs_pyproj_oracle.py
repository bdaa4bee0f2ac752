#!/usr/bin/python3
"""Raster CRS projectors against pyproj: Albers (GRS 1980) forward within
1e-6 m and inverse within 1e-10 degrees, Goode (+proj=igh +datum=WGS84)
forward within 1e-9 m and inverse back to the input."""
import os
import subprocess
import sys
import atexit
import shutil
import tempfile

import numpy as np
from pyproj import Transformer

TOOL = sys.argv[1]
tmp = tempfile.mkdtemp(prefix="landbase-crs-")
atexit.register(shutil.rmtree, tmp, ignore_errors=True)
failures = []


def run(direction, pts, *crs):
    i, o = os.path.join(tmp, "in.bin"), os.path.join(tmp, "out.bin")
    np.asarray(pts, dtype="<f8").tofile(i)
    subprocess.run([TOOL, direction, i, o, *map(str, crs)], check=True)
    return np.fromfile(o, dtype="<f8").reshape(-1, 2)


rng = np.random.default_rng(41)

ALBERS = [
    (29.5, 45.5, 23.0, -96.0, 0.0, 0.0),
    (55.0, 65.0, 50.0, -154.0, 0.0, 0.0),
    (-18.0, -36.0, 0.0, 132.0, 1000000.0, -500000.0),
    (40.0, 40.0, 35.0, 10.0, 0.0, 1000000.0),
]
for lat1, lat2, lat0, lon0, fe, fn in ALBERS:
    proj = (f"+proj=aea +lat_1={lat1!r} +lat_2={lat2!r} +lat_0={lat0!r} +lon_0={lon0!r} "
            f"+x_0={fe!r} +y_0={fn!r} +ellps=GRS80 +units=m +no_defs")
    t = Transformer.from_crs("+proj=longlat +ellps=GRS80 +no_defs", proj, always_xy=True)
    lon = lon0 + rng.uniform(-60, 60, 2000)
    lat = rng.uniform(-80, 80, 2000)
    pts = np.column_stack([lon, lat])
    ours = run("fwd", pts, "albers", lat1, lat2, lat0, lon0, fe, fn)
    rx, ry = t.transform(lon, lat)
    err = np.nanmax(np.abs(np.column_stack([rx, ry]) - ours))
    if not err <= 1e-6:
        failures.append(f"albers {lat1},{lat2} forward off by {err} m")
    back = run("inv", np.column_stack([rx, ry]), "albers", lat1, lat2, lat0, lon0, fe, fn)
    rlon, rlat = t.transform(rx, ry, direction="INVERSE")
    dlon = np.abs((back[:, 0] - rlon + 180) % 360 - 180)
    err = max(np.nanmax(dlon), np.nanmax(np.abs(back[:, 1] - rlat)))
    if not err <= 1e-10:
        failures.append(f"albers {lat1},{lat2} inverse off by {err} deg")

t = Transformer.from_crs("+proj=longlat +datum=WGS84 +no_defs", "+proj=igh +datum=WGS84 +no_defs", always_xy=True)
lon = rng.uniform(-180, 180, 20000)
lat = rng.uniform(-89.9, 89.9, 20000)
ours = run("fwd", np.column_stack([lon, lat]), "igh")
rx, ry = t.transform(lon, lat)
ref = np.column_stack([rx, ry])
err = err_goode = np.max(np.abs(ref - ours))
if not err <= 1e-9:
    failures.append(f"goode forward off by {err} m")
back = run("inv", ours, "igh")
inside = ~np.isnan(back[:, 0])
err = max(np.max(np.abs(back[inside, 0] - lon[inside])), np.max(np.abs(back[inside, 1] - lat[inside])))
if inside.mean() < 0.999 or not err <= 1e-7:
    failures.append(f"goode round trip: {inside.mean()} inside, off by {err} deg")

for f in failures:
    print("FAIL", f)
print(f"albers and goode compared with pyproj (goode forward max error {err_goode} m), {len(failures)} failures")
sys.exit(1 if failures else 0)
