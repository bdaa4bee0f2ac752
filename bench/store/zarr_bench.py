#!/usr/bin/python3
"""Writes the benchmark's arrays to Zarr v2 with zstd level 1 and reads them back.

usage: zarr_bench.py WORK_DIR [SURFACE_FIELDS VOLUMES]
"""
import os
import shutil
import sys
import time

import numpy as np
import numcodecs
import zarr

NX, NY, LEVELS = 1799, 1059, 50
SURFACE, VOLUMES = 100, 10
DISTINCT_SURFACE, DISTINCT_VOLUMES = 10, 2


def du(path):
    total = 0
    for root, _, files in os.walk(path):
        for f in files:
            total += os.path.getsize(os.path.join(root, f))
    return total


def main():
    global SURFACE, VOLUMES
    work = sys.argv[1]
    if len(sys.argv) == 4:
        SURFACE, VOLUMES = int(sys.argv[2]), int(sys.argv[3])
    planes = os.path.join(work, "planes")
    surface = [np.fromfile(os.path.join(planes, "s%d.f32" % i), dtype="<f4").reshape(NY, NX)
               for i in range(DISTINCT_SURFACE)]
    vols = []
    for s in range(DISTINCT_VOLUMES):
        vols.append(np.stack([np.fromfile(os.path.join(planes, "v%d.f32" % (s * LEVELS + l)), dtype="<f4").reshape(NY, NX)
                              for l in range(LEVELS)]))
    out = os.path.join(work, "zarr")
    shutil.rmtree(out, ignore_errors=True)
    comp = numcodecs.Zstd(level=1)
    t0 = time.perf_counter()
    root = zarr.open_group(zarr.DirectoryStore(out), mode="w")
    for i in range(SURFACE):
        root.create_dataset("surface_%d" % i, data=surface[i % DISTINCT_SURFACE], chunks=(256, 256),
                            compressor=comp, dtype="<f4")
    for v in range(VOLUMES):
        root.create_dataset("volume_%d" % v, data=vols[v % DISTINCT_VOLUMES], chunks=(LEVELS, 64, 64),
                            compressor=comp, dtype="<f4")
    write_s = time.perf_counter() - t0
    t0 = time.perf_counter()
    root = zarr.open_group(zarr.DirectoryStore(out), mode="r")
    checksum = 0.0
    for i in range(SURFACE):
        checksum += float(root["surface_%d" % i][:].reshape(-1)[12345])
    for v in range(VOLUMES):
        checksum += float(root["volume_%d" % v][:].reshape(-1)[12345])
    read_s = time.perf_counter() - t0
    print("zarr write_s=%.3f read_s=%.3f bytes=%d checksum=%.3f" % (write_s, read_s, du(out), checksum))


if __name__ == "__main__":
    main()
