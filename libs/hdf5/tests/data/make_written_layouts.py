#!/usr/bin/python3
"""Writes HDF5 and NetCDF-4 files through the HDF5 library itself (h5py with
libver "latest" and "earliest", h5repack, nccopy and ncgen), each past the
thresholds of the structure it is made for, and beside every file what the
reference readers read from it (FILE.oracle).

Usage: make_written_layouts.py OUTPUT_DIR

Every structure a file is made for is checked here, in the file's bytes,
before the file is kept: the chunk index kind and its depth, paging and
super blocks, dense storage and huge heap objects. A file that does not
reach its structure fails the script.

FILE.oracle is a sequence of records, each:
  tag '\\n' object path '\\n' name '\\n' kind '\\n' shape (comma separated) '\\n'
  byte count '\\n' bytes
tag "dataset": name is empty; kind is a numpy type string ("<i4") with the
  values' little-endian bytes, or "str" with every string's UTF-8 bytes
  followed by a NUL.
tag "attribute": name is the attribute's; kind as for datasets, or "ref"
  (object references: the target's path, NUL after each), "vref" (a list of
  object references per element: paths joined by \\x1f, NUL after each
  element), "compound" (per element "field=value" joined by \\x1f, NUL
  after each element; a reference's value is its target's path) or "empty".
tag "members": the object's links in the reference reader's order, each
  name, \\x1f, "group" | "dataset" | "soft" | "external", then NUL; name is
  "ordered" when the group tracks creation order, else "named".
tag "attributes": the object's attribute names in the reference reader's
  order, NUL after each; name "ordered" or "named" as for members.
"""
import os
import struct
import subprocess
import sys

import h5py
import numpy as np

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)


def path_in(name):
    return os.path.join(OUT, name)


def run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL)


def ncgen(kind, name, cdl):
    """ncgen -k KIND of a CDL text into OUT/name."""
    src = path_in(name + ".cdl")
    with open(src, "w") as fh:
        fh.write(cdl)
    run("ncgen", "-k", kind, "-o", path_in(name), src)
    os.remove(src)


# ---------------------------------------------------------------- structure checks


def file_bytes(name):
    with open(path_in(name), "rb") as fh:
        return fh.read()


def signatures(data, sig):
    at = data.find(sig)
    while at >= 0:
        yield at
        at = data.find(sig, at + 1)


def ea_headers(data):
    """(page bits, secondary blocks, data blocks, max index set) of every
    extensible array header (8-byte lengths)."""
    out = []
    for at in signatures(data, b"EAHD"):
        if data[at + 4] != 0:
            continue
        page_bits = data[at + 11]
        nsec, _, ndata, _, max_index, _ = struct.unpack_from("<6Q", data, at + 12)
        out.append((page_bits, nsec, ndata, max_index))
    return out


def paged_ea(data):
    """Whether an extensible array holds elements in its paged super blocks
    (with the library's defaults, element indices from 131,060 on) and has
    several secondary blocks."""
    return any(pb == 10 and max_index > 131060 and nsec >= 4 for pb, nsec, _, max_index in ea_headers(data))


def fa_paged(data):
    for at in signatures(data, b"FAHD"):
        page_bits = data[at + 7]
        (entries,) = struct.unpack_from("<Q", data, at + 8)
        if page_bits and entries > (1 << page_bits):
            return True
    return False


def bt2_chunk_depth(data):
    """The deepest version-2 B-tree of chunk records (types 10 and 11)."""
    depth = -1
    for at in signatures(data, b"BTHD"):
        if data[at + 4] == 0 and data[at + 5] in (10, 11):
            depth = max(depth, struct.unpack_from("<H", data, at + 12)[0])
    return depth


def bt1_chunk_levels(data):
    """The highest level of a version-1 B-tree node of chunks (type 1)."""
    level = -1
    for at in signatures(data, b"TREE"):
        if data[at + 4] == 1:
            level = max(level, data[at + 5])
    return level


def huge_heap_objects(data, o=8, l=8):
    """The count of huge objects over every fractal heap (o-byte addresses,
    l-byte lengths)."""
    total = 0
    for at in signatures(data, b"FRHP"):
        if data[at + 4] != 0:
            continue
        # version, id length, filter length, flags, max managed size, next
        # huge id, huge tree, free space, free-space manager, managed space,
        # allocated, iterator offset, managed count, huge size, huge count
        p = at + 4 + 1 + 2 + 2 + 1 + 4 + l + o + l + o + l + l + l + l + l
        total += int.from_bytes(data[p:p + l], "little")
    return total


def require(ok, what):
    if not ok:
        raise SystemExit("the written file does not reach its structure: " + what)


# ---------------------------------------------------------------- the oracle


class Oracle:
    def __init__(self):
        self.out = bytearray()

    def record(self, tag, obj, name, kind, shape, payload):
        self.out += f"{tag}\n{obj}\n{name}\n{kind}\n".encode()
        self.out += (",".join(str(int(x)) for x in shape) + "\n").encode()
        self.out += f"{len(payload)}\n".encode()
        self.out += payload


def ref_path(f, ref):
    if not ref:
        return ""
    return f[ref].name


def strings_payload(values):
    out = bytearray()
    for v in values:
        if isinstance(v, bytes):
            v = v.decode("utf-8")
        out += v.encode("utf-8") + b"\0"
    return bytes(out)


def numeric_payload(a):
    a = np.ascontiguousarray(a)
    a = a.astype(a.dtype.newbyteorder("<"))
    return a.dtype.str, a.tobytes()


