#!/usr/bin/python3
"""Small OPERA composite frames (ODIM_H5 COMP, DBZH) written with h5py.

Usage: make_opera_frames.py OUTDIR [--bench]

Also OUTDIR/large: grids of 4096 x 4096 to 65536 x 65536 cells over the
same extent, mostly never written (see below).

With --bench, writes only OUTDIR/OPERA@20260812T1905@0@DBZH.h5: the full
3800 x 4400 grid at 1 km, u8 codes, deflate-chunked (440 x 380 chunks), for
the decode benchmark.

The grid is the published OPERA LAEA grid at 100 km cells (38 x 44), so its
corners are the published ones; the declared corners are computed with
pyproj. Each good frame NAME.h5 comes with NAME.expect: the expected
reflectivity (f8, row-major) then the valid bytes (u1), computed with numpy
as raw * gain + offset with undetect cells at -35 and no-coverage cells
(nodata or NaN) at -35 with valid 0.
"""
import os
import subprocess
import sys

import h5py
import numpy as np
import pyproj

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)

PROJDEF = "+proj=laea +lat_0=55.0 +lon_0=10.0 +x_0=1950000.0 +y_0=-2100000.0 +units=m +ellps=WGS84"
BENCH = "--bench" in sys.argv[2:]
NX, NY, SCALE = (3800, 4400, 1000.0) if BENCH else (38, 44, 100000.0)
GAIN, OFFSET = 0.5, -32.0

_inv = pyproj.Transformer.from_crs(pyproj.CRS.from_proj4(PROJDEF), "EPSG:4326", always_xy=True)


def corner(x, y):
    lon, lat = _inv.transform(x, y)
    return float(lat), float(lon)


CORNERS = {
    "LL": corner(0.0, -NY * SCALE),
    "UL": corner(0.0, 0.0),
    "UR": corner(NX * SCALE, 0.0),
    "LR": corner(NX * SCALE, -NY * SCALE),
}


def pattern():
    """Codes 0 (undetect), 1..120 (echo) and -1 (nodata placeholder)."""
    j, i = np.mgrid[0:NY, 0:NX]
    codes = ((i * 7 + j * 13) % 121).astype(np.int64)
    codes[(i + 2 * j) % 9 == 0] = -1
    codes[:3, :] = 0
    return codes


def fixed_string(group, name, text, pad=h5py.h5t.STR_NULLTERM):
    raw = text.encode()
    tid = h5py.h5t.C_S1.copy()
    tid.set_size(len(raw) + (1 if pad == h5py.h5t.STR_NULLTERM else 3))
    tid.set_strpad(pad)
    space = h5py.h5s.create(h5py.h5s.SCALAR)
    attr = h5py.h5a.create(group.id, name.encode(), tid, space)
    size = tid.get_size()
    body = raw + (b" " if pad == h5py.h5t.STR_SPACEPAD else b"\0") * (size - len(raw))
    attr.write(np.frombuffer(body, dtype="S%d" % size).reshape(()), mtype=tid)


def dont_filter_partial_chunks(dcpl):
    """Partial edge chunks (those reaching past the grid) stored without the filters: H5Pset_chunk_opts of the
    HDF5 library h5py has loaded (the same library, so h5py's property list identifiers hold in it)."""
    import ctypes

    with open("/proc/self/maps") as fh:
        paths = sorted({line.split()[-1] for line in fh if ".so" in line})
    for path in paths:
        base = os.path.basename(path)
        if base.startswith("libhdf5") and "_hl" not in base and "hl." not in base:
            lib = ctypes.CDLL(path)
            lib.H5Pset_chunk_opts.argtypes = [ctypes.c_int64, ctypes.c_uint]
            lib.H5Pset_chunk_opts.restype = ctypes.c_int
            if lib.H5Pset_chunk_opts(dcpl.id, 0x0002) < 0:  # H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS
                raise SystemExit("H5Pset_chunk_opts failed")
            return
    raise SystemExit("the HDF5 library h5py uses is not loaded")


