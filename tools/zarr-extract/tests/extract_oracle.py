#!/usr/bin/python3
"""sk_zarr extract against netCDF4-python + numpy on the same stores.

Usage: extract_oracle.py SK_ZARR WORKDIR
Builds a v2 store (zarr-python) and a sharded v3 store, extracts the same
request from both, and checks every output variable against a numpy
computation of the selection (time by cftime.date2num, a latitude slice, a
roll over the longitude seam), the masks against ~isfinite, the humidity
bit for bit, the file kind with ncdump -k, and a dump-record round trip.
"""
import json
import math
import os
import shutil
import subprocess
import sys

import cftime
import netCDF4
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import forcing_store  # noqa: E402

SK_ZARR, WORK = sys.argv[1], sys.argv[2]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def same(a, b):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a, b, equal_nan=True)


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
os.chdir(WORK)
c = forcing_store.write_v2("v2.zarr")
forcing_store.write_v3("v3.zarr")

TIMES = ["2024-01-01T01:00:00", "2024-01-01 04:00:00Z", "2024-01-01T05:00:00+00:00"]
AREA = [-25.0, 340.0, 35.0, 30.0]
request = {
    "store": "v2.zarr", "times": TIMES, "area": AREA,
    "fields": [
        {"source": "t", "output": "t", "units": "K", "pressure": True},
        {"source": "z", "output": "z", "units": "m2 s-2", "pressure": True},
        {"source": "t2m", "output": "t2m", "units": "K", "pressure": False},
        {"source": "d2m", "output": "d2m", "units": "K", "pressure": False},
        {"source": "sp", "output": "sp", "units": "Pa", "pressure": False},
        {"source": "lsm", "output": "lsm", "units": "1", "pressure": False},
    ],
    "expected_levels_hpa": [1000, 850, 500],
    "derived": [
        {"kind": "specific_humidity_from_dewpoint", "output": "q2m", "units": "kg kg-1",
         "inputs": ["d2m", "t2m", "sp"]},
        {"kind": "pressure_from_levels", "output": "p", "units": "Pa"},
    ],
}


def run_extract(store, out):
    req = dict(request, store=store)
    name = "req-" + os.path.basename(store) + ".json"
    with open(name, "w") as f:
        json.dump(req, f)
    p = subprocess.run([SK_ZARR, "extract", name, out], capture_output=True, text=True)
    check(p.returncode == 0, f"extract {store} exit {p.returncode}: {p.stderr}")
    return p


p2 = run_extract("v2.zarr", "v2.nc")
p3 = run_extract("v3.zarr", "v3.nc")
summary = json.loads(p2.stdout)
check(p2.stdout.count("\n") == 1, "one summary line")
check(list(summary) == ["schema", "times", "levels_hpa", "latitude_bounds", "longitude_bounds", "shape", "fields",
                        "provisional_times", "source_metadata"], "summary keys")
check(summary["schema"] == "tessor.regular-forcing.v1", "summary schema")
check(summary["times"] == TIMES, "summary times")
check(summary["provisional_times"] == ["2024-01-01 04:00:00", "2024-01-01 05:00:00"], "provisional")
check(summary["fields"] == sorted(["t", "z", "t2m", "d2m", "sp", "lsm", "q2m", "p"]), "fields")
check(list(summary["source_metadata"]) == list(forcing_store.ROOT_ATTRS), "metadata order")
progress = [l for l in p2.stderr.splitlines() if l.startswith("Zarr: 2024")]
check(len(progress) == 3 * 6, "progress lines")
check(progress[0] == "Zarr: 2024-01-01 01:00:00 1/3 t" and progress[-1] == "Zarr: 2024-01-01 05:00:00 3/3 lsm",
      "progress text")
check(p2.stderr.splitlines()[0].startswith("Zarr: 2 requested time(s) fall after"), "provisional note first")

kind = subprocess.run(["ncdump", "-k", "v2.nc"], capture_output=True, text=True).stdout.strip()
check(kind == "64-bit offset", "ncdump -k: " + kind)

# The numpy selection.
lat, lon = c["lat"], c["lon"]
d = abs(lat[1] - lat[0])
south, west, north, east = AREA
rows = np.where((south - d <= lat) & (lat <= north + d))[0]
rows = np.arange(rows[0], rows[-1] + 1)
step = lon[1] - lon[0]
span = np.fmod(east - west, 360.0)
span = span + 360 if span < 0 else span
start = int(np.floor((west - lon[0]) / step))
end = int(np.ceil((west + span - lon[0]) / step))
count = min(len(lon), end - start + 3)
cols_unwrapped = np.arange(start - 1, start - 1 + count)
cols = cols_unwrapped % len(lon)
units = forcing_store.ATTRS["time"]["units"]
stamps = [np.datetime64(t.replace(" ", "T").replace("Z", "").replace("+00:00", "")).astype("datetime64[s]")
          .astype(object) for t in TIMES]
