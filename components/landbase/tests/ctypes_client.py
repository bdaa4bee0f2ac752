#!/usr/bin/python3
"""The runtime stand-in: drives liblandbase.so through ctypes with argtypes
and restype on every export, and checks the grids against pyproj and cs2cs.

usage: ctypes_client.py path/to/liblandbase.so
"""
import ctypes as C
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import threading

import pyproj

LIB_PATH = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
lib = C.CDLL(LIB_PATH)

u8p = C.POINTER(C.c_uint8)
f64p = C.POINTER(C.c_double)
u64p = C.POINTER(C.c_uint64)
szp = C.POINTER(C.c_size_t)

SIGNATURES = {
    "nimbra_static_abi_version": (C.c_uint32, []),
    "nimbra_static_source_rev": (C.c_char_p, []),
    "nimbra_static_last_error": (C.c_int64, [u8p, C.c_size_t]),
    "nimbra_static_grid_new": (C.c_int32, [C.c_char_p, C.c_size_t, u64p]),
    "nimbra_static_grid_nest": (C.c_int32, [C.c_uint64, C.c_int64, C.c_int64, C.c_int64, C.c_int64, C.c_int64,
                                            C.c_double, C.c_double, u64p]),
    "nimbra_static_grid_translated": (C.c_int32, [C.c_uint64, C.c_int64, C.c_int64, C.c_int64, C.c_int64, u64p]),
    "nimbra_static_grid_free": (None, [C.c_uint64]),
    "nimbra_static_grid_array": (C.c_int32, [C.c_uint64, C.c_uint32, C.c_uint32, f64p, C.c_size_t]),
    "nimbra_static_grid_transform": (C.c_int32, [C.c_uint64, C.c_uint32, f64p, f64p, C.c_size_t]),
    "nimbra_static_grid_identity_probes": (C.c_int64, [C.c_uint64, u8p, C.c_size_t]),
    "nimbra_static_build_fields": (C.c_int32, [C.c_uint64, C.c_char_p, C.c_size_t, C.c_uint32, u64p]),
    "nimbra_static_fieldset_len": (C.c_int64, [C.c_uint64]),
    "nimbra_static_fieldset_name": (C.c_int64, [C.c_uint64, C.c_size_t, u8p, C.c_size_t]),
    "nimbra_static_field_dims": (C.c_int32, [C.c_uint64, C.c_char_p, C.c_size_t, szp, szp, szp]),
    "nimbra_static_field_read": (C.c_int32, [C.c_uint64, C.c_char_p, C.c_size_t, f64p, C.c_size_t]),
    "nimbra_static_field_coverage_json": (C.c_int64, [C.c_uint64, C.c_char_p, C.c_size_t, u8p, C.c_size_t]),
    "nimbra_static_fieldset_free": (None, [C.c_uint64]),
    "nimbra_static_highres_fieldset_new": (C.c_int32, [C.c_char_p, C.c_size_t, f64p, C.c_size_t, u64p]),
}
for name, (res, args) in SIGNATURES.items():
    fn = getattr(lib, name)
    fn.restype = res
    fn.argtypes = args

FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, file=sys.stderr)


def last_error():
    n = lib.nimbra_static_last_error(None, 0)
    buf = (C.c_uint8 * max(n, 1))()
    m = lib.nimbra_static_last_error(buf, n)
    assert m == n
    return bytes(buf[:n]).decode()


def grid_new(spec):
    text = spec if isinstance(spec, bytes) else json.dumps(spec).encode()
    h = C.c_uint64(0)
    rc = lib.nimbra_static_grid_new(text, len(text), C.byref(h))
    return (h.value if rc == 0 else None), rc


def spec(kind, **kw):
    s = {"kind": kind, "ref_lat": 40.0, "ref_lon": -100.0, "truelat1": 30.0, "truelat2": 60.0,
         "stand_lon": -98.0, "dx": 12000.0, "dy": 12000.0, "e_we": 41, "e_sn": 31,
         "known_x": 20.0, "known_y": 15.0, "moad_cen_lat": 40.0, "moad_cen_lon": -100.0}
    s.update(kw)
    return s


def grid_array(h, stagger, kind, count):
    out = (C.c_double * count)()
    rc = lib.nimbra_static_grid_array(h, stagger, kind, out, count)
    return list(out) if rc == 0 else None


