#!/usr/bin/python3
"""Writes the HDF5 test fixtures with h5py (the reference library) and, for
every dataset, the values h5py/numpy read back (<file>.expect.gz, gzip-compressed).

The .h5 files are stored gzip-compressed (<file>.h5.gz).

Run from this directory:
  HDF5_PLUGIN_PATH=/usr/lib/x86_64-linux-gnu/hdf5/serial/plugins /usr/bin/python3 make_fixtures.py

Small damaged files go to hostile/ (plain, see hostile_files). With
"--links DIR" only the large link fixtures are written, to DIR (the build
makes them there; see link_files).

The .expect format, one record after another:
  path '\\n' dtype-string '\\n' shape (comma separated) '\\n' byte count '\\n' raw bytes (native order)
"""
import gzip
import os
import struct
import sys

import h5py
import numpy as np

os.environ.setdefault("HDF5_PLUGIN_PATH", "/usr/lib/x86_64-linux-gnu/hdf5/serial/plugins")

HERE = os.path.dirname(os.path.abspath(__file__))

TYPES = ["i1", "u1", "i2", "u2", "i4", "u4", "i8", "u8", "f4", "f8"]


def values(dtype, shape, seed):
    n = int(np.prod(shape))
    k = np.arange(n, dtype=np.int64) * 37 + seed * 11
    dt = np.dtype(dtype)
    if dt.kind == "f":
        v = (k - n * 10).astype(np.float64) * 0.37 + 0.125
        v[::7] = -v[::7] * 1e3
        return v.astype(dt).reshape(shape)
    info = np.iinfo(dt)
    span = int(info.max) - int(info.min) + 1
    v = [(int(x) * 2654435761 + seed) % span + int(info.min) for x in k]
    return np.array(v, dtype=dt).reshape(shape)


def dump_expect(path):
    out = bytearray()
    with h5py.File(path, "r") as f:
        items = []
        f.visititems(lambda name, obj: items.append(name) if isinstance(obj, h5py.Dataset) else None)
        for name in sorted(items):
            ds = f[name]
            if ds.dtype.kind not in "iuf":
                continue
            a = ds[()]
            a = np.array(a, order="C").astype(a.dtype.newbyteorder("="))
            out += ("/" + name + "\n").encode()
            out += (a.dtype.str.replace(">", "<").replace("=", "<") + "\n").encode()
            out += (",".join(str(x) for x in a.shape) + "\n").encode()
            raw = a.tobytes()
            out += (str(len(raw)) + "\n").encode()
            out += raw
    with open(path + ".expect.gz", "wb") as fh:
        fh.write(gzip.compress(bytes(out), mtime=0))


def typed_matrix(f, shape=(7, 5), chunks=(3, 2)):
    g = f.create_group("typed")
    for t in TYPES:
        for order in "<>":
            dt = np.dtype(order + t)
            v = values(dt, shape, TYPES.index(t) + (0 if order == "<" else 50))
            tag = t + ("le" if order == "<" else "be")
            g.create_dataset(tag + "_contiguous", data=v)
            g.create_dataset(tag + "_chunked", data=v, chunks=chunks)
            g.create_dataset(tag + "_gzip", data=v, chunks=chunks, compression="gzip", shuffle=True)
            dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
            dcpl.set_layout(h5py.h5d.COMPACT)
            space = h5py.h5s.create_simple(shape)
            tid = h5py.h5t.py_create(dt)
            dsid = h5py.h5d.create(g.id, (tag + "_compact").encode(), tid, space, dcpl=dcpl)
            dsid.write(h5py.h5s.ALL, h5py.h5s.ALL, np.ascontiguousarray(v))
            # Chunks never written read as the fill value.
            d = g.create_dataset(tag + "_sparse", shape=shape, dtype=dt, chunks=chunks, fillvalue=dt.type(3))
            d[0:3, 0:2] = v[0:3, 0:2]
            d[6, 4] = v[6, 4]


