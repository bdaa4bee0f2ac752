#!/usr/bin/python3
"""The peer of the benchmark: zarr-python + numpy + netCDF4 doing the same
extract as sk_zarr (same times, window, levels, masks and humidity) and
writing NETCDF3_64BIT.
    peer.py REQUEST.json OUTPUT.nc
"""
import json
import sys

import netCDF4
import numpy as np
import zarr

req = json.load(open(sys.argv[1]))
root = zarr.open_group(req["store"], mode="r")
lat, lon, lev = root["latitude"][...], root["longitude"][...], root["level"][...]
hours = root["time"][...]
want = [(np.datetime64(t) - np.datetime64("1900-01-01T00")) / np.timedelta64(1, "h") for t in req["times"]]
tidx = [int(np.where(np.abs(hours - w) < 1e-8)[0][0]) for w in want]
south, west, north, east = req["area"]
d = abs(lat[1] - lat[0])
rows = np.where((lat >= south - d) & (lat <= north + d))[0]
rows = slice(rows[0], rows[-1] + 1)
step = lon[1] - lon[0]
span = (east - west) % 360 or 360
start = int(np.floor((west - lon[0]) / step))
end = int(np.ceil((west + span - lon[0]) / step))
cols = np.arange(start - 1, start - 1 + min(len(lon), end - start + 3)) % len(lon)
order = np.argsort(-lev, kind="stable")
out = netCDF4.Dataset(sys.argv[2], "w", format="NETCDF3_64BIT")
out.createDimension("time", None)
out.createDimension("level", len(lev))
out.createDimension("latitude", rows.stop - rows.start)
out.createDimension("longitude", len(cols))
for name, dims, vals in [("level", ("level",), lev[order]), ("latitude", ("latitude",), lat[rows]),
                         ("longitude", ("longitude",), lon[0] + (np.arange(len(cols)) + start - 1) * step)]:
    out.createVariable(name, "f8", dims)[:] = vals
out.createVariable("time", "f8", ("time",))
fields = {}
for f in req["fields"]:
    dims = ("time", "level", "latitude", "longitude") if f["pressure"] else ("time", "latitude", "longitude")
    fields[f["output"]] = (out.createVariable(f["output"], "f8", dims), out.createVariable("missing__" + f["output"],
                                                                                            "i1", dims))
q = out.createVariable("q2m", "f8", ("time", "latitude", "longitude"))
qm = out.createVariable("missing__q2m", "i1", ("time", "latitude", "longitude"))
for k, ti in enumerate(tidx):
    out["time"][k] = (np.datetime64(req["times"][k]) - np.datetime64("1970-01-01T00:00:00")) / np.timedelta64(1, "s")
    keep = {}
    for f in req["fields"]:
        a = root[f["source"]]
        box = a[ti, :, rows, :] if f["pressure"] else a[ti, rows, :]
        if f["pressure"]:
            box = box[order]
        v = np.take(box, cols, axis=-1).astype(np.float64)
        var, mask = fields[f["output"]]
        var[k] = v
        mask[k] = (~np.isfinite(v)).astype(np.int8)
        keep[f["output"]] = v
    td, t, p = keep["d2m"], keep["t2m"], keep["sp"]
    rh = np.exp((1.0 / t - 1.0 / td) * (2.5e6 / 461.5)) * 100.0
    e = np.exp(((t - 273.15) * 17.67) / (t - 29.65)) * ((np.clip(rh, 0, 100) * 0.01) * 6.112)
    ph = p / 100.0
    w = np.where(np.isfinite(e) & (e < ph) & (t != 0), np.maximum((e * 0.622) / (ph - e), 1e-6), 1e-6)
    q[k] = w / (w + 1.0)
    qm[k] = 0
out.close()
