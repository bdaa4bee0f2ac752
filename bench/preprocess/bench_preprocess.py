#!/usr/bin/python3
"""Timed run of libnimbra_preprocess_cpu against scipy/numpy on the same arrays.

  bench_preprocess.py LIBRARY.so [--scale S] [--repeat N] [--skip-reference]

Cases (at scale 1):
  - regular bilinear and sixteen-point interpolation of 50 planes of
    1799 x 1059 to 2,000,000 points: scipy map_coordinates (order 1 / order 3
    per plane) and RegularGridInterpolator (linear, all planes at once);
  - vertical interpolation of 50 -> 40 levels over 2,000,000 columns, linear
    in ln(p): a vectorised numpy bracket search and linear blend.
Our kernels run once with every core and once with one thread.
"""
import argparse
import ctypes as C
import os
import time

import numpy as np
from scipy.interpolate import RegularGridInterpolator
from scipy.ndimage import map_coordinates

ap = argparse.ArgumentParser()
ap.add_argument("lib")
ap.add_argument("--scale", type=float, default=1.0)
ap.add_argument("--repeat", type=int, default=3)
ap.add_argument("--skip-reference", action="store_true")
args = ap.parse_args()

lib = C.CDLL(args.lib)
f32p = C.POINTER(C.c_float)
sz = C.c_size_t
lib.nimbra_regular_interp_f32.restype = C.c_int32
lib.nimbra_regular_interp_f32.argtypes = [f32p, f32p, f32p, f32p, sz, sz, sz, sz, C.c_uint32, sz]
lib.nimbra_wrf_vert_interp_f32.restype = C.c_int32
lib.nimbra_wrf_vert_interp_f32.argtypes = [f32p] * 6 + [sz, sz, sz, C.c_int32, C.c_int32, sz, C.c_float, sz, sz]
cores = len(os.sched_getaffinity(0))


def ptr(a):
    return a.ctypes.data_as(f32p)


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def report(name, ours_all, ours_one, ref, ref_name):
    line = f"{name:34s} ours {cores} threads {ours_all:8.3f} s | ours 1 thread {ours_one:8.3f} s"
    if ref is not None:
        line += f" | {ref_name} {ref:8.3f} s | speed-up {ref / ours_all:6.1f}x all cores, {ref / ours_one:5.2f}x one thread"
    print(line, flush=True)


rng = np.random.default_rng(1)
n_planes, ns, nf = 50, int(1799 * args.scale ** 0.5), int(1059 * args.scale ** 0.5)
n_points = int(2_000_000 * args.scale)
print(f"horizontal: {n_planes} planes {ns} x {nf} -> {n_points} points; {cores} cores", flush=True)
src = (280 + 20 * rng.standard_normal((n_planes, ns, nf))).astype(np.float32)
rows = (rng.random(n_points) * (ns - 1)).astype(np.float32)
cols = (rng.random(n_points) * (nf - 1)).astype(np.float32)
out = np.empty(n_planes * n_points, np.float32)


def ours(method, threads):
    def run():
        s = lib.nimbra_regular_interp_f32(ptr(src), ptr(rows), ptr(cols), ptr(out), n_planes, ns, nf, n_points,
                                          method, threads)
        assert s == 0, s
    return run


for method, name, order in ((1, "regular bilinear", 1), (2, "regular sixteen-point", 3)):
    t_all = best(ours(method, cores), args.repeat)
    t_one = best(ours(method, 1), 1)
    ref = None
    if not args.skip_reference:
        coords = np.stack([rows.astype(np.float64), cols.astype(np.float64)])
        ref_out = np.empty((n_planes, n_points), np.float32)

        def scipy_run():
            for k in range(n_planes):
                ref_out[k] = map_coordinates(src[k], coords, order=order, mode="nearest", output=np.float32)
        ref = best(scipy_run, 1)
        if method == 1:
            np.testing.assert_allclose(out.reshape(n_planes, n_points)[:2], ref_out[:2], rtol=1e-5)
    report(name, t_all, t_one, ref, f"map_coordinates order {order}")
    if method == 1 and not args.skip_reference:
        rgi = RegularGridInterpolator((np.arange(ns), np.arange(nf)), np.moveaxis(src, 0, -1))
        pts = np.stack([rows, cols], axis=1).astype(np.float64)
        t_rgi = best(lambda: rgi(pts), 1)
        report(name, t_all, t_one, t_rgi, "RegularGridInterpolator")
del out, src

n_src, n_target, n_columns = 50, 40, int(2_000_000 * args.scale)
print(f"vertical: {n_src} -> {n_target} levels over {n_columns} columns", flush=True)
base = np.geomspace(100000, 1000, n_src).astype(np.float32)
pres = (base[:, None] * rng.uniform(0.995, 1.005, (1, n_columns))).astype(np.float32)
field = (250 + 30 * np.log(pres / 50000)).astype(np.float32)
psfc = (pres[0] * np.float32(1.01)).astype(np.float32)
fsfc = (field[0] + 1).astype(np.float32)
ptgt = (np.geomspace(99000, 2000, n_target).astype(np.float32)[:, None] *
        np.ones((1, n_columns), np.float32)).astype(np.float32)
vout = np.empty((n_target, n_columns), np.float32)


def vert(threads):
    def run():
        s = lib.nimbra_wrf_vert_interp_f32(ptr(field), ptr(fsfc), ptr(pres), ptr(psfc), ptr(ptgt), ptr(vout), n_src,
                                           n_target, n_columns, 1, 0, 0, 0.0, n_target, threads)
        assert s == 0, s
    return run


t_all = best(vert(cores), args.repeat)
t_one = best(vert(1), 1)
ref = None
if not args.skip_reference:
    def numpy_run():
        # Every source level lies above the surface here, so the ordered
        # column is the surface followed by the source levels.
        lp = np.log(np.concatenate([psfc[None], pres]))
        fv = np.concatenate([fsfc[None], field])
        res = np.empty((n_target, n_columns), np.float32)
        idx_cols = np.arange(n_columns)
        for t in range(n_target):
            x = np.log(ptgt[t])
            j = np.clip(np.sum(lp > x, axis=0), 1, n_src)
            x0, x1 = lp[j - 1, idx_cols], lp[j, idx_cols]
            f0, f1 = fv[j - 1, idx_cols], fv[j, idx_cols]
            res[t] = f0 + (x - x0) * (f1 - f0) / (x1 - x0)
        return res
    t0 = time.perf_counter()
    res = numpy_run()
    ref = time.perf_counter() - t0
    np.testing.assert_allclose(vout[:, :1000], res[:, :1000], rtol=1e-4)
report("vertical 50->40 ln p linear", t_all, t_one, ref, "numpy vectorised")
