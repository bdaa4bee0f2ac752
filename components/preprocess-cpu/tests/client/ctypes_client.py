#!/usr/bin/python3
"""Outside client of libnimbra_preprocess_cpu.so.

Loads the shared library with ctypes, declares every export's argument and
result types, and calls each one the way the weather-model runtime does.
Results are compared with numpy/scipy on the same grids, with closed forms
(surface pressure, dealiasing cost) and with Fortran-written DUV files.

usage: ctypes_client.py LIBRARY.so FIXTURE_DIR
"""
import ctypes as C
import math
import os
import re
import sys
import tempfile
import threading
import unittest

import numpy as np
from scipy.interpolate import RegularGridInterpolator
from scipy.ndimage import map_coordinates

LIB_PATH = sys.argv[1]
DATA_DIR = sys.argv[2]
lib = C.CDLL(LIB_PATH)

f32p = C.POINTER(C.c_float)
f64p = C.POINTER(C.c_double)
i32p = C.POINTER(C.c_int32)
i64p = C.POINTER(C.c_int64)
u8p = C.POINTER(C.c_uint8)
u64p = C.POINTER(C.c_uint64)
szp = C.POINTER(C.c_size_t)
sz = C.c_size_t

SIGNATURES = {
    "nimbra_preprocess_cpu_abi_version": (C.c_uint32, []),
    "nimbra_dealias_cost_abi_version": (C.c_uint32, []),
    "nimbra_preprocess_cpu_source_rev": (C.c_void_p, []),
    "nimbra_bridge_last_error": (sz, [u8p, sz]),
    "nimbra_indexed_interp_f32": (C.c_int32, [f32p, i32p, i32p, f32p, f32p, f32p, sz, sz, sz, sz, C.c_int32, sz]),
    "nimbra_regular_interp_f32": (C.c_int32, [f32p, f32p, f32p, f32p, sz, sz, sz, sz, C.c_uint32, sz]),
    "nimbra_regular_cyclic_bilinear_f32": (
        C.c_int32, [f32p, f64p, f64p, f32p, sz, sz, sz, sz, C.c_double, C.c_double, C.c_double, C.c_double, sz]),
    "nimbra_wrf_vert_interp_f32": (
        C.c_int32, [f32p, f32p, f32p, f32p, f32p, f32p, sz, sz, sz, C.c_int32, C.c_int32, sz, C.c_float, sz, sz]),
    "nimbra_wrf_eta_f32": (
        C.c_int32, [f32p, sz, C.c_int32, C.c_float, C.c_float, C.c_float, C.c_float, C.c_float, C.c_float,
                    C.c_char_p, sz]),
    "nimbra_wrf_sfcprs3_from_f64": (C.c_int32, [f64p, f64p, f64p, f64p, szp, f32p, sz, sz, sz, i64p]),
    "nimbra_duv_intermediate_inventory": (C.c_int32, [u8p, sz, u64p, u64p]),
    "nimbra_duv_intermediate_read": (C.c_int32, [u8p, sz, u8p, f64p, f32p, sz, sz]),
    "nimbra_dealias_coarse_cost_f64": (
        C.c_int32, [f64p, f64p, f64p, szp, sz, f64p, sz, f64p, sz, C.c_double, f64p, sz]),
}
for _name, (_res, _args) in SIGNATURES.items():
    _fn = getattr(lib, _name)
    _fn.restype = _res
    _fn.argtypes = _args

NULL_F32 = C.cast(None, f32p)
NULL_F64 = C.cast(None, f64p)
NULL_I32 = C.cast(None, i32p)
NULL_U8 = C.cast(None, u8p)
NULL_U64 = C.cast(None, u64p)
NULL_SZ = C.cast(None, szp)
NULL_I64 = C.cast(None, i64p)


def P(a, t):
    """A typed pointer to a contiguous numpy array (which must stay alive)."""
    assert a.flags["C_CONTIGUOUS"]
    return a.ctypes.data_as(t)


def last_error(cap=4096):
    buf = (C.c_uint8 * cap)()
    n = lib.nimbra_bridge_last_error(buf, cap)
    return bytes(buf[:n])


# Taken before any call could have stored a text.
INITIAL_LAST_ERROR = lib.nimbra_bridge_last_error((C.c_uint8 * 64)(), 64)

# --------------------------------------------------------------------------
# Thin callers with the runtime's argument order.


def regular(src, rows, cols, method, threads=4):
    n_planes, ns, nf = src.shape
    out = np.full(n_planes * len(rows), -777.0, np.float32)
    s = lib.nimbra_regular_interp_f32(P(src, f32p), P(rows, f32p), P(cols, f32p), P(out, f32p), n_planes, ns, nf,
                                      len(rows), method, threads)
    return s, out.reshape(n_planes, len(rows))


def indexed(src, ri, ci, rw, cw, mode, threads=3):
    n_planes, ns, nf = src.shape
    out = np.full(n_planes * len(ri), -777.0, np.float32)
    s = lib.nimbra_indexed_interp_f32(P(src, f32p), P(ri, i32p), P(ci, i32p), P(rw, f32p), P(cw, f32p), P(out, f32p),
                                      n_planes, ns, nf, len(ri), mode, threads)
    return s, out.reshape(n_planes, len(ri))


def cyclic(src, lat, lon, lat0, dlat, lon0, dlon, threads=4):
    n_planes, nl, nn = src.shape
    out = np.full(n_planes * len(lat), -777.0, np.float32)
    s = lib.nimbra_regular_cyclic_bilinear_f32(P(src, f32p), P(lat, f64p), P(lon, f64p), P(out, f32p), n_planes, nl,
                                               nn, len(lat), lat0, dlat, lon0, dlon, threads)
    return s, out.reshape(n_planes, len(lat))


def vert(field, fsfc, pres, psfc, ptgt, log_p=1, lapse=0, fill=0, gap=0.0, linear=1000, threads=3, out=None):
    n_src, nc = field.shape
    n_target = ptgt.shape[0]
    if out is None:
        out = np.full((n_target, nc), -777.0, np.float32)
    s = lib.nimbra_wrf_vert_interp_f32(P(field, f32p), P(fsfc, f32p), P(pres, f32p), P(psfc, f32p), P(ptgt, f32p),
                                       P(out, f32p), n_src, n_target, nc, log_p, lapse, fill, gap, linear, threads)
    return s, out


def sfcprs(height, pressure, terrain, slp, order, threads=3, out=None):
    n_levels, nc = height.shape
    if out is None:
        out = np.full(nc, -777.0, np.float32)
    bad = C.c_int64(12345)
    s = lib.nimbra_wrf_sfcprs3_from_f64(P(height, f64p), P(pressure, f64p), P(terrain, f64p), P(slp, f64p),
                                        P(order, szp), P(out, f32p), n_levels, nc, threads, C.byref(bad))
    return s, bad.value, out


def eta(n, opt, pt=5000.0, max_dz=1000.0, dzbot=50.0, ss=1.3, su=1.1, base_temp=290.0, cap=256):
    out = np.full(max(n, 1) if n < 4096 else 1, -9.0, np.float32)
    err = C.create_string_buffer(b"\xaa" * cap, cap) if cap else None
    s = lib.nimbra_wrf_eta_f32(P(out, f32p), n, opt, pt, max_dz, dzbot, ss, su, base_temp, err, cap)
    return s, (err.raw if cap else b""), out


def dealias(vel, a, b, offsets, speeds, dirs, nyq, threads=3):
    n_groups = len(offsets) - 1
    cost = np.full(n_groups * len(speeds) * len(dirs), -777.0)
    s = lib.nimbra_dealias_coarse_cost_f64(P(vel, f64p), P(a, f64p), P(b, f64p), P(offsets, szp), n_groups,
                                           P(speeds, f64p), len(speeds), P(dirs, f64p), len(dirs), nyq, P(cost, f64p),
                                           threads)
    return s, cost.reshape(n_groups, len(speeds), len(dirs))


