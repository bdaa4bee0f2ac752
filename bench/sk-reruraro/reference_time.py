#!/usr/bin/python3
"""netCDF4-python on the bench archive: open it and read record 0 of every
2-D (Time, y, x) variable as float32 (auto mask and scale off); prints the best
of the runs in seconds and the peak resident set size.
Usage: reference_time.py PATH [RUNS]"""
import resource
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
            if v.ndim == 3:
                total += int(np.asarray(v[0]).size)
    return time.perf_counter() - start, total


def main():
    path = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    best = min(once(path) for _ in range(runs))
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print("netCDF4-python: %.3f s for %d values, peak RSS %.1f MiB" % (best[0], best[1], rss))


if __name__ == "__main__":
    main()