def stagger_dims(s, stagger):
    return {0: (s["e_we"] - 1, s["e_sn"] - 1, 0, 0), 1: (s["e_we"], s["e_sn"] - 1, -0.5, 0),
            2: (s["e_we"] - 1, s["e_sn"], 0, -0.5), 3: (s["e_we"], s["e_sn"], -0.5, -0.5)}[stagger]


def proj_for(s):
    r = "+R=6370000 +units=m +no_defs"
    if s["kind"] == "lambert":
        return (f"+proj=lcc +lat_1={s['truelat1']} +lat_2={s['truelat2']} +lat_0={s['truelat1']} "
                f"+lon_0={s['stand_lon']} {r}")
    if s["kind"] == "mercator":
        return f"+proj=merc +lat_ts={s['truelat1']} +lon_0={s['ref_lon']} {r}"
    pole = 90 if s["truelat1"] >= 0 else -90
    return f"+proj=stere +lat_0={pole} +lat_ts={s['truelat1']} +lon_0={s['stand_lon']} {r}"


def lon_diff(a, b):
    d = (a - b) % 360.0
    return min(d, 360.0 - d)


# ---------------------------------------------------------------- frame
def test_frame():
    check(lib.nimbra_static_abi_version() == 1, "abi version")
    rev = lib.nimbra_static_source_rev().decode()
    check(re.fullmatch(r"NIMBRA_BRIDGE_SOURCE_REV=[0-9a-f]{40}", rev) is not None, "source rev marker " + rev)
    check(lib.nimbra_static_last_error(None, 0) == 0, "fresh last error")

    # field_dims on an unknown set: full length, min(cap, len) copied, no NUL.
    nz, ny, nx = C.c_size_t(), C.c_size_t(), C.c_size_t()
    check(lib.nimbra_static_field_dims(987654, b"X", 1, C.byref(nz), C.byref(ny), C.byref(nx)) == -1, "dims -1")
    n = lib.nimbra_static_last_error(None, 100)
    msg = "unknown fieldset handle 987654"
    check(n == len(msg), "error length")
    buf = (C.c_uint8 * (n + 3))(*([0xAA] * (n + 3)))
    check(lib.nimbra_static_last_error(buf, n) == n and bytes(buf[:n]).decode() == msg and buf[n] == 0xAA,
          "error copy without terminator")
    five = (C.c_uint8 * 5)()
    check(lib.nimbra_static_last_error(five, 5) == n and bytes(five) == msg[:5].encode(), "short copy")
    check(last_error() == last_error(), "reading twice")
    lib.nimbra_static_grid_free(424242)
    check(last_error() == msg, "grid_free leaves the message")
    check(lib.nimbra_static_fieldset_len(0) == -1 and last_error() == "unknown fieldset handle 0", "handle 0")

    # Text inputs.
    h = C.c_uint64(0)
    check(lib.nimbra_static_grid_new(None, 0, C.byref(h)) == -1 and
          last_error() == "grid spec JSON: EOF while parsing a value at line 1 column 0", "empty spec")
    check(lib.nimbra_static_grid_new(None, 3, C.byref(h)) == -1 and
          last_error() == "grid spec pointer/UTF-8 invalid", "null spec")
    check(lib.nimbra_static_grid_new(b"\xc3\x28", 2, C.byref(h)) == -1 and
          last_error() == "grid spec pointer/UTF-8 invalid", "bad utf-8")

    # Per-thread last errors.
    seen = {}

    def worker():
        seen["other"] = lib.nimbra_static_last_error(None, 0)
        lib.nimbra_static_fieldset_len(55555)
        seen["own"] = last_error()

    lib.nimbra_static_fieldset_len(77777)
    t = threading.Thread(target=worker)
    t.start()
    t.join()
    check(seen == {"other": 0, "own": "unknown fieldset handle 55555"}, "per-thread errors %r" % seen)
    check(last_error() == "unknown fieldset handle 77777", "this thread's error kept")


def test_nm():
    out = subprocess.run(["nm", "-D", "--defined-only", LIB_PATH], capture_output=True, text=True, check=True)
    names = sorted(line.split()[-1] for line in out.stdout.splitlines() if line.strip())
    names = [n for n in names if not n.startswith("NIMBRA") and "@" not in n or n.startswith("nimbra_static")]
    exported = sorted(n for n in names if n.startswith("nimbra_"))
    check(exported == sorted(SIGNATURES), "nm -D names %r" % exported)
    check(len([n for n in names if not n.startswith("nimbra_static_")]) == 0,
          "only nimbra_static_ names exported: %r" % [n for n in names if not n.startswith("nimbra_static_")])


