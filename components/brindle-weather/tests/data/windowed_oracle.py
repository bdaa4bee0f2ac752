#!/usr/bin/python3
"""Reference folds of the windowed products with numpy (and cdo).

Usage: windowed_oracle.py DIR CELLS
DIR holds one file NAME.f32 per stored field: 49 planes (F000..F048) of CELLS
little-endian 32-bit floats, hour-major. Writes DIR/expect_SLUG.f64 for every
product below, and, when cdo is present, DIR/cdo_OP.f64: cdo timmax of the 10 m
wind over F001..F048, timmin of the VPD and timsum of APCP over F025..F048.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np


def load(d, name, cells):
    a = np.fromfile(os.path.join(d, name + ".f32"), dtype="<f4")
    return a.reshape(49, cells).astype(np.float64)


def seq_sum(planes):
    # Hour by hour, the order of the stored hours.
    acc = planes[0].copy()
    for p in planes[1:]:
        acc = acc + p
    return acc


def main():
    d, cells = sys.argv[1], int(sys.argv[2])
    t2 = load(d, "temperature_2m", cells) - 273.15
    rh = np.clip(load(d, "rh_2m", cells), 0.0, 100.0)
    td = load(d, "dewpoint_2m", cells) - 273.15
    vpd = load(d, "vpd_2m", cells)
    ap = load(d, "apcp_1h", cells)
    wind = load(d, "wind_speed_10m_max_1h", cells)
    uh = load(d, "uh_2to5km_max_1h", cells)
    w = lambda a, b: slice(a, b + 1)
    out = {
        "2m_temp_0_48h_max": np.fmax.reduce(t2[w(1, 48)], axis=0),
        "2m_temp_0_24h_min": np.fmin.reduce(t2[w(1, 24)], axis=0),
        "2m_temp_24_48h_range": np.fmax.reduce(t2[w(25, 48)], axis=0) - np.fmin.reduce(t2[w(25, 48)], axis=0),
        "2m_rh_0_48h_max": np.fmax.reduce(rh[w(1, 48)], axis=0),
        "2m_rh_0_24h_min": np.fmin.reduce(rh[w(1, 24)], axis=0),
        "2m_dewpoint_0_48h_range": np.fmax.reduce(td[w(1, 48)], axis=0) - np.fmin.reduce(td[w(1, 48)], axis=0),
        "2m_vpd_24_48h_min": np.fmin.reduce(vpd[w(25, 48)], axis=0),
        "qpf_1h": ap[48] / 25.4,
        "qpf_6h": seq_sum(ap[w(43, 48)]) / 25.4,
        "qpf_24h": seq_sum(ap[w(25, 48)]) / 25.4,
        "10m_wind_run_max": np.fmax.reduce(wind[w(1, 48)], axis=0) * 1.9438445,
        "10m_wind_0_24h_max": np.fmax.reduce(wind[w(1, 24)], axis=0) * 1.9438445,
        "uh_2to5km_3h_max": np.fmax.reduce(uh[w(46, 48)], axis=0),
    }
    # np.sum agrees with the hour-by-hour sum wherever both are finite.
    s = np.sum(ap[w(25, 48)], axis=0) / 25.4
    both = np.isfinite(s) & np.isfinite(out["qpf_24h"])
    assert np.array_equal(np.isnan(s), np.isnan(out["qpf_24h"]))
    assert np.allclose(s[both], out["qpf_24h"][both], rtol=1e-12, atol=0)
    for slug, values in out.items():
        values.astype("<f8").tofile(os.path.join(d, "expect_" + slug + ".f64"))

    if subprocess.call(["sh", "-c", "command -v cdo >/dev/null"]) != 0:
        return
    import netCDF4
    runs = (("timmax", "wind_speed_10m_max_1h", wind, 1, 48), ("timmin", "vpd_2m", vpd, 25, 48),
            ("timsum", "apcp_1h", ap, 25, 48))
    with tempfile.TemporaryDirectory() as tmp:
        for op, name, field, first, last in runs:
            src = os.path.join(tmp, name + ".nc")
            with netCDF4.Dataset(src, "w") as nc:
                nc.createDimension("time", None)
                nc.createDimension("y", 1)
                nc.createDimension("x", cells)
                t = nc.createVariable("time", "f8", ("time",))
                t.units = "hours since 2024-05-01 12:00:00"
                t.calendar = "standard"
                t[:] = np.arange(first, last + 1)
                v = nc.createVariable("v", "f8", ("time", "y", "x"))
                v[:] = field[w(first, last)].reshape(last - first + 1, 1, cells)
            dst = os.path.join(tmp, op + ".nc")
            subprocess.check_call(["cdo", "-s", "-b", "F64", op, src, dst])
            with netCDF4.Dataset(dst) as nc:
                nc.set_auto_mask(False)
                np.asarray(nc["v"][0]).reshape(cells).astype("<f8").tofile(os.path.join(d, "cdo_" + op + ".f64"))

if __name__ == "__main__":
    main()
