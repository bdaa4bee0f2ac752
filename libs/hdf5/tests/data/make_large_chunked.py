#!/usr/bin/python3
"""Writes large_chunked.h5.gz: one 1024 x 1024 float32 dataset "grid" (4 MiB,
enough for whole reads to decode chunks on several threads) in 64 gzip
chunks of 128 x 128, value (i // 16) + (j // 64) * 0.25."""
import gzip
import os

import h5py
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
path = os.path.join(HERE, "large_chunked.h5")
i, j = np.mgrid[0:1024, 0:1024]
v = ((i // 16) + (j // 64) * 0.25).astype("<f4")
with h5py.File(path, "w", libver="latest") as f:
    f.create_dataset("grid", data=v, chunks=(128, 128), compression="gzip", shuffle=True)
with open(path, "rb") as fh:
    raw = fh.read()
with open(path + ".gz", "wb") as fh:
    fh.write(gzip.compress(raw, compresslevel=9, mtime=0))
os.remove(path)
