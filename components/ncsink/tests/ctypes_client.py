#!/usr/bin/python3
"""Outside client of libncsink.so.

Drives the nimbra_ncwrite_ exports through ctypes the way a foreign runtime
does, then reads the files back with ncdump and netCDF4-python and compares
them with what ncgen writes for the same schema and data.

Usage: ctypes_client.py /path/to/libncsink.so
"""
import ctypes as C
import os
import re
import subprocess
import sys
import tempfile
import threading

import numpy as np
import netCDF4

FAILURES = []
CHECKS = 0


def check(cond, what):
    global CHECKS
    CHECKS += 1
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


def load(path):
    lib = C.CDLL(path)
    u8p = C.c_char_p
    sig = {
        "nimbra_ncwrite_abi_version": (C.c_uint32, []),
        "nimbra_ncwrite_source_rev": (C.c_char_p, []),
        "nimbra_ncwrite_schema_new": (C.c_void_p, [C.c_int32]),
        "nimbra_ncwrite_schema_free": (None, [C.c_void_p]),
        "nimbra_ncwrite_def_dim": (C.c_int64, [C.c_void_p, u8p, C.c_size_t, C.c_size_t, C.c_int32]),
        "nimbra_ncwrite_def_var": (C.c_int64, [C.c_void_p, u8p, C.c_size_t, C.c_int32, C.c_size_t,
                                               C.POINTER(C.c_uint64)]),
        "nimbra_ncwrite_put_att": (C.c_int32, [C.c_void_p, C.c_int64, u8p, C.c_size_t, C.c_int32,
                                               C.c_size_t, C.c_void_p]),
        "nimbra_ncwrite_last_error": (C.c_size_t, [C.c_void_p, C.c_size_t]),
        "nimbra_ncwrite_create": (C.c_void_p, [C.c_void_p, u8p, C.c_size_t]),
        "nimbra_ncwrite_write_var": (C.c_int32, [C.c_void_p, C.c_uint64, C.c_int32, C.c_void_p, C.c_size_t]),
        "nimbra_ncwrite_write_record": (C.c_int32, [C.c_void_p, C.c_uint64, C.c_uint64, C.c_int32,
                                                    C.c_void_p, C.c_size_t]),
        "nimbra_ncwrite_num_records": (C.c_int64, [C.c_void_p]),
        "nimbra_ncwrite_finish": (C.c_int32, [C.c_void_p]),
        "nimbra_ncwrite_abort": (None, [C.c_void_p]),
        "nimbra_ncwrite_scan_nonfinite": (C.c_int32, [u8p, C.c_size_t]),
        "nimbra_ncwrite_last_scan": (C.c_size_t, [C.c_void_p, C.c_size_t]),
    }
    for name, (res, args) in sig.items():
        fn = getattr(lib, name)
        fn.restype = res
        fn.argtypes = args
    return lib