def path_bytes(name):
    return os.path.join(DATA_DIR, "duv", name).encode()


def inventory(path):
    buf = (C.c_uint8 * len(path)).from_buffer_copy(path) if path else None
    recs, pts = C.c_uint64(999), C.c_uint64(999)
    s = lib.nimbra_duv_intermediate_inventory(buf, len(path), C.byref(recs), C.byref(pts))
    return s, recs.value, pts.value


def duv_read(path, n_records, n_points):
    buf = (C.c_uint8 * len(path)).from_buffer_copy(path) if path else None
    names = np.full(9 * n_records + 1, 0xAA, np.uint8)
    meta = np.full(8 * n_records + 1, -777.0)
    values = np.full(n_points + 1, -777.0, np.float32)
    s = lib.nimbra_duv_intermediate_read(buf, len(path), P(names, u8p), P(meta, f64p), P(values, f32p), n_records,
                                         n_points)
    return s, names, meta, values


# --------------------------------------------------------------------------
# Small fixtures shared by the tables.

def vert_fixture():
    pres = np.array([100000, 92500, 85000, 70000, 50000, 30000], np.float32).reshape(6, 1)
    field = np.array([290, 287, 284, 278, 265, 240], np.float32).reshape(6, 1)
    return field, np.array([291], np.float32), pres, np.array([95000], np.float32), \
        np.array([[94000], [80000], [40000]], np.float32)


def sfc_fixture():
    z = np.array([[0.0], [800.0], [1500.0], [3000.0]])
    p = np.array([[101325.0], [92500.0], [85000.0], [70000.0]])
    return z, p, np.array([600.0]), np.array([101325.0]), np.arange(4, dtype=np.uintp)


def dealias_fixture():
    return (np.array([1.0, 2.0, 3.0]), np.array([0.5, 0.5, 0.5]), np.array([0.5, 0.5, 0.5]),
            np.array([0, 3], np.uintp), np.array([0.0, 5.0]), np.array([0.0, 1.0]))


class Abi(unittest.TestCase):
    def test_versions_and_revision(self):
        self.assertEqual(lib.nimbra_preprocess_cpu_abi_version(), 1)
        self.assertEqual(lib.nimbra_dealias_cost_abi_version(), 1)
        p1 = lib.nimbra_preprocess_cpu_source_rev()
        p2 = lib.nimbra_preprocess_cpu_source_rev()
        self.assertIsNotNone(p1)
        self.assertEqual(p1, p2)
        text = C.string_at(p1).decode("ascii")
        self.assertRegex(text, r"^NIMBRA_BRIDGE_SOURCE_REV=[0-9a-f]{40}$")