def index_kinds(f):
    g = f.create_group("index")
    v = np.arange(10 * 12, dtype="<f4").reshape(10, 12) * 1.5
    g.create_dataset("single", data=v, chunks=(10, 12))
    g.create_dataset("single_gzip", data=v, chunks=(10, 12), compression="gzip")
    # Implicit index: early allocation, no filter, fixed maximum shape.
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_chunk((4, 5))
    dcpl.set_alloc_time(h5py.h5d.ALLOC_TIME_EARLY)
    space = h5py.h5s.create_simple((10, 12), (10, 12))
    ds = h5py.h5d.create(g.id, b"implicit", h5py.h5t.IEEE_F32LE, space, dcpl=dcpl)
    ds.write(h5py.h5s.ALL, h5py.h5s.ALL, v)
    # Implicit index whose maximum shape is larger on the second axis.
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_chunk((4, 5))
    dcpl.set_alloc_time(h5py.h5d.ALLOC_TIME_EARLY)
    space = h5py.h5s.create_simple((10, 12), (10, 31))
    ds = h5py.h5d.create(g.id, b"implicit_maxshape", h5py.h5t.IEEE_F32LE, space, dcpl=dcpl)
    ds.write(h5py.h5s.ALL, h5py.h5s.ALL, v)
    g.create_dataset("fixed_array", data=v, chunks=(4, 5))
    g.create_dataset("fixed_array_gzip", data=v, chunks=(4, 5), compression="gzip", shuffle=True)
    # Fixed array over a maximum shape larger than the shape on axis 1.
    g.create_dataset("fixed_array_maxshape", data=v, chunks=(4, 5), maxshape=(10, 31))
    g.create_dataset("fixed_array_maxshape_gzip", data=v, chunks=(4, 5), maxshape=(12, 31), compression="gzip")
    # Extensible array: one unlimited axis, first or not first.
    g.create_dataset("earray_first", data=v, chunks=(4, 5), maxshape=(None, 12))
    g.create_dataset("earray_second", data=v, chunks=(4, 5), maxshape=(10, None))
    g.create_dataset("earray_second_gzip", data=v, chunks=(4, 5), maxshape=(15, None), compression="gzip")
    w = np.arange(3 * 40 * 6, dtype="<i4").reshape(3, 40, 6)
    g.create_dataset("earray_middle", data=w, chunks=(2, 3, 4), maxshape=(7, None, 6))
    # Many chunks reach the secondary blocks of the extensible array.
    big = np.arange(3000, dtype="<i2")
    g.create_dataset("earray_long", data=big, chunks=(2,), maxshape=(None,))
    d = g.create_dataset("earray_long_sparse", shape=(3000,), dtype="<i2", chunks=(2,), maxshape=(None,), fillvalue=-7)
    d[100:110] = 5
    d[2500:2600] = big[2500:2600]
    # Version-2 B-tree: two unlimited axes.
    g.create_dataset("btree2", data=v, chunks=(4, 5), maxshape=(None, None))
    g.create_dataset("btree2_gzip", data=v, chunks=(4, 5), maxshape=(None, None), compression="gzip")
    d = g.create_dataset("btree2_sparse", shape=(10, 12), dtype="<f4", chunks=(4, 5), maxshape=(None, None), fillvalue=-1.0)
    d[4:8, 5:10] = 9.5
    # Paged fixed array: more chunks than one page holds, with pages never written.
    d = g.create_dataset("fixed_array_paged", shape=(3000,), dtype="<i2", chunks=(1,), fillvalue=-3)
    d[5] = 11
    d[2100:2110] = np.arange(10)
    d = g.create_dataset("fixed_array_paged_gzip", shape=(2500,), dtype="<i2", chunks=(1,), compression="gzip", fillvalue=-3)
    d[1500:1600] = np.arange(100)
    # A scalar chunked dataset is not possible; a scalar contiguous one is.
    g.create_dataset("scalar", data=np.float64(2.5))
    g.create_dataset("empty", shape=(0, 4), dtype="<i4", chunks=(2, 2), maxshape=(None, 4))
    g.create_dataset("unwritten", shape=(6, 6), dtype="<i4", chunks=(3, 3), fillvalue=42)