class Sink:
    """Thin Python wrapper: every failure raises with the last-error text."""

    def __init__(self, lib):
        self.lib = lib

    def text(self, getter):
        n = getter(None, 0)
        buf = C.create_string_buffer(n)
        got = getter(buf, n)
        assert got == n
        return buf.raw[:n].decode("utf-8")

    def last_error(self):
        return self.text(self.lib.nimbra_ncwrite_last_error)

    def last_scan(self):
        return self.text(self.lib.nimbra_ncwrite_last_scan)

    def schema(self, code):
        s = self.lib.nimbra_ncwrite_schema_new(code)
        if not s:
            raise RuntimeError(self.last_error())
        return s

    def dim(self, s, name, length, unlimited=False):
        b = name.encode()
        r = self.lib.nimbra_ncwrite_def_dim(s, b, len(b), length, 1 if unlimited else 0)
        if r < 0:
            raise RuntimeError(self.last_error())
        return r

    def var(self, s, name, nc_type, dimids):
        b = name.encode()
        ids = (C.c_uint64 * max(1, len(dimids)))(*dimids)
        r = self.lib.nimbra_ncwrite_def_var(s, b, len(b), nc_type, len(dimids), ids if dimids else None)
        if r < 0:
            raise RuntimeError(self.last_error())
        return r

    def att(self, s, varid, name, nc_type, values):
        b = name.encode()
        if nc_type == 2:
            raw = values.encode() if isinstance(values, str) else values
            data, n = raw, len(raw)
        else:
            arr = np.ascontiguousarray(values, dtype=DTYPES[nc_type])
            data, n = arr.ctypes.data, arr.size
            self._keep = arr
        r = self.lib.nimbra_ncwrite_put_att(s, varid, b, len(b), nc_type, n, data)
        if r != 0:
            raise RuntimeError(self.last_error())

    def create(self, s, path):
        b = path.encode()
        w = self.lib.nimbra_ncwrite_create(s, b, len(b))
        if not w:
            raise RuntimeError(self.last_error())
        return w

    def put_var(self, w, varid, nc_type, arr):
        arr = np.ascontiguousarray(arr, dtype=DTYPES[nc_type])
        r = self.lib.nimbra_ncwrite_write_var(w, varid, nc_type, arr.ctypes.data, arr.nbytes)
        if r != 0:
            raise RuntimeError(self.last_error())

    def put_record(self, w, rec, varid, nc_type, arr):
        arr = np.ascontiguousarray(arr, dtype=DTYPES[nc_type])
        r = self.lib.nimbra_ncwrite_write_record(w, rec, varid, nc_type, arr.ctypes.data, arr.nbytes)
        if r != 0:
            raise RuntimeError(self.last_error())

    def finish(self, w):
        if self.lib.nimbra_ncwrite_finish(w) != 0:
            raise RuntimeError(self.last_error())

    def scan(self, path):
        b = path.encode()
        if self.lib.nimbra_ncwrite_scan_nonfinite(b, len(b)) != 0:
            raise RuntimeError(self.last_error())
        return self.last_scan()


DTYPES = {1: np.int8, 2: np.uint8, 3: np.int16, 4: np.int32, 5: np.float32, 6: np.float64,
          7: np.uint8, 8: np.uint16, 9: np.uint32, 10: np.int64, 11: np.uint64}
CDL_TYPE = {1: "byte", 2: "char", 3: "short", 4: "int", 5: "float", 6: "double", 7: "ubyte",
            8: "ushort", 9: "uint", 10: "int64", 11: "uint64"}
CDL_SUFFIX = {1: "b", 3: "s", 4: "", 5: "f", 6: "", 7: "ub", 8: "us", 9: "u", 10: "ll", 11: "ull"}
TYPE_NAME = {1: "byte", 2: "char", 3: "short", 4: "int", 5: "float", 6: "double", 7: "ubyte",
             8: "ushort", 9: "uint", 10: "int64", 11: "uint64"}

# Attribute values per type: extremes and a few plain values, all exactly
# representable so the CDL text round-trips.
ATT_VALUES = {
    1: [-128, 0, 127], 3: [-32768, 7, 32767], 4: [-2147483648, 42, 2147483647],
    5: [1.5, -0.25, 3.0e38], 6: [2.5, -1.0e-300, 1.0e300], 7: [0, 200, 255], 8: [0, 60000, 65535],
    9: [0, 4000000000, 4294967295], 10: [-9223372036854775808, -5000000000, 9223372036854775807],
    11: [0, 18000000000000000000, 18446744073709551615],
}


def data_for(nc_type, shape, seed):
    n = int(np.prod(shape)) if shape else 1
    i = np.arange(n, dtype=np.int64) + seed
    if nc_type == 2:
        return (np.frombuffer(bytes((97 + (k % 26)) for k in range(seed, seed + n)), dtype=np.uint8)).reshape(shape)
    if nc_type in (5, 6):
        v = (i * 0.5 - 3.0).astype(DTYPES[nc_type])
    elif nc_type in (1,):
        v = ((i * 37) % 256 - 128).astype(np.int8)
    else:
        info = np.iinfo(DTYPES[nc_type])
        v = (i * 7919 % 1000).astype(DTYPES[nc_type])
        v[0] = info.max
        if n > 1:
            v[1] = info.min
    return v.reshape(shape)


def cdl_value(nc_type, x):
    if nc_type in (5, 6):
        r = repr(float(x))
        return r + ("f" if nc_type == 5 else "")
    return str(int(x)) + CDL_SUFFIX[nc_type]


def cdl_data_value(nc_type, x):
    if nc_type in (5, 6):
        return repr(float(x))
    return str(int(x))