class StatusTable(unittest.TestCase):
    """Every status code of every export, one row each."""

    def test_status_codes(self):
        src = np.arange(2 * 4 * 5, dtype=np.float32).reshape(2, 4, 5) + 1
        rows = np.array([0.5, 1.0], np.float32)
        cols = np.array([0.5, 2.0], np.float32)
        ri = np.array([0, 2], np.int32)
        ci = np.array([1, 3], np.int32)
        w = np.array([0.5, 0.25], np.float32)
        lat = np.array([10.0, 20.0])
        lon = np.array([5.0, 355.0])
        gsrc = np.ones((1, 4, 4), np.float32)
        out = np.zeros(64, np.float32)
        field, fsfc, pres, psfc, ptgt = vert_fixture()
        z, p, ter, slp, order = sfc_fixture()
        vel, a, b, offs, speeds, dirs = dealias_fixture()
        nan_src = src.copy()
        nan_src[0, 1, 1] = np.nan
        bad_field = field.copy()
        bad_field[3, 0] = np.inf
        eq_pres = pres.copy()
        eq_pres[3, 0] = eq_pres[2, 0]
        low_psfc = np.array([20000], np.float32)
        top_tgt = ptgt.copy()
        top_tgt[2, 0] = 20000
        huge = 1 << 62

        def reg(s_, r, c, m=1, n=2, planes=2, ns=4, nf=5, threads=2, o=None):
            o = P(out, f32p) if o is None else o
            return lib.nimbra_regular_interp_f32(s_, r, c, o, planes, ns, nf, n, m, threads)

        def vi(**kw):
            args = dict(field=field, fsfc=fsfc, pres=pres, psfc=psfc, ptgt=ptgt)
            args.update(kw)
            return vert(args.pop("field"), args.pop("fsfc"), args.pop("pres"), args.pop("psfc"),
                        args.pop("ptgt"), **args)[0]

        def sp(**kw):
            args = dict(height=z, pressure=p, terrain=ter, slp=slp, order=order)
            args.update(kw)
            return sfcprs(**args)[0]

        table = [
            # regular
            ("regular ok", lambda: reg(P(src, f32p), P(rows, f32p), P(cols, f32p)), 0),
            ("regular NULL with zero sizes", lambda: lib.nimbra_regular_interp_f32(
                NULL_F32, P(rows, f32p), P(cols, f32p), P(out, f32p), 0, 0, 0, 0, 9, 0), 1),
            ("regular method 3", lambda: reg(P(src, f32p), P(rows, f32p), P(cols, f32p), m=3), 2),
            ("regular one row", lambda: reg(P(src, f32p), P(rows, f32p), P(cols, f32p), ns=1), 2),
            ("regular zero threads", lambda: reg(P(src, f32p), P(rows, f32p), P(cols, f32p), threads=0), 2),
            ("regular size overflow", lambda: reg(P(src, f32p), P(rows, f32p), P(cols, f32p), planes=huge), 2),
            ("regular position NaN", lambda: reg(P(src, f32p), P(np.array([np.nan, 0], np.float32), f32p),
                                                 P(cols, f32p)), 3),
            ("regular NaN result", lambda: reg(P(nan_src, f32p), P(rows, f32p), P(cols, f32p)), 3),
            # indexed
            ("indexed ok", lambda: indexed(src, ri, ci, w, w, 1)[0], 0),
            ("indexed NULL", lambda: lib.nimbra_indexed_interp_f32(
                P(src, f32p), NULL_I32, P(ci, i32p), P(w, f32p), P(w, f32p), P(out, f32p), 2, 4, 5, 2, 1, 1), 1),
            ("indexed mode 0", lambda: indexed(src, ri, ci, w, w, 0)[0], 2),
            ("indexed mode 1 without next row", lambda: indexed(src, np.array([0, 3], np.int32), ci, w, w, 1)[0], 2),
            ("indexed mode 1 negative column", lambda: indexed(src, ri, np.array([-1, 0], np.int32), w, w, 1)[0], 2),
            ("indexed NaN result is returned", lambda: indexed(nan_src, ri, ci, w, w, 1)[0], 0),
            # cyclic
            ("cyclic ok", lambda: cyclic(gsrc, lat, lon, 0.0, 10.0, 0.0, 90.0)[0], 0),
            ("cyclic NULL", lambda: lib.nimbra_regular_cyclic_bilinear_f32(
                P(gsrc, f32p), NULL_F64, P(lon, f64p), P(out, f32p), 1, 4, 4, 2, 0, 10, 0, 90, 1), 1),
            ("cyclic dlat 0", lambda: cyclic(gsrc, lat, lon, 0.0, 0.0, 0.0, 90.0)[0], 2),
            ("cyclic dlon lost in lon0", lambda: cyclic(gsrc, lat, lon, 0.0, 10.0, 1e20, 1.0)[0], 2),
            ("cyclic lat beyond", lambda: cyclic(gsrc, np.array([31.0, 0.0]), lon, 0.0, 10.0, 0.0, 90.0)[0], 10),
            ("cyclic lon NaN", lambda: cyclic(gsrc, lat, np.array([np.nan, 0.0]), 0.0, 10.0, 0.0, 90.0)[0], 10),
            ("cyclic NaN step result", lambda: cyclic(gsrc, lat, lon, 0.0, 10.0, 0.0, np.nan)[0], 3),
            # vertical
            ("vert ok", lambda: vi(), 0),
            ("vert NULL", lambda: lib.nimbra_wrf_vert_interp_f32(
                P(field, f32p), P(fsfc, f32p), NULL_F32, P(psfc, f32p), P(ptgt, f32p), P(out, f32p), 6, 3, 1, 1, 0,
                0, 0.0, 0, 1), 1),
            ("vert fill level beyond targets", lambda: vi(fill=4), 2),
            ("vert negative gap", lambda: vi(gap=-1.0), 2),
            ("vert log_p 2", lambda: vi(log_p=2), 2),
            ("vert infinite field", lambda: vi(field=bad_field), 3),
            ("vert equal pressures", lambda: vi(pres=eq_pres), 4),
            ("vert surface above every level", lambda: vi(psfc=low_psfc), 5),
            ("vert target above top", lambda: vi(ptgt=top_tgt), 6),
            ("vert quadratic on two levels", lambda: vert(
                np.array([[280], [270]], np.float32), np.array([285], np.float32),
                np.array([[90000], [80000]], np.float32), np.array([100000], np.float32),
                np.array([[85000]], np.float32), gap=15000.0, linear=0)[0], 7),
            # surface pressure
            ("sfc ok", lambda: sp(), 0),
            ("sfc NULL", lambda: lib.nimbra_wrf_sfcprs3_from_f64(
                P(z, f64p), P(p, f64p), P(ter, f64p), P(slp, f64p), P(order, szp), P(out, f32p), 4, 1, 1,
                NULL_I64), 1),
            ("sfc not a permutation", lambda: sp(order=np.array([0, 1, 1, 3], np.uintp)), 2),
            ("sfc NaN terrain", lambda: sp(terrain=np.array([np.nan])), 3),
            ("sfc pressure order", lambda: sp(order=np.array([1, 0, 2, 3], np.uintp)), 4),
            ("sfc no bracket for sea level", lambda: sp(terrain=np.array([5000.0]), slp=np.array([80000.0])), 7),
            ("sfc allocation refused", lambda: lib.nimbra_wrf_sfcprs3_from_f64(
                P(z, f64p), P(p, f64p), P(ter, f64p), P(slp, f64p), P(np.array([0, 1], np.uintp), szp),
                P(out, f32p), 2, 1 << 58, 1, C.byref(C.c_int64(0))), 127),
            # eta
            ("eta ok", lambda: eta(40, 2)[0], 0),
            ("eta NULL out", lambda: lib.nimbra_wrf_eta_f32(NULL_F32, 40, 2, 5000, 1000, 50, 1.3, 1.1, 290, None, 0),
             1),
            ("eta NULL err with capacity", lambda: lib.nimbra_wrf_eta_f32(
                P(out, f32p), 40, 2, 5000, 1000, 50, 1.3, 1.1, 290, None, 8), 1),
            ("eta two levels", lambda: eta(2, 1)[0], 2),
            ("eta e_vert 2^61", lambda: eta(1 << 61, 2)[0], 2),
            ("eta allocation refused", lambda: eta(1 << 60, 2, su=3.0)[0], 127),
            # DUV
            ("duv inventory ok", lambda: inventory(path_bytes("good.duv"))[0], 0),
            ("duv inventory NULL output", lambda: lib.nimbra_duv_intermediate_inventory(
                (C.c_uint8 * 3)(*b"abc"), 3, NULL_U64, C.byref(C.c_uint64())), 1),
            ("duv inventory empty path", lambda: inventory(b"")[0], 1),
            ("duv inventory path not UTF-8", lambda: inventory(b"\xff\xfe.duv")[0], 1),
            ("duv inventory missing file", lambda: inventory(path_bytes("missing.duv"))[0], 8),
            ("duv inventory truncated", lambda: inventory(path_bytes("tail_bytes.duv"))[0], 9),
            ("duv read ok", lambda: duv_read(path_bytes("good.duv"), 3, 14)[0], 0),
            ("duv read NULL meta", lambda: lib.nimbra_duv_intermediate_read(
                (C.c_uint8 * 3)(*b"abc"), 3, (C.c_uint8 * 9)(), NULL_F64, (C.c_float * 1)(), 1, 1), 1),
            ("duv read missing", lambda: duv_read(path_bytes("missing.duv"), 0, 0)[0], 8),
            ("duv read short projection", lambda: duv_read(path_bytes("projection_20.duv"), 1, 4)[0], 9),
            ("duv read count mismatch", lambda: duv_read(path_bytes("good.duv"), 4, 14)[0], 9),
            # dealias
            ("dealias ok", lambda: dealias(vel, a, b, offs, speeds, dirs, 10.0)[0], 0),
            ("dealias NULL", lambda: lib.nimbra_dealias_coarse_cost_f64(
                P(vel, f64p), P(a, f64p), P(b, f64p), P(offs, szp), 1, P(speeds, f64p), 2, NULL_F64, 2, 10.0,
                P(out.astype(np.float64), f64p), 1), 1),
            ("dealias zero threads", lambda: lib.nimbra_dealias_coarse_cost_f64(
                P(vel, f64p), P(a, f64p), P(b, f64p), P(offs, szp), 1, P(speeds, f64p), 2, P(dirs, f64p), 2, 10.0,
                P(np.zeros(4), f64p), 0), 2),
            ("dealias no gates", lambda: dealias(vel, a, b, np.array([0, 0], np.uintp), speeds, dirs, 10.0)[0], 2),
            ("dealias Nyquist 0", lambda: dealias(vel, a, b, offs, speeds, dirs, 0.0)[0], 3),
            ("dealias NaN velocity", lambda: dealias(np.array([1.0, np.nan, 3.0]), a, b, offs, speeds, dirs,
                                                     10.0)[0], 3),
        ]
        for name, call, want in table:
            with self.subTest(name):
                self.assertEqual(call(), want, name)


