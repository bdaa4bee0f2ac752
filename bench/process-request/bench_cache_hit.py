#!/usr/bin/python3
"""A cache-hit process request on a large source against sha256sum.

  bench_cache_hit.py TOOL SOURCE_DIR [--gib G] [--repeat R] [--work DIR]

The bundled sample's second time is cut into a single-time wrfout file and
padded with an uncompressed variable to G GiB, so the frame is the same but
every byte of the source must be hashed. The first request processes the
frame; the timed requests are cache hits, which hash the source once and
re-prove the bundle (the hour file twice). The peer is
`sha256sum SRC f000.sks f000.sks` over the same files. Times are the best
of R runs of each, with the page cache warm for both.
"""
import argparse
import json
import os
import shutil
import subprocess
import tempfile
import time

import netCDF4
import numpy as np

ap = argparse.ArgumentParser()
ap.add_argument("tool")
ap.add_argument("source_dir")
ap.add_argument("--gib", type=float, default=2.0)
ap.add_argument("--repeat", type=int, default=3)
ap.add_argument("--work", default=None)
args = ap.parse_args()

work = tempfile.mkdtemp(prefix="bench-process-", dir=args.work)
try:
    src = os.path.join(work, "wrfout_d01_2024-05-01_13:00:00")
    split = os.path.join(args.source_dir, "components/sk-reruraro/tests/data/split_wrfout.py")
    sample = os.path.join(args.source_dir, "samples/wrfout_d01_small.nc")
    subprocess.run(["/usr/bin/python3", split, sample, src, "1", "1"], check=True)
    rows = int(args.gib * (1 << 30)) // (1 << 20)
    with netCDF4.Dataset(src, "a") as d:
        d.createDimension("pad_rows", rows)
        d.createDimension("pad_cols", 1 << 20)
        pad = d.createVariable("PAD", "u1", ("pad_rows", "pad_cols"), zlib=False)
        block = np.full((64, 1 << 20), 7, dtype=np.uint8)
        for r in range(0, rows, 64):
            n = min(64, rows - r)
            pad[r:r + n, :] = block[:n]
    size = os.path.getsize(src)
    sha = subprocess.run(["sha256sum", src], stdout=subprocess.PIPE, check=True).stdout.split()[0].decode()
    req = os.path.join(work, "REQUEST.json")
    with open(req, "w") as f:
        json.dump({"schema": "tessor.wrf-process-request.v1", "path": src, "source_sha256": sha,
                   "case_id": "bench", "domain": "d01", "valid_utc": "2024-05-01T13:00:00Z",
                   "store_root": os.path.join(work, "store")}, f)
    out = os.path.join(work, "RESULT.json")
    subprocess.run([args.tool, "--process-request", req, "--process-result", out], check=True,
                   stderr=subprocess.DEVNULL)
    hour = json.load(open(out))["frame"]["hour_path"]

    def best(cmd):
        times = []
        for _ in range(args.repeat):
            t = time.perf_counter()
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            times.append(time.perf_counter() - t)
        return min(times)

    ours = best([args.tool, "--process-request", req, "--process-result", out])
    assert json.load(open(out))["cache_hit"] is True
    peer = best(["sha256sum", src, hour, hour])
    print("source %.2f GiB, hour file %d bytes" % (size / (1 << 30), os.path.getsize(hour)))
    print("cache-hit request   %.3f s" % ours)
    print("sha256sum SRC f000.sks f000.sks %.3f s" % peer)
    print("ratio %.2f (goal <= 1.20)" % (ours / peer))
finally:
    shutil.rmtree(work, ignore_errors=True)