def value_record(f, oracle, tag, obj, name, value, dtype, shape):
    """One dataset or attribute value as h5py read it."""
    if isinstance(value, h5py.Empty):
        oracle.record(tag, obj, name, "empty", (), b"")
        return
    arr = np.asarray(value) if not isinstance(value, (bytes, str)) else None
    kind = dtype.kind
    if h5py.check_enum_dtype(dtype) is not None:
        # Enumerations are no element type of the reader's typed reads.
        oracle.record(tag, obj, name, "enum", shape, b"")
    elif kind in "iuf":
        k, raw = numeric_payload(np.asarray(value, dtype=dtype))
        oracle.record(tag, obj, name, k, shape, raw)
    elif kind in "SU" or (kind == "O" and h5py.check_string_dtype(dtype) is not None):
        if isinstance(value, (bytes, str)):
            items = [value]
        else:
            items = list(np.asarray(value, dtype=object).reshape(-1))
        oracle.record(tag, obj, name, "str", shape, strings_payload(items))
    elif kind == "O" and h5py.check_ref_dtype(dtype) is not None:
        items = list(np.asarray(value, dtype=object).reshape(-1))
        oracle.record(tag, obj, name, "ref", shape, strings_payload(ref_path(f, r) for r in items))
    elif kind == "O" and h5py.check_vlen_dtype(dtype) is not None:
        base = h5py.check_vlen_dtype(dtype)
        if h5py.check_ref_dtype(base) is None:
            raise SystemExit(f"no oracle form for {obj} {name}: {dtype}")
        elems = []
        for e in arr.reshape(-1):
            elems.append("\x1f".join(ref_path(f, r) for r in e))
        oracle.record(tag, obj, name, "vref", shape, strings_payload(elems))
    elif kind == "V" and dtype.names:
        elems = []
        for e in arr.reshape(-1):
            parts = []
            for field in dtype.names:
                ft = dtype.fields[field][0]
                v = e[field]
                if h5py.check_ref_dtype(ft) is not None:
                    parts.append(f"{field}={ref_path(f, v)}")
                elif ft.kind in "iu":
                    parts.append(f"{field}={int(v)}")
                else:
                    raise SystemExit(f"no oracle form for {obj} {name}: field {field} {ft}")
            elems.append("\x1f".join(parts))
        oracle.record(tag, obj, name, "compound", shape, strings_payload(elems))
    else:
        raise SystemExit(f"no oracle form for {obj} {name}: {dtype}")


def order_name(plist_flags):
    return "ordered" if plist_flags & h5py.h5p.CRT_ORDER_TRACKED else "named"


def object_records(f, oracle, obj):
    name = obj.name
    aid_order = obj.id.get_create_plist().get_attr_creation_order()
    names = list(obj.attrs.keys())
    oracle.record("attributes", name, order_name(aid_order), "names", (len(names),), strings_payload(names))
    for a in names:
        aid = obj.attrs.get_id(a)
        shape = aid.shape if aid.shape is not None else ()
        value_record(f, oracle, "attribute", name, a, obj.attrs[a], aid.dtype, shape)


def dump_oracle(name):
    oracle = Oracle()
    with h5py.File(path_in(name), "r") as f:
        groups = []
        datasets = []

        def visit(path, obj):
            # A committed (named) datatype is a member of its group, and
            # neither a group nor a dataset.
            if isinstance(obj, h5py.Group):
                groups.append(obj)
            elif isinstance(obj, h5py.Dataset):
                datasets.append(obj)

        groups.append(f)
        f.visititems(visit)
        for g in groups:
            links = []
            for k in g.keys():
                link = g.get(k, getlink=True)
                if isinstance(link, h5py.SoftLink):
                    kind = "soft"
                elif isinstance(link, h5py.ExternalLink):
                    kind = "external"
                elif isinstance(g[k], h5py.Datatype):
                    kind = "datatype"
                else:
                    kind = "group" if isinstance(g[k], h5py.Group) else "dataset"
                links.append(f"{k}\x1f{kind}")
            flags = g.id.get_create_plist().get_link_creation_order()
            oracle.record("members", g.name, order_name(flags), "links", (len(links),), strings_payload(links))
            object_records(f, oracle, g)
        for d in datasets:
            if d.dtype.kind == "O" and h5py.check_string_dtype(d.dtype) is not None:
                v = d.asstr()[()] if d.size else np.array([], dtype=object)
            else:
                v = d[()]
            value_record(f, oracle, "dataset", d.name, "", v, d.dtype, d.shape)
            object_records(f, oracle, d)
    with open(path_in(name) + ".oracle", "wb") as fh:
        fh.write(bytes(oracle.out))


# ---------------------------------------------------------------- values


def ints(shape, dtype="<i4", seed=0):
    n = int(np.prod(shape))
    k = (np.arange(n, dtype=np.int64) * 7919 + seed * 104729) % 65521 - 32760
    info = np.iinfo(np.dtype(dtype))
    return np.clip(k, info.min, info.max).astype(dtype).reshape(shape)


def floats(shape, dtype="<f8", seed=0):
    n = int(np.prod(shape))
    k = np.arange(n, dtype=np.float64)
    return (np.sin(k * 0.37 + seed) * 250.0 + k * 0.01).astype(dtype).reshape(shape)


def create_low(group, name, dtype, shape, maxshape=None, chunks=None, alloc=None, filters=(), fill=None, layout=None):
    """A dataset made through the property lists themselves."""
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    if layout is not None:
        dcpl.set_layout(layout)
    if chunks is not None:
        dcpl.set_chunk(chunks)
    if alloc is not None:
        dcpl.set_alloc_time(alloc)
    for filt in filters:
        filt(dcpl)
    if fill is not None:
        dcpl.set_fill_value(np.array(fill, dtype=np.dtype(h5py.h5t.py_create(dtype).dtype)))
    space = h5py.h5s.create_simple(shape, maxshape if maxshape is not None else shape)
    tid = dtype if isinstance(dtype, h5py.h5t.TypeID) else h5py.h5t.py_create(np.dtype(dtype))
    return h5py.h5d.create(group.id, name.encode(), tid, space, dcpl=dcpl)


def nbit_type(base, precision, offset=0):
    t = base.copy()
    t.set_precision(precision)
    t.set_offset(offset)
    return t


def nbit(dcpl):
    dcpl.set_filter(h5py.h5z.FILTER_NBIT)


def deflate(dcpl):
    dcpl.set_deflate(4)


# ---------------------------------------------------------------- h5py files