class LastError(unittest.TestCase):
    def test_initially_empty(self):
        self.assertEqual(INITIAL_LAST_ERROR, 0)

    def test_copy_rules(self):
        self.assertEqual(inventory(b"")[0], 1)
        text = b"the input path is empty or not valid UTF-8"
        self.assertEqual(len(text), 42)
        buf = (C.c_uint8 * 64)(*([0xAA] * 64))
        self.assertEqual(lib.nimbra_bridge_last_error(NULL_U8, 10), 0)
        self.assertEqual(lib.nimbra_bridge_last_error(buf, 0), 0)
        self.assertEqual(bytes(buf), b"\xaa" * 64)
        small = (C.c_uint8 * 16)()
        self.assertEqual(lib.nimbra_bridge_last_error(small, 16), 16)
        self.assertEqual(bytes(small), text[:16])
        self.assertEqual(lib.nimbra_bridge_last_error(buf, 64), 42)
        self.assertEqual(bytes(buf[:42]), text)
        self.assertEqual(buf[42], 0xAA)
        # A success leaves the failure's text; a NULL output pointer leaves it too.
        self.assertEqual(inventory(path_bytes("good.duv"))[0], 0)
        self.assertEqual(lib.nimbra_duv_intermediate_inventory((C.c_uint8 * 1)(*b"x"), 1, NULL_U64, NULL_U64), 1)
        self.assertEqual(last_error(), text)

    def test_text_is_shared_by_every_thread(self):
        # The text is one for the whole process: a failure on one thread is
        # read on another, and a later failure there replaces it for both.
        first = path_bytes("version4.duv")
        second = path_bytes("data_short.duv")
        first_text = first + b": unsupported DUV intermediate version 4; this reader ports the IFV=5 layout"
        second_text = second + b": DUV intermediate data record does not match nx*ny"
        seen = {}

        def fail_then_read(name, pth, go, done):
            go.wait()
            self.assertNotEqual(inventory(pth)[0], 0)
            seen[name + " own"] = last_error()
            done.set()

        def read(name, go, done):
            go.wait()
            seen[name] = last_error()
            done.set()

        steps = [threading.Event() for _ in range(4)]
        a = threading.Thread(target=fail_then_read, args=("a", first, steps[0], steps[1]))
        b = threading.Thread(target=read, args=("b reads a", steps[1], steps[2]))
        a.start()
        b.start()
        steps[0].set()
        a.join()
        b.join()
        c = threading.Thread(target=fail_then_read, args=("c", second, steps[2], steps[3]))
        d = threading.Thread(target=read, args=("d reads c", steps[3], threading.Event()))
        c.start()
        d.start()
        c.join()
        d.join()
        self.assertEqual(seen, {"a own": first_text, "b reads a": first_text, "c own": second_text,
                                "d reads c": second_text})
        self.assertEqual(last_error(), second_text)

    def test_concurrent_failures_leave_one_whole_text(self):
        paths = [path_bytes("version4.duv"), path_bytes("data_short.duv")]
        texts = {paths[0] + b": unsupported DUV intermediate version 4; this reader ports the IFV=5 layout",
                 paths[1] + b": DUV intermediate data record does not match nx*ny"}

        def hammer(pth):
            for _ in range(50):
                inventory(pth)

        threads = [threading.Thread(target=hammer, args=(pths,)) for pths in paths * 2]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertIn(last_error(), texts)


class Duv(unittest.TestCase):
    def test_good_file(self):
        s, recs, pts = inventory(path_bytes("good.duv"))
        self.assertEqual((s, recs, pts), (0, 3, 14))
        s, names, meta, values = duv_read(path_bytes("good.duv"), recs, pts)
        self.assertEqual(s, 0)
        self.assertEqual(bytes(names[:27]), b"TT       T2       ABCDEFGHI")
        self.assertEqual(names[27], 0xAA)
        m = meta[:24].reshape(3, 8)
        np.testing.assert_array_equal(m[0], [85000, 3, 2, 0, -90, 0, 0.5, 0.75])
        np.testing.assert_array_equal(m[1], [200100, 2, 2, -1, 10.5, -20.25, 3000, 4000])
        np.testing.assert_array_equal(m[2], [1, 1, 4, 3, 45, 120, 0.25, -0.125])
        self.assertEqual(meta[24], -777.0)
        a = (100.0 * np.arange(1, 3)[None, :] + np.arange(1, 4)[:, None] + 0.25).astype(np.float32)
        want = np.concatenate([a.flatten(order="F"), np.float32([-1.5, 2.5, 1.0e-3, 3.0e30]),
                               np.float32([0.0, -0.0, 7.0, 8.0])])
        np.testing.assert_array_equal(values[:14], want)
        self.assertTrue(np.signbit(values[11]))
        self.assertEqual(values[14], -777.0)

    def test_empty_file(self):
        self.assertEqual(inventory(path_bytes("empty.duv")), (0, 0, 0))
        s, names, meta, values = duv_read(path_bytes("empty.duv"), 0, 0)
        self.assertEqual(s, 0)
        self.assertEqual(names[0], 0xAA)
        self.assertEqual(values[0], -777.0)

    def test_failure_texts(self):
        cases = [
            ("tail_bytes.duv", 9, 9, "DUV intermediate file ends mid-record"),
            ("version4.duv", 9, 9, "unsupported DUV intermediate version 4; this reader ports the IFV=5 layout"),
            ("version_record_8.duv", 9, 9, "DUV intermediate header record is too short"),
            ("nx_zero.duv", 9, 9, "DUV intermediate header record is too short"),
            ("ny_negative.duv", 9, 9, "DUV intermediate header record is too short"),
            ("projection_20.duv", 0, 9, "DUV intermediate projection record is too short"),
            ("data_short.duv", 9, 9, "DUV intermediate data record does not match nx*ny"),
            ("trailer_mismatch.duv", 9, 9, "Fortran sequential record trailer disagrees with its header length"),
            ("negative_marker.duv", 9, 9, "Fortran sequential record trailer disagrees with its header length"),
            ("name_not_ascii.duv", 9, 9, "DUV intermediate field name is not ASCII"),
            ("oversized_header.duv", 9, 9, "DUV intermediate file ends mid-record"),
            ("oversized_data.duv", 9, 9, "DUV intermediate file ends mid-record"),
            ("cut_in_data.duv", 9, 9, "DUV intermediate file ends mid-record"),
        ]
        for name, inv_status, read_status, text in cases:
            with self.subTest(name):
                pth = path_bytes(name)
                s, recs, pts = inventory(pth)
                self.assertEqual(s, inv_status)
                if s != 0:
                    self.assertEqual(last_error(), pth + b": " + text.encode())
                    self.assertEqual((recs, pts), (999, 999))
                s, names, meta, values = duv_read(pth, recs if s == 0 else 0, pts if s == 0 else 0)
                self.assertEqual(s, read_status)
                self.assertEqual(last_error(), pth + b": " + text.encode())
                self.assertEqual(names[0], 0xAA)
                self.assertEqual(values[0], -777.0)

    def test_missing_file_and_changed_counts(self):
        pth = path_bytes("missing.duv")
        self.assertEqual(inventory(pth)[0], 8)
        self.assertEqual(last_error(), pth + b": io error reading DUV intermediate file: No such file or directory "
                                             b"(os error 2)")
        pth = path_bytes("good.duv")
        s, names, meta, values = duv_read(pth, 4, 14)
        self.assertEqual(s, 9)
        self.assertEqual(last_error(), pth + b": the file changed between the inventory pass (4 records, 14 points) "
                                             b"and the read pass (3 records, 14 points)")
        self.assertTrue(np.all(names == 0xAA) and np.all(meta == -777.0) and np.all(values == -777.0))

    def test_relative_path(self):
        cwd = os.getcwd()
        try:
            os.chdir(os.path.join(DATA_DIR, "duv"))
            self.assertEqual(inventory(b"good.duv"), (0, 3, 14))
        finally:
            os.chdir(cwd)


