#!/usr/bin/python3
"""Writes the fixtures of the NetCDF-4 reader's dense-storage and
duplicate-name tests, with the reference tools (python3-netcdf4 for the
wrfout-like files, h5py for the small ones):

  hdf5_filtered_attrs.nc        wrfout-like (Times, T) whose 16 root
                                attributes (DX, ..., EXTRA_00..EXTRA_09 =
                                n + 0.25) share one deflated direct block of
                                the attribute heap. The library filters no
                                attribute heap itself: the block is deflated
                                and the heap rewritten as the HDF5 library's
                                heap fixtures are (make_heap_fixtures.py);
                                read back through netCDF4-python.
  hdf5_filtered_attrs_32gib.nc  the same heap with its block declared 32 GiB,
                                past the reader's read limit (16 GiB).
  hdf5_twin_dense_links.nc      wrfout-like with TWIN_1 twice among the
                                root's dense links (two datasets);
  hdf5_twin_dense_attrs.nc      wrfout-like with the dense root attribute
                                EXTRA_01 twice;
  hdf5_twin_compact_links.h5    TWIN_1 twice as link messages of a new-style
                                root (h5py latest);
  hdf5_twin_compact_attrs.h5    TWIN_1 twice as attribute messages of a
                                new-style root;
  hdf5_twin_symbol_table.h5     TWIN_1 twice in the root's symbol table
                                (h5py earliest);
  hdf5_twin_v1_attrs.h5         TWIN_1 twice as attributes of the root's
                                version-1 header.
Each twin is written under a name that differs in its last character and
then renamed (make_duplicate_names.py), checksums set right after.

Run with Debian's /usr/bin/python3 from any directory. With the arguments
`many-attrs SRC DST` it writes, instead, a copy of the wrfout SRC with 2,500
more root attributes EXTRA_0000 .. EXTRA_2499 (h5py), each the fixed-length
text "value NNNN " thirty times: their name index is then a version-2 B-tree
two levels deep, and their fractal heap has child indirect blocks. The file
is about 2.4 MB for the bundled sample, so the tests make it when they run."""
import os
import struct
import sys

import h5py
import netCDF4
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
HDF5_DATA = os.path.join(HERE, "..", "..", "..", "hdf5", "tests", "data")
sys.path.insert(0, HERE)
sys.path.insert(0, HDF5_DATA)
import make_hdf5_fixtures as nc4  # noqa: E402
from make_duplicate_names import twin  # noqa: E402
from make_heap_fixtures import filter_heap  # noqa: E402
from repair_checksums import repair  # noqa: E402

O = L = 8
# In a fractal heap header: signature, version, ID length, filter length,
# flags, largest managed object, 2 O and 10 L fields and the table width,
# then the starting block size (L), the largest direct block (L), the offset
# bits (2), the starting rows (2), the root address (O) and the current rows.
START_BLOCK = 4 + 1 + 2 + 2 + 1 + 4 + 2 * O + 10 * L + 2
ROOT = START_BLOCK + 2 * L + 4


def out(name):
    return os.path.join(HERE, name)


def heap_holding(b, text):
    """The address of the one fractal heap whose root direct block holds text."""
    found = []
    p = b.find(b"FRHP")
    while p >= 0:
        size = struct.unpack_from("<Q", b, p + START_BLOCK)[0]
        root = struct.unpack_from("<Q", b, p + ROOT)[0]
        rows = struct.unpack_from("<H", b, p + ROOT + O)[0]
        if rows == 0 and b[root:root + 4] == b"FHDB" and text in b[root:root + size]:
            found.append(p)
        p = b.find(b"FRHP", p + 1)
    assert len(found) == 1, found
    return found[0]


def write_filtered_attrs(path):
    nc4.write_nc4(path, names=["T"], extra_attrs=10)
    with open(path, "rb") as fh:
        b = fh.read()
    b = filter_heap(b, heap_holding(b, b"EXTRA_00"))
    with open(path, "wb") as fh:
        fh.write(b)
    with netCDF4.Dataset(path) as ds:
        assert [ds.getncattr("EXTRA_%02d" % i) for i in range(10)] == [i + 0.25 for i in range(10)]
        assert ds.TITLE == " OUTPUT FROM WRF V4.5 MODEL"
    nc4.check_same(path, ["T", "Times"])


def write_oversized_block(src, dst):
    with open(src, "rb") as fh:
        b = bytearray(fh.read())
    head = b.rfind(b"FRHP")  # the heap filter_heap wrote, at the end
    struct.pack_into("<QQ", b, head + START_BLOCK, 32 << 30, 32 << 30)
    with open(dst, "wb") as fh:
        fh.write(repair(bytes(b)))


def write_twins(path, writer, stem, version_2):
    writer(path)
    with open(path, "rb") as fh:
        b = bytearray(fh.read())
    twin(b, stem)
    with open(path, "wb") as fh:
        fh.write(repair(bytes(b)) if version_2 else bytes(b))


def dense_links(path):
    times = np.arange(nc4.NT, dtype="f4")
    nc4.write_nc4(path, names=["T"], extra_vars={"TWIN_1": ("f4", ("Time",), times),
                                                 "TWIN_2": ("f4", ("Time",), times + 1)})


def dense_attrs(path):
    nc4.write_nc4(path, names=["T"], extra_attrs=12)


def h5py_twins(libver, links):
    def write(path):
        nc4.fresh(path)
        # The twins first, so that they lie in the root header's first
        # block (whose checksum is set right after the renaming).
        with h5py.File(path, "w", libver=libver) as f:
            if links:
                f["TWIN_1"] = np.ones(2, "f4")
                f["TWIN_2"] = np.ones(3, "f4")
            else:
                f.attrs["TWIN_1"] = np.float64(1.0)
                f.attrs["TWIN_2"] = np.float64(2.0)
            f["T"] = np.zeros((1, 2, 2, 2), "f4")
    return write


MANY_ATTRS = 2500


def many_attr_text(i):
    return ("value %04d " % i) * 30


def write_many_attrs(src, dst):
    with open(src, "rb") as fh:
        b = fh.read()
    with open(dst, "wb") as fh:
        fh.write(b)
    with h5py.File(dst, "a") as f:
        for i in range(MANY_ATTRS):
            f.attrs["EXTRA_%04d" % i] = np.bytes_(many_attr_text(i))
    with netCDF4.Dataset(dst) as ds:
        assert ds.getncattr("EXTRA_1234") == many_attr_text(1234)


def main():
    if sys.argv[1:2] == ["many-attrs"]:
        write_many_attrs(sys.argv[2], sys.argv[3])
        return
    write_filtered_attrs(out("hdf5_filtered_attrs.nc"))
    write_oversized_block(out("hdf5_filtered_attrs.nc"), out("hdf5_filtered_attrs_32gib.nc"))
    write_twins(out("hdf5_twin_dense_links.nc"), dense_links, "TWIN_", True)
    write_twins(out("hdf5_twin_dense_attrs.nc"), dense_attrs, "EXTRA_0", True)
    write_twins(out("hdf5_twin_compact_links.h5"), h5py_twins("latest", True), "TWIN_", True)
    write_twins(out("hdf5_twin_compact_attrs.h5"), h5py_twins("latest", False), "TWIN_", True)
    write_twins(out("hdf5_twin_symbol_table.h5"), h5py_twins("earliest", True), "TWIN_", False)
    write_twins(out("hdf5_twin_v1_attrs.h5"), h5py_twins("earliest", False), "TWIN_", False)


if __name__ == "__main__":
    main()