def chunk_indexes_latest():
    name = "indexes_latest.h5"
    with h5py.File(path_in(name), "w", libver="latest") as f:
        v = floats((20, 30), "<f4")
        f.create_dataset("single", data=v, chunks=(20, 30))
        f.create_dataset("single_filtered", data=v, chunks=(20, 30), compression="gzip", shuffle=True)
        ds = create_low(f, "implicit", "<f4", (20, 30), chunks=(6, 7), alloc=h5py.h5d.ALLOC_TIME_EARLY)
        ds.write(h5py.h5s.ALL, h5py.h5s.ALL, v)
        f.create_dataset("fixed_array", data=v, chunks=(6, 7))
        f.create_dataset("fixed_array_filtered", data=v, chunks=(6, 7), compression="gzip")
        # 3,000 chunks: three pages of 1,024, the second never written.
        d = f.create_dataset("fixed_array_paged", shape=(3000,), dtype="<i4", chunks=(1,), fillvalue=-5)
        d[0:1024] = ints((1024,))
        d[2050:2990] = ints((940,), seed=1)
        d = f.create_dataset("fixed_array_paged_filtered", shape=(2600,), dtype="<i2", chunks=(1,),
                             compression="gzip", fillvalue=-5)
        d[1030:1100] = ints((70,), "<i2")
        d[2500:2600] = ints((100,), "<i2", seed=2)
        v2 = floats((150, 160), "<f4", seed=3)
        f.create_dataset("btree2_deep", data=v2, chunks=(2, 2), maxshape=(None, None))
        f.create_dataset("btree2_deep_filtered", data=v2, chunks=(3, 3), maxshape=(None, None),
                         compression="gzip", fletcher32=True)
        d = f.create_dataset("btree2_sparse", shape=(150, 160), dtype="<f4", chunks=(4, 4), maxshape=(None, None),
                             fillvalue=2.5)
        d[10:90, 30:33] = v2[10:90, 30:33]
    data = file_bytes(name)
    require(fa_paged(data), "a paged fixed array")
    require(bt2_chunk_depth(data) >= 2, "a version-2 B-tree of chunks two levels deep")
    dump_oracle(name)


def extensible_arrays():
    # More than 131,060 chunks of one element: data blocks past the start
    # of paging (two and four pages a block) and many super blocks.
    name = "earray_paged.h5"
    with h5py.File(path_in(name), "w", libver="latest") as f:
        f.create_dataset("dense", data=ints((230000,)), chunks=(1,), maxshape=(None,))
    require(paged_ea(file_bytes(name)), "an extensible array with paged data blocks")
    dump_oracle(name)

    name = "earray_paged_filtered.h5"
    with h5py.File(path_in(name), "w", libver="latest") as f:
        f.create_dataset("checked", data=ints((140000,), "<i2"), chunks=(1,), maxshape=(None,), fletcher32=True)
    require(paged_ea(file_bytes(name)), "a filtered extensible array with paged data blocks")
    dump_oracle(name)

    # Written here and there: secondary blocks, data blocks and pages that
    # were never stored, and pages of one block stored while others are not.
    name = "earray_sparse.h5"
    with h5py.File(path_in(name), "w", libver="latest") as f:
        d = f.create_dataset("sparse", shape=(600000,), dtype="<i2", chunks=(1,), maxshape=(None,), fillvalue=-9)
        for start, n in ((0, 10), (5000, 10), (131060 + 3 * 2048 + 1030, 20), (131060 + 9 * 2048, 4),
                         (262132 + 5 * 2048, 5), (524276 + 7 * 4096 + 3000, 10), (599990, 10)):
            d[start:start + n] = ints((n,), "<i2", seed=start % 97)
    require(paged_ea(file_bytes(name)), "a sparse extensible array with paged data blocks")
    dump_oracle(name)

    # The unlimited axis second: chunks count along it slowest.
    name = "earray_second_axis.h5"
    with h5py.File(path_in(name), "w", libver="latest") as f:
        f.create_dataset("grid", data=ints((2, 70000), "<i2", seed=4), chunks=(1, 1), maxshape=(2, None))
    require(paged_ea(file_bytes(name)), "an extensible array over a second axis with paged data blocks")
    dump_oracle(name)


def btree1_deep():
    name = "btree1_deep.h5"
    with h5py.File(path_in(name), "w", libver="earliest") as f:
        f.create_dataset("deep", data=ints((20000,)), chunks=(1,))
        f.create_dataset("deep_filtered", data=floats((90, 100)), chunks=(2, 3), compression="gzip", shuffle=True)
    require(bt1_chunk_levels(file_bytes(name)) >= 2, "a version-1 B-tree of chunks three levels high")
    dump_oracle(name)