def write_frame(path, data, dtype, nodata, *, layout="contiguous", undetect=0, quantity="DBZH", obj="COMP",
                projdef=PROJDEF, corners=None, date="20260812", time="190500", pad=h5py.h5t.STR_NULLTERM,
                vlen=False, fill=None, skip_chunks=False, omit=(), int_sizes=False, chunks=(8, 16), shape=None,
                deflate=True):
    """With layout "sparse", `shape` is the grid's (rows, columns) over the published extent and `data` the
    codes of its top-left corner, the only chunks written. Layout "unfiltered_edges" is chunked with shuffle
    (and deflate unless `deflate` is false), its partial edge chunks stored unfiltered."""
    corners = corners or CORNERS
    ny, nx = shape or (NY, NX)
    with h5py.File(path, "w") as f:
        def text(group, name, value):
            if vlen:
                group.attrs[name] = value  # h5py writes str as variable-length UTF-8
            else:
                fixed_string(group, name, value, pad)

        what = f.create_group("what")
        text(what, "object", obj)
        text(what, "version", "H5rad 2.4")
        if "date" not in omit:
            text(what, "date", date)
        text(what, "time", time)
        text(what, "source", "ORG:247")
        where = f.create_group("where")
        text(where, "projdef", projdef)
        if int_sizes:
            where.attrs["xsize"] = np.int32(nx)
            where.attrs["ysize"] = np.uint16(ny)
        else:
            where.attrs["xsize"] = np.int64(nx)
            where.attrs["ysize"] = np.int64(ny)
        where.attrs["xscale"] = np.float64(NX * SCALE / nx)
        where.attrs["yscale"] = np.float32(NY * SCALE / ny)
        for k, (lat, lon) in corners.items():
            where.attrs[k + "_lat"] = np.float64(lat)
            where.attrs[k + "_lon"] = np.float64(lon)
        how = f.create_group("how")
        text(how, "nodes", "'dehnr', 'deboo', , 'frtra' ")
        text(how, "institution", "EUMETNET OPERA")
        ds_what = f.create_group("dataset1/what")
        text(ds_what, "product", "COMP")
        text(ds_what, "prodname", "MAXDBZ")
        text(ds_what, "startdate", date)
        text(ds_what, "starttime", "190000")
        text(ds_what, "enddate", date)
        text(ds_what, "endtime", "bad")
        dw = f.create_group("dataset1/data1/what")
        text(dw, "quantity", quantity)
        dw.attrs["gain"] = np.float64(GAIN)
        dw.attrs["offset"] = np.float32(OFFSET)
        if nodata is not None:
            dw.attrs["nodata"] = np.float64(nodata)
        if "undetect" not in omit:
            dw.attrs["undetect"] = np.float64(undetect)
        arr = np.asarray(data).astype(dtype)
        g = f["dataset1/data1"]
        kw = {}
        if fill is not None:
            kw["fillvalue"] = fill
        if layout == "contiguous":
            g.create_dataset("data", data=arr, **kw)
        elif layout == "compact":
            dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
            dcpl.set_layout(h5py.h5d.COMPACT)
            space = h5py.h5s.create_simple(arr.shape)
            tid = h5py.h5t.py_create(arr.dtype)
            dsid = h5py.h5d.create(g.id, b"data", tid, space, dcpl=dcpl)
            dsid.write(h5py.h5s.ALL, h5py.h5s.ALL, np.ascontiguousarray(arr))
        elif layout == "sparse":
            d = g.create_dataset("data", shape=(ny, nx), dtype=arr.dtype, chunks=chunks, compression="gzip", **kw)
            d[:arr.shape[0], :arr.shape[1]] = arr
        elif layout == "unfiltered_edges":
            dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
            dcpl.set_chunk(chunks)
            dcpl.set_shuffle()
            if deflate:
                dcpl.set_deflate(6)
            dont_filter_partial_chunks(dcpl)
            space = h5py.h5s.create_simple(arr.shape)
            dsid = h5py.h5d.create(g.id, b"data", h5py.h5t.py_create(arr.dtype), space, dcpl=dcpl)
            dsid.write(h5py.h5s.ALL, h5py.h5s.ALL, np.ascontiguousarray(arr))
        elif layout == "chunked":
            d = g.create_dataset("data", shape=arr.shape, dtype=arr.dtype, chunks=chunks, compression="gzip",
                                 compression_opts=6, shuffle=True, **kw)
            if skip_chunks:
                d[8:, :] = arr[8:, :]  # the chunks of rows 0-7 are never written
            else:
                d[...] = arr
    return arr


