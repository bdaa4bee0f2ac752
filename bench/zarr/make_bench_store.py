#!/usr/bin/python3
"""Writes the benchmark's v2 stores with zarr-python (blosc lz4, shuffle):
    make_bench_store.py OUTDIR RESOLUTION_DEGREES
Two stores, time chunks of 1 (tchunk1.zarr) and 24 (tchunk24.zarr): 24 hourly
times, 37 pressure levels, a global regular grid, four pressure fields
(t, z, u, v) and three surface fields (t2m, d2m, sp). Skipped when present.
"""
import os
import sys

import numcodecs
import numpy as np
import zarr

out, res = sys.argv[1], float(sys.argv[2])
NT = 24
LEVELS = np.array([1, 2, 3, 5, 7, 10, 20, 30, 50, 70, 100, 125, 150, 175, 200, 225, 250, 300, 350, 400, 450, 500, 550,
                   600, 650, 700, 750, 775, 800, 825, 850, 875, 900, 925, 950, 975, 1000], dtype="<f8")
ny, nx = int(round(180 / res)) + 1, int(round(360 / res))
lat = np.linspace(90, -90, ny)
lon = np.arange(nx) * res
hours0 = (np.datetime64("2024-01-01T00") - np.datetime64("1900-01-01T00")) / np.timedelta64(1, "h")
comp = numcodecs.Blosc("lz4", 5, numcodecs.Blosc.SHUFFLE)
y = np.cos(np.deg2rad(lat))[:, None]
x = np.sin(np.deg2rad(lon))[None, :]


def field(base, amp, t, k=0):
    rng = np.random.default_rng(t * 100 + k)
    return (base + amp * y * x * np.cos(t / 7.0 + k) + rng.normal(0, amp * 0.01, (ny, nx))).astype("<f4")


for tchunk in (1, 24):
    path = os.path.join(out, f"tchunk{tchunk}.zarr")
    if os.path.exists(os.path.join(path, ".zgroup")):
        continue
    root = zarr.open_group(zarr.DirectoryStore(path), mode="w")
    root.attrs.update({"valid_time_start": "2024-01-01", "valid_time_stop": "2024-01-31"})

    def coord(name, values, units, extra=None):
        a = root.create_dataset(name, data=values, chunks=values.shape, compressor=None)
        a.attrs.update({"units": units, "_ARRAY_DIMENSIONS": [name], **(extra or {})})

    coord("time", hours0 + np.arange(NT, dtype="<f8"), "hours since 1900-01-01 00:00:00.0", {"calendar": "gregorian"})
    coord("latitude", lat, "degrees_north")
    coord("longitude", lon, "degrees_east")
    coord("level", LEVELS, "millibars")
    for k, (name, base, amp, units) in enumerate([("t", 250, 30, "K"), ("z", 50000, 40000, "m**2 s**-2"),
                                                  ("u", 0, 30, "m s**-1"), ("v", 0, 20, "m s**-1")]):
        a = root.create_dataset(name, shape=(NT, len(LEVELS), ny, nx), chunks=(tchunk, len(LEVELS), ny, nx) if tchunk == 1
                                else (tchunk, 1, ny, nx), dtype="<f4", compressor=comp)
        a.attrs.update({"units": units, "_ARRAY_DIMENSIONS": ["time", "level", "latitude", "longitude"]})
        for t0 in range(0, NT, tchunk):
            block = np.stack([np.stack([field(base * (1 + l / 200), amp, t, k + l) for l in range(len(LEVELS))])
                              for t in range(t0, t0 + tchunk)])
            a[t0:t0 + tchunk] = block
    for k, (name, base, amp, units) in enumerate([("t2m", 285, 20, "K"), ("d2m", 278, 15, "K"),
                                                  ("sp", 98000, 3000, "Pa")]):
        a = root.create_dataset(name, shape=(NT, ny, nx), chunks=(tchunk, ny, nx), dtype="<f4", compressor=comp)
        a.attrs.update({"units": units, "_ARRAY_DIMENSIONS": ["time", "latitude", "longitude"]})
        data = np.stack([field(base, amp, t, 10 + k) for t in range(NT)])
        if name == "d2m":
            data = np.minimum(data, root["t2m"][...] - 0.1).astype("<f4")
        a[...] = data