def storage_and_filters(f, latest):
    s = f.create_group("storage")
    v = floats((23, 17))
    i = ints((23, 17))
    ds = create_low(s, "compact", "<i4", (6, 7), layout=h5py.h5d.COMPACT)
    ds.write(h5py.h5s.ALL, h5py.h5s.ALL, np.ascontiguousarray(ints((6, 7), seed=5)))
    s.create_dataset("contiguous", data=v)
    s.create_dataset("contiguous_unwritten", shape=(4, 5), dtype="<f8", fillvalue=7.25)
    s.create_dataset("chunked_edges", data=i, chunks=(5, 4))
    d = s.create_dataset("fill_set", shape=(23, 17), dtype="<i4", chunks=(5, 4), fillvalue=-77)
    d[0:5, 0:8] = i[0:5, 0:8]
    d[22, 16] = 5
    d = s.create_dataset("fill_unset", shape=(23, 17), dtype="<f4", chunks=(5, 4))
    d[6:12, 3:9] = v[6:12, 3:9]
    s.create_dataset("never_written", shape=(9, 9), dtype="<u2", chunks=(4, 4), fillvalue=4321)
    s.create_dataset("big_endian", data=i.astype(">i4"), chunks=(5, 4))
    s.create_dataset("scalar", data=np.float64(-2.5))
    s.create_dataset("empty", shape=(0, 3), dtype="<i2", chunks=(2, 2), maxshape=(None, 3))
    s.create_dataset("strings_fixed", data=np.array([b"alpha", b"be", b"", b"gamma12"], dtype="S7"))
    s.create_dataset("strings_vlen", data=["one", "twenty-two", "", "\u00e9t\u00e9"], dtype=h5py.string_dtype())
    s.create_dataset("strings_vlen_chunked", data=[f"row {k}" * (k % 4) for k in range(40)],
                     dtype=h5py.string_dtype(), chunks=(7,), compression="gzip")

    g = f.create_group("filters")
    g.create_dataset("deflate", data=v, chunks=(5, 4), compression="gzip", compression_opts=6)
    g.create_dataset("shuffle", data=v, chunks=(5, 4), shuffle=True)
    g.create_dataset("fletcher32", data=i, chunks=(5, 4), fletcher32=True)
    g.create_dataset("shuffle_deflate_fletcher32", data=i, chunks=(5, 4), shuffle=True, compression="gzip",
                     fletcher32=True)
    g.create_dataset("scaleoffset_int", data=i, chunks=(5, 4), scaleoffset=0)
    g.create_dataset("scaleoffset_int_bits", data=i % 500, chunks=(5, 4), scaleoffset=9)
    g.create_dataset("scaleoffset_int_deflate", data=i.astype("<i2"), chunks=(5, 4), scaleoffset=0,
                     compression="gzip")
    g.create_dataset("scaleoffset_uint", data=(i % 200 + 40).astype("<u1"), chunks=(5, 4), scaleoffset=0)
    g.create_dataset("scaleoffset_big_endian", data=i.astype(">i4"), chunks=(5, 4), scaleoffset=0)
    g.create_dataset("scaleoffset_float", data=v.astype("<f4"), chunks=(5, 4), scaleoffset=2)
    g.create_dataset("scaleoffset_double_shuffle", data=v, chunks=(5, 4), scaleoffset=3, shuffle=True)
    d = g.create_dataset("scaleoffset_fill", shape=(23, 17), dtype="<i4", chunks=(5, 4), scaleoffset=0,
                         fillvalue=-9)
    d[3:20, 2:15] = i[3:20, 2:15]
    # Integers narrower than their container, with and without a bit
    # offset: negative values only read right when the stored bits are
    # sign-extended from their precision.
    for name, base, prec, off, data, extra in (
        ("nbit_signed", h5py.h5t.STD_I32LE, 17, 0, i, ()),
        ("nbit_unsigned", h5py.h5t.STD_U16LE, 9, 0, (i % 500).astype("<u2"), ()),
        ("nbit_big_endian", h5py.h5t.STD_I16BE, 11, 0, (i % 1000 - 500).astype(">i2"), ()),
        ("nbit_offset", h5py.h5t.STD_I32LE, 17, 9, i, ()),
        ("nbit_deflate", h5py.h5t.STD_I32LE, 20, 0, i * 3, (deflate,)),
    ):
        ds = create_low(g, name, nbit_type(base, prec, off), (23, 17), chunks=(5, 4), filters=(nbit,) + extra)
        ds.write(h5py.h5s.ALL, h5py.h5s.ALL, np.ascontiguousarray(np.asarray(data).astype(base.dtype)))
    ds = create_low(s, "narrow_integers", nbit_type(h5py.h5t.STD_I16LE, 10, 3), (23, 17))
    ds.write(h5py.h5s.ALL, h5py.h5s.ALL, np.ascontiguousarray((i % 1000 - 500).astype("<i2")))


def groups_and_attributes(f, latest):
    g = f.create_group("groups")
    target = g.create_dataset("target", data=np.arange(4, dtype="<i2"))
    compact = g.create_group("compact")
    for k in range(5):
        compact.create_group(f"c{k}")
    dense = g.create_group("dense")
    for k in range(20):
        dense.create_group(f"d{k:02d}")
    ordered = g.create_group("dense_ordered", track_order=True)
    for k in (7, 3, 15, 0, 11, 9, 1, 14, 2, 13, 4, 8, 12, 6, 10, 5):
        ordered.create_group(f"o{k:02d}")
    small_ordered = g.create_group("compact_ordered", track_order=True)
    for k in ("zeta", "alpha", "mid"):
        small_ordered.create_group(k)
    g["soft"] = h5py.SoftLink("/groups/target")
    g["external"] = h5py.ExternalLink("elsewhere.h5", "/x")

    a = g.create_group("attrs")
    a.attrs["text"] = "a variable-length text"
    a.attrs.create("fixed_text", np.bytes_(b"fixed width"))
    a.attrs["texts"] = np.array(["x", "yy", ""], dtype=h5py.string_dtype())
    a.attrs.create("fixed_texts", np.array([b"ab", b"cde", b"f"], dtype="S3"))
    a.attrs["f4"] = np.float32(0.5)
    a.attrs["f8s"] = np.array([1.5, -2.0, 3.25])
    a.attrs["i2_big_endian"] = np.array([258, -3], dtype=">i2")
    a.attrs["u8"] = np.uint64(2**63 + 5)
    a.attrs["empty"] = h5py.Empty("f4")
    a.attrs["grid"] = ints((3, 4), "<i8")
    a.attrs["ref"] = target.ref
    many = g.create_group("many_attrs")
    for k in range(40):
        many.attrs[f"a{k:02d}"] = np.int32(k * 3 - 50)
    many.attrs["note"] = "dense storage"
    many_ordered = g.create_group("many_attrs_ordered", track_order=True)
    for k in (5, 1, 30, 12, 0, 25, 7, 19, 3, 28, 14, 9):
        many_ordered.attrs[f"b{k:02d}"] = np.float64(k) / 8
    few_ordered = g.create_group("few_attrs_ordered", track_order=True)
    for k in ("zz", "aa", "mm"):
        few_ordered.attrs[k] = np.int16(len(k))
    if latest:
        huge = g.create_group("huge_attrs")
        for k in range(12):
            huge.attrs[f"h{k:02d}"] = np.int32(k)
        huge.attrs["big_text"] = np.bytes_(b"WRF " * 2500)
        huge.attrs["big_array"] = np.arange(3000, dtype=np.float64) * 0.25
        huge.attrs["big_vlen_text"] = "long " * 2000
        d = g.create_dataset("dataset_attrs", data=np.arange(6, dtype="<f4"))
        for k in range(15):
            d.attrs[f"m{k:02d}"] = np.float32(k) * 0.5
        d.attrs["units"] = "m s-1"


