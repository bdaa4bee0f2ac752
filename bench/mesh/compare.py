#!/usr/bin/python3
"""mesh:qv:colmax on a 163,842-cell, 55-level mesh: mesh_demo against a
matplotlib PolyCollection + savefig at 1200 x 900. Read and render times
are reported apart.

    samples/make_samples.py mpas_bench DIR
    compare.py BUILD_DIR/components/sk-reruraro/mesh_demo DIR
"""
import os
import re
import subprocess
import sys
import tempfile
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import netCDF4
import numpy as np
from matplotlib.collections import PolyCollection

demo, data = sys.argv[1], sys.argv[2]
grid = os.path.join(data, "mpas_grid.nc")
frame = os.path.join(data, "mpas_history.2024-05-01_06.00.00.nc")

# Ours: the MESH line gives the grid read, the MESH_RENDER line the field
# read plus render; the whole run is timed too.
with tempfile.TemporaryDirectory() as out:
    t0 = time.perf_counter()
    res = subprocess.run([demo, grid, frame, out, "mesh:qv:colmax"], capture_output=True, text=True, check=True)
    ours_total = (time.perf_counter() - t0) * 1000.0
read_ms = float(re.search(r"read_ms=(\d+)", res.stdout).group(1))
render_ms = float(re.search(r"render_ms=(\d+)", res.stdout).group(1))

# Peer: the same reads with netCDF4, polygons from verticesOnCell, then
# PolyCollection + colorbar + savefig.
t0 = time.perf_counter()
g = netCDF4.Dataset(grid)
latv = np.degrees(g["latVertex"][:])
lonv = np.degrees(g["lonVertex"][:])
lonv = np.where(lonv > 180, lonv - 360, lonv)
lonc = np.degrees(g["lonCell"][:])
lonc = np.where(lonc > 180, lonc - 360, lonc)
voc = g["verticesOnCell"][:]
ne = g["nEdgesOnCell"][:]
polys = []
for k in range(len(ne)):
    ids = voc[k, :ne[k]] - 1
    lo = lonv[ids]
    lo = np.where(lo - lonc[k] > 180, lo - 360, lo)
    lo = np.where(lonc[k] - lo > 180, lo + 360, lo)
    polys.append(np.column_stack([lo, latv[ids]]))
peer_read = (time.perf_counter() - t0) * 1000.0
t1 = time.perf_counter()
qv = netCDF4.Dataset(frame)["qv"][-1]
vals = np.fmax.reduce(qv, axis=1) * 1e3
fig = plt.figure(figsize=(12, 9), dpi=100)
ax = fig.add_axes([0.03, 0.05, 0.85, 0.88])
pc = PolyCollection(polys, array=vals, cmap="viridis", edgecolors="none")
ax.add_collection(pc)
ax.set_xlim(-180, 180)
ax.set_ylim(-90, 90)
fig.colorbar(pc, ax=ax)
with tempfile.NamedTemporaryFile(suffix=".png") as f:
    fig.savefig(f.name, dpi=100)
peer_render = (time.perf_counter() - t1) * 1000.0
print(f"mesh_demo: grid read {read_ms:.0f} ms, field read + render {render_ms:.0f} ms, whole run {ours_total:.0f} ms")
print(f"matplotlib: grid read + polygons {peer_read:.0f} ms, field read + render {peer_render:.0f} ms")
print(f"ratio (field read + render) {render_ms / peer_render:.3f}; whole {ours_total / (peer_read + peer_render):.3f}")
