#!/usr/bin/python3
"""History frames of three MPAS records on a three-cell mesh, for the time
label and values of the last record (NetCDF classic and NetCDF-4):
  mesh_history_records.nc   classic: xtime 00, 03 and 06 UTC, blank-padded
  mesh_history_records4.nc  NetCDF-4: the same records
Record r holds t2m = 280 + 10 r + cell and qv (two levels) = 0.001 (r + 1)
times (cell + 1) on level 1 and half of it on level 2, so every record and
level is told apart by its values."""
import netCDF4
import numpy as np

times = ["2024-05-01_00:00:00", "2024-05-01_03:00:00", "2024-05-01_06:00:00"]
cells, levels = 3, 2
for name, fmt in [("mesh_history_records.nc", "NETCDF3_CLASSIC"), ("mesh_history_records4.nc", "NETCDF4")]:
    ds = netCDF4.Dataset(name, "w", format=fmt)
    ds.createDimension("Time", None)
    ds.createDimension("nCells", cells)
    ds.createDimension("nVertLevels", levels)
    ds.createDimension("StrLen", 64)
    xt = ds.createVariable("xtime", "S1", ("Time", "StrLen"))
    t2m = ds.createVariable("t2m", "f4", ("Time", "nCells"))
    t2m.units = "K"
    qv = ds.createVariable("qv", "f4", ("Time", "nCells", "nVertLevels"))
    qv.units = "kg kg^{-1}"
    for r, text in enumerate(times):
        xt[r, :] = netCDF4.stringtochar(np.array([text.ljust(64)], dtype="S64"))
        t2m[r] = (280.0 + 10.0 * r + np.arange(cells)).astype(np.float32)
        first = 0.001 * (r + 1) * (np.arange(cells) + 1)
        qv[r] = np.stack([first, first / 2], axis=1).astype(np.float32)
    ds.close()