def build(sink, fmt_code, path, nrec):
    """Defines the full schema through the C interface, writes it, and returns
    (schema description, data) for the checks and the CDL."""
    types = [1, 2, 3, 4, 5, 6] + ([7, 8, 9, 10, 11] if fmt_code == 5 else [])
    s = sink.schema(fmt_code)
    t = sink.dim(s, "time", 99, unlimited=True)
    y = sink.dim(s, "y", 3)
    x = sink.dim(s, "x", 4)
    desc = {"dims": [("time", 0), ("y", 3), ("x", 4)], "globals": [], "vars": []}

    for ty in types:
        name = "g_" + TYPE_NAME[ty]
        val = "Tessor ncsink \u00e9t\u00e9" if ty == 2 else ATT_VALUES[ty]
        sink.att(s, -1, name, ty, val)
        desc["globals"].append((name, ty, val))

    data = {}
    varid = 0
    # A scalar, fixed variables of every type, record variables of every type.
    sv = sink.var(s, "scalar_d", 6, [])
    desc["vars"].append(("scalar_d", 6, [], [("units", 2, "K")]))
    sink.att(s, sv, "units", 2, "K")
    data["scalar_d"] = np.array(273.15)
    varid = sv + 1
    for ty in types:
        name = "fix_" + TYPE_NAME[ty]
        vid = sink.var(s, name, ty, [y, x])
        assert vid == varid
        varid += 1
        atts = [("long_name", 2, "fixed " + TYPE_NAME[ty])]
        if ty != 2:
            atts.append(("valid_range", ty, ATT_VALUES[ty][:2]))
        for a in atts:
            sink.att(s, vid, *a)
        desc["vars"].append((name, ty, ["y", "x"], atts))
        data[name] = data_for(ty, (3, 4), vid)
    for ty in types:
        name = "rec_" + TYPE_NAME[ty]
        vid = sink.var(s, name, ty, [t, y, x])
        assert vid == varid
        varid += 1
        desc["vars"].append((name, ty, ["time", "y", "x"], []))
        data[name] = data_for(ty, (nrec, 3, 4), 100 + vid)
    # Time coordinate: a record variable with the record dimension only.
    vid = sink.var(s, "time", 6, [t])
    sink.att(s, vid, "units", 2, "hours since 2000-01-01")
    desc["vars"].append(("time", 6, ["time"], [("units", 2, "hours since 2000-01-01")]))
    data["time"] = np.arange(nrec, dtype=np.float64) * 6.0

    w = sink.create(s, path)
    check(sink.lib.nimbra_ncwrite_num_records(w) == 0, "new writer has 0 records")
    # Records in reverse order first, then the fixed variables: any order works.
    for r in reversed(range(nrec)):
        for vi, (name, ty, dims, _) in enumerate(desc["vars"]):
            if dims and dims[0] == "time":
                sink.put_record(w, r, vi, 2 if ty == 2 else ty, data[name][r])
    check(sink.lib.nimbra_ncwrite_num_records(w) == nrec, "num_records after the records")
    for vi, (name, ty, dims, _) in enumerate(desc["vars"]):
        if not dims or dims[0] != "time":
            sink.put_var(w, vi, ty, data[name])
    sink.finish(w)
    return desc, data


def write_cdl(desc, data, fmt_code, nrec):
    lines = ["netcdf ref {", "dimensions:"]
    for name, length in desc["dims"]:
        lines.append("\t%s = %s ;" % (name, "UNLIMITED" if length == 0 else length))
    lines.append("variables:")
    for name, ty, dims, atts in desc["vars"]:
        lines.append("\t%s %s%s ;" % (CDL_TYPE[ty], name, "(" + ", ".join(dims) + ")" if dims else ""))
        for aname, aty, aval in atts:
            lines.append("\t\t%s:%s = %s ;" % (name, aname, cdl_att(aty, aval)))
    for aname, aty, aval in desc["globals"]:
        lines.append("\t\t:%s = %s ;" % (aname, cdl_att(aty, aval)))
    lines.append("data:")
    for name, ty, dims, atts in desc["vars"]:
        arr = data[name]
        if ty == 2:
            vals = '"' + bytes(np.asarray(arr, dtype=np.uint8).ravel()).decode() + '"'
        else:
            vals = ", ".join(cdl_data_value(ty, v) for v in np.asarray(arr).ravel())
        lines.append(" %s = %s ;" % (name, vals))
    lines.append("}")
    return "\n".join(lines) + "\n"


def cdl_att(ty, val):
    if ty == 2:
        return '"' + val + '"'
    return ", ".join(cdl_value(ty, v) for v in val)