# ---------------------------------------------------------------- grids
def test_grid_spec_errors():
    table = [
        (spec("lambert", dx=3000, dy=3000.000001), None),
        (spec("lambert", dx=3000, dy=3001), "LambertGrid requires dx == dy, got 3000 != 3001"),
        (spec("polar", dx=3000, dy=3001), "PolarStereoGrid requires dx == dy, got 3000 != 3001"),
        (dict(spec("lambert"), extra=1), None),
        (spec("Lambert"), "grid spec JSON: unknown variant `Lambert`, expected one of `lambert`, `mercator`, "
                          "`polar` at line 1 column 18"),
        (spec("lambert", e_we=1, e_sn=0), None),
    ]
    for s, want in table:
        h, rc = grid_new(s)
        if want is None:
            check(rc == 0 and h, "grid accepted %r" % s)
        else:
            check(rc == -1 and last_error() == want, "grid error %r: %r" % (want, last_error()))
    missing = spec("lambert")
    del missing["moad_cen_lon"]
    grid_new(missing)
    check(last_error().startswith("grid spec JSON: missing field `moad_cen_lon`"), "missing key")
    grid_new(json.dumps(spec("lambert")).replace('"e_we": 41', '"e_we": 100.0').encode())
    check(last_error().startswith("grid spec JSON: invalid type: floating point `100.0`, expected i64"), "100.0")
    grid_new(b"[\"lambert\", 1, 2]")
    check(last_error().startswith("grid spec JSON: invalid length 3, expected struct GridSpec with 14 elements"),
          "short array: " + last_error())
    grid_new(json.dumps(spec("lambert")).encode() + b"x")
    check(last_error().startswith("grid spec JSON: trailing characters"), "trailing")
    h, rc = grid_new(json.dumps(spec("lambert")).encode() + b"\n   ")
    check(rc == 0, "trailing white space")
    deep = b"[" * 200 + b"]" * 200
    grid_new(deep)
    check(last_error().startswith("grid spec JSON: "), "deep nesting")

    # Null out_handle registers nothing and uses no number.
    text = json.dumps(spec("lambert")).encode()
    h1, _ = grid_new(spec("lambert"))
    check(lib.nimbra_static_grid_new(text, len(text), None) == -1 and last_error() == "out_handle is null",
          "null out_handle")
    h2, _ = grid_new(spec("lambert"))
    check(h2 == h1 + 1, "no handle used up by a failed call")


KINDS = [
    spec("lambert", truelat1=30.0, truelat2=60.0),
    spec("lambert", truelat1=-30.0, truelat2=-60.0, ref_lat=-40.0),
    spec("mercator", truelat1=20.0, ref_lat=10.0, ref_lon=120.0),
    spec("polar", truelat1=60.0, ref_lat=65.0, stand_lon=-100.0, ref_lon=-90.0),
    spec("polar", truelat1=-60.0, ref_lat=-70.0, stand_lon=30.0, ref_lon=10.0),
]


