#!/usr/bin/python3
"""Warps and mosaics against GDAL: nearest exact against gdalwarp -r near,
aligned 4x4 average within 1e-12 of gdalwarp -r average, and mosaics exact
against gdalbuildvrt + gdal_translate -projwin."""
import os
import subprocess
import sys
import atexit
import shutil
import tempfile

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()
TOOL = sys.argv[1]
tmp = tempfile.mkdtemp(prefix="landbase-warp-")
atexit.register(shutil.rmtree, tmp, ignore_errors=True)
failures = []


def write(path, arr, gt, nodata=None):
    ds = gdal.GetDriverByName("GTiff").Create(path, arr.shape[1], arr.shape[0], 1, gdal.GDT_Float64)
    ds.SetGeoTransform(gt)
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(4326)
    ds.SetProjection(srs.ExportToWkt())
    band = ds.GetRasterBand(1)
    if nodata is not None:
        band.SetNoDataValue(nodata)
    band.WriteArray(arr)
    ds = None


def ours(args, shape=None):
    out = os.path.join(tmp, "out.bin")
    p = subprocess.run([TOOL, *args[:1], *args[1:2], out, *map(str, args[2:])], capture_output=True, text=True)
    if p.returncode != 0:
        raise AssertionError(p.stdout + p.stderr)
    return np.fromfile(out, dtype="<f8")


rng = np.random.default_rng(7)
H, W = 240, 320
src = rng.normal(100, 30, (H, W))
src[10:14, 20:30] = np.nan
gt = (5.0, 0.05, 0.0, 50.0, 0.0, -0.05)
src_path = os.path.join(tmp, "src.tif")
write(src_path, src, gt, nodata=float("nan"))

# Aligned 4x4 average.
rows, cols = H // 4, W // 4
ref_path = os.path.join(tmp, "avg.tif")
gdal.Warp(ref_path, src_path, resampleAlg="average", xRes=0.2, yRes=0.2,
          outputBounds=(5.0, 50.0 - H * 0.05, 5.0 + W * 0.05, 50.0), dstNodata=float("nan"))
ref = gdal.Open(ref_path).ReadAsArray()
got = ours(["warp", src_path, 0, 0.2, 5.0, -0.2, 50.0, rows, cols]).reshape(rows, cols)[::-1]
ok = np.isnan(ref) == np.isnan(got)
diff = np.nanmax(np.abs(ref - got))
if not ok.all() or not diff <= 1e-12:
    failures.append(f"average: max diff {diff}, nan mismatch {(~ok).sum()}")

# Nearest on an unaligned finer grid.
res, west, north = 0.0371, 5.0123, 49.9871
rows, cols = 200, 300
ref_path = os.path.join(tmp, "near.tif")
gdal.Warp(ref_path, src_path, resampleAlg="near", xRes=res, yRes=res,
          outputBounds=(west, north - rows * res, west + cols * res, north), dstNodata=float("nan"))
ref = gdal.Open(ref_path).ReadAsArray()
got = ours(["warp", src_path, 2, res, west, -res, north, rows, cols]).reshape(rows, cols)[::-1]
same = (ref == got) | (np.isnan(ref) & np.isnan(got))
if not same.all():
    failures.append(f"nearest: {(~same).sum()} cells differ")

# Mosaic of three tiles, two overlapping; the earlier tile wins.
tiles = []
for k, (w0, n0) in enumerate([(0.0, 10.0), (1.0, 10.0), (0.5, 9.5)]):
    a = rng.normal(k * 10, 1, (40, 40))
    p = os.path.join(tmp, f"tile{k}.tif")
    write(p, a, (w0, 0.025, 0.0, n0, 0.0, -0.025))
    tiles.append(p)
vrt = os.path.join(tmp, "tiles.vrt")
gdal.BuildVRT(vrt, list(reversed(tiles)))  # the last source wins in a VRT
bounds = (0.25, 8.75, 1.75, 9.75)  # west south east north, on the pixel lattice
win = os.path.join(tmp, "win.tif")
gdal.Translate(win, vrt, projWin=[bounds[0], bounds[3], bounds[2], bounds[1]])
ref = gdal.Open(win).ReadAsArray()
out = os.path.join(tmp, "mosaic.bin")
p = subprocess.run([TOOL, "mosaic", out, *map(repr, bounds), *tiles], capture_output=True, text=True)
if p.returncode != 0:
    failures.append("mosaic refused: " + p.stdout)
else:
    data = np.fromfile(out, dtype="<f8")
    r, c = data[:2].view("<u8")
    got = data[2:].reshape(int(r), int(c))
    if got.shape != ref.shape:
        failures.append(f"mosaic shape {got.shape} != {ref.shape}")
    else:
        both = (ref == got) | (np.isnan(ref) & np.isnan(got))
        # GDAL fills uncovered cells with 0 when the sources declare no nodata.
        uncovered = np.isnan(got) & (ref == 0)
        print(f"mosaic: {int(uncovered.sum())} uncovered cells, {got.size} cells")
        if not (both | uncovered).all():
            failures.append(f"mosaic: {(~(both | uncovered)).sum()} cells differ")

for f in failures:
    print("FAIL", f)
print(f"warps and mosaic compared with GDAL, {len(failures)} failures")
sys.exit(1 if failures else 0)
