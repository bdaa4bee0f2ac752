#!/usr/bin/python3
"""Oracle of the per-cell hour reductions behind the windowed demo inputs.

  planes H N, then H lines of N float32 bit patterns (hex): random hourly
  planes with NaN and infinite cells;
  max|min|sum|range V0 .. VN-1: np.nanmax, np.nanmin, np.nansum and
  nanmax - nanmin over the finite values (float.hex, "nan" for none);
  qpf_total N V..: the total precipitation of the bundled WRF sample over its
  hours in inches, from RAINC + RAINNC with netCDF4 (float32 inches, the
  growth of the accumulation from the first to the last hour).

Writes windowed_oracle.txt beside this script.
"""
import os
import warnings
import numpy as np
import netCDF4

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "..", "..", "..", "samples", "wrfout_d01_small.nc")


def hexs(a):
    return " ".join("nan" if not np.isfinite(v) else float(v).hex() for v in a)


def main():
    rng = np.random.default_rng(7)
    h, n = 4, 60
    planes = rng.uniform(-30, 40, (h, n)).astype(np.float32)
    planes[rng.random((h, n)) < 0.15] = np.nan
    planes[0, 3] = np.inf
    planes[2, 4] = -np.inf
    planes[:, 5] = np.nan  # a cell with no finite value
    lines = ["planes %d %d" % (h, n)]
    for p in planes:
        lines.append(" ".join("%08x" % v for v in p.view(np.uint32)))
    finite = np.where(np.isfinite(planes), planes.astype(np.float64), np.nan)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        mx = np.nanmax(finite, axis=0)
        mn = np.nanmin(finite, axis=0)
        sm = np.nansum(finite, axis=0)
    none = np.all(np.isnan(finite), axis=0)
    sm[none] = np.nan
    lines.append("max " + hexs(mx))
    lines.append("min " + hexs(mn))
    lines.append("sum " + hexs(sm))
    lines.append("range " + hexs(mx - mn))

    with netCDF4.Dataset(SAMPLE) as d:
        total = d["RAINC"][:].astype(np.float64) + d["RAINNC"][:].astype(np.float64)
    inches = (total.astype(np.float32) / np.float32(25.4)).astype(np.float64)
    hours = inches.reshape(inches.shape[0], -1)
    qpf = hours.max(axis=0) - hours.min(axis=0)
    lines.append("qpf_total %d %s" % (qpf.size, hexs(qpf)))
    with open(os.path.join(HERE, "windowed_oracle.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
