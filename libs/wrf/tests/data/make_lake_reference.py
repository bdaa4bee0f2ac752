#!/usr/bin/python3
"""Writes wrf_lake.nc, a small classic WRF-like file with a random land-use
field, and the reference lake mask and lake-filled 2 m temperature computed
with scipy.ndimage (8-connected labels, chessboard distance transform):
expected_lake_mask.f64 and expected_t2_filled.f64 (little-endian f64)."""
import os

import netCDF4
import numpy as np
from scipy import ndimage

HERE = os.path.dirname(os.path.abspath(__file__))
NY, NX = 20, 24
DX = 3000.0
THRESHOLD_KM2 = 100.0  # 100 / 9 km2 per cell -> bodies of fewer than 11 cells are lakes

rng = np.random.default_rng(7)
water = rng.random((NY, NX)) < 0.3
lu = np.where(water, rng.choice([16.0, 17.0, 21.0], size=(NY, NX)), rng.choice([2.0, 5.0, 15.99], size=(NY, NX)))
t2 = 280.0 + 10.0 * rng.random((NY, NX))

labels, count = ndimage.label(water, structure=np.ones((3, 3)))
sizes = ndimage.sum(np.ones_like(labels), labels, index=np.arange(count + 1))
limit = int(THRESHOLD_KM2 / (DX * DX / 1e6))
lake = np.zeros((NY, NX), bool)
for lab in range(1, count + 1):
    if sizes[lab] < limit:
        lake |= labels == lab

dist = ndimage.distance_transform_cdt(lake, metric="chessboard")
filled = t2.copy()
for j, i in zip(*np.nonzero(lake)):
    d = dist[j, i]
    wsum = vsum = 0.0
    for dj in range(-d, d + 1):
        for di in range(-d, d + 1):
            if max(abs(dj), abs(di)) != d:
                continue
            jj, ii = j + dj, i + di
            if 0 <= jj < NY and 0 <= ii < NX and not lake[jj, ii]:
                w = 1.0 / np.sqrt(dj * dj + di * di)
                wsum += w
                vsum += w * t2[jj, ii]
    if wsum > 0:
        filled[j, i] = vsum / wsum

path = os.path.join(HERE, "wrf_lake.nc")
if os.path.exists(path):
    os.remove(path)
ds = netCDF4.Dataset(path, "w", format="NETCDF3_CLASSIC")
ds.createDimension("Time", None)
ds.createDimension("bottom_top", 1)
ds.createDimension("south_north", NY)
ds.createDimension("west_east", NX)
ds.DX = np.float32(DX)
ds.DY = np.float32(DX)
ds.createVariable("T", "f4", ("Time", "bottom_top", "south_north", "west_east"))[:] = np.zeros((1, 1, NY, NX))
ds.createVariable("LU_INDEX", "f4", ("Time", "south_north", "west_east"))[:] = lu[None]
ds.createVariable("T2", "f8", ("Time", "south_north", "west_east"))[:] = t2[None]
ds.close()
lake.astype("<f8").tofile(os.path.join(HERE, "expected_lake_mask.f64"))
filled.astype("<f8").tofile(os.path.join(HERE, "expected_t2_filled.f64"))
