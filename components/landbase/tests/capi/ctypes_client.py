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
    "nimbra_static_highres_transform_points": (C.c_int32, [C.c_char_p, C.c_size_t, f64p, f64p, C.c_size_t]),
    "nimbra_static_highres_usda": (C.c_int32, [f64p, f64p, f64p, C.c_size_t, C.POINTER(C.c_uint16)]),
    "nimbra_static_highres_audit_json": (C.c_int64, [C.c_uint64, u8p, C.c_size_t]),
    "nimbra_static_highres_audit_drop": (None, [C.c_uint64]),
    "nimbra_static_highres_terrain": (C.c_int32, [C.c_uint64, C.c_char_p, C.c_size_t, u64p]),
    "nimbra_static_highres_overrides": (C.c_int32, [C.c_uint64, C.c_char_p, C.c_size_t, u64p]),
    "nimbra_static_highres_merge": (C.c_int32, [C.c_uint64, C.c_uint64, C.c_char_p, C.c_size_t, u64p]),
    "nimbra_static_highres_resample": (C.c_int32, [C.c_char_p, C.c_size_t, u64p]),
    "nimbra_static_highres_derive_window": (C.c_int64, [C.c_char_p, C.c_size_t, u8p, C.c_size_t]),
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
    grid_new(json.dumps(spec("lambert")).replace('"dy": 12000.0', '"dx": 1.0, "dy": 12000.0').encode())
    check(last_error().startswith("grid spec JSON: duplicate field `dx`"), "duplicate key: " + last_error())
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


def test_probe_points_and_kind_forms():
    s = spec("mercator", truelat1=20.0, e_we=100, e_sn=80)
    h, _ = grid_new(s)
    n = lib.nimbra_static_grid_identity_probes(h, None, 0)
    buf = (C.c_uint8 * n)()
    lib.nimbra_static_grid_identity_probes(h, buf, n)
    probes = json.loads(bytes(buf).decode())
    for key, (x, y) in {"sw": (1, 1), "se": (99, 1), "nw": (1, 79), "ne": (99, 79), "center": (50, 40)}.items():
        a = (C.c_double * 1)(x)
        b = (C.c_double * 1)(y)
        lib.nimbra_static_grid_transform(h, 0, a, b, 1)
        check(probes[key] == [a[0], b[0]], "probe point " + key)
    check(lib.nimbra_static_grid_identity_probes(777777, None, 0) == -1 and
          last_error() == "unknown grid handle 777777", "probe handle")
    text = json.dumps(dict(s, kind={"polar": None})).encode()
    g = C.c_uint64()
    check(lib.nimbra_static_grid_new(text, len(text), C.byref(g)) == 0, "kind as {name: null}")
    grid_new(json.dumps(s).replace('"e_we": 100', '"e_we": 9223372036854775808').encode())
    check(last_error().startswith("grid spec JSON: invalid"), "e_we beyond i64: " + last_error())
    flat, _ = grid_new(spec("lambert", e_we=1, e_sn=5))
    check(lib.nimbra_static_grid_identity_probes(flat, None, 0) == -1 and
          last_error().startswith("grid extents e_we=1, e_sn=5"), "probes of a grid without points")
    h2 = C.c_uint64()
    check(lib.nimbra_static_grid_translated(h, 2, 3, 10, 0, C.byref(h2)) == 0, "window extent")
    n = lib.nimbra_static_grid_identity_probes(h2.value, None, 0)
    buf = (C.c_uint8 * n)()
    lib.nimbra_static_grid_identity_probes(h2.value, buf, n)
    ne = json.loads(bytes(buf).decode())["ne"]
    a = (C.c_double * 1)(9 + 2)
    b = (C.c_double * 1)(79 + 3)
    lib.nimbra_static_grid_transform(h, 0, a, b, 1)
    check(ne == [a[0], b[0]], "window probe uses its own extent")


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


# ---------------------------------------------------------------- GEOG build
sys.path.insert(0, os.path.join(HERE, "..", "data"))
import numpy as np  # noqa: E402
from make_geog import write_dataset  # noqa: E402

GEOG_GRID = spec("lambert", ref_lat=39.0, ref_lon=-100.0, truelat1=30.0, truelat2=60.0, stand_lon=-100.0,
                 dx=12000.0, dy=12000.0, e_we=21, e_sn=17, known_x=10.5, known_y=8.5)