def h5py_files():
    name = "objects_latest.h5"
    with h5py.File(path_in(name), "w", libver="latest") as f:
        storage_and_filters(f, True)
        groups_and_attributes(f, True)
    require(huge_heap_objects(file_bytes(name)) >= 2, "attributes in huge fractal heap objects")
    dump_oracle(name)

    name = "objects_earliest.h5"
    with h5py.File(path_in(name), "w", libver="earliest") as f:
        storage_and_filters(f, False)
        groups_and_attributes(f, False)
        ix = f.create_group("index")
        ix.create_dataset("btree1", data=floats((20, 30), "<f4"), chunks=(6, 7))
        ix.create_dataset("btree1_unlimited", data=floats((20, 30), "<f4"), chunks=(6, 7), maxshape=(None, None))
    dump_oracle(name)


# ---------------------------------------------------------------- h5repack


def repack_files():
    src = "repack_source.h5"
    with h5py.File(path_in(src), "w", libver="earliest") as f:
        f.create_dataset("i4", data=ints((31, 45)))
        f.create_dataset("i2", data=ints((3000,), "<i2", seed=6))
        f.create_dataset("u2", data=(ints((31, 45), seed=7) % 4000).astype("<u2"))
        f.create_dataset("f4", data=floats((31, 45), "<f4"))
        f.create_dataset("f8", data=floats((17, 3, 29), seed=8))
        f["f8"].attrs["units"] = "K"
        f.attrs["title"] = "repack source"
    layouts = ["-l", "i4:CHUNK=7x9", "-l", "i2:CHUNK=50", "-l", "u2:CHUNK=10x10", "-l", "f4:CHUNK=31x45",
               "-l", "f8:CHUNK=4x3x5"]
    made = []
    # Filters named per dataset: h5repack keeps only the first of several
    # filters given for every dataset once layouts are given per dataset.
    every = "i4,i2,u2,f4,f8:"
    for tag, args in (
        ("low0", ["--low=0", "--high=2"] + layouts),
        ("low2", ["--low=2", "--high=2"] + layouts),
        ("low2_gzip", ["--low=2", "--high=2", "-f", every + "GZIP=5"] + layouts),
        ("low0_shuffle_gzip", ["--low=0", "--high=2", "-f", every + "SHUF", "-f", every + "GZIP=1"] + layouts),
        ("low2_fletcher32", ["--low=2", "--high=2", "-f", every + "FLET"] + layouts),
        ("low2_nbit", ["--low=2", "--high=2", "-f", every + "NBIT"] + layouts),
        ("low2_scaleoffset", ["--low=2", "--high=2", "-f", "i4,i2,u2:SOFF=0,IN", "-f", "f4:SOFF=2,DS",
                              "-f", "f8:SOFF=3,DS"] + layouts),
        ("low0_scaleoffset_gzip", ["--low=0", "--high=2", "-f", "i4,i2,u2:SOFF=0,IN", "-f", "f4,f8:SOFF=1,DS",
                                   "-f", every + "GZIP=2"] + layouts),
        ("low2_shuffle_fletcher32_gzip", ["--low=2", "--high=2", "-f", every + "SHUF", "-f", every + "FLET",
                                          "-f", every + "GZIP=9"] + layouts),
    ):
        name = f"repack_{tag}.h5"
        run("h5repack", *args, path_in(src), path_in(name))
        made.append(name)
    os.remove(path_in(src))
    for name in made:
        dump_oracle(name)


# ---------------------------------------------------------------- netCDF tools


