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


# ---------------------------------------------------------------------------
# Files whose metadata is damaged or unusual (h5py, latest format). Each
# names its fault:
#
#   implicit_beyond_file.h5   an implicit chunk index (early allocation) of
#                             977 one-value chunks whose dataspace was then
#                             made to declare 2^24 values: 128 MiB of chunks
#                             in a file of a few KiB
#   fa_zero_address.h5        a fixed array of chunks one of whose addresses
#                             was set to 0 (data block checksum left stale)
#   fa_zero_address_sum.h5    the same with the data block checksum set right
#   ea_zero_address.h5        an extensible array whose first data block
#                             holds a chunk address set to 0 (checksum stale)
#   ea_page_zero_address.h5   an extensible array whose one written chunk
#                             lies in a paged data block; its address in the
#                             page was set to 0 (page checksum stale)
#   ea_paged.h5               the same, intact, with a second chunk written
#                             at 139000 (7)
#   fixed_point_fields.h5     'p0': an i32 of precision 13 at bit offset 3
#                             made to declare precision 0; 'over': one made
#                             to declare offset 5 + precision 29 (past 32)
#   float_fields.h5           'f': a 4-byte float of 27 bits (sign 26,
#                             exponent 18..25, bias 127, mantissa 0..17),
#                             values (i * 1.5 - 7)
#   fill_other_type.h5        'x': 8 f64 in chunks of 4, the second chunk
#                             never written, no fill value of its own, and a
#                             float32 _FillValue attribute of -7
#   committed_attribute.h5    dataset 'x' with an attribute 'a' of a
#                             committed datatype 't' (f64 value 2.5)
#   dense_bad_heap.h5         dataset 'x' with 12 attributes in dense
#                             storage whose fractal heap signature is damaged
#   damaged_header.h5         dataset 'x' whose object header signature is
#                             damaged
import sys  # noqa: E402

sys.path.insert(0, os.path.dirname(HERE))
from repair_checksums import lookup3, repair  # noqa: E402


def latest(name, build):
    path = os.path.join(HERE, name)
    with h5py.File(path, "w", libver="latest") as f:
        info = build(f)
    with open(path, "rb") as f:
        return bytearray(f.read()), info


def implicit(f):
    space = h5py.h5s.create_simple((N,), (N,))
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_chunk((1,))
    dcpl.set_alloc_time(h5py.h5d.ALLOC_TIME_EARLY)
    d = h5py.h5d.create(f.id, b"x", h5py.h5t.IEEE_F64LE, space, dcpl=dcpl)
    d.write(h5py.h5s.ALL, h5py.h5s.ALL, np.arange(N, dtype="<f8"))


b, _ = latest("implicit_beyond_file.h5", implicit)
patch(b, struct.pack("<QQ", N, N), struct.pack("<QQ", BIG, BIG), 1)
save("implicit_beyond_file.h5", repair(bytes(b)))


def chunk_addresses(d):
    return [d.id.get_chunk_info(i).byte_offset for i in range(d.id.get_num_chunks())]


def fixed_array(f):
    d = f.create_dataset("x", data=np.arange(24, dtype="<f8"), chunks=(4,))
    return chunk_addresses(d)


b, addrs = latest("fa_zero_address.h5", fixed_array)
patch(b, struct.pack("<Q", addrs[2]), struct.pack("<Q", 0), 1)
save("fa_zero_address.h5", b)
# The data block: "FADB", version, client, header address, 6 entries of 8
# bytes, then its checksum.
at = b.find(b"FADB")
end = at + 6 + 8 + 6 * 8
b[end:end + 4] = struct.pack("<I", lookup3(bytes(b[at:end])))
save("fa_zero_address_sum.h5", b)


def extensible(f):
    # 20 chunks: 4 in the index block, 16 in the first data block.
    d = f.create_dataset("x", shape=(20,), maxshape=(None,), chunks=(1,), dtype="<f8")
    d[...] = np.arange(20, dtype="<f8")
    return chunk_addresses(d)