def filters(f):
    g = f.create_group("filters")
    v = (np.arange(23 * 17, dtype="<f8").reshape(23, 17) - 100) * 0.25
    i = (np.arange(23 * 17, dtype="<i4").reshape(23, 17) * 7) % 1000 - 200
    g.create_dataset("deflate", data=v, chunks=(5, 4), compression="gzip", compression_opts=6)
    g.create_dataset("shuffle", data=v, chunks=(5, 4), shuffle=True)
    g.create_dataset("fletcher32", data=v, chunks=(5, 4), fletcher32=True)
    g.create_dataset("all_three", data=i, chunks=(5, 4), compression="gzip", shuffle=True, fletcher32=True)
    g.create_dataset("scaleoffset_int", data=i, chunks=(5, 4), scaleoffset=0)
    g.create_dataset("scaleoffset_int_gzip", data=i, chunks=(5, 4), scaleoffset=0, compression="gzip")
    g.create_dataset("scaleoffset_i2", data=i.astype("<i2"), chunks=(5, 4), scaleoffset=0)
    g.create_dataset("scaleoffset_u1", data=(i % 200 + 20).astype("<u1"), chunks=(5, 4), scaleoffset=0)
    g.create_dataset("scaleoffset_float", data=v.astype("<f4"), chunks=(5, 4), scaleoffset=2)
    g.create_dataset("scaleoffset_double", data=v, chunks=(5, 4), scaleoffset=3)
    d = g.create_dataset("scaleoffset_fill", shape=(23, 17), dtype="<i4", chunks=(5, 4), scaleoffset=0, fillvalue=-9)
    d[3:20, 2:15] = i[3:20, 2:15]
    g.create_dataset("scaleoffset_be", data=i.astype(">i4"), chunks=(5, 4), scaleoffset=0)
    # N-bit: 12-, 9- and 20-bit integer types. (Values are non-negative and
    # the bit offset 0: the reader takes stored bits as they are and does not
    # convert fields of a smaller precision or a bit offset.)
    for name, base, prec, off, data in (
        ("nbit_i4", h5py.h5t.STD_I32LE, 12, 0, i % 2000),
        ("nbit_u2", h5py.h5t.STD_U16LE, 9, 0, (i % 500).astype("<u2")),
        ("nbit_be", h5py.h5t.STD_I32BE, 20, 0, i % 30000),
    ):
        tid = base.copy()
        tid.set_precision(prec)
        tid.set_offset(off)
        dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
        dcpl.set_chunk((5, 4))
        dcpl.set_filter(h5py.h5z.FILTER_NBIT)
        space = h5py.h5s.create_simple((23, 17))
        ds = h5py.h5d.create(g.id, name.encode(), tid, space, dcpl=dcpl)
        mem = np.ascontiguousarray(np.asarray(data).astype(np.dtype(base.dtype)))
        ds.write(h5py.h5s.ALL, h5py.h5s.ALL, mem)
    g.create_dataset("lz4", data=v, chunks=(5, 4), compression=32004)
    g.create_dataset("lz4_shuffle", data=i, chunks=(5, 4), compression=32004, shuffle=True)
    big = np.tile(np.arange(256, dtype="<u2"), 100).reshape(100, 256)
    g.create_dataset("lz4_blocks", data=big, chunks=(100, 256), compression=32004, compression_opts=(8000,))


def strings_and_attrs(f):
    g = f.create_group("strings")
    g.create_dataset("fixed", data=np.array([b"alpha", b"be", b"", b"gamma12"], dtype="S7"))
    g.create_dataset("vlen", data=["one", "twenty-two", "", "\u00e9t\u00e9"], dtype=h5py.string_dtype())
    g.create_dataset("vlen_2d", data=np.array([["a", "bb"], ["ccc", "dddd"]], dtype=object), dtype=h5py.string_dtype())
    g.create_dataset("scalar_vlen", data="lonely", dtype=h5py.string_dtype())
    d = g.create_dataset("numbers", data=np.arange(6, dtype="<i4"))
    d.attrs["units"] = "m s-1"
    d.attrs.create("fixed_units", np.bytes_(b"kelvin"))
    d.attrs["scale"] = np.float32(0.5)
    d.attrs["offsets"] = np.array([1.5, -2.0, 3.25])
    d.attrs["big_endian"] = np.array([258, -3], dtype=">i2")
    d.attrs["_FillValue"] = np.int32(-99)
    d.attrs.create("names", np.array([b"ab", b"cde", b"f"], dtype="S3"))
    d.attrs["vlen_list"] = np.array(["x", "yy"], dtype=h5py.string_dtype())
    d.attrs["u8"] = np.uint64(2**63 + 5)
    d.attrs["empty"] = h5py.Empty("f4")
    g.attrs["title"] = "strings group"