def expect(path, raw, nodata, undetect=0, fill_rows=None):
    raw = raw.astype(np.float64)
    no_cov = ~np.isfinite(raw)
    if nodata is not None:
        no_cov |= np.abs(raw - nodata) < 0.5
    no_echo = ~no_cov & (np.abs(raw - undetect) < 0.5)
    values = raw * GAIN + np.float64(np.float32(OFFSET))
    values[no_echo] = -35.0
    values[no_cov] = -35.0
    valid = (~no_cov).astype(np.uint8)
    with open(path, "wb") as f:
        f.write(values.astype("<f8").tobytes())
        f.write(valid.tobytes())


codes = pattern()
if BENCH:
    write_frame(os.path.join(OUT, "OPERA@20260812T1905@0@DBZH.h5"), np.where(codes < 0, 255, codes), "u1", 255,
                layout="chunked", chunks=(440, 380))
    sys.exit(0)
# The eight accepted storage types, each with its own nodata code.
TYPES = {"u1": 255, "i1": -128, ">u2": 65535, "i2": -32768, "u4": 4294967295, "i4": -2147483648,
         "f4": -9999000.0, "f8": -9999000.0}
for dtype, nodata in TYPES.items():
    data = np.where(codes < 0, nodata, codes)
    if dtype in ("f4", "f8"):
        data = data.astype(np.float64)
        data[5, 5] = np.nan  # NaN is no coverage too
    name = "frame_" + dtype.replace(">", "be")
    raw = write_frame(os.path.join(OUT, name + ".h5"), data, dtype, nodata, layout="chunked")
    expect(os.path.join(OUT, name + ".expect"), raw, nodata)

# Partial edge chunks stored unfiltered (the grid of 44 x 38 cells in chunks of 8 x 16): shuffle and deflate
# over f4 and u1 codes, and shuffle alone over f8 codes.
for dtype, nodata, deflate in (("f4", -9999000.0, True), ("u1", 255, True), ("f8", -9999000.0, False)):
    data = np.where(codes < 0, nodata, codes).astype(np.float64 if dtype[0] == "f" else dtype)
    name = "edges_unfiltered_" + dtype + ("" if deflate else "_shuffle")
    raw = write_frame(os.path.join(OUT, name + ".h5"), data, dtype, nodata, layout="unfiltered_edges",
                      deflate=deflate)
    with h5py.File(os.path.join(OUT, name + ".h5"), "r") as f:
        d = f["dataset1/data1/data"]
        info = d.id.get_chunk_info_by_coord((40, 32))
        assert info.size == 8 * 16 * d.dtype.itemsize, (name, info.size)  # an edge chunk, unfiltered
        assert (d[()] == raw).all(), name
    expect(os.path.join(OUT, name + ".expect"), raw, nodata)

u1 = np.where(codes < 0, 255, codes).astype(np.uint8)
for layout in ("contiguous", "compact"):
    raw = write_frame(os.path.join(OUT, "layout_%s.h5" % layout), u1, "u1", 255, layout=layout)
    expect(os.path.join(OUT, "layout_%s.expect" % layout), raw, 255)
# Rows 0-7 never written: they read as the fill value 255 (no coverage).
raw = write_frame(os.path.join(OUT, "layout_unwritten.h5"), u1, "u1", 255, layout="chunked", fill=255,
                  skip_chunks=True)
raw = raw.copy()
raw[:8, :] = 255
expect(os.path.join(OUT, "layout_unwritten.expect"), raw, 255)
for pad_name, pad in (("nullpad", h5py.h5t.STR_NULLPAD), ("spacepad", h5py.h5t.STR_SPACEPAD)):
    raw = write_frame(os.path.join(OUT, "strings_%s.h5" % pad_name), u1, "u1", 255, pad=pad)
    expect(os.path.join(OUT, "strings_%s.expect" % pad_name), raw, 255)
raw = write_frame(os.path.join(OUT, "strings_vlen.h5"), u1, "u1", 255, vlen=True, int_sizes=True)
expect(os.path.join(OUT, "strings_vlen.expect"), raw, 255)
# No nodata attribute: 255 is an echo code like any other.
write_frame(os.path.join(OUT, "no_nodata.h5"), np.where(codes < 0, 7, codes), "u1", None)
expect(os.path.join(OUT, "no_nodata.expect"), np.where(codes < 0, 7, codes), None)

# The same frame through h5repack: other layouts, same content.
base = os.path.join(OUT, "frame_u1.h5")
for tag, args in (("gzip9", ["-f", "GZIP=9"]), ("contig", ["-l", "CONTI"]), ("chunk4", ["-l", "CHUNK=4x4"])):
    subprocess.run(["h5repack"] + args + [base, os.path.join(OUT, "repack_%s.h5" % tag)], check=True)

