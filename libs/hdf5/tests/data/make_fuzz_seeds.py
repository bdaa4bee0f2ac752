#!/usr/bin/python3
"""Writes the small seeds of the HDF5 fuzz target that hold the newer metadata
structures: version-2 object headers and superblock, the fixed-array,
extensible-array and version-2 B-tree chunk indexes, filtered chunks, and
dense attribute and link storage (fractal heaps with their name indexes).

Run from this directory:
  /usr/bin/python3 make_fuzz_seeds.py
"""
import os

import h5py
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk_indexes(path):
    with h5py.File(path, "w", libver="latest") as f:
        # Fixed dimensions: a fixed array of chunks, deflated and shuffled.
        f.create_dataset("fixed", data=np.arange(48, dtype="<f4").reshape(6, 8), chunks=(3, 4),
                         compression="gzip", shuffle=True)
        # One unlimited dimension: an extensible array, with Fletcher-32.
        e = f.create_dataset("extensible", shape=(5, 4), maxshape=(None, 4), chunks=(2, 4), dtype="<i2",
                             fletcher32=True)
        e[...] = np.arange(20, dtype="<i2").reshape(5, 4)
        # Two unlimited dimensions: a version-2 B-tree of chunks.
        b = f.create_dataset("btree", shape=(4, 6), maxshape=(None, None), chunks=(2, 3), dtype=">f8")
        b[...] = np.linspace(-1.0, 1.0, 24).reshape(4, 6)
        # One chunk only: the single-chunk index.
        f.create_dataset("single", data=np.arange(6, dtype="<u4"), chunks=(6,))
        f.attrs["title"] = "seed"


def dense(path):
    with h5py.File(path, "w", libver="latest") as f:
        g = f.create_group("many")
        for i in range(9):
            g.attrs[f"a{i:02d}"] = np.int32(i)
        for i in range(9):
            g.create_group(f"g{i:02d}")
        g.attrs["text"] = "a variable-length string"
        f.create_dataset("scaled", data=np.arange(10, dtype="<i4"), chunks=(5,), scaleoffset=0)


if __name__ == "__main__":
    chunk_indexes(os.path.join(HERE, "fuzz_latest_indexes.h5"))
    dense(os.path.join(HERE, "fuzz_latest_dense.h5"))