def netcdf_files():
    # One unlimited int variable past the start of paging, chunked by one
    # value through h5repack: an extensible array.
    n = 133608
    cdl = "netcdf ea {\ndimensions:\n  t = UNLIMITED ;\nvariables:\n  int V(t) ;\n  V:units = \"1\" ;\ndata:\n V = "
    cdl += ", ".join(str((k * 37) % 100003 - 50000) for k in range(n)) + " ;\n}\n"
    ncgen("nc4", "ncgen_unlimited.nc", cdl)
    run("h5repack", "--low=2", "--high=2", "-l", "V:CHUNK=1", path_in("ncgen_unlimited.nc"),
        path_in("ncgen_repacked_earray.nc"))
    os.remove(path_in("ncgen_unlimited.nc"))
    require(paged_ea(file_bytes("ncgen_repacked_earray.nc")), "a repacked extensible array with paged data blocks")
    dump_oracle("ncgen_repacked_earray.nc")

    # A classic file copied to NetCDF-4 with chunks, deflate and shuffle.
    rows = ["netcdf classic {", "dimensions:", "  time = UNLIMITED ;", "  y = 13 ;", "  x = 21 ;", "variables:",
            "  double time(time) ;", "    time:units = \"hours since 2024-05-01 00:00:00\" ;",
            "  float T(time, y, x) ;", "    T:_FillValue = -999.f ;", "    T:long_name = \"temperature\" ;",
            "  short S(y, x) ;", "    S:scale_factor = 0.01 ;", "  char name(y, x) ;",
            "  :title = \"copied by nccopy\" ;", "data:", " time = 0, 1, 2, 3, 4 ;"]
    tv = floats((5, 13, 21), "<f4")
    rows.append(" T = " + ", ".join(repr(float(x)) for x in tv.reshape(-1)) + " ;")
    rows.append(" S = " + ", ".join(str(int(x)) for x in ints((13, 21), "<i2").reshape(-1)) + " ;")
    rows.append(" name = " + ", ".join('"' + ("row%02d" % k) + '"' for k in range(13)) + " ;")
    rows.append("}")
    ncgen("classic", "classic.nc", "\n".join(rows))
    run("nccopy", "-k", "nc4", "-d", "5", "-s", "-c", "time/2,y/5,x/8", path_in("classic.nc"),
        path_in("nccopy_chunked.nc"))
    run("nccopy", "-k", "nc4", "-c", "time/1,y/13,x/21", path_in("classic.nc"), path_in("nccopy_plain.nc"))
    os.remove(path_in("classic.nc"))
    dump_oracle("nccopy_chunked.nc")
    dump_oracle("nccopy_plain.nc")

    # NetCDF-4 written by ncgen: groups, strings, unsigned and 64-bit types,
    # the storage and filter attributes, and more than eight variables and
    # attributes.
    cdl = r"""netcdf model {
dimensions:
  time = UNLIMITED ;
  lev = 4 ;
  lat = 9 ;
  lon = 11 ;
variables:
  double time(time) ;
    time:units = "hours since 2024-05-01 00:00:00" ;
  float lev(lev) ;
  float lat(lat) ;
  float lon(lon) ;
  float T(time, lev, lat, lon) ;
    T:_ChunkSizes = 1, 2, 5, 6 ;
    T:_DeflateLevel = 3 ;
    T:_Shuffle = "true" ;
    T:_FillValue = 1.e+20f ;
  ushort U(lat, lon) ;
    U:_Storage = "contiguous" ;
  int64 big(lev) ;
    big:_Storage = "compact" ;
  string label(lev) ;
  ubyte flags(lat, lon) ;
    flags:_Fletcher32 = "true" ;
    flags:_ChunkSizes = 4, 4 ;
  int sparse(time, lat) ;
    sparse:_FillValue = -1 ;
  :title = "written by ncgen" ;
  :levels = 1000.f, 850.f, 500.f, 250.f ;
  :history = "a", "b" ;
  string :names = "one", "two", "three" ;
  :a1 = 1 ; :a2 = 2s ; :a3 = 3b ; :a4 = 4ub ; :a5 = 5us ; :a6 = 6u ; :a7 = 7ll ; :a8 = 8ull ; :a9 = 9.5 ;
data:
"""
    cdl += " time = 0, 6, 12 ;\n lev = 1000, 850, 500, 250 ;\n"
    cdl += " lat = " + ", ".join(str(10 + 2.5 * k) for k in range(9)) + " ;\n"
    cdl += " lon = " + ", ".join(str(-100 + 3 * k) for k in range(11)) + " ;\n"
    cdl += " T = " + ", ".join(repr(float(x)) for x in floats((3, 4, 9, 11), "<f4").reshape(-1)) + " ;\n"
    cdl += " U = " + ", ".join(str(int(x) % 60000) for x in ints((9, 11)).reshape(-1)) + " ;\n"
    cdl += " big = -9000000000000, 1, 2, 9000000000000 ;\n"
    cdl += ' label = "surface", "", "mid level", "top" ;\n'
    cdl += " flags = " + ", ".join(str(k % 256) for k in range(99)) + " ;\n"
    cdl += " sparse = " + ", ".join(str(k) for k in range(9)) + ", " + ", ".join(["_"] * 9) + ", 5, 5, 5, 5, 5, 5, 5, 5, 5 ;\n"
    cdl += """group: inner {
  dimensions:
    n = 3 ;
  variables:
    char c(n) ;
    double d(n, lat) ;
      d:note = "inherits lat" ;
  data:
    c = "abc" ;
    d = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27 ;
  }
}
"""
    ncgen("nc4", "ncgen_model.nc", cdl)
    dump_oracle("ncgen_model.nc")


# ---------------------------------------------------------------- other sizes of offsets and lengths


def hdf5_library():
    """The HDF5 library h5py has loaded, for the properties h5py does not
    offer (the same library, so h5py's identifiers hold in it)."""
    import ctypes

    with open("/proc/self/maps") as fh:
        paths = {line.split()[-1] for line in fh if ".so" in line}
    for path in sorted(paths):
        base = os.path.basename(path)
        if base.startswith("libhdf5") and "_hl" not in base and "hl." not in base:
            lib = ctypes.CDLL(path)
            lib.H5Pset_chunk_opts.argtypes = [ctypes.c_int64, ctypes.c_uint]
            lib.H5Pset_chunk_opts.restype = ctypes.c_int
            lib.H5Pset_link_phase_change.argtypes = [ctypes.c_int64, ctypes.c_uint, ctypes.c_uint]
            lib.H5Pset_link_phase_change.restype = ctypes.c_int
            return lib
    raise SystemExit("the HDF5 library h5py uses is not loaded")


def sized_create(name, o, l, latest):
    """A file whose addresses are o bytes wide and whose lengths l bytes."""
    fcpl = h5py.h5p.create(h5py.h5p.FILE_CREATE)
    fcpl.set_sizes(o, l)
    fapl = h5py.h5p.create(h5py.h5p.FILE_ACCESS)
    if latest:
        fapl.set_libver_bounds(h5py.h5f.LIBVER_LATEST, h5py.h5f.LIBVER_LATEST)
    fid = h5py.h5f.create(path_in(name).encode(), h5py.h5f.ACC_TRUNC, fcpl=fcpl, fapl=fapl)
    return h5py.File(fid)


def sized_name(o, l, latest):
    return f"sizes_o{o}_l{l}_{'latest' if latest else 'earliest'}.h5"