def python_reference(desc, data, fmt_code, path):
    """The same schema and data written by netCDF-C through netCDF4-python."""
    model = {1: "NETCDF3_CLASSIC", 2: "NETCDF3_64BIT_OFFSET", 5: "NETCDF3_64BIT_DATA"}[fmt_code]
    ds = netCDF4.Dataset(path, "w", format=model)
    ds.set_fill_off()
    for name, length in desc["dims"]:
        ds.createDimension(name, None if length == 0 else length)
    for aname, aty, aval in desc["globals"]:
        ds.setncattr(aname, aval if aty == 2 else np.array(aval, dtype=DTYPES[aty]))
    for name, ty, dims, atts in desc["vars"]:
        v = ds.createVariable(name, "S1" if ty == 2 else DTYPES[ty], dims)
        for aname, aty, aval in atts:
            v.setncattr(aname, aval if aty == 2 else np.array(aval, dtype=DTYPES[aty]))
    for name, ty, dims, atts in desc["vars"]:
        v = ds.variables[name]
        if ty == 2:
            v.set_auto_chartostring(False)
            v[:] = np.asarray(data[name], dtype=np.uint8).view("S1")
        else:
            v[:] = np.asarray(data[name], dtype=DTYPES[ty])
    ds.close()


def same_bytes(ours_path, ref_path, what):
    ours = open(ours_path, "rb").read()
    theirs = open(ref_path, "rb").read()
    check(len(ours) == len(theirs), "%s: size %d vs %d" % (what, len(ours), len(theirs)))
    if ours != theirs:
        i = next((k for k in range(min(len(ours), len(theirs))) if ours[k] != theirs[k]), None)
        check(False, "%s: first difference at byte %s" % (what, i))


def run_format(sink, fmt_code, tmp):
    kind = {1: "classic", 2: "64-bit offset", 5: "cdf5"}[fmt_code]
    nrec = 3
    path = os.path.join(tmp, "out_%d.nc" % fmt_code)
    desc, data = build(sink, fmt_code, path, nrec)

    k = subprocess.run(["ncdump", "-k", path], capture_output=True, text=True)
    check(k.returncode == 0 and k.stdout.strip() == kind, "ncdump -k %s: %r" % (kind, k.stdout))
    d = subprocess.run(["ncdump", path], capture_output=True, text=True)
    check(d.returncode == 0 and "time = UNLIMITED ; // (3 currently)" in d.stdout, "ncdump reads CDF-%d" % fmt_code)

    ds = netCDF4.Dataset(path)
    ds.set_auto_maskandscale(False)
    check(ds.data_model == {1: "NETCDF3_CLASSIC", 2: "NETCDF3_64BIT_OFFSET", 5: "NETCDF3_64BIT_DATA"}[fmt_code],
          "data model of CDF-%d: %s" % (fmt_code, ds.data_model))
    check(list(ds.dimensions) == ["time", "y", "x"], "dimension order")
    check(ds.dimensions["time"].isunlimited() and len(ds.dimensions["time"]) == nrec, "record dimension")
    check(list(ds.ncattrs()) == [g[0] for g in desc["globals"]], "global attribute order")
    for aname, aty, aval in desc["globals"]:
        got = ds.getncattr(aname)
        if aty == 2:
            check(got == aval, "global %s: %r" % (aname, got))
        else:
            got = np.atleast_1d(got)
            check(got.dtype == np.dtype(DTYPES[aty]) and np.array_equal(got, np.array(aval, dtype=DTYPES[aty])),
                  "global %s CDF-%d: %r" % (aname, fmt_code, got))
    check(list(ds.variables) == [v[0] for v in desc["vars"]], "variable order")
    for name, ty, dims, atts in desc["vars"]:
        v = ds.variables[name]
        check(list(v.dimensions) == dims, "%s dimensions" % name)
        if ty == 2:
            v.set_auto_chartostring(False)
            check(bytes(np.asarray(v[:]).tobytes()) == bytes(np.asarray(data[name], dtype=np.uint8).tobytes()),
                  "%s char data" % name)
        else:
            got = np.asarray(v[:])
            check(got.dtype == np.dtype(DTYPES[ty]), "%s dtype %s" % (name, got.dtype))
            check(np.array_equal(got, np.asarray(data[name], dtype=DTYPES[ty])), "%s values CDF-%d" % (name, fmt_code))
        for aname, aty, aval in atts:
            got = v.getncattr(aname)
            if aty == 2:
                check(got == aval, "%s:%s" % (name, aname))
            else:
                check(np.array_equal(np.atleast_1d(got), np.array(aval, dtype=DTYPES[aty])), "%s:%s" % (name, aname))
    ds.close()

    # The same schema and data through netCDF-C: every size here is a
    # multiple of four, so there is no padding and the files must agree byte
    # for byte.
    pyref = os.path.join(tmp, "pyref_%d.nc" % fmt_code)
    python_reference(desc, data, fmt_code, pyref)
    same_bytes(path, pyref, "CDF-%d against netCDF4-python" % fmt_code)
    # ncgen 4.9.0 declares CDL int64 variables as int in CDF-5 files, so its
    # CDF-5 output is not the same schema; CDF-1 and CDF-2 are compared.
    if fmt_code == 5:
        check(sink.scan(path) == "", "scan of a finite file is empty")
        return
    cdl = os.path.join(tmp, "ref_%d.cdl" % fmt_code)
    ref = os.path.join(tmp, "ref_%d.nc" % fmt_code)
    with open(cdl, "w") as f:
        f.write(write_cdl(desc, data, fmt_code, nrec))
    g = subprocess.run(["ncgen", "-%d" % {1: 3, 2: 6, 5: 5}[fmt_code], "-o", ref, cdl], capture_output=True, text=True)
    check(g.returncode == 0, "ncgen CDF-%d: %s" % (fmt_code, g.stderr))
    if g.returncode == 0:
        same_bytes(path, ref, "CDF-%d against ncgen" % fmt_code)
    check(sink.scan(path) == "", "scan of a finite file is empty")


