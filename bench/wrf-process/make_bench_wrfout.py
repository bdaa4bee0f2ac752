#!/usr/bin/python3
"""Expands the bundled consistent wrfout sample (samples/wrfout_d01_ncl.nc)
into one large NetCDF-4 time for the processing benchmark: the sample's
first time tiled horizontally to NX x NY and resampled to NZ levels along
its eta coordinate. Written one variable at a time (zlib 1, shuffle).

usage: make_bench_wrfout.py SAMPLE DEST [NX NY NZ]
"""
import os
import sys

import netCDF4
import numpy as np


def tile2(a, ny, nx):
    reps = (-(-ny // a.shape[-2]), -(-nx // a.shape[-1]))
    return np.tile(a, (1,) * (a.ndim - 2) + reps)[..., :ny, :nx]


def resample(a, nz_new):
    """Linear resampling of axis 0 from its levels to nz_new levels."""
    old = np.linspace(0.0, 1.0, a.shape[0])
    new = np.linspace(0.0, 1.0, nz_new)
    idx = np.clip(np.searchsorted(old, new, side="right") - 1, 0, a.shape[0] - 2)
    w = ((new - old[idx]) / (old[idx + 1] - old[idx]))[:, None, None]
    return (1.0 - w) * a[idx] + w * a[idx + 1]


def main():
    src, dest = sys.argv[1], sys.argv[2]
    nx, ny, nz = (int(v) for v in sys.argv[3:6]) if len(sys.argv) > 5 else (800, 800, 79)
    s = netCDF4.Dataset(src)
    s.set_auto_mask(False)
    if os.path.exists(dest):
        os.remove(dest)
    d = netCDF4.Dataset(dest, "w", format="NETCDF4")
    sizes = {"Time": None, "DateStrLen": 19, "west_east": nx, "south_north": ny, "bottom_top": nz,
             "bottom_top_stag": nz + 1, "west_east_stag": nx + 1, "south_north_stag": ny + 1}
    for name, size in sizes.items():
        d.createDimension(name, size)
    for k in s.ncattrs():
        d.setncattr(k, s.getncattr(k))
    d.setncattr("WEST-EAST_GRID_DIMENSION", np.int32(nx + 1))
    d.setncattr("SOUTH-NORTH_GRID_DIMENSION", np.int32(ny + 1))
    d.setncattr("BOTTOM-TOP_GRID_DIMENSION", np.int32(nz + 1))
    d.setncattr("WEST-EAST_PATCH_END_UNSTAG", np.int32(nx))
    d.setncattr("SOUTH-NORTH_PATCH_END_UNSTAG", np.int32(ny))
    d.setncattr("BOTTOM-TOP_PATCH_END_UNSTAG", np.int32(nz))
    for name, var in s.variables.items():
        dims = var.dimensions
        if name == "Times":
            v = d.createVariable(name, "S1", dims)
            v[0] = var[0]
            continue
        v = d.createVariable(name, var.dtype, dims, zlib=True, complevel=1, shuffle=True)
        for a in var.ncattrs():
            v.setncattr(a, var.getncattr(a))
        data = np.asarray(var[0])
        if len(dims) >= 3:
            data = tile2(data, sizes[dims[-2]], sizes[dims[-1]])
        if len(dims) == 4 or (len(dims) == 2 and dims[1].startswith("bottom_top")):
            zdim = dims[1]
            data = resample(data, sizes[zdim]) if len(dims) == 4 else np.interp(
                np.linspace(0, 1, sizes[zdim]), np.linspace(0, 1, data.shape[0]), data)
        v[0] = data.astype(var.dtype)
    d.close()
    print(dest, os.path.getsize(dest), "bytes")


if __name__ == "__main__":
    main()
