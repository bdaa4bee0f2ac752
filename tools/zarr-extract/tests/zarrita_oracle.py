#!/usr/bin/python3
"""Zarr v3 stores against zarrita 0.7.5 (from the npm cache that
scripts/install-deps fills).

Usage: zarrita_oracle.py SK_ZARR WORKDIR
- zarrita reads the sharded (crc32c index) v3 store that forcing_store
  writes per the specification, and gets the values numpy holds;
- zarrita writes a v3 store (transpose, both byte orders, blosc, zstd);
- sk_zarr extracts the same request from the zarrita store, the sharded
  store and the zarr-python v2 store, and the three files hold the same
  variables.
Exits 77 (skipped) when the zarrita cache is absent.
"""
import json
import os
import shutil
import subprocess
import sys

import netCDF4
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import forcing_store  # noqa: E402

SK, WORK = sys.argv[1], sys.argv[2]
cache = os.environ.get("TESSOR_ASSETS_CACHE",
                       os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "tessor-assets"))
ZARRITA = os.path.join(cache, "zarrita-0.7.5")
if not os.path.exists(os.path.join(ZARRITA, ".complete")):
    print("zarrita cache missing at", ZARRITA, "(run scripts/install-deps); skipped")
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
os.chdir(WORK)
os.symlink(os.path.join(ZARRITA, "node_modules"), "node_modules")
for script in ("zarrita_write.mjs", "zarrita_read.mjs"):
    shutil.copy(os.path.join(HERE, script), script)

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


content = forcing_store.write_v3("sharded.zarr")
forcing_store.write_v2("v2.zarr")
for name in ("t", "z", "t2m", "lsm", "latitude"):
    p = subprocess.run(["node", "zarrita_read.mjs", "sharded.zarr", name, name + ".f64"], capture_output=True, text=True)
    check(p.returncode == 0, f"zarrita reads sharded {name}: {p.stderr}")
    got = np.fromfile(name + ".f64", dtype="<f8")
    want = np.asarray(forcing_store.arrays(content)[name], dtype=np.float64).ravel()
    check(np.array_equal(got, want, equal_nan=True), f"zarrita sees the sharded {name} as written")

manifest = forcing_store.write_manifest("manifest")
p = subprocess.run(["node", "zarrita_write.mjs", manifest, "zarrita.zarr"], capture_output=True, text=True)
check(p.returncode == 0, "zarrita writes: " + p.stderr)

request = {
    "times": ["2024-01-01T00:00:00", "2024-01-01T05:00:00"], "area": [-90, 0, 90, 360],
    "fields": [{"source": "t", "output": "t", "units": "K", "pressure": True},
               {"source": "z", "output": "z", "units": "m2 s-2", "pressure": True},
               {"source": "t2m", "output": "t2m", "units": "K", "pressure": False},
               {"source": "d2m", "output": "d2m", "units": "K", "pressure": False},
               {"source": "sp", "output": "sp", "units": "Pa", "pressure": False},
               {"source": "lsm", "output": "lsm", "units": "1", "pressure": False}],
    "expected_levels_hpa": [500, 850, 1000],
}
outputs = {}
for store in ("v2.zarr", "sharded.zarr", "zarrita.zarr"):
    with open(store + ".json", "w") as f:
        json.dump(dict(request, store=store), f)
    p = subprocess.run([SK, "extract", store + ".json", store + ".nc"], capture_output=True, text=True)
    check(p.returncode == 0, f"extract {store}: {p.stderr.splitlines()[-1:]}")
    outputs[store] = store + ".nc"
with netCDF4.Dataset(outputs["v2.zarr"]) as a, netCDF4.Dataset(outputs["sharded.zarr"]) as b, \
        netCDF4.Dataset(outputs["zarrita.zarr"]) as c:
    for x in (a, b, c):
        x.set_auto_maskandscale(False)
    for name in a.variables:
        check(np.array_equal(a[name][:], b[name][:], equal_nan=True), f"sharded {name} equals v2")
        check(np.array_equal(a[name][:], c[name][:], equal_nan=True), f"zarrita {name} equals v2")

if failures:
    sys.exit(1)
print("zarrita oracle: all checks passed")