class Horizontal(unittest.TestCase):
    rng = np.random.default_rng(7)

    def grid(self, planes=3, ns=37, nf=53):
        return (self.rng.standard_normal((planes, ns, nf)) * 10 + 280).astype(np.float32)

    def test_bilinear_against_scipy(self):
        src = self.grid()
        _, ns, nf = src.shape
        n = 2000
        rows = (self.rng.random(n) * (ns - 1)).astype(np.float32)
        cols = (self.rng.random(n) * (nf - 1)).astype(np.float32)
        rows[:4] = [0, ns - 1, 0, ns - 1]
        cols[:4] = [0, 0, nf - 1, nf - 1]
        for threads in (1, 5):
            s, out = regular(src, rows, cols, 1, threads)
            self.assertEqual(s, 0)
            for k in range(src.shape[0]):
                rgi = RegularGridInterpolator((np.arange(ns), np.arange(nf)), src[k].astype(np.float64))
                want = rgi(np.stack([rows, cols], axis=1).astype(np.float64))
                np.testing.assert_allclose(out[k], want, rtol=2e-6, atol=0)
                mc = map_coordinates(src[k].astype(np.float64), [rows.astype(np.float64), cols.astype(np.float64)],
                                     order=1, mode="nearest")
                np.testing.assert_allclose(out[k], mc, rtol=2e-6, atol=0)

    def test_nearest(self):
        src = self.grid(planes=2, ns=9, nf=7)
        rows = np.array([2.5, 3.5, 8.0, 0.49, 0.51, 7.5], np.float32)
        cols = np.array([0.0, 6.0, 6.0, 1.5, 2.5, 3.2], np.float32)
        s, out = regular(src, rows, cols, 0)
        self.assertEqual(s, 0)
        want_r = [2, 4, 8, 0, 1, 8]
        want_c = [0, 6, 6, 2, 2, 3]
        for k in range(2):
            np.testing.assert_array_equal(out[k], src[k][want_r, want_c])
        rnd = self.rng.random(500)
        rows = (rnd * 8).astype(np.float32)
        cols = (self.rng.random(500) * 6).astype(np.float32)
        s, out = regular(src, rows, cols, 0)
        np.testing.assert_array_equal(out[1], map_coordinates(src[1], [np.rint(rows), np.rint(cols)], order=0))

    def test_positions_at_the_edges(self):
        src = self.grid(planes=1, ns=4, nf=4)
        s, out = regular(src, np.array([3.0, -0.0], np.float32), np.array([1.5, 0.0], np.float32), 1)
        self.assertEqual(s, 0)
        self.assertAlmostEqual(float(out[0, 0]), float((src[0, 3, 1] + src[0, 3, 2]) / 2), places=3)
        self.assertEqual(out[0, 1], src[0, 0, 0])
        for bad in (-1e-30, float(np.nextafter(np.float32(3), np.float32(4)))):
            s, out = regular(src, np.array([1.0, bad], np.float32), np.array([1.0, 1.0], np.float32), 1, threads=1)
            self.assertEqual(s, 3)
            self.assertEqual(out[0, 0], src[0, 1, 1])
            self.assertEqual(out[0, 1], -777.0)

    def test_sixteen_point_reproduces_quadratics(self):
        ns, nf = 20, 24
        r, c = np.meshgrid(np.arange(ns), np.arange(nf), indexing="ij")

        def f(r, c):
            return 1000 + 3 * r + 2 * c + 0.5 * r * r - 0.25 * c * c + 0.1 * r * c

        src = f(r, c).astype(np.float32)[None]
        n = 1000
        rows = (1 + self.rng.random(n) * (ns - 4)).astype(np.float32)
        cols = (1 + self.rng.random(n) * (nf - 4)).astype(np.float32)
        s, out = regular(src, rows, cols, 2)
        self.assertEqual(s, 0)
        np.testing.assert_allclose(out[0], f(rows.astype(np.float64), cols.astype(np.float64)), rtol=1e-5)

    def test_sixteen_point_against_cubic_spline_on_smooth_data(self):
        ns, nf = 40, 60
        r, c = np.meshgrid(np.arange(ns), np.arange(nf), indexing="ij")
        src = (280 + 15 * np.sin(r / 6.0) * np.cos(c / 8.0)).astype(np.float32)[None]
        rows = (self.rng.random(3000) * (ns - 1)).astype(np.float32)
        cols = (self.rng.random(3000) * (nf - 1)).astype(np.float32)
        s, out = regular(src, rows, cols, 2, threads=7)
        self.assertEqual(s, 0)
        exact = 280 + 15 * np.sin(rows / 6.0) * np.cos(cols / 8.0)
        spline = map_coordinates(src[0].astype(np.float64), [rows, cols], order=3, mode="mirror")
        _, lin = regular(src, rows, cols, 1)
        # Away from the edges, where the stencil repeats the edge values.
        inner = (rows > 1) & (rows < ns - 2) & (cols > 1) & (cols < nf - 2)
        self.assertLess(np.max(np.abs(out[0] - exact)[inner]), 0.005)
        # At least as close to the function as scipy's cubic spline.
        self.assertLessEqual(np.max(np.abs(out[0] - exact)[inner]), np.max(np.abs(spline - exact)[inner]))
        self.assertLess(np.max(np.abs(out[0] - exact)[inner]) * 10, np.max(np.abs(lin[0] - exact)[inner]))

    def test_sixteen_point_corner_and_zero_plane(self):
        src = np.stack([np.zeros((5, 5), np.float32), np.full((5, 5), 3.25, np.float32)])
        rows = np.array([0.0, 4.0, 0.2, 3.9], np.float32)
        cols = np.array([4.0, 0.0, 0.1, 3.7], np.float32)
        s, out = regular(src, rows, cols, 2)
        self.assertEqual(s, 0)
        np.testing.assert_array_equal(out[0], 0.0)
        np.testing.assert_allclose(out[1], 3.25, rtol=1e-6)

    def test_indexed_against_scipy_and_regular(self):
        src = self.grid(planes=2)
        _, ns, nf = src.shape
        n = 1500
        pr = self.rng.random(n) * (ns - 1.001)
        pc = self.rng.random(n) * (nf - 1.001)
        ri = np.floor(pr).astype(np.int32)
        ci = np.floor(pc).astype(np.int32)
        rw = (pr - ri).astype(np.float32)
        cw = (pc - ci).astype(np.float32)
        s, out = indexed(src, ri, ci, rw, cw, 1)
        self.assertEqual(s, 0)
        for k in range(2):
            rgi = RegularGridInterpolator((np.arange(ns), np.arange(nf)), src[k].astype(np.float64))
            want = rgi(np.stack([ri + rw.astype(np.float64), ci + cw.astype(np.float64)], axis=1))
            np.testing.assert_allclose(out[k], want, rtol=2e-6)
        # Sixteen-point on the same cells agrees with the regular kernel.
        s, out16 = indexed(src, ri, ci, rw, cw, 2)
        self.assertEqual(s, 0)
        rows = (ri + rw).astype(np.float32)
        cols = (ci + cw).astype(np.float32)
        keep = ((rows - np.floor(rows)) == rw) & ((cols - np.floor(cols)) == cw) & (np.floor(rows) == ri) & \
            (np.floor(cols) == ci)
        s, outr = regular(src, rows, cols, 2)
        np.testing.assert_array_equal(out16[:, keep], outr[:, keep])
        # Mode 2 clamps its indices: row -5 samples the first row.
        s, out = indexed(src, np.array([-5], np.int32), np.array([2], np.int32), np.float32([0.0]),
                         np.float32([0.0]), 2)
        self.assertEqual(s, 0)
        self.assertAlmostEqual(float(out[0, 0]), float(src[0, 0, 2]), places=3)
        # Mode 1 bounds: n_slow - 2 passes.
        s, _ = indexed(src, np.array([ns - 2], np.int32), np.array([0], np.int32), np.float32([1]), np.float32([0]), 1)
        self.assertEqual(s, 0)

    def test_cyclic_against_scipy(self):
        n_lat, n_lon = 121, 288
        lat0, dlat, lon0, dlon = -90.0, 1.5, 0.0, 1.25
        src = self.grid(planes=2, ns=n_lat, nf=n_lon)
        n = 4000
        lat = self.rng.uniform(-90, 90, n)
        lon = self.rng.uniform(-720, 720, n)
        lat[:3] = [-90, 90, 0]
        lon[:3] = [-0.5, 720, 359.9]
        s, out = cyclic(src, lat, lon, lat0, dlat, lon0, dlon)
        self.assertEqual(s, 0)
        lats = lat0 + dlat * np.arange(n_lat)
        lons = lon0 + dlon * np.arange(n_lon + 1)
        for k in range(2):
            ext = np.concatenate([src[k], src[k][:, :1]], axis=1).astype(np.float64)
            rgi = RegularGridInterpolator((lats, lons), ext)
            want = rgi(np.stack([lat, np.mod(lon, 360.0)], axis=1))
            np.testing.assert_allclose(out[k], want, rtol=1e-6, atol=1e-4)

    def test_cyclic_edges(self):
        src = np.arange(2 * 360, dtype=np.float32).reshape(1, 2, 360) + 1
        s, out = cyclic(src, np.array([0.0, 0.0]), np.array([-0.5, 720.0]), 0.0, 1.0, 0.0, 1.0)
        self.assertEqual(s, 0)
        self.assertAlmostEqual(float(out[0, 0]), (src[0, 0, 359] + src[0, 0, 0]) / 2, places=4)
        self.assertEqual(out[0, 1], src[0, 0, 0])
        src359 = np.ones((1, 2, 359), np.float32)
        self.assertEqual(cyclic(src359, np.array([0.0]), np.array([358.5]), 0.0, 1.0, 0.0, 1.0)[0], 10)
        # A point outside stops the single worker: the points before it hold
        # every plane, the rest is untouched.
        src3 = np.ones((3, 4, 8), np.float32)
        s, out = cyclic(src3, np.array([1.0, 2.0, 99.0, 1.0]), np.array([0.0, 10.0, 0.0, 0.0]), 0.0, 1.0, 0.0, 45.0,
                        threads=1)
        self.assertEqual(s, 10)
        np.testing.assert_array_equal(out[:, :2], 1.0)
        np.testing.assert_array_equal(out[:, 2:], -777.0)
        # A descending latitude axis.
        src2 = np.array([[[1, 2], [3, 4], [5, 6]]], np.float32)
        s, out = cyclic(src2, np.array([50.0]), np.array([0.5]), 60.0, -10.0, 0.0, 1.0)
        self.assertEqual(s, 0)
        self.assertAlmostEqual(float(out[0, 0]), 3.5, places=5)