def sized_objects(f, l, latest):
    """Groups, links, attributes and datasets of every storage form. The
    library writes, but does not read back, dense links and attributes of a
    latest-format file with 2-byte lengths and extensible arrays of one with
    lengths of fewer than 8 bytes: those are left out there. Small, so that
    files of 2-byte addresses stay below 64 KiB."""
    dense = not latest or l >= 4
    i = ints((13, 11))
    v = floats((13, 11))
    if dense:
        s = f.create_group("storage")
    else:
        # Every link in the group's header, however many there are.
        gcpl = h5py.h5p.create(h5py.h5p.GROUP_CREATE)
        require(hdf5_library().H5Pset_link_phase_change(gcpl.id, 64, 48) >= 0, "H5Pset_link_phase_change")
        s = h5py.Group(h5py.h5g.create(f.id, b"storage", gcpl=gcpl))
    ds = create_low(s, "compact", "<i4", (6, 7), layout=h5py.h5d.COMPACT)
    ds.write(h5py.h5s.ALL, h5py.h5s.ALL, np.ascontiguousarray(ints((6, 7), seed=5)))
    s.create_dataset("contiguous", data=v)
    s.create_dataset("contiguous_unwritten", shape=(4, 5), dtype="<f8", fillvalue=7.25)
    s.create_dataset("scalar", data=np.float64(-2.5))
    s.create_dataset("chunked_edges", data=i, chunks=(5, 4))
    s.create_dataset("big_endian", data=i.astype(">i4"), chunks=(5, 4))
    d = s.create_dataset("fill_set", shape=(13, 11), dtype="<i4", chunks=(5, 4), fillvalue=-77)
    d[0:5, 0:8] = i[0:5, 0:8]
    d[12, 10] = 5
    s.create_dataset("never_written", shape=(9, 9), dtype="<u2", chunks=(4, 4), fillvalue=4321)
    s.create_dataset("deflate", data=v, chunks=(5, 4), compression="gzip")
    s.create_dataset("shuffle_deflate_fletcher32", data=i, chunks=(5, 4), shuffle=True, compression="gzip",
                     fletcher32=True)
    s.create_dataset("strings_fixed", data=np.array([b"alpha", b"be", b"", b"gamma12"], dtype="S7"))
    s.create_dataset("strings_vlen", data=["one", "twenty-two", "", "\u00e9t\u00e9"], dtype=h5py.string_dtype())
    s.create_dataset("strings_vlen_chunked", data=[f"row {k}" * (k % 4) for k in range(20)],
                     dtype=h5py.string_dtype(), chunks=(7,), compression="gzip")
    # More chunks than one node of the chunk index holds.
    s.create_dataset("many_chunks", data=ints((150,), "<i2", seed=6), chunks=(1,))
    if latest:
        s.create_dataset("single", data=v, chunks=(13, 11))
        s.create_dataset("single_filtered", data=v, chunks=(13, 11), shuffle=True, compression="gzip")
        ds = create_low(s, "implicit", "<f8", (13, 11), chunks=(5, 4), alloc=h5py.h5d.ALLOC_TIME_EARLY)
        ds.write(h5py.h5s.ALL, h5py.h5s.ALL, v)
        s.create_dataset("btree2", data=i, chunks=(5, 4), maxshape=(None, None))
        s.create_dataset("btree2_filtered", data=v, chunks=(5, 4), maxshape=(None, None), compression="gzip")
        s.create_dataset("btree2_many", data=ints((15, 10), "<i2", seed=7), chunks=(1, 1), maxshape=(None, None))
        if l == 8:
            s.create_dataset("earray_many", data=ints((300,), "<i2", seed=8), chunks=(1,), maxshape=(None,))
            s.create_dataset("earray", data=i, chunks=(5, 4), maxshape=(None, 17))
            s.create_dataset("earray_filtered", data=v, chunks=(5, 4), maxshape=(13, None), compression="gzip")

    g = f.create_group("groups")
    target = g.create_dataset("target", data=np.arange(4, dtype="<i2"))
    compact = g.create_group("compact")
    for k in range(5):
        compact.create_group(f"c{k}")
    if dense:
        many = g.create_group("many")
        for k in range(20):
            many.create_group(f"m{k:02d}")
        # More links than one heap block and one tree node hold.
        links = g.create_group("many_links")
        for k in range(60):
            links[f"link{k:02d}"] = target
    g["soft"] = h5py.SoftLink("/groups/target")
    g["hard"] = target
    a = g.create_group("attrs")
    a.attrs["text"] = "a variable-length text"
    a.attrs.create("fixed_text", np.bytes_(b"fixed width"))
    a.attrs["texts"] = np.array(["x", "yy", ""], dtype=h5py.string_dtype())
    a.attrs["f8s"] = np.array([1.5, -2.0, 3.25])
    a.attrs["i2_big_endian"] = np.array([258, -3], dtype=">i2")
    a.attrs["u8"] = np.uint64(2**63 + 5)
    a.attrs["ref"] = target.ref
    if dense:
        many_attrs = g.create_group("many_attrs")
        for k in range(12):
            many_attrs.attrs[f"a{k:02d}"] = np.int32(k * 3 - 50)
        many_attrs.attrs["note"] = "dense storage"
        if latest and f.id.get_create_plist().get_sizes()[0] >= 4:
            # Values too large for the heap's blocks: huge objects.
            many_attrs.attrs["big_text"] = np.bytes_(b"WRF " * 2500)
            many_attrs.attrs["big_array"] = np.arange(1500, dtype=np.float64) * 0.25


def old_style_group(dst, o, l):
    """An old-style group (symbol table, local heap and group B-tree), written
    in the earliest format with the same sizes and copied into dst."""
    name = "old_style_source.h5"
    with sized_create(name, o, l, False) as src:
        g = src.create_group("old")
        g.attrs["title"] = "an old-style group"
        for k in range(12):
            g.create_group(f"sub{k:02d}")
        d = g.create_dataset("values", data=ints((6, 7), seed=9), chunks=(4, 4), compression="gzip")
        d.attrs["units"] = "m s-1"
        g.create_dataset("names", data=["p", "qq", ""], dtype=h5py.string_dtype())
        g["alias"] = h5py.SoftLink("/old/values")
        src.copy(g, dst, "old")
    os.remove(path_in(name))


def sized_files():
    """Every pair of sizes of offsets and lengths (2, 4 or 8 bytes each), in
    the earliest format (old-style groups throughout) and the latest one
    (with an old-style group copied in)."""
    made = []
    for latest in (False, True):
        for o in (2, 4, 8):
            for l in (2, 4, 8):
                name = sized_name(o, l, latest)
                with sized_create(name, o, l, latest) as f:
                    sized_objects(f, l, latest)
                    if latest:
                        old_style_group(f, o, l)
                    f.attrs["sizes"] = np.array([o, l], dtype="<i4")
                data = file_bytes(name)
                version = data[8]
                require(version == (3 if latest else 0), f"{name}: superblock version {version}")
                at = 9 if version >= 2 else 13
                require((data[at], data[at + 1]) == (o, l), f"{name}: sizes {data[at]}, {data[at + 1]}")
                require(b"SNOD" in data, f"{name}: an old-style group")
                require(len(data) < 1 << (8 * o), f"{name}: {len(data)} bytes")
                if latest and o >= 4 and l >= 4:
                    require(huge_heap_objects(data, o, l) >= 2, f"{name}: attributes in huge heap objects")
                if latest:
                    require(bt2_chunk_depth(data) >= 1, f"{name}: a version-2 B-tree of chunks with internal nodes")
                    if l >= 4:
                        require(b"FHIB" in data, f"{name}: a fractal heap with an indirect block")
                    if l == 8:
                        require(b"EASB" in data, f"{name}: an extensible array with a secondary block")
                else:
                    require(bt1_chunk_levels(data) >= 1, f"{name}: a version-1 B-tree of chunks of two levels")
                made.append(name)
    for name in made:
        dump_oracle(name)