def test_grids_against_pyproj():
    for s in KINDS:
        h, rc = grid_new(s)
        check(rc == 0, "grid %s" % s["kind"])
        p = pyproj.Proj(proj_for(s))
        x0, y0 = p(s["ref_lon"], s["ref_lat"])
        worst = [0.0, 0.0, 0.0, 0.0]
        for stagger in range(4):
            nx, ny, ox, oy = stagger_dims(s, stagger)
            lat = grid_array(h, stagger, 0, nx * ny)
            lon = grid_array(h, stagger, 1, nx * ny)
            msf = grid_array(h, stagger, 2, nx * ny)
            sina = grid_array(h, stagger, 5, nx * ny)
            cosa = grid_array(h, stagger, 6, nx * ny)
            for j in range(0, ny, 3):
                for i in range(0, nx, 3):
                    k = j * nx + i
                    gx = i + 1 + ox
                    gy = j + 1 + oy
                    plon, plat = p(x0 + (gx - s["known_x"]) * s["dx"], y0 + (gy - s["known_y"]) * s["dy"],
                                   inverse=True)
                    worst[0] = max(worst[0], abs(plat - lat[k]))
                    worst[1] = max(worst[1], lon_diff(plon, lon[k]))
                    f = p.get_factors(lon[k], lat[k])
                    worst[2] = max(worst[2], abs(f.meridional_scale - msf[k]) / msf[k])
                    conv = math.radians(f.meridian_convergence)
                    # The grid's rotation turns grid north onto true north: the
                    # negated convergence, in the hemisphere's own sense.
                    hemi = -1.0 if s["truelat1"] < 0 else 1.0
                    worst[3] = max(worst[3], abs(hemi * math.sin(conv) + sina[k]), abs(math.cos(conv) - cosa[k]))
        check(worst[0] < 1e-9 and worst[1] < 1e-9, "%s lat/lon vs pyproj: %r" % (s["kind"], worst[:2]))
        check(worst[2] < 1e-9, "%s map factor vs pyproj: %r" % (s["kind"], worst[2]))
        check(worst[3] < 1e-9, "%s rotation vs meridian convergence: %r" % (s["kind"], worst[3]))

        # Round trip through the transform export.
        xs = (C.c_double * 3)(10.0, 1.0, 33.5)
        ys = (C.c_double * 3)(20.0, 1.0, 7.25)
        check(lib.nimbra_static_grid_transform(h, 0, xs, ys, 3) == 0, "transform 0")
        check(lib.nimbra_static_grid_transform(h, 1, xs, ys, 3) == 0, "transform 1")
        check(max(abs(xs[0] - 10), abs(ys[0] - 20), abs(xs[2] - 33.5), abs(ys[2] - 7.25)) < 1e-8,
              "%s round trip %r" % (s["kind"], list(xs) + list(ys)))


def test_cs2cs():
    s = KINDS[0]
    h, _ = grid_new(s)
    p = pyproj.Proj(proj_for(s))
    x0, y0 = p(s["ref_lon"], s["ref_lat"])
    pts = [(1.0, 1.0), (40.0, 30.0), (12.5, 7.0)]
    lines = "\n".join("%.10f %.10f" % (x0 + (x - s["known_x"]) * s["dx"], y0 + (y - s["known_y"]) * s["dy"])
                      for x, y in pts)
    out = subprocess.run(["cs2cs", "-f", "%.12f"] + proj_for(s).split() + ["+to", "+proj=longlat", "+R=6370000"],
                         input=lines + "\n", capture_output=True, text=True, check=True).stdout.split("\n")
    xs = (C.c_double * 3)(*[x for x, _ in pts])
    ys = (C.c_double * 3)(*[y for _, y in pts])
    lib.nimbra_static_grid_transform(h, 0, xs, ys, 3)
    for k, line in enumerate(out[:3]):
        lon, lat = map(float, line.split()[:2])
        check(abs(lat - xs[k]) < 1e-9 and lon_diff(lon, ys[k]) < 1e-9, "cs2cs point %d" % k)