b, addrs = latest("ea_zero_address.h5", extensible)
patch(b, struct.pack("<Q", addrs[6]), struct.pack("<Q", 0), 1)
save("ea_zero_address.h5", b)


def extensible_paged(f):
    # Element 140000 lies in super block 13, whose data blocks of 2048
    # elements are kept in pages of 1024.
    d = f.create_dataset("x", shape=(140001,), maxshape=(None,), chunks=(1,), dtype="<f8", fillvalue=-7.0)
    d[140000] = 42.0
    return chunk_addresses(d)


def extensible_paged_intact(f):
    d = f.create_dataset("x", shape=(140001,), maxshape=(None,), chunks=(1,), dtype="<f8", fillvalue=-7.0)
    d[139000] = 7.0
    d[140000] = 42.0


latest("ea_paged.h5", extensible_paged_intact)

b, addrs = latest("ea_page_zero_address.h5", extensible_paged)
patch(b, struct.pack("<Q", addrs[0]), struct.pack("<Q", 0), 1)
save("ea_page_zero_address.h5", b)


def fixed_point(f):
    for name, offset, precision in (("p0", 3, 13), ("over", 5, 11)):
        t = h5py.h5t.STD_I32LE.copy()
        t.set_precision(precision)
        t.set_offset(offset)
        space = h5py.h5s.create_simple((4,))
        d = h5py.h5d.create(f.id, name.encode(), t, space)
        d.write(h5py.h5s.ALL, h5py.h5s.ALL, np.array([-4096, 4095, 0, -1], dtype="<i4"))


b, _ = latest("fixed_point_fields.h5", fixed_point)
patch(b, struct.pack("<HH", 3, 13), struct.pack("<HH", 3, 0), 1)
patch(b, struct.pack("<HH", 5, 11), struct.pack("<HH", 5, 29), 1)
save("fixed_point_fields.h5", repair(bytes(b)))


def float_fields(f):
    t = h5py.h5t.IEEE_F32LE.copy()
    t.set_fields(26, 18, 8, 0, 18)
    t.set_precision(27)
    t.set_ebias(127)
    space = h5py.h5s.create_simple((6,))
    d = h5py.h5d.create(f.id, b"f", t, space)
    d.write(h5py.h5s.ALL, h5py.h5s.ALL, np.arange(6, dtype="<f4") * 1.5 - 7)


latest("float_fields.h5", float_fields)


def fill_other_type(f):
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_chunk((4,))
    dcpl.set_fill_time(h5py.h5d.FILL_TIME_NEVER)
    space = h5py.h5s.create_simple((8,), (8,))
    d = h5py.h5d.create(f.id, b"x", h5py.h5t.IEEE_F64LE, space, dcpl=dcpl)
    x = f["x"]
    x[0:4] = np.arange(4, dtype="<f8")
    x.attrs["_FillValue"] = np.float32(-7)
    return d


latest("fill_other_type.h5", fill_other_type)


def committed(f):
    f["t"] = np.dtype("<f8")
    x = f.create_dataset("x", data=np.arange(3, dtype="<f8"))
    x.attrs.create("a", np.float64(2.5), dtype=f["t"])


latest("committed_attribute.h5", committed)


def dense_attributes(f):
    x = f.create_dataset("x", data=np.arange(3, dtype="<f8"))
    for i in range(12):
        x.attrs["a%02d" % i] = np.int32(i)


b, _ = latest("dense_bad_heap.h5", dense_attributes)
at = b.find(b"FRHP")
b[at:at + 4] = b"FRHQ"
save("dense_bad_heap.h5", b)


def damaged_header(f):
    f.create_dataset("x", data=np.arange(3, dtype="<f8"))
    return h5py.h5o.get_info(f["x"].id).addr


b, addr = latest("damaged_header.h5", damaged_header)
assert b[addr:addr + 4] == b"OHDR"
b[addr:addr + 4] = b"OHDQ"
save("damaged_header.h5", b)
