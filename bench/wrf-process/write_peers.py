#!/usr/bin/python3
"""Writes the planes and volumes dumped by wrf_process_bench with
netCDF4-python (zlib level 1, shuffle) and zarr (zstd level 1), timing the
writes only (the data is loaded first).

usage: write_peers.py DUMP_DIR NX NY OUT_DIR
"""
import os
import shutil
import sys
import time

import netCDF4
import numcodecs
import numpy as np
import zarr


def main():
    dump, nx, ny, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    arrays = []
    with open(os.path.join(dump, "manifest.txt")) as f:
        for line in f:
            parts = line.split()
            a = np.fromfile(os.path.join(dump, parts[1] + ".f32"), dtype="<f4")
            shape = (ny, nx) if parts[0] == "2d" else (int(parts[3]), ny, nx)
            arrays.append((parts[2], a.reshape(shape)))
    os.makedirs(out, exist_ok=True)

    nc_path = os.path.join(out, "hour.nc")
    if os.path.exists(nc_path):
        os.remove(nc_path)
    t0 = time.perf_counter()
    d = netCDF4.Dataset(nc_path, "w", format="NETCDF4")
    d.createDimension("y", ny)
    d.createDimension("x", nx)
    levels = sorted({a.shape[0] for _, a in arrays if a.ndim == 3})
    for n in levels:
        d.createDimension(f"level{n}", n)
    for name, a in arrays:
        dims = ("y", "x") if a.ndim == 2 else (f"level{a.shape[0]}", "y", "x")
        v = d.createVariable(name, "f4", dims, zlib=True, complevel=1, shuffle=True)
        v[:] = a
    d.close()
    nc_ms = 1000.0 * (time.perf_counter() - t0)

    zarr_path = os.path.join(out, "hour.zarr")
    shutil.rmtree(zarr_path, ignore_errors=True)
    t0 = time.perf_counter()
    g = zarr.open_group(zarr_path, mode="w")
    zstd = numcodecs.Zstd(level=1)
    for name, a in arrays:
        chunks = (ny, nx) if a.ndim == 2 else (1, ny, nx)
        g.create_dataset(name, data=a, chunks=chunks, compressor=zstd)
    zarr_ms = 1000.0 * (time.perf_counter() - t0)
    print(f"netcdf4_zlib1_ms {nc_ms:.1f} zarr_zstd1_ms {zarr_ms:.1f} arrays {len(arrays)}")


if __name__ == "__main__":
    main()