# Large grids over the published extent, mostly never written (their chunks
# read as the fill value): what a decode may hold is bounded before the
# dataset is read, and a --bbox reads only its window.
large = os.path.join(OUT, "large")
os.makedirs(large, exist_ok=True)
corner_codes = (np.arange(256 * 256) % 121).astype(np.uint8).reshape(256, 256)
# 2^32 cells: past the cells a frame may have.
write_frame(os.path.join(large, "unallocated_65536x65536.h5"), corner_codes, "u1", 255, layout="sparse",
            shape=(65536, 65536), chunks=(256, 256), fill=255)
# 2^26 cells of one-byte codes: past what a decoded frame may hold, whole.
write_frame(os.path.join(large, "unallocated_8192x8192.h5"), corner_codes, "u1", 255, layout="sparse",
            shape=(8192, 8192), chunks=(256, 256), fill=255)
# 4096 x 4096 cells, every one undetect (0, the fill value): a box keeps a
# window of them.
write_frame(os.path.join(large, "undetect_4096x4096.h5"), np.zeros((256, 256), np.uint8), "u1", 255,
            layout="sparse", shape=(4096, 4096), chunks=(256, 256), fill=0)

# Refused frames.
bad = os.path.join(OUT, "bad")
os.makedirs(bad, exist_ok=True)
write_frame(os.path.join(bad, "pvol.h5"), u1, "u1", 255, obj="PVOL")
write_frame(os.path.join(bad, "quantity.h5"), u1, "u1", 255, quantity="TH")
write_frame(os.path.join(bad, "no_undetect.h5"), u1, "u1", 255, omit=("undetect",))
write_frame(os.path.join(bad, "no_date.h5"), u1, "u1", 255, omit=("date",))
write_frame(os.path.join(bad, "bad_time.h5"), u1, "u1", 255, time="196100")
write_frame(os.path.join(bad, "stere.h5"), u1, "u1", 255, projdef=PROJDEF.replace("laea", "stere"))
write_frame(os.path.join(bad, "upper_laea.h5"), u1, "u1", 255, projdef=PROJDEF.replace("laea", "LAEA"))
write_frame(os.path.join(bad, "no_y0.h5"), u1, "u1", 255, projdef=PROJDEF.replace("+y_0=-2100000.0", ""))
shifted = dict(CORNERS)
shifted["UR"] = (CORNERS["UR"][0], CORNERS["UR"][1] + 0.0002)
write_frame(os.path.join(bad, "corners.h5"), u1, "u1", 255, corners=shifted)
# A declared corner that is not a number: the grid itself is sound, but the
# pack would hold null where its reader wants a number.
nan_corner = dict(CORNERS)
nan_corner["UL"] = (float("nan"), CORNERS["UL"][1])
write_frame(os.path.join(bad, "nan_corner.h5"), u1, "u1", 255, corners=nan_corner)
for dtype in ("i8", "u8", "f2"):
    write_frame(os.path.join(bad, "dtype_%s.h5" % dtype), u1, dtype, 255)
with h5py.File(os.path.join(bad, "dtype_string.h5"), "w") as f:
    pass
write_frame(os.path.join(bad, "dtype_string.h5"), np.full((NY, NX), b"ab"), "S2", 255)
enum_type = h5py.enum_dtype({"none": 0, "echo": 1}, basetype="u1")
write_frame(os.path.join(bad, "dtype_enum.h5"), np.ones((NY, NX)), enum_type, 255)
write_frame(os.path.join(bad, "all_nodata.h5"), np.full((NY, NX), 255), "u1", 255)
write_frame(os.path.join(bad, "too_high.h5"), np.full((NY, NX), 300), "u2", 65535)
# Groups that are there but whose object headers are damaged (the version
# byte flipped): required, and optional ones that hold production notes.
for name, group in (("damaged_what.h5", "what"), ("damaged_how.h5", "how"),
                    ("damaged_dataset_what.h5", "dataset1/what")):
    path = os.path.join(bad, name)
    write_frame(path, u1, "u1", 255)
    with h5py.File(path, "r") as f:
        at = h5py.h5o.get_info(f[group].id).addr
    with open(path, "r+b") as f:
        f.seek(at)
        byte = f.read(1)[0]
        f.seek(at)
        f.write(bytes([byte ^ 0xFF]))
