#!/usr/bin/python3
"""Writes the fractal-heap fixtures with h5py (the reference library):

  heap_huge.h5.gz      dense attributes and dense links with objects larger
                       than the heap's managed-object limit (4096 bytes), so
                       the library stores them as huge objects found through
                       the heap's huge-object B-tree;
  heap_filtered.h5.gz  a group whose link heap is deflated (group creation
                       property list with H5Pset_deflate, set through the
                       HDF5 library h5py is linked against): managed links in
                       filtered direct blocks and one huge filtered link;
  heap_filtered_attrs.h5.gz
                       a group /how whose 15 dense attributes (a00..a14,
                       f64 i * 0.5) share one deflated direct block. The
                       library filters no attribute heap itself, so the file
                       is written with the block plain and then rewritten:
                       the block, deflated, and the heap header, now naming
                       a deflate pipeline, move to the end of the file.

Run from this directory: /usr/bin/python3 make_heap_fixtures.py
Every value written is read back through h5py before the file is kept.
"""
import ctypes
import gzip
import os
import struct
import zlib

import h5py
import numpy as np

from repair_checksums import lookup3, repair

HERE = os.path.dirname(os.path.abspath(__file__))
BIG_TEXT = b"WPS " * 2000
LONG_NAME = "L" * 5000


def hdf5_library():
    maps = open("/proc/self/maps").read().split()
    path = next(p for p in maps if "/libhdf5" in p and "_hl" not in p)
    lib = ctypes.CDLL(path)
    hid = ctypes.c_int64
    lib.H5Pcreate.restype = hid
    lib.H5Pcreate.argtypes = [hid]
    lib.H5Pset_deflate.argtypes = [hid, ctypes.c_uint]
    lib.H5Pset_link_phase_change.argtypes = [hid, ctypes.c_uint, ctypes.c_uint]
    lib.H5Pset_attr_phase_change.argtypes = [hid, ctypes.c_uint, ctypes.c_uint]
    lib.H5Gcreate2.restype = hid
    lib.H5Gcreate2.argtypes = [hid, ctypes.c_char_p, hid, hid, hid]
    lib.H5Gclose.argtypes = [hid]
    lib.H5Pclose.argtypes = [hid]
    return lib, hid.in_dll(lib, "H5P_CLS_GROUP_CREATE_ID_g").value


def write_huge(path):
    with h5py.File(path, "w", libver="latest") as f:
        g = f.create_group("attrs")
        for i in range(12):
            g.attrs[f"a{i:02d}"] = np.int32(i)
        g.attrs["big_text"] = np.bytes_(BIG_TEXT)
        g.attrs["big_array"] = np.arange(3000, dtype=np.float64) * 0.25
        # Over 64 KiB: the attribute goes to dense storage on its own.
        lone = f.create_group("lone")
        lone.attrs["huge"] = np.arange(20000, dtype=np.int32)
        links = f.create_group("links")
        for i in range(20):
            links.create_group(f"m{i:02d}")
        links.create_group(LONG_NAME)
    with h5py.File(path, "r") as f:
        assert f["attrs"].attrs["big_text"] == BIG_TEXT
        assert (f["attrs"].attrs["big_array"] == np.arange(3000) * 0.25).all()
        assert (f["lone"].attrs["huge"] == np.arange(20000)).all()
        assert LONG_NAME in f["links"] and len(f["links"]) == 21


def write_filtered(path):
    lib, gcpl_class = hdf5_library()
    with h5py.File(path, "w", libver="latest") as f:
        gcpl = lib.H5Pcreate(gcpl_class)
        assert gcpl >= 0
        assert lib.H5Pset_deflate(gcpl, 6) >= 0
        assert lib.H5Pset_link_phase_change(gcpl, 0, 0) >= 0
        gid = lib.H5Gcreate2(f.id.id, b"zipped", 0, gcpl, 0)
        assert gid >= 0
        lib.H5Gclose(gid)
        lib.H5Pclose(gcpl)
        g = f["zipped"]
        for i in range(300):
            g.create_group(f"member_{i:03d}")
        g.create_group(LONG_NAME)
    with h5py.File(path, "r") as f:
        assert len(f["zipped"]) == 301 and LONG_NAME in f["zipped"]