HGT = dict(a=500.0, px=5.0, py=10.0)  # terrain words: 1000 + 20 py + 10 px, scale 0.5
REG05 = dict(dx=0.05, dy=0.05, known_lat=34.0, known_lon=-106.0)
REG02 = dict(dx=0.02, dy=0.02, known_lat=36.0, known_lon=-104.0)


def landuse_word(px, py):
    h = (px * 7919 + py * 104729 + (px * py) % 97) % 23
    w = np.where(h >= 21, 0, h + 1)  # 0 and words beyond the range are not counted
    w = np.where((px >= 110) & (px <= 125) & (py >= 90) & (py <= 110), 17, w)
    w = np.where((px >= 130) & (px <= 140) & (py >= 100) & (py <= 108), 21, w)
    return w


def soil_word(px, py):
    return (px * 31 + py * 17 + (px // 3) * (py // 5)) % 16 + 1


def make_geog(root):
    d = {}
    d["terrain"] = write_dataset(os.path.join(root, "topo"), lambda p, px, py: 1000 + 20 * py + 10 * px,
                                 240, 160, **REG05, tile_x=40, tile_y=40, tile_bdr=3, wordsize=2, signed=True,
                                 extra_index={"scale_factor": "0.5", "missing_value": "-9999"})
    d["landuse"] = write_dataset(os.path.join(root, "lu"), lambda p, px, py: landuse_word(px, py), 240, 160,
                                 **REG05, tile_x=40, tile_y=40, categorical=True, row_order="top_bottom",
                                 extra_index={"category_min": "1", "category_max": "21", "iswater": "17",
                                              "islake": "21"})
    d["soil_top"] = write_dataset(os.path.join(root, "soiltop"), lambda p, px, py: soil_word(px, py), 240, 160,
                                  **REG05, tile_x=40, tile_y=40, categorical=True, skip_tiles={(201, 1)},
                                  extra_index={"category_min": "1", "category_max": "16", "sparse": "Yes"})
    d["soil_bottom"] = write_dataset(os.path.join(root, "soilbot"), lambda p, px, py: soil_word(py, px), 240, 160,
                                     **REG05, tile_x=40, tile_y=40, categorical=True, wordsize=4, endian="little",
                                     extra_index={"category_min": "1", "category_max": "16"})
    d["greenfrac"] = write_dataset(os.path.join(root, "green"), lambda p, px, py: np.full(px.shape, 2 * (p + 1)),
                                   400, 300, **REG02, planes=12, extra_zero_planes=1)
    d["lai"] = write_dataset(os.path.join(root, "lai"), lambda p, px, py: np.full(px.shape, 8), 400, 300, **REG02,
                             planes=12, wordsize=2, endian="little", extra_index={"scale_factor": "0.5"})
    d["albedo"] = write_dataset(os.path.join(root, "albedo"), lambda p, px, py: np.full(px.shape, 16 + p), 400, 300,
                                **REG02, planes=12, wordsize=4, signed=True, row_order="top_bottom", tile_bdr=2)
    d["snow_albedo"] = write_dataset(os.path.join(root, "snoalb"), lambda p, px, py: np.full(px.shape, 64), 720, 360,
                                     dx=0.5, dy=0.5, known_lat=-89.75, known_lon=-179.75, tile_x=180, tile_y=180,
                                     wordsize=2, signed=True, wrap=True, tile_bdr=1)
    d["soil_temperature"] = write_dataset(os.path.join(root, "soiltemp"), lambda p, px, py: np.full(px.shape, 256),
                                          240, 160, **REG05, tile_x=40, tile_y=40, wordsize=2, tile_bdr=3)
    return d


def build(grid, paths, halo=3, out=True):
    text = json.dumps(paths).encode()
    h = C.c_uint64(0)
    rc = lib.nimbra_static_build_fields(grid, text, len(text), halo, C.byref(h) if out else None)
    return h.value if rc == 0 else None


def read_field(fs, name):
    nz, ny, nx = C.c_size_t(), C.c_size_t(), C.c_size_t()
    assert lib.nimbra_static_field_dims(fs, name.encode(), len(name), C.byref(nz), C.byref(ny), C.byref(nx)) == 0
    n = nz.value * ny.value * nx.value
    out = (C.c_double * n)()
    assert lib.nimbra_static_field_read(fs, name.encode(), len(name), out, n) == 0
    return np.array(out).reshape(nz.value, ny.value, nx.value)


def receipt(fs, key):
    n = lib.nimbra_static_field_coverage_json(fs, key.encode(), len(key), None, 0)
    buf = (C.c_uint8 * n)()
    lib.nimbra_static_field_coverage_json(fs, key.encode(), len(key), buf, n)
    return bytes(buf).decode()


def grid_coords(s, lat, lon):
    p = pyproj.Proj(proj_for(s))
    x0, y0 = p(s["ref_lon"], s["ref_lat"])
    X, Y = p(lon, lat)
    return (np.asarray(X) - x0) / s["dx"] + s["known_x"], (np.asarray(Y) - y0) / s["dy"] + s["known_y"]


def cell_centres(s):
    p = pyproj.Proj(proj_for(s))
    x0, y0 = p(s["ref_lon"], s["ref_lat"])
    i, j = np.meshgrid(np.arange(1, s["e_we"]), np.arange(1, s["e_sn"]))
    lon, lat = p(x0 + (i - s["known_x"]) * s["dx"], y0 + (j - s["known_y"]) * s["dy"], inverse=True)
    return np.asarray(lat), np.asarray(lon)


def bin_categories(s, rec, words, kmin, kmax, known):
    """Independent binning of window pixels into interior cells."""
    win = rec["source_window"]
    xs = np.arange(win["x_start"], win["x_end"] + 1)
    ys = np.arange(win["y_start"], win["y_end"] + 1)
    px, py = np.meshgrid(xs, ys)
    lat = known["known_lat"] + known["dy"] * (py - 1.0)
    lon = np.fmod((px - 1.0) * known["dx"] + known["known_lon"] + 180, 360.0)
    lon = np.where(lon < 0, lon + 360, lon) - 180
    x, y = grid_coords(s, lat, lon)
    for v in (x, y):
        b = np.floor(v) + 0.5
        v[...] = np.where(np.abs(v - b) < 5e-5, b, v)
    I = np.floor(x + 0.5).astype(np.int64)
    J = np.floor(y + 0.5).astype(np.int64)
    w = words(px, py)
    nx, ny = s["e_we"] - 1, s["e_sn"] - 1
    K = kmax - kmin + 1
    counts = np.zeros((K, ny, nx), np.int64)
    ok = (I >= 1) & (I <= nx) & (J >= 1) & (J <= ny) & (w >= kmin) & (w <= kmax)
    np.add.at(counts, (w[ok] - kmin, J[ok] - 1, I[ok] - 1), 1)
    total = counts.sum(axis=0)
    assert (total > 0).all(), "every interior cell gets pixels"
    inv = np.float32(1.0) / np.maximum(total, 1).astype(np.float32)
    return (counts.astype(np.float32) * inv).astype(np.float64)


def test_geog_build(root):
    paths = make_geog(root)
    base = dict(GEOG_GRID, known_x=GEOG_GRID["known_x"] + 3, known_y=GEOG_GRID["known_y"] - 2)
    root_grid, _ = grid_new(base)
    h = C.c_uint64()
    check(lib.nimbra_static_grid_translated(root_grid, 3, -2, 0, 0, C.byref(h)) == 0, "offset window")
    grid = h.value
    s = GEOG_GRID
    fs = build(grid, paths)
    check(fs is not None, "build_fields: " + last_error())
    if fs is None:
        return
    check(lib.nimbra_static_fieldset_len(fs) == 14, "14 fields")
    names = []
    for i in range(14):
        buf = (C.c_uint8 * 32)()
        n = lib.nimbra_static_fieldset_name(fs, i, buf, 32)
        names.append(bytes(buf[:n]).decode())
    check(names == sorted(["HGT_M", "LANDUSEF", "LANDMASK", "LU_INDEX", "SOILCTOP", "SCT_DOM", "SOILCBOT", "SCB_DOM",
                           "GREENFRAC", "LAI12M", "ALBEDO12M", "SNOALB", "SOILTEMP", "TMN"]), "names %r" % names)
    f = {n: read_field(fs, n) for n in names}
    ny, nx = s["e_sn"] - 1, s["e_we"] - 1
    check(f["GREENFRAC"].shape == (12, ny, nx) and f["HGT_M"].shape == (1, ny, nx), "shapes")

    # Terrain: the analytic plane at pyproj cell centres (smoothed once).
    lat, lon = cell_centres(s)
    px = (lon - REG05["known_lon"]) / REG05["dx"] + 1
    py = (lat - REG05["known_lat"]) / REG05["dy"] + 1
    expect = 0.5 * (1000 + 20 * py + 10 * px)
    err = np.abs(f["HGT_M"][0] - expect).max()
    check(err < 0.01, "HGT_M vs analytic plane: %g" % err)

    # Categories against independent binning.
    recs = {k: json.loads(receipt(fs, k)) for k in paths}
    lu = bin_categories(s, recs["landuse"], landuse_word, 1, 21, REG05)
    check(np.array_equal(lu, f["LANDUSEF"]), "LANDUSEF exact (max diff %g)" % np.abs(lu - f["LANDUSEF"]).max())
    water = lu[16] + lu[20] >= 0.5
    check(water.any() and (~water).any(), "fixture has land and water")
    check(np.array_equal(np.where(water, 0.0, 1.0), f["LANDMASK"][0]), "LANDMASK exact")
    land_lu = lu.copy()
    land_lu[16] = -1
    land_lu[20] = -1
    lui = np.argmax(land_lu, axis=0) + 1.0
    wat = np.where(lu[20] > lu[16], 21.0, 17.0)
    check(np.array_equal(np.where(water, wat, lui), f["LU_INDEX"][0]), "LU_INDEX exact")
    st = bin_categories(s, recs["soil_top"], soil_word, 1, 16, REG05)
    check(np.array_equal(st, f["SOILCTOP"]), "SOILCTOP exact")
    check(np.array_equal(np.argmax(st, axis=0) + 1.0, f["SCT_DOM"][0]), "SCT_DOM exact")

    # Constants, water values and TMN.
    land = ~water
    for p in range(12):
        check(np.array_equal(f["GREENFRAC"][p], np.where(land, 2.0 * (p + 1), 0.0)), "GREENFRAC plane %d" % p)
        check(np.array_equal(f["ALBEDO12M"][p], np.where(land, 16.0 + p, 8.0)), "ALBEDO12M plane %d" % p)
    check(np.array_equal(f["LAI12M"], np.broadcast_to(np.where(land, 4.0, 0.0), (12, ny, nx))), "LAI12M")
    check(np.array_equal(f["SNOALB"][0], np.where(land, 64.0, 0.0)), "SNOALB")
    check(np.array_equal(f["SOILTEMP"][0], np.where(land, 256.0, 0.0)), "SOILTEMP")
    check(np.array_equal(f["TMN"][0], np.where(land, 256.0 + -0.0065 * f["HGT_M"][0], 0.0)), "TMN")

    # Receipts: key order, file sizes, canonical folder.
    keys = ["schema", "status", "field", "dataset", "declared_sparse", "source_geometry", "source_window",
            "required_cells", "covered_cells", "missing_tile_cells", "outside_extent_cells", "coverage_fraction",
            "required_tile_count", "required_tiles"]
    for k, folder in paths.items():
        text = receipt(fs, k)
        r = json.loads(text)
        check(list(r) == keys and " " not in text and '"coverage_fraction":1.0' in text, "receipt form " + k)
        check(r["field"] == k and r["dataset"] == os.path.realpath(folder), "receipt dataset " + k)
        check(all(t["bytes"] == os.path.getsize(os.path.join(folder, t["relative_path"])) for t in r["required_tiles"])
              and r["required_tile_count"] == len(r["required_tiles"]) > 0, "receipt tiles " + k)
    check(recs["snow_albedo"]["source_geometry"]["wraps_x"] is True and
          recs["snow_albedo"]["source_geometry"]["extent_basis"] == "regular_ll_complete", "wrapping dataset")
    check(recs["soil_top"]["declared_sparse"] is True, "sparse dataset")
    check(lib.nimbra_static_field_coverage_json(fs, b"HGT_M", 5, None, 0) == -1 and
          last_error() == 'no coverage receipt for field "HGT_M"', "HGT_M has no receipt")

    # Halo default and the array form give the same fields; a null out
    # pointer uses no handle.
    fs2 = build(grid, paths, halo=0xFFFFFFFF)
    check(all(np.array_equal(read_field(fs2, n), f[n]) for n in names), "default halo")
    array_form = [paths[k] for k in ["terrain", "landuse", "soil_top", "soil_bottom", "greenfrac", "lai", "albedo",
                                     "snow_albedo", "soil_temperature"]]
    fs3 = build(grid, array_form)
    check(fs3 == fs2 + 1 and all(np.array_equal(read_field(fs3, n), f[n]) for n in names), "array form")
    check(build(grid, paths, out=False) is None and last_error() == "out_handle is null", "null out")
    fs4 = build(grid, paths, halo=0)
    check(fs4 == fs3 + 1, "no handle used by the failed build")

    # Builds on several caller threads at once give the same fields.
    results = [None] * 4

    def worker(k):
        results[k] = build(grid, paths)

    ts = [threading.Thread(target=worker, args=(k,)) for k in range(4)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    check(len(set(results)) == 4 and None not in results, "concurrent builds %r" % results)
    check(all(np.array_equal(read_field(r, n), f[n]) for r in results if r for n in names), "concurrent fields")
    lib.nimbra_static_grid_free(grid)
    check(np.array_equal(read_field(fs, "HGT_M"), f["HGT_M"]), "field set outlives its grid")
    return paths, root_grid


def test_geog_errors(root, paths, grid):
    def expect(mutate, want, key="terrain"):
        p = dict(paths)
        p[key] = mutate
        got = build(grid, p)
        check(got is None and last_error().startswith(want), "build error %r: %r" % (want, last_error()))

    def dataset(name, **kw):
        opts = dict(REG05, tile_x=40, tile_y=40)
        opts.update(kw)
        return write_dataset(os.path.join(root, name), lambda p, px, py: px * 0 + 3, 240, 160, **opts)

    folder = dataset("nodx")
    with open(os.path.join(folder, "index")) as fh:
        text = fh.read()
    with open(os.path.join(folder, "index"), "w") as fh:
        fh.write("\n".join(l for l in text.splitlines() if not l.startswith("dx=")))
    expect(folder, "DUV GEOG index %s/index lacks required key 'dx'" % folder)
    expect(dataset("ws3", extra_index={"wordsize": "3"}), "DUV GEOG index %s/index declares unsupported wordsize 3"
           % os.path.join(root, "ws3"))
    expect(dataset("nonnum", extra_index={"tile_bdr": "abc"}), "DUV GEOG index %s/index has non-numeric tile_bdr=abc"
           % os.path.join(root, "nonnum"))
    expect(dataset("lake", categorical=True, extra_index={"category_min": "1", "category_max": "21",
                                                         "islake": "-1"}),
           "landuse index declares negative islake=-1", key="landuse")
    expect(dataset("absurd", categorical=True, extra_index={"category_min": "-9223372036854775808",
                                                           "category_max": "9223372036854775807"}),
           "DUV GEOG index %s/index declares categories" % os.path.join(root, "absurd"), key="soil_top")
    expect(dataset("zplanes", extra_index={"tile_z": None, "tile_z_start": "5", "tile_z_end": "2"}),
           "DUV GEOG index %s/index declares no z planes" % os.path.join(root, "zplanes"), key="greenfrac")
    bad = dataset("badtile")
    for name in os.listdir(bad):
        if name != "index":
            os.rename(os.path.join(bad, name), os.path.join(bad, name + ".bin"))
    expect(bad, "no data tiles found in %s" % bad)
    short = dataset("short")
    tile = os.path.join(short, "00081-00120.00081-00120")
    with open(tile, "r+b") as fh:
        fh.truncate(1599)
    expect(short, "tile %s has 1599 words, expected 1600 (1x40x40)" % tile)
    extra = dataset("extra")
    with open(tile.replace("short", "extra"), "ab") as fh:
        fh.write(b"\0" * 1599 + b"\x01")
    expect(extra, "tile %s has 2 complete z planes but its index declares 1; undeclared trailing planes contain "
           "nonzero data (first at z=2, y=40, x=40)" % tile.replace("short", "extra"))
    holes = dataset("holes", skip_tiles={(81, 81)})
    expect(holes, "DUV GEOG dataset %s has unexplained fill at source index (x=" % holes)
    sparse = dataset("sparse", skip_tiles={(81, 81)}, extra_index={"sparse": "1"})
    expect(sparse, "DUV GEOG mandatory source coverage failed for field 'terrain' in %s: covered "
           % os.path.realpath(sparse))
    check("missing_tile_origins=[[81, 81]]" in last_error() and "declared_sparse=True" in last_error(),
          "coverage text " + last_error())
    text = b'{"terrain": "a"}'
    h = C.c_uint64()
    check(lib.nimbra_static_build_fields(grid, text, len(text), 3, C.byref(h)) == -1 and
          last_error().startswith("GEOG paths JSON: missing field `landuse`"), "paths missing")
    check(lib.nimbra_static_build_fields(grid, None, 0, 3, C.byref(h)) == -1 and
          last_error() == "GEOG paths JSON: EOF while parsing a value at line 1 column 0", "paths empty")
    check(lib.nimbra_static_build_fields(0, json.dumps(paths).encode(), len(json.dumps(paths)), 3, C.byref(h)) == -1
          and last_error() == "unknown grid handle 0", "grid 0")


def test_highres_transform_points():
    def run(request, lon, lat, n=None):
        x = (C.c_double * max(len(lon), 1))(*lon)
        y = (C.c_double * max(len(lat), 1))(*lat)
        req = request.encode() if isinstance(request, str) else request
        rc = lib.nimbra_static_highres_transform_points(req, len(req) if req else 0, x, y,
                                                        len(lon) if n is None else n)
        return rc, list(x)[:len(lon)], list(y)[:len(lat)]

    lon = [0.0, -40.0, 100.0, -170.0, 12.5]
    lat = [0.0, 10.0, -60.0, 70.0, -45.25]
    rc, x, y = run('{"to": "+proj=igh +datum=WGS84"}', lon, lat)
    t = pyproj.Transformer.from_crs("+proj=longlat +datum=WGS84", "+proj=igh +datum=WGS84", always_xy=True)
    rx, ry = t.transform(lon, lat)
    check(rc == 0 and all(abs(a - b) <= 1e-9 for a, b in zip(x + y, list(rx) + list(ry))), "igh transform %r" % x)
    rc, x, y = run('["EPSG:4326"]', lon, lat)
    check(rc == 0 and x == lon and y == lat, "geographic identity")
    rc, _, _ = run('{"to": " EPSG:3857"}', lon, lat)
    check(rc == -1 and last_error() == 'crs_override " EPSG:3857" is not in the raster substrate\'s closed CRS '
          'inventory (known: the SoilGrids Interrupted Goode Homolosine proj string, EPSG:4326, EPSG:4269)',
          "unknown crs: " + last_error())
    rc, _, _ = run('{"to": 5}', lon, lat)
    check(rc == -1 and last_error().startswith("highres transform JSON: "), "json prefix: " + last_error())
    rc = lib.nimbra_static_highres_transform_points(b"\xff", 1, None, None, 0)
    check(rc == -1 and last_error() == "highres request pointer/UTF-8 invalid", "utf8: " + last_error())
    req = b'{"to": "igh"}'
    rc = lib.nimbra_static_highres_transform_points(req, len(req), None, None, 3)
    check(rc == -1 and last_error() == "transform_points buffers are null", "null buffers: " + last_error())
    rc = lib.nimbra_static_highres_transform_points(req, len(req), None, None, 0)
    check(rc == 0 and last_error() == "", "empty arrays")


def test_highres_usda():
    pts = [(52, 28, 20, 6), (20, 40, 40, 11), (45, 15, 40, 12), (46, 14, 40, 10), (520, 280, 200, 6)]
    n = len(pts)
    sand, silt, clay = ((C.c_double * n)(*[p[k] for p in pts]) for k in range(3))
    out = (C.c_uint16 * n)()
    check(lib.nimbra_static_highres_usda(sand, silt, clay, n, out) == 0 and list(out) == [p[3] for p in pts],
          "usda classes %r" % list(out))
    check(lib.nimbra_static_highres_usda(sand, None, clay, n, out) == -1 and
          last_error() == "usda buffers are null", "usda null")
    zero = (C.c_double * 1)(0.0)
    check(lib.nimbra_static_highres_usda(zero, zero, zero, 1, out) == -1 and
          last_error() == "soil texture contains invalid totals", "usda zero total")
    check(lib.nimbra_static_highres_usda(None, None, None, 0, None) == 0, "usda empty")


def test_highres_audit_without_merge():
    buf = (C.c_uint8 * 16)()
    check(lib.nimbra_static_highres_audit_json(987654, buf, 16) == -1 and
          last_error() == "no audit recorded for fieldset 987654", "audit missing: " + last_error())
    lib.nimbra_static_highres_audit_drop(987654)
    check(last_error() == "no audit recorded for fieldset 987654", "audit_drop leaves the last error alone")


def test_highres_terrain(root):
    import hashlib
    import numpy as np
    from osgeo import gdal, osr
    gdal.UseExceptions()

    def dem(name, west, north, rows, cols, res):
        path = os.path.join(root, name)
        ds = gdal.GetDriverByName("GTiff").Create(path, cols, rows, 1, gdal.GDT_Float32,
                                                  ["COMPRESS=DEFLATE", "PREDICTOR=3", "TILED=YES"])
        ds.SetGeoTransform([west, res, 0, north, 0, -res])
        srs = osr.SpatialReference()
        srs.ImportFromEPSG(4326)
        ds.SetProjection(srs.ExportToWkt())
        lat = north - (np.arange(rows) + 0.5) * res
        ds.GetRasterBand(1).WriteArray(np.repeat((lat * 100.0)[:, None], cols, axis=1).astype(np.float32))
        ds = None
        return {"path": path, "sha256": hashlib.sha256(open(path, "rb").read()).hexdigest()}

    g = spec("lambert", e_we=11, e_sn=9, known_x=5.0, known_y=4.0, dx=12000.0, dy=12000.0)
    big = dem("dem.tif", -106.0, 46.0, 480, 480, 0.025)
    h = C.c_uint64(0)

    def run(req, grid=0, out=True):
        text = json.dumps(req).encode()
        return lib.nimbra_static_highres_terrain(grid, text, len(text), C.byref(h) if out else None)

    rc = run({"grid_spec": g, "terrain": big})
    check(rc == 0, "terrain: " + last_error())
    if rc == 0:
        nz, ny, nx = C.c_size_t(), C.c_size_t(), C.c_size_t()
        check(lib.nimbra_static_field_dims(h.value, b"HGT_M", 5, C.byref(nz), C.byref(ny), C.byref(nx)) == 0 and
              (nz.value, ny.value, nx.value) == (1, 8, 10), "terrain dims")
        vals = (C.c_double * 80)()
        lib.nimbra_static_field_read(h.value, b"HGT_M", 5, vals, 80)
        first, last = sum(vals[:10]) / 10, sum(vals[70:]) / 10
        check(3000 < first < last < 5000, "terrain rows run south to north: %r %r" % (first, last))
        lib.nimbra_static_fieldset_free(h.value)
    small = dem("small.tif", -101.0, 41.0, 40, 40, 0.025)
    rc = run({"grid_spec": g, "terrain": small})
    check(rc == -1 and re.fullmatch(r"high-resolution terrain lacks \d+ target values", last_error()) is not None,
          "terrain holes: " + last_error())
    bad = dict(big, sha256="0" * 64)
    check(run({"grid_spec": g, "terrain": bad}) == -1 and
          last_error().startswith("high-resolution raster hash mismatch for "), "terrain hash: " + last_error())
    check(run({"grid_spec": g}) == -1 and last_error().startswith("highres terrain JSON: "),
          "terrain json: " + last_error())
    check(run({"terrain": big}) == -1 and
          last_error() == "highres request carries no grid_spec and no grid handle", "terrain no grid: " + last_error())
    check(run({"grid_spec": g, "terrain": big}, out=False) == -1 and last_error() == "out_handle is null",
          "terrain out null")


def main():
    test_frame()
    with tempfile.TemporaryDirectory() as root:
        test_highres_terrain(root)
    test_highres_audit_without_merge()
    test_highres_usda()
    test_highres_transform_points()
    test_nm()
    test_grid_spec_errors()
    test_grids_against_pyproj()
    test_cs2cs()
    test_nest_and_window()
    test_array_errors()
    test_probe_points_and_kind_forms()
    test_fieldset_new()
    test_threads_handles()
    with tempfile.TemporaryDirectory() as root:
        got = test_geog_build(root)
        if got:
            test_geog_errors(root, *got)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES), file=sys.stderr)
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
