#!/usr/bin/python3
"""Writes the GRIB decoder benchmark inputs with ecCodes into DIR:
  hrrr_complex.grib2  N messages of 1799 x 1059 points, complex packing with
                      second-order spatial differencing (12 bits)
  hrrr_jpeg.grib2     M messages of the same size in JPEG 2000 (12 bits)
  big_field.grib2     one 5000 x 4000 field (20 M points), simple packing
Usage: make_bench_data.py DIR [N [M]]   (defaults 150 and 50)
"""
import os
import sys

import eccodes as ec
import numpy as np

NI, NJ = 1799, 1059


def base_field(ni, nj, seed):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:nj, 0:ni].astype(np.float32)
    v = 280 + 15 * np.sin(x / 97.0) * np.cos(y / 61.0) + 5 * np.sin((x + y) / 23.0)
    return (v + rng.normal(0, 0.4, v.shape)).ravel().astype(np.float64)


def message(values, ni, nj, packing, bits):
    with open("/usr/share/eccodes/samples/GRIB2.tmpl", "rb") as f:
        h = ec.codes_grib_new_from_file(f)
    ec.codes_set(h, "Ni", ni)
    ec.codes_set(h, "Nj", nj)
    ec.codes_set_values(h, values)
    ec.codes_set(h, "packingType", packing)
    ec.codes_set(h, "bitsPerValue", bits)
    ec.codes_set_values(h, values)
    msg = ec.codes_get_message(h)
    ec.codes_release(h)
    return msg


def main():
    out = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 150
    m = int(sys.argv[3]) if len(sys.argv) > 3 else 50
    os.makedirs(out, exist_ok=True)
    base = base_field(NI, NJ, 1)
    rng = np.random.default_rng(2)
    jobs = [("hrrr_complex.grib2", "grid_complex_spatial_differencing", n), ("hrrr_jpeg.grib2", "grid_jpeg", m)]
    for name, packing, count in jobs:
        path = os.path.join(out, name)
        if os.path.exists(path):
            continue
        with open(path + ".tmp", "wb") as f:
            for k in range(count):
                f.write(message(base + rng.normal(0, 0.2, base.shape) + k * 0.01, NI, NJ, packing, 12))
        os.rename(path + ".tmp", path)
    path = os.path.join(out, "big_field.grib2")
    if not os.path.exists(path):
        with open(path + ".tmp", "wb") as f:
            f.write(message(base_field(5000, 4000, 3), 5000, 4000, "grid_simple", 16))
        os.rename(path + ".tmp", path)


if __name__ == "__main__":
    main()