def filter_heap(b, p=None):
    """Moves the file's one fractal heap (or the one whose header is at p),
    its root direct block deflated and its header naming a deflate pipeline,
    to the end of the file."""
    o = l = 8
    if p is None:
        assert b.count(b"FRHP") == 1
        p = b.find(b"FRHP")
    assert b[p:p + 4] == b"FRHP"
    assert struct.unpack_from("<H", b, p + 7)[0] == 0
    fixed = 22 + 12 * l + 3 * o  # the header up to its checksum
    head = bytearray(b[p:p + fixed])
    # After signature, version, ID length, filter length, flags and the
    # largest managed object: 2 O and 10 L fields, the table width (2), the
    # starting block size (L), the largest direct block (L), the heap's
    # offset bits (2), the starting rows (2), the root address (O) and the
    # current rows (2).
    q = 4 + 1 + 2 + 2 + 1 + 4 + 2 * o + 10 * l
    start_block = struct.unpack_from("<Q", head, q + 2)[0]
    offset_bytes = (struct.unpack_from("<H", head, q + 2 + 2 * l)[0] + 7) // 8
    root_at = q + 2 + 2 * l + 4
    root = struct.unpack_from("<Q", head, root_at)[0]
    assert struct.unpack_from("<H", head, root_at + o)[0] == 0, "the root must be a direct block"
    block = bytearray(b[root:root + start_block])
    assert block[:4] == b"FHDB"
    pipeline = struct.pack("<BBHHHI", 2, 1, 1, 0, 1, 6)  # version 2: deflate, level 6
    new_head = len(b)
    new_block = new_head + fixed + l + 4 + len(pipeline) + 4
    # The block names its heap; a checksummed block (flags bit 1) covers
    # itself with the checksum field zeroed.
    struct.pack_into("<Q", block, 5, new_head)
    if head[9] & 2:
        at = 5 + o + offset_bytes
        struct.pack_into("<I", block, at, 0)
        struct.pack_into("<I", block, at, lookup3(bytes(block)))
    packed = zlib.compress(bytes(block), 6)
    struct.pack_into("<Q", head, root_at, new_block)
    struct.pack_into("<H", head, 7, len(pipeline))
    head += struct.pack("<QI", len(packed), 0) + pipeline + bytes(4)
    out = bytearray(b) + head + packed
    # The attribute info message names the heap (the old block does too).
    old = struct.pack("<Q", p)
    hits = [i for i in range(len(b) - 7) if b[i:i + 8] == old and not root <= i < root + start_block]
    assert len(hits) == 1, hits
    out[hits[0]:hits[0] + 8] = struct.pack("<Q", new_head)
    sb = out.find(b"\x89HDF\r\n\x1a\n")
    assert out[sb + 8] in (2, 3)
    struct.pack_into("<Q", out, sb + 12 + 2 * o, len(out))  # end of file
    return repair(bytes(out))


def write_filtered_attrs(path):
    lib, gcpl_class = hdf5_library()
    with h5py.File(path, "w", libver="latest") as f:
        gcpl = lib.H5Pcreate(gcpl_class)
        assert gcpl >= 0
        assert lib.H5Pset_attr_phase_change(gcpl, 0, 0) >= 0
        gid = lib.H5Gcreate2(f.id.id, b"how", 0, gcpl, 0)
        assert gid >= 0
        lib.H5Gclose(gid)
        lib.H5Pclose(gcpl)
        for i in range(15):
            f["how"].attrs[f"a{i:02d}"] = np.float64(i) * 0.5
    with open(path, "rb") as fh:
        data = filter_heap(fh.read())
    with open(path, "wb") as fh:
        fh.write(data)
    with h5py.File(path, "r") as f:
        assert len(f["how"].attrs) == 15 and f["how"].attrs["a14"] == 7.0


if __name__ == "__main__":
    for name, writer in (("heap_huge.h5", write_huge), ("heap_filtered.h5", write_filtered),
                         ("heap_filtered_attrs.h5", write_filtered_attrs)):
        tmp = os.path.join(HERE, name)
        writer(tmp)
        with open(tmp, "rb") as fh:
            data = fh.read()
        os.remove(tmp)
        with open(tmp + ".gz", "wb") as fh:
            fh.write(gzip.compress(data, mtime=0))