def ordered_column_reference(pres, field, psfc, fsfc):
    """The union of source levels and the surface, in pressure order (valid
    when no level is within the minimum gap of the surface)."""
    p = np.append(pres.astype(np.float64), psfc)
    f = np.append(field.astype(np.float64), fsfc)
    order = np.argsort(p)
    return p[order], f[order]


class Vertical(unittest.TestCase):
    rng = np.random.default_rng(11)

    def columns(self, nc=300):
        levels = np.array([100000, 97500, 95000, 92500, 90000, 85000, 80000, 70000, 60000, 50000, 40000, 30000,
                           25000, 20000, 15000, 10000], np.float32)
        pres = np.repeat(levels[:, None], nc, axis=1) * self.rng.uniform(0.995, 1.005, (len(levels), nc))
        pres = pres.astype(np.float32)
        psfc = self.rng.uniform(70000, 104000, nc).astype(np.float32)
        # Keep every level at least 200 Pa away from the surface.
        for c in range(nc):
            while np.min(np.abs(pres[:, c] - psfc[c])) < 200:
                psfc[c] -= 300
        field = (250 + 30 * np.log(pres / 50000.0) + self.rng.normal(0, 1, pres.shape)).astype(np.float32)
        fsfc = (260 + 30 * np.log(psfc / 50000.0)).astype(np.float32)
        n_target = 12
        frac = np.sort(self.rng.random((n_target, nc)), axis=0)[::-1]
        ptgt = (psfc[None, :] - frac * 0 - (psfc[None, :] - 12000) * (1 - frac)).astype(np.float32)
        return field, fsfc, pres, psfc, ptgt

    def test_linear_against_numpy_log_pressure(self):
        field, fsfc, pres, psfc, ptgt = self.columns()
        for log_p, threads in ((1, 1), (1, 6), (0, 4)):
            s, out = vert(field, fsfc, pres, psfc, ptgt, log_p=log_p, linear=ptgt.shape[0], threads=threads)
            self.assertEqual(s, 0)
            for c in range(field.shape[1]):
                p, f = ordered_column_reference(pres[:, c], field[:, c], psfc[c], fsfc[c])
                x = np.log(p) if log_p else p
                xt = np.log(ptgt[:, c].astype(np.float64)) if log_p else ptgt[:, c].astype(np.float64)
                np.testing.assert_allclose(out[:, c], np.interp(xt, x, f), rtol=2e-5, atol=2e-3)

    def test_quadratic_is_exact_on_log_linear_data(self):
        field, fsfc, pres, psfc, ptgt = self.columns(80)
        field = (250 + 30 * np.log(pres / 50000.0)).astype(np.float32)
        fsfc = (250 + 30 * np.log(psfc / 50000.0)).astype(np.float32)
        s, out = vert(field, fsfc, pres, psfc, ptgt, linear=0)
        self.assertEqual(s, 0)
        np.testing.assert_allclose(out, 250 + 30 * np.log(ptgt / 50000.0), rtol=0, atol=0.02)

    def test_quadratic_against_an_independent_lagrange_blend(self):
        field, fsfc, pres, psfc, ptgt = self.columns(60)
        n_lin = 3  # the first three target levels linear, the rest quadratic
        s, out = vert(field, fsfc, pres, psfc, ptgt, linear=n_lin)
        self.assertEqual(s, 0)

        def lagrange(X, F, nodes, x):
            total = 0.0
            for i in nodes:
                others = [m for m in nodes if m != i]
                total += np.prod([x - X[m] for m in others]) * F[i] / np.prod([X[i] - X[m] for m in others])
            return total

        for c in range(field.shape[1]):
            p, f = ordered_column_reference(pres[:, c], field[:, c], psfc[c], fsfc[c])
            X, F = np.log(p[::-1]), f[::-1]  # bottom (highest pressure) first
            for t in range(ptgt.shape[0]):
                x = np.log(float(ptgt[t, c]))
                j = next(j for j in range(2, len(X) + 1) if (x - X[j - 2]) * (x - X[j - 1]) <= 0)
                if t < n_lin:
                    want = np.interp(x, [X[j - 1], X[j - 2]], [F[j - 1], F[j - 2]])
                elif j == 2:
                    want = lagrange(X, F, [0, 1, 2], x)
                elif j < len(X):
                    want = 0.5 * (lagrange(X, F, [j - 2, j - 1, j], x) + lagrange(X, F, [j - 3, j - 2, j - 1], x))
                else:
                    want = lagrange(X, F, [j - 3, j - 2, j - 1], x)
                self.assertAlmostEqual(float(out[t, c]), want, delta=1e-4 * max(1.0, abs(want)))

    def test_surface_cases(self):
        pres = np.array([[100000], [90000], [80000], [70000]], np.float32)
        field = np.array([[290], [285], [280], [275]], np.float32)
        # Target at the surface returns the surface value, linear and quadratic.
        for linear in (0, 10):
            s, out = vert(field, np.float32([288]), pres, np.float32([95000]), np.float32([[95000]]), linear=linear)
            self.assertEqual(s, 0)
            self.assertAlmostEqual(float(out[0, 0]), 288.0, places=3)
        # Below the lowest entry: the lowest value, or the lapse-rate formula.
        psfc = np.float32([100500])
        tgt = np.float32([[103000]])
        s, out = vert(field, np.float32([291]), pres, psfc, tgt, lapse=0)
        self.assertEqual((s, float(out[0, 0])), (0, 291.0))
        s, out = vert(field, np.float32([291]), pres, psfc, tgt, lapse=1)
        self.assertEqual(s, 0)
        v, p0, f0 = np.float32(103000), np.float32(100500), np.float32(291)
        e = np.float32(0.2857143)
        g = np.power(np.float32((v + p0) * np.float32(0.5) / np.float32(100)), np.float32(-0.8097368)) * \
            np.float32(2260.4248)
        d = np.power(np.float32(100000) / v, e) * ((v - p0) / np.float32(100) * g * np.float32(0.0065) +
                                                    np.power(p0 / np.float32(100000), e) * f0)
        self.assertAlmostEqual(float(out[0, 0]), float(d), places=3)
        # The column is warmed by the lapse rate over ~210 m but taken back to
        # a higher pressure: potential temperature moves by well under 2 K.
        self.assertLess(abs(float(out[0, 0]) - 291.0), 2.0)
        self.assertNotEqual(float(out[0, 0]), 291.0)

    def test_every_level_above_the_surface(self):
        pres = np.array([[90000], [80000], [70000]], np.float32)
        field = np.array([[280], [275], [270]], np.float32)
        s, out = vert(field, np.float32([290]), pres, np.float32([100000]), np.float32([[95000], [85000]]))
        self.assertEqual(s, 0)
        np.testing.assert_allclose(out[:, 0], [np.interp(np.log(95000), np.log([90000, 100000]), [280, 290]),
                                               np.interp(np.log(85000), np.log([80000, 90000]), [275, 280])],
                                   rtol=1e-5)

    def test_level_at_the_surface_and_the_minimum_gap(self):
        pres = np.array([[100000], [95000], [80000]], np.float32)
        field = np.array([[290], [280], [270]], np.float32)
        tgt = np.float32([[96000]])
        # With a gap of 0 the level at the surface pressure stays.
        s, out0 = vert(field, np.float32([300]), pres, np.float32([95000]), tgt, gap=0.0)
        self.assertEqual(s, 0)
        # With a gap it is dropped: 96000 lies between 100000 and the surface.
        s, out1 = vert(field, np.float32([300]), pres, np.float32([95000]), tgt, gap=10.0)
        self.assertEqual(s, 0)
        want = np.interp(np.log(96000), np.log([95000, 100000]), [300, 290])
        self.assertAlmostEqual(float(out1[0, 0]), want, places=3)
        # Without the gap the level keeps its own value beside the surface.
        self.assertAlmostEqual(float(out0[0, 0]), np.interp(np.log(96000), np.log([95000, 100000]), [280, 290]),
                               places=3)

    def test_surface_fill_level(self):
        pres = np.array([[90000], [85000], [80000], [70000], [60000]], np.float32)
        field = np.array([[280], [0], [0], [260], [250]], np.float32)
        tgt = np.array([[95000], [88000], [75000], [65000]], np.float32)
        s, out = vert(field, np.float32([290]), pres, np.float32([100000]), tgt, fill=3)
        self.assertEqual(s, 0)
        x = np.log([70000, 100000])
        np.testing.assert_allclose(out[:3, 0], np.interp(np.log(tgt[:3, 0]), x, [260, 290]), rtol=1e-5)

    def test_two_ordered_levels(self):
        pres = np.array([[90000], [80000]], np.float32)
        field = np.array([[280], [270]], np.float32)
        args = (field, np.float32([285]), pres, np.float32([90500]), np.float32([[85000], [82000]]))
        self.assertEqual(vert(*args, gap=1000.0, linear=0)[0], 7)
        s, out = vert(*args, gap=1000.0, linear=2)
        self.assertEqual(s, 0)
        self.assertAlmostEqual(float(out[0, 0]), np.interp(np.log(85000), np.log([80000, 90500]), [270, 285]),
                               places=3)

    def test_failing_column_keeps_earlier_columns(self):
        field, fsfc, pres, psfc, ptgt = self.columns(10)
        ptgt[5, 7] = 5000  # above every source level of column 7
        out = np.full(ptgt.shape, -777.0, np.float32)
        s, out = vert(field, fsfc, pres, psfc, ptgt, threads=1, out=out)
        self.assertEqual(s, 6)
        self.assertTrue(np.all(out[:, :7] != -777.0))
        self.assertTrue(np.all(out[:5, 7] != -777.0))
        self.assertTrue(np.all(out[5:, 7] == -777.0))
        self.assertTrue(np.all(out[:, 8:] == -777.0))