def test_nest_and_window():
    s = spec("lambert", dx=9000.0, dy=9000.0)
    parent, _ = grid_new(s)
    h = C.c_uint64()
    nan = float("nan")
    check(lib.nimbra_static_grid_nest(parent, 10, 20, 3, 31, 31, nan, nan, C.byref(h)) == 0, "nest")
    nest = h.value
    xs = (C.c_double * 2)(9.5 + 1 / 6, 1.0)
    ys = (C.c_double * 2)(19.5 + 1 / 6, 1.0)
    a = (C.c_double * 1)(xs[0])
    b = (C.c_double * 1)(ys[0])
    lib.nimbra_static_grid_transform(parent, 0, a, b, 1)
    c = (C.c_double * 1)(1.0)
    d = (C.c_double * 1)(1.0)
    lib.nimbra_static_grid_transform(nest, 0, c, d, 1)
    check(abs(a[0] - c[0]) < 1e-12 and abs(b[0] - d[0]) < 1e-12, "nest point (1,1)")
    # South-west nest corner equals the parent's cell corner.
    c[0], d[0] = 0.5, 0.5
    lib.nimbra_static_grid_transform(nest, 0, c, d, 1)
    a[0], b[0] = 9.5, 19.5
    lib.nimbra_static_grid_transform(parent, 0, a, b, 1)
    check(abs(a[0] - c[0]) < 1e-9 and abs(b[0] - d[0]) < 1e-9, "nest corner")
    check(lib.nimbra_static_grid_nest(parent, 10, 20, 3, 31, 31, 2999.0, nan, C.byref(h)) == -1 and
          last_error() == "LambertGrid requires dx == dy, got 2999 != 3000", "nest dx")
    check(lib.nimbra_static_grid_nest(parent, 10, 20, -2, 31, 31, nan, nan, C.byref(h)) == -1 and
          last_error() == "parent_grid_ratio must be >= 1, got -2", "nest ratio")

    check(lib.nimbra_static_grid_translated(parent, 5, -3, 0, 0, C.byref(h)) == 0, "window")
    win = h.value
    check(lib.nimbra_static_grid_translated(win, -5, 3, 0, 0, C.byref(h)) == 0, "window back")
    back = h.value
    lib.nimbra_static_grid_free(parent)
    for (g, x, y, gx, gy) in [(win, 1.0, 1.0, 6.0, -2.0), (back, 7.0, 9.0, 7.0, 9.0)]:
        a = (C.c_double * 1)(x)
        b = (C.c_double * 1)(y)
        lib.nimbra_static_grid_transform(g, 0, a, b, 1)
        ref, _ = grid_new(s)
        c = (C.c_double * 1)(gx)
        d = (C.c_double * 1)(gy)
        lib.nimbra_static_grid_transform(ref, 0, c, d, 1)
        check(a[0] == c[0] and b[0] == d[0], "window point %r" % ((x, y),))
    check(lib.nimbra_static_grid_translated(win, 0, 0, 1, 0, C.byref(h)) == -1 and
          last_error() == "a translated extent needs at least one cell per axis, got e_we=1, e_sn=31", "extent")

    # Probes of the window: corners in the probe text.
    n = lib.nimbra_static_grid_identity_probes(win, None, 0)
    buf = (C.c_uint8 * n)()
    check(lib.nimbra_static_grid_identity_probes(win, buf, n) == n, "probe length")
    text = bytes(buf).decode()
    check(text.startswith('{"sw"') and text.count(":") == 5 and " " not in text, "probe form " + text)
    probes = json.loads(text)
    ref, _ = grid_new(s)
    for key, (x, y) in {"sw": (6, -2), "ne": (45, 27), "center": (5 + 20.5, -3 + 15.5)}.items():
        a = (C.c_double * 1)(x)
        b = (C.c_double * 1)(y)
        lib.nimbra_static_grid_transform(ref, 0, a, b, 1)
        check(abs(probes[key][0] - a[0]) < 1e-12 and abs(probes[key][1] - b[0]) < 1e-12, "probe " + key)
    short = (C.c_uint8 * (n - 1))()
    check(lib.nimbra_static_grid_identity_probes(win, short, n - 1) == n and bytes(short) == text[:-1].encode(),
          "short probe buffer")


def test_array_errors():
    s = spec("lambert", e_we=4, e_sn=3)
    h, _ = grid_new(s)
    out = (C.c_double * 8)()
    table = [
        ((h, 1, 0, out, 6), "output buffer holds 6 f64 slots, stagger 1 needs 2 * 4 = 8"),
        ((999, 0, 7, None, 0), "unknown array kind 7"),
        ((h, 4, 0, out, 6), "unknown stagger code 4"),
        ((h, 0, 0, None, 5), "output buffer is null"),
        ((h, 0, 0, None, 0), "output buffer holds 0 f64 slots, stagger 0 needs 2 * 3 = 6"),
        ((999, 0, 0, out, 6), "unknown grid handle 999"),
    ]
    for args, want in table:
        check(lib.nimbra_static_grid_array(*args) == -1 and last_error() == want, "array error " + want)
    check(lib.nimbra_static_grid_array(h, 1, 0, out, 8) == 0 and last_error() == "", "array ok")
    flat, _ = grid_new(spec("lambert", e_we=1, e_sn=3))
    check(lib.nimbra_static_grid_array(flat, 0, 0, None, 0) == -1 and
          last_error().startswith("grid extents e_we=1, e_sn=3 give 0 x 2 points"), "no points: " + last_error())
    one = (C.c_double * 2)()
    check(lib.nimbra_static_grid_array(flat, 1, 0, one, 2) == 0, "stagger 1 of e_we=1")
    table = [((h, 2, None, None, 1), "unknown transform direction 2"),
             ((h, 0, None, None, 1), "transform buffers are null"),
             ((12345, 0, None, None, 0), "unknown grid handle 12345")]
    for args, want in table:
        check(lib.nimbra_static_grid_transform(*args) == -1 and last_error() == want, "transform " + want)
    check(lib.nimbra_static_grid_transform(h, 0, None, None, 0) == 0, "empty transform")


