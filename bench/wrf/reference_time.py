#!/usr/bin/python3
"""netCDF4-python on the bench file: open it and read every 3-D variable of
time 0 (auto mask and scale off); prints the best of the runs in seconds.
Usage: reference_time.py PATH [RUNS]"""
import sys
import time

import netCDF4
import numpy as np


def once(path):
    start = time.perf_counter()
    total = 0
    with netCDF4.Dataset(path) as ds:
        ds.set_auto_maskandscale(False)
        for name, v in ds.variables.items():
            if v.ndim == 4:
                total += int(np.asarray(v[0]).size)
    return time.perf_counter() - start, total


def main():
    path = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    best = min(once(path) for _ in range(runs))
    print("netCDF4-python: %.3f s for %d values" % best)


if __name__ == "__main__":
    main()