def links(f, dense_links=True):
    g = f.create_group("links")
    target = g.create_dataset("target", data=np.arange(4, dtype="<i2"))
    g["alias"] = h5py.SoftLink("/links/target")
    g["relative"] = h5py.SoftLink("target")
    g["outside"] = h5py.ExternalLink("other.h5", "/x")
    g["dangling"] = h5py.SoftLink("/links/nothing")
    chain = g.create_group("chain")
    chain["c0"] = h5py.SoftLink("/links/target")
    for k in range(1, 18):
        chain["c%d" % k] = h5py.SoftLink("/links/chain/c%d" % (k - 1))
    cyc = g.create_group("cycle")
    cyc["a"] = h5py.SoftLink("/links/cycle/b")
    cyc["b"] = h5py.SoftLink("/links/cycle/a")
    cyc["self"] = h5py.SoftLink("/links/cycle/self")
    cyc["ok"] = h5py.SoftLink("/links/target")
    if dense_links:
        many = g.create_group("many")
        for k in range(2100):
            many["m%04d" % k] = target
        few = g.create_group("few")
        for k in range(12):
            few["f%02d" % k] = target
        attrs = g.create_group("attrs_dense")
        for k in range(2100):
            attrs.attrs["a%04d" % k] = np.int32(k)
        attrs10 = g.create_group("attrs_ten")
        for k in range(10):
            attrs10.attrs["t%d" % k] = np.float64(k) / 4
    else:
        many = g.create_group("many")
        for k in range(40):
            many["m%02d" % k] = target


def patched(path, edits):
    """Rewrites bytes of a written file: each edit is (pattern, offset into
    it, new bytes); every pattern must occur exactly once."""
    with open(path, "rb") as fh:
        b = bytearray(fh.read())
    for pattern, at, new in edits:
        i = b.find(pattern)
        assert i >= 0 and b.find(pattern, i + 1) < 0, (path, pattern)
        b[i + at:i + at + len(new)] = new
    with open(path, "wb") as fh:
        fh.write(bytes(b))


