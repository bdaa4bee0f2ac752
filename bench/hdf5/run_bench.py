#!/usr/bin/python3
"""Writes the benchmark files with h5py, times h5py's reads of them, then
runs hdf5_bench (layra) on the same files and prints both.

  /usr/bin/python3 run_bench.py <path to hdf5_bench> [work dir]
"""
import os
import random
import subprocess
import sys
import time

import h5py
import numpy as np


def best_of(n, f):
    best = 1e30
    for _ in range(n):
        t0 = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - t0)
    return best


def make_files(d):
    big = os.path.join(d, "big.h5")
    if not os.path.exists(big):
        with h5py.File(big, "w", libver="latest") as f:
            ds = f.create_dataset("data", shape=(1024, 256, 256), dtype="<f4", chunks=(1, 256, 256),
                                  compression="gzip", compression_opts=4, shuffle=True)
            yy, xx = np.mgrid[0:256, 0:256].astype(np.float32)
            for k in range(1024):
                ds[k] = np.sin(xx * 0.05 + k * 0.01) * 20 + yy * 0.1 + (k % 7)
    rng = random.Random(7)
    with open(os.path.join(d, "slabs.txt"), "w") as fh:
        for _ in range(200):
            h, w = rng.randint(16, 128), rng.randint(16, 128)
            fh.write("%d %d %d %d %d\n" % (rng.randrange(1024), rng.randrange(256 - h), rng.randrange(256 - w), h, w))
    four = os.path.join(d, "four.h5")
    if not os.path.exists(four):
        with h5py.File(four, "w", libver="latest") as f:
            ds = f.create_dataset("var", shape=(8, 20, 256, 256), dtype="<f4", chunks=(1, 1, 256, 256),
                                  compression="gzip", compression_opts=4, shuffle=True)
            for a in range(8):
                for b in range(20):
                    ds[a, b] = np.arange(256 * 256, dtype="<f4").reshape(256, 256) * 0.001 + a + b
    for n in (1000, 5000):
        p = os.path.join(d, "group%d.h5" % n)
        if not os.path.exists(p):
            with h5py.File(p, "w", libver="latest") as f:
                g = f.create_group("g")
                for k in range(n):
                    x = g.create_dataset("v%05d" % k, data=np.arange(4, dtype="<f4"))
                    x.attrs["units"] = "m"
                    x.attrs["scale"] = np.float32(k)


def h5py_times(d):
    out = {}
    big = os.path.join(d, "big.h5")

    def whole():
        with h5py.File(big, "r") as f:
            f["data"][()]
    out["whole_read"] = best_of(3, whole)
    slabs = [tuple(map(int, l.split())) for l in open(os.path.join(d, "slabs.txt"))]

    def slab():
        with h5py.File(big, "r") as f:
            ds = f["data"]
            for k, y, x, h, w in slabs:
                ds[k, y:y + h, x:x + w]
    out["random_slabs_200"] = best_of(3, slab)
    out["random_slabs_200_cache1m"] = out["random_slabs_200"]
    four = os.path.join(d, "four.h5")

    def level():
        with h5py.File(four, "r") as f:
            f["var"][3, 7, :, :]
    out["level_of_4d"] = best_of(5, level)

    def strided():
        with h5py.File(four, "r") as f:
            f["var"][::2, ::3, ::4, ::4]
    out["strided_4d"] = best_of(3, strided)
    for n in (1000, 5000):
        p = os.path.join(d, "group%d.h5" % n)

        def listing():
            with h5py.File(p, "r") as f:
                for name, obj in f["g"].items():
                    dict(obj.attrs.items())
        out["list_group%d.h5" % n] = best_of(3, listing)
    return out


def main():
    exe = sys.argv[1]
    d = sys.argv[2] if len(sys.argv) > 2 else "/tmp/hdf5-bench"
    os.makedirs(d, exist_ok=True)
    make_files(d)
    ref = h5py_times(d)
    res = subprocess.run([exe, d], check=True, capture_output=True, text=True).stdout
    ours = dict((l.split()[0], float(l.split()[1])) for l in res.splitlines())
    print("%-22s %10s %10s %7s" % ("case", "h5py s", "layra s", "ratio"))
    for k, v in ref.items():
        o = ours.get(k, float("nan"))
        print("%-22s %10.4f %10.4f %7.2f" % (k, v, o, o / v))


if __name__ == "__main__":
    main()