class SurfacePressure(unittest.TestCase):
    Rd, g = 287.04, 9.80665

    def test_isothermal_column_matches_the_closed_form(self):
        T = 265.0
        H = self.Rd * T / self.g
        z_levels = np.array([0, 250, 700, 1200, 2000, 3100, 4500, 6000, 8000, 11000.0])
        nc = 64
        slp = np.linspace(98000, 104000, nc)
        terrain = np.linspace(60, 7900, nc)
        height = np.repeat(z_levels[:, None], nc, axis=1)
        pressure = slp[None, :] * np.exp(-height / H)
        # Store the levels top-down and pass their bottom-up order.
        height, pressure = height[::-1].copy(), pressure[::-1].copy()
        order = np.arange(len(z_levels) - 1, -1, -1, dtype=np.uintp)
        for threads in (1, 5):
            s, bad, out = sfcprs(height, pressure, terrain, slp, order, threads=threads)
            self.assertEqual((s, bad), (0, -1))
            np.testing.assert_allclose(out, slp * np.exp(-terrain / H), rtol=2e-6)
        # Terrain in the top pair falls back to sea level and level 1, still on
        # the same exponential (single-precision logarithms extrapolated).
        top = np.array([9000.0, 10500.0])
        s, bad, out = sfcprs(height[:, :2].copy(), pressure[:, :2].copy(), top, slp[:2].copy(), order)
        self.assertEqual(s, 0)
        np.testing.assert_allclose(out, slp[:2] * np.exp(-top / H), rtol=1e-4)

    def test_constant_lapse_rate_column(self):
        T0, gamma = 288.15, 0.0065
        expo = self.g / (self.Rd * gamma)
        z_levels = np.arange(0, 12001, 250.0)
        nc = 40
        slp = np.full(nc, 101325.0)
        terrain = np.linspace(55, 11700, nc)
        height = np.repeat(z_levels[:, None], nc, axis=1)
        pressure = slp[None, :] * (1 - gamma * height / T0) ** expo
        s, bad, out = sfcprs(height, pressure, terrain, slp, np.arange(len(z_levels), dtype=np.uintp))
        self.assertEqual((s, bad), (0, -1))
        np.testing.assert_allclose(out, 101325.0 * (1 - gamma * terrain / T0) ** expo, rtol=5e-5)

    def test_low_terrain_and_sea_level_fallback(self):
        z = np.array([[0.0, 0.0], [1000.0, 1000.0], [2000.0, 2000.0]])
        p = np.array([[101000.0, 101000.0], [90000.0, 90000.0], [80000.0, 80000.0]])
        ter = np.array([49.9, 1500.0])
        slp = np.array([101325.0, 101325.0])
        s, bad, out = sfcprs(z, p, ter, slp, np.arange(3, dtype=np.uintp))
        self.assertEqual(s, 0)
        f = np.float32
        low = (f(101000) - f(90000)) / (f(0) - f(1000)) * f(49.9) + f(101325)
        self.assertAlmostEqual(float(out[0]), float(low), places=1)
        # 1500 m lies in the top pair, which is not searched: from sea level via level 1.
        want = math.exp((math.log(90000) * (0 - 1500) + math.log(101325) * (1500 - 1000)) / (0 - 1000))
        self.assertAlmostEqual(float(out[1]), want, delta=want * 2e-6)

    def test_smallest_failing_column_and_untouched_output(self):
        nc = 12
        z = np.repeat(np.array([0.0, 1000, 2000, 3000])[:, None], nc, axis=1)
        p = np.repeat(np.array([101000.0, 90000, 80000, 70000])[:, None], nc, axis=1)
        ter = np.full(nc, 500.0)
        ter[7] = np.nan
        slp = np.full(nc, 101325.0)
        slp[3] = -5.0
        for threads in (1, 3, 12):
            out = np.full(nc, -777.0, np.float32)
            s, bad, out = sfcprs(z, p, ter, slp, np.arange(4, dtype=np.uintp), threads=threads, out=out)
            self.assertEqual((s, bad), (3, 3))
            self.assertTrue(np.all(out == -777.0))
        for order in ([0, 0, 2], [0, 1, 3]):
            s, bad, _ = sfcprs(z[:3], p[:3], ter, slp, np.array(order, np.uintp))
            self.assertEqual((s, bad), (2, -1))