def hostile_files(out):
    """Small damaged files (plain, also seeds of the fuzz target). Each is
    written by h5py in the earliest format (no metadata checksums) and then
    has a few bytes rewritten. Beside the damaged datasets each holds an
    intact one that h5py and the reader read alike."""
    os.makedirs(out, exist_ok=True)
    # Scale-offset client data whose element count is 0 and element size
    # 0xFFFFFFF0 (the values after the filter id: scale type, factor,
    # count, class, size, sign, ...).
    path = os.path.join(out, "scaleoffset_size.h5")
    with h5py.File(path, "w") as f:
        f.create_dataset("scaled", data=np.arange(10, dtype="i4"), chunks=(5,), scaleoffset=0)
    patched(path, [(struct.pack("<6I", 2, 0, 5, 0, 4, 1), 8, struct.pack("<I", 0)),
                   (struct.pack("<6I", 2, 0, 0, 0, 4, 1), 16, struct.pack("<I", 0xFFFFFFF0))])
    # Elements kept in an outside raw file, and a contiguous layout whose
    # size says 0 bytes at a defined address.
    path = os.path.join(out, "outside_storage.h5")
    with h5py.File(path, "w") as f:
        f.create_dataset("v", shape=(100,), dtype="u1", external=[("raw.bin", 0, 100)])
        z = f.create_dataset("z", data=np.arange(10, dtype="u1"))
        at = z.id.get_offset()
        f.create_dataset("x", data=np.arange(4, dtype="<f8"))
    patched(path, [(b"\x03\x01" + struct.pack("<QQ", at, 10), 10, struct.pack("<Q", 0))])
    # Version-1 chunk B-tree keys: one off the chunk grid (5 -> 7), and two
    # keys of one chunk (10 -> 5). A chunk key of this rank-1 dataset is a
    # size, a filter mask and two offsets (the element's own, 0).
    path = os.path.join(out, "chunk_keys.h5")
    with h5py.File(path, "w") as f:
        f.create_dataset("off_grid", data=np.arange(20, dtype="<i4"), chunks=(5,))
        f.create_dataset("twice", data=np.arange(100, 120, dtype="<i4"), chunks=(5,))
        f.create_dataset("x", data=np.arange(20, dtype="<i4"), chunks=(5,))
        keys = {}
        for name in ("off_grid", "twice"):
            keys[name] = [f[name].id.get_chunk_info(k).chunk_offset for k in range(4)]
    with open(path, "rb") as fh:
        raw = fh.read()
    # The three trees differ only in their chunk addresses; find each by the
    # key of its second chunk, which names that chunk's address after it.
    edits = []
    with h5py.File(path, "r") as f:
        for name, offset, new in (("off_grid", 5, 7), ("twice", 10, 5)):
            info = f[name].id.get_chunk_info(offset // 5)
            key = struct.pack("<II", 20, 0) + struct.pack("<QQ", offset, 0) + struct.pack("<Q", info.byte_offset)
            edits.append((key, 8, struct.pack("<Q", new)))
    patched(path, edits)
    # Floating-point types of other mantissa normalisations: "none" written
    # by libhdf5 (which reads it back), "most significant bit set" holding
    # the same bits (every value's top mantissa bit is set), and "most
    # significant bit set" as libhdf5 writes it, IEEE bits whose top mantissa
    # bit is clear (libhdf5 does not read it back).
    path = os.path.join(out, "float_normalisation.h5")
    values = np.array([0, 1, 2, 3, -1.5, 0.375, 1024, -0.046875])
    with h5py.File(path, "w") as f:
        bits = {}
        for name, base, norm in (("none_f4", h5py.h5t.IEEE_F32LE, h5py.h5t.NORM_NONE),
                                 ("none_f8", h5py.h5t.IEEE_F64BE, h5py.h5t.NORM_NONE),
                                 ("msb_ieee_bits", h5py.h5t.IEEE_F32LE, h5py.h5t.NORM_MSBSET)):
            t = base.copy()
            t.set_norm(norm)
            ds = h5py.h5d.create(f.id, name.encode(), t, h5py.h5s.create_simple(values.shape))
            ds.write(h5py.h5s.ALL, h5py.h5s.ALL, values.astype(base.dtype))
            raw = np.empty(values.shape, dtype=base.dtype.newbyteorder("=").str.replace("f", "u"))
            ds.read(h5py.h5s.ALL, h5py.h5s.ALL, raw, mtype=t)
            bits[name] = raw
        t = h5py.h5t.IEEE_F32LE.copy()
        t.set_norm(h5py.h5t.NORM_MSBSET)
        ds = h5py.h5d.create(f.id, b"msb_f4", t, h5py.h5s.create_simple(values.shape))
        ds.write(h5py.h5s.ALL, h5py.h5s.ALL, bits["none_f4"], mtype=t)
    with h5py.File(path, "r") as f:
        for name in ("none_f4", "none_f8"):
            assert (f[name][()] == values).all(), name
    # A datatype message of version 0 (the format numbers them from 1): class
    # 1 version 1 (0x11) becomes class 1 version 0 in the float's message.
    # Dataset "a" holds an attribute "v6" whose double's description says
    # version 6 (0x11 becomes 0x61), beside an intact attribute "ok".
    path = os.path.join(out, "datatype_v0.h5")
    with h5py.File(path, "w") as f:
        f.create_dataset("v0", data=np.arange(4, dtype="<f4"))
        a = f.create_dataset("a", data=np.arange(3, dtype="<i4"))
        a.attrs["v6"] = np.float64(1.5)
        a.attrs["ok"] = np.int32(7)
        f.create_dataset("x", data=np.arange(4, dtype="<i2"))
    float_message = b"\x11\x20\x1f\x00" + struct.pack("<I", 4) + struct.pack("<HHBBBBI", 0, 32, 23, 8, 0, 23, 127)
    double_message = b"\x11\x20\x3f\x00" + struct.pack("<I", 8) + struct.pack("<HHBBBBI", 0, 64, 52, 11, 0, 52, 1023)
    patched(path, [(float_message, 0, b"\x01"), (double_message, 0, b"\x61")])
    # Fixed-point types with precision 0 (bit offset 3), and with bit offset
    # 30 and precision 5 in 4 bytes, beside an intact dataset. That dataset
    # holds an attribute "prec0" of the first kind (bit offset 2, precision
    # 11 becomes 0) beside an intact attribute "ok".
    path = os.path.join(out, "fixed_point_bits.h5")
    with h5py.File(path, "w") as f:
        x = f.create_dataset("x", data=np.arange(4, dtype="<f8"))
        for name, prec, off in (("prec0", 13, 3), ("off30", 5, 27)):
            t = h5py.h5t.STD_I32LE.copy()
            t.set_precision(prec)
            t.set_offset(off)
            ds = h5py.h5d.create(f.id, name.encode(), t, h5py.h5s.create_simple((4,)))
            ds.write(h5py.h5s.ALL, h5py.h5s.ALL, np.array([-4, 3, 0, -1], dtype="<i4"))
        t = h5py.h5t.STD_I32LE.copy()
        t.set_precision(11)
        t.set_offset(2)
        a = h5py.h5a.create(x.id, b"prec0", t, h5py.h5s.create(h5py.h5s.SCALAR))
        a.write(np.array(-8, dtype="<i4"), mtype=h5py.h5t.STD_I32LE)
        x.attrs["ok"] = np.int32(5)
    fixed = b"\x10\x08\x00\x00" + struct.pack("<I", 4)
    patched(path, [(fixed + struct.pack("<HH", 3, 13), 10, struct.pack("<H", 0)),
                   (fixed + struct.pack("<HH", 27, 5), 8, struct.pack("<H", 30)),
                   (fixed + struct.pack("<HH", 2, 11), 10, struct.pack("<H", 0))])

    # Datatype size fields past one byte: a 4-byte signed integer whose size
    # says 260 (0x104, low byte 4), a 4-byte unsigned one whose size says
    # 65540 (0x10004, low two bytes 4) and a 4-byte float whose size says 260,
    # beside an intact dataset. h5py reads none of the three.
    path = os.path.join(out, "datatype_size.h5")
    with h5py.File(path, "w") as f:
        f.create_dataset("i260", data=np.array([-4, 3, 0, -1], dtype="<i4"))
        f.create_dataset("u65540", data=np.array([4, 3, 0, 1], dtype="<u4"))
        f.create_dataset("f260", data=np.array([0.5, 1, 2, 3], dtype="<f4"))
        f.create_dataset("x", data=np.arange(4, dtype="<f8"))
    precision = struct.pack("<HH", 0, 32)
    float_fields = struct.pack("<HHBBBBI", 0, 32, 23, 8, 0, 23, 127)
    patched(path, [(b"\x10\x08\x00\x00" + struct.pack("<I", 4) + precision, 4, struct.pack("<I", 260)),
                   (b"\x10\x00\x00\x00" + struct.pack("<I", 4) + precision, 4, struct.pack("<I", 0x10004)),
                   (b"\x11\x20\x1f\x00" + struct.pack("<I", 4) + float_fields, 4, struct.pack("<I", 260))])
    with h5py.File(path, "r") as f:
        assert (f["x"][()] == np.arange(4)).all()


def link_files(out, counts):
    """Groups of many links (made at build time, not committed): one dataset
    /x and N soft links to it, or N more hard links to it."""
    os.makedirs(out, exist_ok=True)
    for n in counts:
        for kind in ("soft", "hard"):
            with h5py.File(os.path.join(out, "links_%s_%d.h5" % (kind, n)), "w") as f:
                x = f.create_dataset("x", data=np.arange(4, dtype="<i4"))
                for i in range(n):
                    f["l%06d" % i] = h5py.SoftLink("/x") if kind == "soft" else x


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--links":
        link_files(sys.argv[2], (1000, 2000))
        return
    hostile_files(os.path.join(HERE, "hostile"))
    path = os.path.join(HERE, "latest.h5")
    with h5py.File(path, "w", libver="latest") as f:
        typed_matrix(f)
        index_kinds(f)
        filters(f)
        strings_and_attrs(f)
        links(f)
        f.attrs["_nc3_strict"] = np.int32(1)
    dump_expect(path)

    path = os.path.join(HERE, "earliest.h5")
    with h5py.File(path, "w", libver="earliest") as f:
        typed_matrix(f)
        filters(f)
        strings_and_attrs(f)
        links(f, dense_links=False)
        g = f.create_group("index")
        v = np.arange(10 * 12, dtype="<f4").reshape(10, 12) * 1.5
        g.create_dataset("btree1", data=v, chunks=(4, 5))
        g.create_dataset("btree1_maxshape", data=v, chunks=(4, 5), maxshape=(None, None))
        d = g.create_dataset("btree1_sparse", shape=(10, 12), dtype="<f4", chunks=(4, 5), fillvalue=-1.0)
        d[4:8, 5:10] = 9.5
        # Enough chunks for a B-tree of more than one level.
        g.create_dataset("btree1_deep", data=np.arange(5000, dtype="<i4"), chunks=(5,))
    dump_expect(path)

    path = os.path.join(HERE, "userblock.h5")
    with h5py.File(path, "w", userblock_size=512, libver="latest") as f:
        f.create_dataset("data", data=np.arange(12, dtype="<f8").reshape(3, 4))
        f.create_dataset("chunked", data=np.arange(40, dtype="<i4").reshape(5, 8), chunks=(2, 3), compression="gzip")
        f.attrs["note"] = "after a user block"
    with open(path, "r+b") as fh:
        fh.write(b"user block text, not HDF5 data\n")
    dump_expect(path)

    # The concurrency fixture: one chunked dataset with many chunks.
    path = os.path.join(HERE, "concurrent.h5")
    with h5py.File(path, "w", libver="latest") as f:
        v = (np.arange(96 * 80, dtype="<f4").reshape(96, 80) * 0.5) - 7
        f.create_dataset("grid", data=v, chunks=(8, 10), compression="gzip", shuffle=True)
    dump_expect(path)

    # 4-byte addresses and lengths: variable-length references are 12 bytes.
    path = os.path.join(HERE, "offsets4.h5")
    fcpl = h5py.h5p.create(h5py.h5p.FILE_CREATE)
    fcpl.set_sizes(4, 4)
    fapl = h5py.h5p.create(h5py.h5p.FILE_ACCESS)
    fapl.set_libver_bounds(h5py.h5f.LIBVER_LATEST, h5py.h5f.LIBVER_LATEST)
    fid = h5py.h5f.create(path.encode(), h5py.h5f.ACC_TRUNC, fcpl=fcpl, fapl=fapl)
    with h5py.File(fid) as f:
        v = np.arange(10 * 12, dtype="<f4").reshape(10, 12) * 1.5
        f.create_dataset("fixed_array", data=v, chunks=(4, 5), compression="gzip")
        f.create_dataset("btree2", data=v, chunks=(4, 5), maxshape=(None, None), compression="gzip")
        f.create_dataset("vlen", data=["one", "twenty-two", "", "x"], dtype=h5py.string_dtype())
        d = f.create_dataset("numbers", data=np.arange(6, dtype=">i8"))
        d.attrs["units"] = "m s-1"
        d.attrs["list"] = np.array(["p", "qq"], dtype=h5py.string_dtype())
        g = f.create_group("dense")
        for k in range(20):
            g["l%02d" % k] = d
    dump_expect(path)

    # The fixtures are kept compressed; the tests inflate them.
    for name in ("latest.h5", "earliest.h5", "userblock.h5", "concurrent.h5", "offsets4.h5"):
        path = os.path.join(HERE, name)
        with open(path, "rb") as fh:
            raw = fh.read()
        with open(path + ".gz", "wb") as fh:
            fh.write(gzip.compress(raw, compresslevel=9, mtime=0))
        os.remove(path)


if __name__ == "__main__":
    main()
