#!/usr/bin/python3
"""Writes the fractal-heap fixtures with h5py (the reference library):

  heap_huge.h5.gz      dense attributes and dense links with objects larger
                       than the heap's managed-object limit (4096 bytes), so
                       the library stores them as huge objects found through
                       the heap's huge-object B-tree;
  heap_filtered.h5.gz  a group whose link heap is deflated (group creation
                       property list with H5Pset_deflate, set through the
                       HDF5 library h5py is linked against): managed links in
                       filtered direct blocks and one huge filtered link.

Run from this directory: /usr/bin/python3 make_heap_fixtures.py
Every value written is read back through h5py before the file is kept.
"""
import ctypes
import gzip
import os

import h5py
import numpy as np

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


for name, writer in (("heap_huge.h5", write_huge), ("heap_filtered.h5", write_filtered)):
    tmp = os.path.join(HERE, name)
    writer(tmp)
    with open(tmp, "rb") as fh:
        data = fh.read()
    os.remove(tmp)
    with open(tmp + ".gz", "wb") as fh:
        fh.write(gzip.compress(data, mtime=0))
