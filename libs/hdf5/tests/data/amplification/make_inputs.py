#!/usr/bin/python3
"""Writes small HDF5 files (h5py, earliest format: no metadata checksums)
whose dataset 'x' is then made to declare 2^24 float64 values (128 MiB) that
its storage does not hold. The readers must refuse each before allocating
the dataset.

  contiguous_beyond_file.h5   contiguous storage declared 2^27 bytes long
  chunk_short.h5              one unfiltered chunk declared 2^24 values
                              long, holding 7816 bytes
  chunk_beyond_file.h5        one deflate chunk of 2^24 values whose address
                              lies past the end of the file
  chunk_deflate_short.h5      one deflate chunk declared 2^24 values long,
                              whose stream inflates to 7816 bytes

and one whose dataset is honest but mostly never written:

  unallocated_65536x65536.h5  65536 x 65536 u1 values in 256 x 256 deflate
                              chunks, one of them written: 4 GiB of fill
                              values (7), 32 GiB as f64
  unallocated_8192x8192.h5    the same at 8192 x 8192: 64 MiB of values,
                              512 MiB as f64

and one that strided slices read from:

  one_chunk_2mib.h5           2^21 u1 values (i >> 12) % 251 in one deflate
                              chunk

usage: make_inputs.py   (writes next to this script)
"""
import os
import struct

import h5py
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
N = 977  # a length found nowhere else in the files
BIG = 1 << 24


def write(name, **kw):
    """The file's bytes and the address of its first chunk (or None)."""
    path = os.path.join(HERE, name)
    with h5py.File(path, "w", libver="earliest") as f:
        x = f.create_dataset("x", data=np.arange(N, dtype="<f8"), **kw)
        chunk = x.id.get_chunk_info(0).byte_offset if x.chunks else None
    with open(path, "rb") as f:
        return bytearray(f.read()), chunk


def patch(b, old, new, count):
    """Replaces the first `count` occurrences of `old`."""
    at = [i for i in range(len(b) - len(old) + 1) if b[i:i + len(old)] == old]
    assert len(at) >= count, (old, at)
    for i in at[:count]:
        b[i:i + len(new)] = new


def save(name, b):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(b)


# The dataspace holds the length twice (size and maximum size), before the
# chunk index's keys.
b, _ = write("contiguous_beyond_file.h5")
patch(b, struct.pack("<Q", N), struct.pack("<Q", BIG), 2)
patch(b, struct.pack("<Q", N * 8), struct.pack("<Q", BIG * 8), 1)
save("contiguous_beyond_file.h5", b)

# The chunk dimensions are 4-byte values (the last one the element size).
b, _ = write("chunk_short.h5", chunks=(N,))
patch(b, struct.pack("<Q", N), struct.pack("<Q", BIG), 2)
patch(b, struct.pack("<II", N, 8), struct.pack("<II", BIG, 8), 1)
save("chunk_short.h5", b)

b, chunk = write("chunk_beyond_file.h5", chunks=(N,), compression="gzip")
patch(b, struct.pack("<Q", N), struct.pack("<Q", BIG), 2)
patch(b, struct.pack("<II", N, 8), struct.pack("<II", BIG, 8), 1)
patch(b, struct.pack("<Q", chunk), struct.pack("<Q", len(b) + 4096), 1)
save("chunk_beyond_file.h5", b)

b, _ = write("chunk_deflate_short.h5", chunks=(N,), compression="gzip")
patch(b, struct.pack("<Q", N), struct.pack("<Q", BIG), 2)
patch(b, struct.pack("<II", N, 8), struct.pack("<II", BIG, 8), 1)
save("chunk_deflate_short.h5", b)

for n in (65536, 8192):
    with h5py.File(os.path.join(HERE, "unallocated_%dx%d.h5" % (n, n)), "w", libver="earliest") as f:
        x = f.create_dataset("x", shape=(n, n), dtype="u1", chunks=(256, 256), compression="gzip", fillvalue=7)
        x[:256, :256] = (np.arange(256 * 256) % 251).astype(np.uint8).reshape(256, 256)

with h5py.File(os.path.join(HERE, "one_chunk_2mib.h5"), "w", libver="earliest") as f:
    v = ((np.arange(1 << 21) >> 12) % 251).astype(np.uint8)
    f.create_dataset("x", data=v, chunks=(1 << 21,), compression="gzip")