def test_fieldset_new():
    def new(spec_text, values):
        data = (C.c_double * max(len(values), 1))(*values)
        h = C.c_uint64(0)
        rc = lib.nimbra_static_highres_fieldset_new(spec_text, len(spec_text), data if values else None,
                                                    len(values), C.byref(h))
        return h.value if rc == 0 else None

    h = new(b'{"fields": []}', [])
    check(h and lib.nimbra_static_fieldset_len(h) == 0, "empty field set")
    h = new(json.dumps({"fields": [{"name": "Z", "planes": 1, "ny": 2, "nx": 3, "units": "m"},
                                   {"name": "A", "planes": 2, "ny": 1, "nx": 2}]}).encode(), list(range(10)))
    check(h is not None, "two fields")
    check(lib.nimbra_static_fieldset_len(h) == 2, "len")
    nm = (C.c_uint8 * 8)()
    check(lib.nimbra_static_fieldset_name(h, 0, nm, 8) == 1 and nm[0] == ord("A"), "name order")
    check(lib.nimbra_static_fieldset_name(h, 2, None, 0) == -1 and last_error() == "fieldset index 2 out of range",
          "index range")
    nz, ny, nx = C.c_size_t(), C.c_size_t(), C.c_size_t()
    check(lib.nimbra_static_field_dims(h, b"A", 1, C.byref(nz), C.byref(ny), C.byref(nx)) == 0 and
          (nz.value, ny.value, nx.value) == (2, 1, 2), "dims 3-D")
    check(lib.nimbra_static_field_dims(h, b"Z", 1, C.byref(nz), C.byref(ny), C.byref(nx)) == 0 and
          (nz.value, ny.value, nx.value) == (1, 2, 3), "dims 2-D")
    check(lib.nimbra_static_field_dims(h, b"Z", 1, C.byref(nz), None, C.byref(nx)) == -1 and
          last_error() == "dims out pointers are null", "dims null")
    check(lib.nimbra_static_field_dims(h, b"z\n", 2, None, None, None) == -1 and
          last_error() == 'fieldset has no field "z\\n"', "no field")
    out = (C.c_double * 6)()
    check(lib.nimbra_static_field_read(h, b"Z", 1, out, 6) == 0 and list(out) == [0, 1, 2, 3, 4, 5], "read Z")
    check(lib.nimbra_static_field_read(h, b"A", 1, out, 3) == -1 and
          last_error() == 'field "A" has 4 values, caller offered 3', "read count")
    check(lib.nimbra_static_field_coverage_json(h, b"HGT_M", 5, None, 0) == -1 and
          last_error() == 'no coverage receipt for field "HGT_M"', "no receipt")
    check(new(b'{"fields": [{"name": "A", "planes": 1, "ny": 2, "nx": 5}]}', [0.0] * 11) is None and
          last_error() == "fieldset spec declares 10 values, caller offered 11", "total")
    check(new(b'{"fields": [{"name": "A", "planes": 1, "ny": 2}]}', []) is None and
          last_error().startswith("fieldset spec JSON: missing field `nx`"), "missing nx")
    check(new(b'[[{"name": "A", "planes": 1, "ny": 1, "nx": 1}]]', [4.0]) is not None, "array form")
    big = b'{"fields": [{"name": "A", "planes": 4294967296, "ny": 4294967296, "nx": 2}]}'
    check(new(big, []) is None and "more values" in last_error(), "overflow " + last_error())
    lib.nimbra_static_fieldset_free(h)
    lib.nimbra_static_fieldset_free(h)
    check(lib.nimbra_static_fieldset_len(h) == -1 and last_error() == "unknown fieldset handle %d" % h, "freed")


def test_threads_handles():
    handles = []
    lock = threading.Lock()

    def worker():
        mine = []
        for _ in range(50):
            g, _ = grid_new(spec("mercator", truelat1=20.0))
            mine.append(g)
        with lock:
            handles.extend(mine)

    ts = [threading.Thread(target=worker) for _ in range(4)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    check(len(set(handles)) == 200 and 0 not in handles, "distinct handles across threads")


def main():
    test_frame()
    test_nm()
    test_grid_spec_errors()
    test_grids_against_pyproj()
    test_cs2cs()
    test_nest_and_window()
    test_array_errors()
    test_fieldset_new()
    test_threads_handles()
    if "geog" in globals():
        pass
    if FAILURES:
        print("%d failure(s)" % len(FAILURES), file=sys.stderr)
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