class Eta(unittest.TestCase):
    def test_messages_and_buffer(self):
        s, err, _ = eta(2, 1)
        msg = b"e_vert must include at least two mass layers for automatic eta generation"
        self.assertEqual((s, err[:len(msg) + 1]), (2, msg + b"\0"))
        s, err, _ = eta(2, 1, cap=10)
        self.assertEqual((s, err), (2, msg[:9] + b"\0"))
        s, err, out = eta(40, 2)
        self.assertEqual((s, err[0]), (0, 0))
        s, err, _ = eta(40, 2, base_temp=float("nan"))
        self.assertTrue(err.startswith(b"automatic eta controls must be finite FP32 values\0"))
        for pt in (0.0, 100000.0):
            self.assertTrue(eta(40, 1, pt=pt)[1].startswith(b"automatic eta generation requires 0 < p_top_requested"))
        self.assertEqual(eta(40, 1, pt=5000.0)[0], 0)
        self.assertTrue(eta(11, 1)[1].startswith(b"auto_levels_opt=1 requires e_vert >= 12"))
        self.assertTrue(eta(40, 3)[1].startswith(b"auto_levels_opt must be 1 or 2\0"))
        self.assertTrue(eta(40, 3, max_dz=0.0)[1].startswith(b"max_dz must be positive"))
        self.assertTrue(eta(40, 2, dzbot=0.0)[1].startswith(b"dzbot, dzstretch_s and dzstretch_u must be positive"))
        self.assertTrue(eta(8, 2, pt=1000.0)[1].startswith(b"not enough eta levels to reach p_top"))
        s, err, out = eta(5, 1, cap=0)
        self.assertEqual(s, 2)
        self.assertTrue(np.all(out == -9.0))

    def test_option_one_twelve_levels(self):
        s, _, out = eta(12, 1, max_dz=12000.0)
        self.assertEqual(s, 0)
        np.testing.assert_array_equal(out[:8], np.float32([1.0, 0.993, 0.983, 0.97, 0.954, 0.934, 0.909, 0.88]))
        self.assertEqual(out[-1], 0.0)
        self.assertTrue(np.all(np.diff(out) < 0))

    def test_option_one_upper_layers_have_equal_thickness(self):
        pt, base_temp = 5000.0, 290.0
        s, _, out = eta(45, 1, pt=pt, max_dz=1000.0, base_temp=base_temp)
        self.assertEqual(s, 0)
        # Heights of the levels in the reference atmosphere, integrated finely.
        mu = 100000.0 - pt

        def alpha(p):
            t = np.maximum(np.log(p / 1e5) * 50 + base_temp, 200)
            return 287.0 * t / p

        pl = out.astype(np.float64) * mu + pt
        z = [0.0]
        for k in range(1, len(pl)):
            ps = np.linspace(pl[k - 1], pl[k], 200)
            a = alpha(ps)
            z.append(z[-1] - np.trapz(a, ps) / 9.81)
        dz = np.diff(z)
        upper = dz[11:-1]
        self.assertLess(np.max(upper) / np.min(upper), 1.02)
        self.assertLess(np.max(upper), 1000.0)

    def test_option_two_stretches_then_levels_off(self):
        pt, max_dz = 5000.0, 1000.0
        s, _, out = eta(50, 2, pt=pt, max_dz=max_dz, dzbot=40.0, ss=1.3, su=1.05)
        self.assertEqual(s, 0)
        self.assertEqual((out[0], out[-1]), (1.0, 0.0))
        self.assertTrue(np.all(np.diff(out) < 0))
        # Isothermal heights of the levels.
        H = 287.0 * 290.0 / 9.81
        p = out[:-1].astype(np.float64) * (100000 - pt) + pt
        z = -H * np.log(p / 100000)
        dz = np.diff(z)
        self.assertAlmostEqual(z[1], 40.0, delta=0.5)
        self.assertTrue(np.all(np.diff(dz[:8]) > 0))
        self.assertLess(np.max(dz), 1.5 * max_dz)


class Dealias(unittest.TestCase):
    rng = np.random.default_rng(3)

    def reference(self, vel, a, b, offsets, speeds, dirs, nyq):
        out = np.zeros((len(offsets) - 1, len(speeds), len(dirs)))
        for g in range(len(offsets) - 1):
            sl = slice(offsets[g], offsets[g + 1])
            for j, s in enumerate(speeds):
                for i, phi in enumerate(dirs):
                    model = s * (a[sl] * np.sin(phi) + b[sl] * np.cos(phi))
                    out[g, j, i] = (offsets[g + 1] - offsets[g]) - np.sum(np.cos(np.pi / nyq * (vel[sl] - model)))
        return out

    def test_against_the_direct_formula(self):
        T = 25
        offsets = np.array([0, 3, 3, 5, 25], np.uintp)
        vel = self.rng.uniform(-12, 12, T)
        az = self.rng.uniform(0, 2 * np.pi, T)
        a, b = np.sin(az) * 0.9, np.cos(az) * 0.9
        dirs = np.linspace(0, 2 * np.pi, 16, endpoint=False)
        nyq = 12.5
        for speeds in (np.array([0.0, 2.5, 5.0, 7.5]), np.array([0.0, 3.0, 4.0, 11.0]), np.array([6.0]),
                       np.array([0.0, 0.0])):
            for threads in (1, 7, 200):
                s, cost = dealias(vel, a, b, offsets, speeds, dirs, nyq, threads=threads)
                self.assertEqual(s, 0)
                np.testing.assert_allclose(cost, self.reference(vel, a, b, offsets, speeds, dirs, nyq), atol=1e-9)
                self.assertTrue(np.all(cost[1] == 0.0))

    def test_folded_exact_winds_cost_nothing(self):
        T = 30
        az = np.linspace(0, 2 * np.pi, T, endpoint=False)
        a, b = np.sin(az), np.cos(az)
        nyq = 8.0
        speed, phi = 15.0, 1.1
        model = speed * (a * np.sin(phi) + b * np.cos(phi))
        vel = model + 2 * nyq * self.rng.integers(-2, 3, T)
        speeds = np.arange(0, 30.01, 2.5)
        dirs = np.array([0.0, phi, 2.0])
        s, cost = dealias(vel, a, b, np.array([0, T], np.uintp), speeds, dirs, nyq)
        self.assertEqual(s, 0)
        self.assertLess(abs(cost[0, 6, 1]), 1e-9)
        self.assertGreater(np.min(np.delete(cost[0].flatten(), 6 * 3 + 1)), 1e-3)

    def test_checks_leave_the_output_untouched(self):
        vel, a, b, offs, speeds, dirs = dealias_fixture()
        for nyq in (0.0, -1.0, np.inf, np.nan):
            s, cost = dealias(vel, a, b, np.array([1, 3], np.uintp), speeds, dirs, nyq)
            self.assertEqual(s, 3)
            self.assertTrue(np.all(cost == -777.0))
        s, cost = dealias(vel, a, b, np.array([0, 2, 1], np.uintp), speeds, dirs, 10.0)
        self.assertEqual(s, 2)


class ThreadCounts(unittest.TestCase):
    def test_results_do_not_depend_on_the_thread_count(self):
        rng = np.random.default_rng(5)
        src = rng.standard_normal((4, 30, 30)).astype(np.float32) + 10
        rows = (rng.random(777) * 29).astype(np.float32)
        cols = (rng.random(777) * 29).astype(np.float32)
        ref = None
        for threads in (1, 2, 3, 8, 777, 5000):
            s, out = regular(src, rows, cols, 2, threads)
            self.assertEqual(s, 0)
            if ref is None:
                ref = out
            np.testing.assert_array_equal(out, ref)


if __name__ == "__main__":
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    failed = len(result.failures) + len(result.errors)
    print(f"{result.testsRun - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