axis = cftime.date2num(stamps, units, calendar="gregorian")
tidx = [int(np.where(np.abs(c["time"] - v) < 1e-8)[0][0]) for v in axis]
level_order = np.argsort(-forcing_store.LEVELS, kind="stable")


def cf(raw, attrs):
    """CF decoding: markers compared with the raw value widened to a double."""
    v = np.asarray(raw)
    bad = ~np.isfinite(v.astype(np.float64))
    for key in ("_FillValue", "missing_value"):
        if key in attrs:
            bad |= v.astype(np.float64) == float(attrs[key])
    out = v.astype(np.float64) * attrs.get("scale_factor", 1.0) + attrs.get("add_offset", 0.0)
    out[bad] = np.nan
    return out


def select(name, pressure):
    v = c[name]
    out = []
    for ti in tidx:
        x = v[ti] if v.ndim >= 3 else v
        if pressure:
            x = x[level_order]
        x = np.take(x[..., rows, :], cols, axis=-1)
        out.append(cf(x, forcing_store.ATTRS[name]))
    return np.stack(out)


with netCDF4.Dataset("v2.nc") as nc, netCDF4.Dataset("v3.nc") as nc3:
    nc.set_auto_maskandscale(False)
    nc3.set_auto_maskandscale(False)
    check(nc.getncattr("tessor_regular_forcing_schema") == "tessor.regular-forcing.v1", "schema attribute")
    check(nc.getncattr("source_provisional_times") == '["2024-01-01 04:00:00","2024-01-01 05:00:00"]',
          "provisional attribute")
    check(nc.getncattr("source_valid_time_accepted_attribute") == "valid_time_stop_era5t", "accepted attribute")
    check(list(nc.dimensions) == ["time", "level", "latitude", "longitude"], "dimensions")
    check(nc.dimensions["time"].isunlimited() and len(nc.dimensions["time"]) == 3, "records")
    check(same(nc["latitude"][:], lat[rows]), "latitudes")
    check(same(nc["longitude"][:], lon[0] + cols_unwrapped * step), "longitudes")
    check(same(nc["level"][:], [1000, 850, 500]), "levels")
    want_time = [(np.datetime64(s, "s") - np.datetime64("1970-01-01T00:00:00", "s")).astype(np.int64) for s in stamps]
    check(same(nc["time"][:], want_time), "time values")
    for name, pressure in [("t", True), ("z", True), ("t2m", False), ("d2m", False), ("sp", False), ("lsm", False)]:
        got = nc[name][:]
        want = select(name, pressure)
        check(same(got, want), f"{name} values")
        check(np.array_equal(nc["missing__" + name][:], (~np.isfinite(got)).astype(np.int8)), f"{name} mask")
        check(np.array_equal(got, nc3[name][:], equal_nan=True), f"{name} v3 equals v2")
    check(np.isnan(nc["t"][:]).sum() == 2, "fill marker and NaN masked")
    check((nc["t"][:] == float(np.float32(250.1))).sum() == 1, "a value that only rounds to missing_value stays")
    check(np.isnan(nc["z"][:]).sum() == 1, "missing_value masked")
    # Humidity, bit for bit. numpy's own SIMD exp is not correctly rounded
    # (it differs from the C library's in the last bit for about a quarter of
    # these cells), so exp is taken from the C library element by element.
    exp = np.frompyfunc(math.exp, 1, 1)
    td, t2, sp = select("d2m", False), select("t2m", False), select("sp", False)
    rh = exp((1.0 / t2 - 1.0 / td) * (2.5e6 / 461.5)).astype(np.float64) * 100.0
    cc = np.minimum(100.0, np.maximum(0.0, rh))
    s = (cc * 0.01) * 6.112
    e = exp(((t2 - 273.15) * 17.67) / (t2 - 29.65)).astype(np.float64) * s
    ph = sp / 100.0
    w = np.where(np.isfinite(e) & (e < ph) & (t2 != 0.0), np.maximum((e * 0.622) / (ph - e), 1e-6), 1e-6)
    w = np.where(w < 1e-6, 1e-6, w)
    q = w / (w + 1.0)
    check(np.array_equal(nc["q2m"][:].view(np.uint64), q.view(np.uint64)), "humidity bit for bit")
    check(same(nc["p"][:], np.broadcast_to(np.array([1000, 850, 500.0])[None, :, None, None] * 100.0,
                                          nc["p"].shape)), "pressure from levels")
    for name in nc.variables:
        check(np.array_equal(nc[name][:], nc3[name][:], equal_nan=True), f"v3 {name}")

# Every v2 compressor gives the same file.
import numcodecs  # noqa: E402

