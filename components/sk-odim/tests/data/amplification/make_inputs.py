#!/usr/bin/python3
"""Writes small ODIM_H5 scans (h5py, earliest format: no metadata checksums)
whose one moment is then made to declare 65536 rays of 4096 bins (256 MiB
of bytes, 2 GiB as values) that its storage does not hold. The reader must
refuse each before allocating the plane.

  contiguous_beyond_file.h5   contiguous storage declared 2^28 bytes long
  chunk_short.h5              one unfiltered chunk declared 65536 x 4096,
                              holding 977 x 23 bytes
  chunk_deflate_short.h5      one deflate chunk declared 65536 x 4096,
                              whose stream inflates to 977 x 23 bytes

and scans whose one moment is honest but mostly never written (256 x 256
deflate chunks, one of them written; the rest read as the fill value 0):

  unallocated_65536x65536.h5  65536 rays of 65536 bins: 4 GiB of codes,
                              20 GiB as f32 values and censor codes
  unallocated_65536x4096.h5   65536 rays of 4096 bins: 256 MiB of codes,
                              1.25 GiB as planes, within what a volume may hold

usage: make_inputs.py   (writes next to this script)
"""
import os
import struct
import sys

import h5py
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import make_odim  # noqa: E402

# Lengths found nowhere else in the files.
RAYS, BINS = 977, 23
BIG_RAYS, BIG_BINS = 65536, 4096


def write(name, **storage):
    path = os.path.join(HERE, name)
    with h5py.File(path, "w", libver="earliest") as f:
        make_odim.root(f, "SCAN", "NOD:fikor")
        d = f.create_group("dataset1")
        make_odim.where(d, 0.5, RAYS, BINS, 250.0)
        data = (np.arange(RAYS * BINS) % 251).astype(np.uint8).reshape(RAYS, BINS)
        make_odim.moment(d, "data1", "DBZH", data, 0.5, -32.0, 255, 0, **storage)
    with open(path, "rb") as f:
        return bytearray(f.read())


def patch(b, old, new, count):
    """Replaces the first `count` occurrences of `old`; at least that many must be there."""
    at = [i for i in range(len(b) - len(old) + 1) if b[i:i + len(old)] == old]
    assert len(at) >= count, (old, at)
    for i in at[:count]:
        b[i:i + len(new)] = new


def declare_big(b):
    # nrays and nbins (int64 attributes) and the dataspace's sizes and maximum sizes.
    patch(b, struct.pack("<Q", RAYS), struct.pack("<Q", BIG_RAYS), 3)
    patch(b, struct.pack("<Q", BINS), struct.pack("<Q", BIG_BINS), 3)


def save(name, b):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(b)


b = write("contiguous_beyond_file.h5")
declare_big(b)
patch(b, struct.pack("<Q", RAYS * BINS), struct.pack("<Q", BIG_RAYS * BIG_BINS), 1)
save("contiguous_beyond_file.h5", b)

for name, kw in (("chunk_short.h5", {}), ("chunk_deflate_short.h5", {"compression": "gzip"})):
    b = write(name, chunks=(RAYS, BINS), **kw)
    declare_big(b)
    # The chunk dimensions are 4-byte values (the last one the element size).
    patch(b, struct.pack("<III", RAYS, BINS, 1), struct.pack("<III", BIG_RAYS, BIG_BINS, 1), 1)
    save(name, b)


def sparse(name, rays, bins):
    with h5py.File(os.path.join(HERE, name), "w", libver="earliest") as f:
        make_odim.root(f, "SCAN", "NOD:fikor")
        d = f.create_group("dataset1")
        make_odim.where(d, 0.5, rays, bins, 250.0)
        g = d.create_group("data1")
        w = g.create_group("what")
        make_odim.set_text(w.attrs, "quantity", "DBZH")
        for key, value in (("gain", 0.5), ("offset", -32.0), ("nodata", 255), ("undetect", 0)):
            w.attrs[key] = np.float64(value)
        x = g.create_dataset("data", shape=(rays, bins), dtype="u1", chunks=(256, 256), compression="gzip")
        x[:256, :256] = (np.arange(256 * 256) % 251).astype(np.uint8).reshape(256, 256)


sparse("unallocated_65536x65536.h5", 65536, 65536)
sparse("unallocated_65536x4096.h5", 65536, 4096)