def padded_header_matches_ncgen(sink, tmp):
    """Sizes that need padding: compare the header only (ncgen fills padding
    with fill values where ncsink writes zeros)."""
    for fmt_code, flag in ((1, "-3"), (2, "-6"), (5, "-5")):
        path = os.path.join(tmp, "pad_%d.nc" % fmt_code)
        s = sink.schema(fmt_code)
        t = sink.dim(s, "t", 0, unlimited=True)
        n3 = sink.dim(s, "n3", 3)
        sink.att(s, -1, "title", 2, "odd")
        sink.var(s, "a", 1, [n3])
        sink.var(s, "b", 3, [n3])
        sink.var(s, "r1", 1, [t, n3])
        sink.var(s, "r2", 3, [t, n3])
        w = sink.create(s, path)
        sink.put_var(w, 0, 1, [1, 2, 3])
        sink.put_var(w, 1, 3, [4, 5, 6])
        for r in range(2):
            sink.put_record(w, r, 2, 1, [7, 8, 9])
            sink.put_record(w, r, 3, 3, [10, 11, 12])
        sink.finish(w)
        cdl = ("netcdf pad {\ndimensions:\n\tt = UNLIMITED ;\n\tn3 = 3 ;\nvariables:\n\tbyte a(n3) ;\n"
               "\tshort b(n3) ;\n\tbyte r1(t, n3) ;\n\tshort r2(t, n3) ;\n\t\t:title = \"odd\" ;\n"
               "data:\n a = 1, 2, 3 ;\n b = 4, 5, 6 ;\n r1 = 7, 8, 9, 7, 8, 9 ;\n r2 = 10, 11, 12, 10, 11, 12 ;\n}\n")
        cdl_path = os.path.join(tmp, "pad_%d.cdl" % fmt_code)
        ref = os.path.join(tmp, "pad_ref_%d.nc" % fmt_code)
        open(cdl_path, "w").write(cdl)
        g = subprocess.run(["ncgen", flag, "-o", ref, cdl_path], capture_output=True, text=True)
        check(g.returncode == 0, "ncgen padded CDF-%d" % fmt_code)
        ours, theirs = open(path, "rb").read(), open(ref, "rb").read()
        check(len(ours) == len(theirs), "padded CDF-%d sizes %d %d" % (fmt_code, len(ours), len(theirs)))
        ds = netCDF4.Dataset(path)
        check(ds["r1"][:].tolist() == [[7, 8, 9]] * 2 and ds["b"][:].tolist() == [4, 5, 6], "padded values")
        ds.close()
        hdr = header_len_of(ours)
        check(ours[:hdr] == theirs[:hdr], "padded CDF-%d header equals ncgen's (%d bytes)" % (fmt_code, hdr))


