#!/usr/bin/python3
"""Times netCDF4-python on the benchmark files: the whole variable and the
hyperslab [5, 100:900, ::2], best of N runs. Usage: reference_times.py DIR"""
import sys
import time

import netCDF4

out = sys.argv[1]
runs = 5


def best(f):
    t = []
    for _ in range(runs):
        s = time.perf_counter()
        f()
        t.append(time.perf_counter() - s)
    return min(t) * 1000


for name in ['classic.nc', 'nc4.nc']:
    with netCDF4.Dataset(f'{out}/{name}') as ds:
        ds.set_auto_mask(False)
        v = ds['T']
        print(f'netCDF4-python {name} whole (f32):        {best(lambda: v[:]):8.1f} ms')
        print(f'netCDF4-python {name} whole (as f64):     {best(lambda: v[:].astype("f8")):8.1f} ms')
        print(f'netCDF4-python {name} hyperslab (f32):    {best(lambda: v[5, 100:900, ::2]):8.1f} ms')
        print(f'netCDF4-python {name} hyperslab (as f64): {best(lambda: v[5, 100:900, ::2].astype("f8")):8.1f} ms')