B = numcodecs.Blosc
for label, comp in [("blosc-zstd-bitshuffle", B("zstd", 3, B.BITSHUFFLE)), ("blosc-snappy", B("snappy", 5, B.SHUFFLE)),
                    ("blosc-zlib", B("zlib", 5, B.NOSHUFFLE)), ("blosc-lz4hc", B("lz4hc", 5, B.SHUFFLE)),
                    ("blosc-blosclz", B("blosclz", 5, B.SHUFFLE)), ("zstd", numcodecs.Zstd(3)),
                    ("zlib", numcodecs.Zlib(5)), ("gzip", numcodecs.GZip(5)), ("lz4", numcodecs.LZ4(1)),
                    ("bz2", numcodecs.BZ2(5))]:
    forcing_store.write_v2(label + ".zarr", compressor=comp)
    p = run_extract(label + ".zarr", label + ".nc")
    with netCDF4.Dataset("v2.nc") as a, netCDF4.Dataset(label + ".nc") as b:
        for name in a.variables:
            check(np.array_equal(a[name][:], b[name][:], equal_nan=True), f"{label} {name}")

# The same request over loopback HTTPS gives the same file.
SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "libs", "net", "testing",
                      "https_server.py")
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
                "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
               check=True, capture_output=True)
server = subprocess.Popen(["/usr/bin/python3", SERVER, WORK, "cert.pem", "key.pem", "requests.log"],
                          stdout=subprocess.PIPE, text=True)
try:
    port = int(server.stdout.readline().split()[1])
    # The file keeps an address without its user information.
    for store, out, kept in ((f"https://127.0.0.1:{port}/files/v2.zarr", "https-v2.nc", None),
                             (f"https://127.0.0.1:{port}/files/v3.zarr/", "https-v3.nc", None),
                             (f"https://reader:s3cret@127.0.0.1:{port}/files/v2.zarr", "https-user.nc",
                              f"https://***@127.0.0.1:{port}/files/v2.zarr")):
        req = dict(request, store=store)
        with open("req-https.json", "w") as f:
            json.dump(req, f)
        p = subprocess.run([SK_ZARR, "extract", "req-https.json", out], capture_output=True, text=True,
                           env=dict(os.environ, NIMBRA_HTTPS_CA_FILE=os.path.abspath("cert.pem")))
        check(p.returncode == 0, f"https extract {store}: {p.stderr.splitlines()[-1:]}")
        check(json.loads(p.stdout)["shape"] == summary["shape"], "https summary")
        with netCDF4.Dataset("v2.nc") as a, netCDF4.Dataset(out) as b:
            for name in a.variables:
                check(np.array_equal(a[name][:], b[name][:], equal_nan=True), f"https {name}")
            check(b.getncattr("source_store") == (kept or store), "https source_store")
    log = open("requests.log").read()
    check("/files/v3.zarr//zarr.json" in log, "a trailing / in the base URL doubles the / before the key")
    check(" bytes=-" in log, "shard indexes read by suffix ranges")
    p = subprocess.run([SK_ZARR, "extract", "req-https.json", "never.nc"], capture_output=True, text=True)
    check(p.returncode == 1 and p.stderr.startswith("sk_zarr: tls: ") and not os.path.exists("never.nc"),
          "an untrusted certificate fails: " + p.stderr)
finally:
    server.terminate()
    server.wait()

# dump-record round trip.
dp = subprocess.run([SK_ZARR, "dump-record", "v2.nc", "+1", "dump/a/b", "t", "missing__t", "latitude", "t"],
                    capture_output=True, text=True)
check(dp.returncode == 0, "dump-record exit: " + dp.stderr)
doc = json.loads(dp.stdout)
check(doc["schema"] == "tessor.regular-forcing-record.v1" and doc["index"] == 1, "dump document")
check([v["file"] for v in doc["variables"]] == ["variable-0000.bin", "variable-0001.bin", "variable-0002.bin",
                                                "variable-0003.bin"], "dump file names")
with netCDF4.Dataset("v2.nc") as nc:
    nc.set_auto_maskandscale(False)
    t1 = np.fromfile("dump/a/b/variable-0000.bin", dtype="<f8")
    check(np.array_equal(t1, nc["t"][1].ravel(), equal_nan=True), "dumped t")
    check(doc["variables"][0]["shape"] == list(nc["t"].shape[1:]), "dumped shape")
    m1 = np.fromfile("dump/a/b/variable-0001.bin", dtype="<f8")
    check(np.array_equal(m1, nc["missing__t"][1].ravel().astype(np.float64)), "dumped mask")
    check(np.array_equal(np.fromfile("dump/a/b/variable-0002.bin", dtype="<f8"), nc["latitude"][:]), "dumped lat")
    check(open("dump/a/b/variable-0003.bin", "rb").read() == open("dump/a/b/variable-0000.bin", "rb").read(),
          "repeated variable")

if failures:
    print(f"{len(failures)} check(s) failed", file=sys.stderr)
    sys.exit(1)
print("extract oracle: all checks passed")