def header_len_of(blob):
    """Header length: our own scan of the variable list for the smallest begin."""
    ver = blob[3]
    nn = 8 if ver == 5 else 4
    ow = 4 if ver == 1 else 8
    pos = [4 + nn]

    def u(width):
        v = int.from_bytes(blob[pos[0]:pos[0] + width], "big")
        pos[0] += width
        return v

    def name():
        n = u(nn)
        pos[0] += (n + 3) // 4 * 4

    def atts():
        tag, n = u(4), u(nn)
        for _ in range(n):
            name()
            ty, cnt = u(4), u(nn)
            size = {1: 1, 2: 1, 3: 2, 4: 4, 5: 4, 6: 8, 7: 1, 8: 2, 9: 4, 10: 8, 11: 8}[ty]
            pos[0] += (cnt * size + 3) // 4 * 4

    tag, nd = u(4), u(nn)
    for _ in range(nd):
        name()
        u(nn)
    atts()
    tag, nv = u(4), u(nn)
    for _ in range(nv):
        name()
        k = u(nn)
        pos[0] += k * nn
        atts()
        u(4)
        u(nn)
        u(ow)
    return pos[0]


def error_paths(sink, tmp):
    lib = sink.lib
    check(lib.nimbra_ncwrite_abi_version() == 1, "abi version")
    rev = lib.nimbra_ncwrite_source_rev()
    check(re.fullmatch(rb"NIMBRA_BRIDGE_SOURCE_REV=[0-9a-f]{40}", rev) is not None, "source rev marker %r" % rev)
    check(lib.nimbra_ncwrite_schema_new(3) is None, "format 3 refused")
    check(sink.last_error() == "unknown classic format code 3; expected 1 (CDF-1), 2 (CDF-2) or 5 (CDF-5)",
          "format message")
    check(lib.nimbra_ncwrite_schema_new(-1) is None and "code 4294967295;" in sink.last_error(), "code -1 unsigned")
    # Partial copy returns the full length.
    full = sink.last_error().encode()
    buf = C.create_string_buffer(5)
    check(lib.nimbra_ncwrite_last_error(buf, 5) == len(full) and buf.raw == full[:5], "partial copy")
    s = sink.schema(2)
    check(lib.nimbra_ncwrite_def_dim(s, None, 3, 1, 0) == -1 and sink.last_error() == "def_dim name is not valid UTF-8",
          "null name with length")
    check(lib.nimbra_ncwrite_def_dim(s, None, 0, 1, 0) == -1 and sink.last_error() == "ncsink schema: dimension name is empty",
          "(NULL, 0) name is empty")
    check(lib.nimbra_ncwrite_def_dim(s, b"x", 1, 2, 0) == 0 and lib.nimbra_ncwrite_last_error(None, 0) == 0,
          "success clears the last error")
    check(lib.nimbra_ncwrite_def_var(s, b"sc", 2, 6, 0, None) == 0, "scalar with NULL dimids")
    check(lib.nimbra_ncwrite_put_att(s, -7, b"g", 1, 2, 0, None) == 0, "varid -7 is global")
    lib.nimbra_ncwrite_schema_free(s)
    lib.nimbra_ncwrite_schema_free(None)

    # The last error belongs to the calling thread.
    seen = {}

    def other():
        lib.nimbra_ncwrite_schema_new(9)
        seen["other"] = sink.last_error()
    lib.nimbra_ncwrite_schema_new(7)
    th = threading.Thread(target=other)
    th.start()
    th.join()
    check(sink.last_error().startswith("unknown classic format code 7;"), "this thread keeps its own error")
    check(seen["other"].startswith("unknown classic format code 9;"), "the other thread has its own error")

    # create never truncates an existing file; abort leaves no temporary.
    path = os.path.join(tmp, "keep.nc")
    with open(path, "wb") as f:
        f.write(b"precious")
    s = sink.schema(1)
    sink.var(s, "v", 4, [])
    w = sink.create(s, path)
    check(open(path, "rb").read() == b"precious", "create leaves the existing file alone")
    check(lib.nimbra_ncwrite_write_var(w, 0, 5, np.zeros(1, np.float32).ctypes.data, 4) == -1 and
          sink.last_error().startswith("ncsink usage: variable 'v' is NC_INT but the payload is NC_FLOAT"), "type rule")
    check(lib.nimbra_ncwrite_write_record(w, 0, 0, 6, np.zeros(2).ctypes.data, 12) == -1 and
          sink.last_error() == "NC_DOUBLE payload of 12 byte(s) is not a whole number of 8-byte elements", "nbytes rule")
    lib.nimbra_ncwrite_abort(w)
    check(sorted(os.listdir(tmp)).count("keep.nc") == 1 and not any(".tmp-" in n for n in os.listdir(tmp)),
          "abort removes the temporary file: %s" % os.listdir(tmp))
    check(open(path, "rb").read() == b"precious", "abort leaves the existing file alone")

    # A failed finish frees the writer, keeps the old file and leaves no temp.
    s = sink.schema(2)
    sink.var(s, "a", 4, [])
    sink.var(s, "b", 4, [])
    w = sink.create(s, path)
    check(lib.nimbra_ncwrite_finish(w) == -1 and
          sink.last_error() == "ncsink usage: finish called with 2 variable(s) never written: a, b", "finish names both")
    check(open(path, "rb").read() == b"precious" and not any(".tmp-" in n for n in os.listdir(tmp)),
          "failed finish keeps the old file")

    # Record index past what CDF-2's numrecs can count.
    s = sink.schema(2)
    t = sink.dim(s, "t", 0, True)
    sink.var(s, "r", 1, [t])
    w = sink.create(s, path)
    one = np.zeros(1, np.int8)
    check(lib.nimbra_ncwrite_write_record(w, 2**40, 0, 1, one.ctypes.data, 1) == -1 and
          sink.last_error().startswith("ncsink capacity: record 1099511627776 does not fit CDF-2's numrecs field"),
          "absurd record index refused: " + sink.last_error())
    check(lib.nimbra_ncwrite_write_record(w, 4, 0, 1, one.ctypes.data, 1) == 0 and
          lib.nimbra_ncwrite_num_records(w) == 5, "num_records after record 4 only")
    lib.nimbra_ncwrite_abort(w)

    # Scan: NaN in a float, infinity in a later double; negative forms too.
    scan_path = os.path.join(tmp, "scan.nc")
    s = sink.schema(1)
    t = sink.dim(s, "t", 0, True)
    n = sink.dim(s, "n", 4)
    sink.var(s, "ok", 5, [n])
    sink.var(s, "f", 5, [n])
    sink.var(s, "i", 4, [n])
    sink.var(s, "d", 6, [t, n])
    w = sink.create(s, scan_path)
    sink.put_var(w, 0, 5, np.array([3.4028235e38, -3.4028235e38, 0, 1], np.float32))
    sink.put_var(w, 1, 5, np.array([1, -np.nan, 2, 3], np.float32))
    sink.put_var(w, 2, 4, np.array([-1, 0x7F800000, 0x7FFFFFFF, 0], np.int32))
    sink.put_record(w, 0, 3, 6, np.array([1, 2, 3, 4.0]))
    sink.put_record(w, 1, 3, 6, np.array([1, 2, -np.inf, 4.0]))
    sink.finish(w)
    check(sink.scan(scan_path) == "f\nd", "scan report: %r" % sink.last_scan())
    # An HDF5 file: the magic message.
    h5 = os.path.join(tmp, "h5.nc")
    nd = netCDF4.Dataset(h5, "w", format="NETCDF4")
    nd.close()
    bad = h5.encode()
    check(lib.nimbra_ncwrite_scan_nonfinite(bad, len(bad)) == -1 and sink.last_scan() == "" and
          sink.last_error() == "ncsink usage: %s: magic is [137, 72, 68, 70], not a classic 'CDF' container -- the "
          "read-back reads what this crate writes, so an HDF5/NetCDF-4 file belongs to sk_netcdf instead" % h5,
          "magic message: " + sink.last_error())


def main():
    lib = load(sys.argv[1])
    sink = Sink(lib)
    keep = os.environ.get("NCSINK_KEEP")  # a directory to keep the files in
    with tempfile.TemporaryDirectory() as scratch:
        tmp = keep or scratch
        for fmt_code in (1, 2, 5):
            run_format(sink, fmt_code, tmp)
        padded_header_matches_ncgen(sink, tmp)
        error_paths(sink, tmp)
    failed = len(FAILURES)
    print("%d passed, %d failed" % (CHECKS - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