# ---------------------------------------------------------------- unfiltered edge chunks


H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS = 0x0002
UNLIMITED = h5py.h5s.UNLIMITED


def dont_filter_partial_chunks(dcpl):
    require(hdf5_library().H5Pset_chunk_opts(dcpl.id, H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS) >= 0,
            "H5Pset_chunk_opts")


def shuffle(dcpl):
    dcpl.set_shuffle()


def fletcher32(dcpl):
    dcpl.set_fletcher32()


def edge_chunk_files():
    """Chunked datasets whose partial edge chunks (those that reach past the
    current dimensions) are stored without the filters, over every chunk
    index that holds such chunks: fixed array (also of one chunk larger than
    the dataset), extensible array (also extended after writing, so that a
    former edge chunk is filtered now) and version-2 B-tree. The library
    indexes a single chunk only when it is the whole dataset, never partial;
    the implicit index takes no filters, so its flag changes nothing."""
    for latest in (True, False):
        name = f"edges_unfiltered_{'latest' if latest else 'earliest'}.h5"
        with h5py.File(path_in(name), "w", libver="latest" if latest else "earliest") as f:
            v = floats((20, 7), seed=2)
            i = ints((20, 7), seed=3)
            for tag, data, dtype, filters in (("shuffle", v, "<f8", (shuffle,)), ("deflate", i, "<i4", (deflate,)),
                                              ("shuffle_deflate_fletcher32", v, "<f8",
                                               (shuffle, deflate, fletcher32))):
                for index, maxshape in (("fixed_array", (20, 7)), ("earray", (UNLIMITED, 7)),
                                        ("btree2", (UNLIMITED, UNLIMITED))):
                    ds = create_low(f, f"{index}_{tag}", dtype, (20, 7), maxshape=maxshape, chunks=(8, 3),
                                    filters=filters + (dont_filter_partial_chunks,))
                    ds.write(h5py.h5s.ALL, h5py.h5s.ALL, np.ascontiguousarray(data))
            ds = create_low(f, "one_chunk_partial", "<f8", (5, 4), maxshape=(8, 6), chunks=(8, 6),
                            filters=(shuffle, deflate, dont_filter_partial_chunks))
            ds.write(h5py.h5s.ALL, h5py.h5s.ALL, np.ascontiguousarray(v[:5, :4]))
            ds = create_low(f, "implicit", "<i4", (20, 7), chunks=(8, 3), alloc=h5py.h5d.ALLOC_TIME_EARLY,
                            filters=(dont_filter_partial_chunks,))
            ds.write(h5py.h5s.ALL, h5py.h5s.ALL, np.ascontiguousarray(i))
            ds = create_low(f, "earray_extended", "<f8", (20, 7), maxshape=(UNLIMITED, 7), chunks=(8, 3),
                            filters=(shuffle, deflate, dont_filter_partial_chunks))
            ds.write(h5py.h5s.ALL, h5py.h5s.ALL, np.ascontiguousarray(v))
            d = f["earray_extended"]
            d.resize((30, 7))
            d[20:30] = floats((10, 7), seed=4)
        with h5py.File(path_in(name), "r") as f:
            # The edge chunk at rows 16-19 holds its 8 x 3 elements unfiltered.
            info = f["fixed_array_deflate"].id.get_chunk_info_by_coord((16, 0))
            require(info.size == 8 * 3 * 4, f"{name}: an unfiltered edge chunk ({info.size} bytes)")
        dump_oracle(name)


# ---------------------------------------------------------------- committed datatypes


def committed_datatype_files():
    """Committed (named) datatypes beside the groups and datasets that use
    them: written by h5py, and a NetCDF-4 user type written by
    netCDF4-python."""
    name = "committed_types.h5"
    with h5py.File(path_in(name), "w") as f:
        t = f.create_group("types")
        t["cloud_t"] = h5py.enum_dtype({"clear": 0, "cloudy": 1, "overcast": 2}, basetype="u1")
        t["pair_t"] = np.dtype([("a", "<i4"), ("b", "<f8")])
        t["real_t"] = np.dtype("<f4")
        t.create_dataset("cloud", data=np.array([0, 1, 2, 1], dtype="u1"), dtype=t["cloud_t"])
        t.create_dataset("real", data=np.arange(5, dtype="<f4") * 0.5, dtype=t["real_t"])
        t.create_group("inner")
        f["real_alias_t"] = t["real_t"]
    dump_oracle(name)

    import netCDF4

    name = "netcdf4_user_type.nc"
    with netCDF4.Dataset(path_in(name), "w", format="NETCDF4") as nc:
        cloud_t = nc.createEnumType(np.uint8, "cloud_t", {"clear": 0, "cloudy": 1, "overcast": 2})
        nc.createDimension("x", 4)
        x = nc.createVariable("x", "f4", ("x",))
        x[:] = np.arange(4, dtype="f4") * 2.5
        c = nc.createVariable("cloud", cloud_t, ("x",))
        c[:] = np.array([0, 2, 1, 1], dtype="u1")
        g = nc.createGroup("inner")
        g.createVariable("t", "i4", ("x",))[:] = np.arange(4, dtype="i4")
    with netCDF4.Dataset(path_in(name)) as nc:
        require(list(nc.groups) == ["inner"], f"{name}: netCDF4 lists the groups {list(nc.groups)}")
    dump_oracle(name)


if __name__ == "__main__":
    sized_files()
    edge_chunk_files()
    committed_datatype_files()
    chunk_indexes_latest()
    extensible_arrays()
    btree1_deep()
    h5py_files()
    repack_files()
    netcdf_files()
