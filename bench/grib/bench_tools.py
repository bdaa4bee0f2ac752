#!/usr/bin/python3
"""Timed runs of the GRIB2 tools against the reference tools on the same data.

  plan:   gdt101_regrid plan on a 2 M-cell mesh to a 1 M-point target, against
          scipy.spatial.cKDTree build + 4-nearest query on the same unit vectors
  lister: grib2_lister on a 20 M-point field, against ecCodes decoding plus
          writing the raw values (python3-eccodes, numpy tofile)

Usage: bench_tools.py BIN_DIR DATA_DIR
  BIN_DIR holds gdt101_regrid and grib2_lister; DATA_DIR holds big_field.grib2
  (make_bench_data.py) and receives the mesh files.
"""
import os
import shutil
import subprocess
import sys
import time

import eccodes as ec
import numpy as np
from scipy.spatial import cKDTree

CELLS = 2_000_000


def mesh_message(values, category, number, discipline=0):
    with open("/usr/share/eccodes/samples/GRIB2.tmpl", "rb") as f:
        h = ec.codes_grib_new_from_file(f)
    ec.codes_set(h, "dataDate", 20240501)
    ec.codes_set(h, "dataTime", 1200)
    ec.codes_set(h, "gridDefinitionTemplateNumber", 101)
    ec.codes_set(h, "numberOfDataPoints", len(values))
    ec.codes_set(h, "numberOfValues", len(values))
    ec.codes_set_string(h, "uuidOfHGrid", "00112233445566778899aabbccddeeff")
    ec.codes_set(h, "discipline", discipline)
    ec.codes_set(h, "parameterCategory", category)
    ec.codes_set(h, "parameterNumber", number)
    ec.codes_set(h, "packingType", "grid_ieee")
    ec.codes_set(h, "precision", 1)
    ec.codes_set_values(h, values)
    msg = ec.codes_get_message(h)
    ec.codes_release(h)
    return msg


def unit_vectors(lat, lon):
    phi = np.radians(lat)
    lam = np.radians(lon)
    return np.stack([np.cos(phi) * np.cos(lam), np.cos(phi) * np.sin(lam), np.sin(phi)], axis=1)


def timed(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def main():
    bins, data = sys.argv[1], sys.argv[2]
    rng = np.random.default_rng(11)
    lat = rng.uniform(34.0, 46.0, CELLS).astype(np.float32).astype(np.float64)
    lon = rng.uniform(-1.0, 11.0, CELLS).astype(np.float32).astype(np.float64)
    land = (lon > 5).astype(np.float64)
    paths = {}
    for name, values, cat, num in (("lat", lat, 191, 1), ("lon", lon, 191, 2), ("land", land, 0, 0)):
        paths[name] = os.path.join(data, "mesh2m_%s.grib2" % name)
        if not os.path.exists(paths[name]):
            with open(paths[name], "wb") as f:
                f.write(mesh_message(values, cat, num, 2 if name == "land" else 0))
    target = os.path.join(data, "target1m.txt")
    with open(target, "w") as f:
        f.write("0 35 0.01 0.01 1000 1000\n")
    plan = os.path.join(data, "plan1m.bin")
    if os.path.exists(plan):
        os.remove(plan)
    cmd = [os.path.join(bins, "gdt101_regrid"), "plan", paths["lat"], "0,191,1,1,0,255,0", paths["lon"],
           "0,191,2,1,0,255,0", paths["land"], "2,0,0,1,0,255,0", target, plan, "2024050112", str(CELLS), "98"]
    t_plan = timed(lambda: subprocess.run(cmd, check=True))
    pts = unit_vectors(lat, lon)
    jj, ii = np.mgrid[0:1000, 0:1000]
    q = unit_vectors(35 + jj.ravel() * 0.01, ii.ravel() * 0.01)
    holder = {}
    t_tree = timed(lambda: holder.setdefault("tree", cKDTree(pts)))
    t_query = timed(lambda: holder["tree"].query(q, k=4))
    print("plan  2M cells -> 1M targets: gdt101_regrid %.2f s; cKDTree build %.2f s + query %.2f s = %.2f s; ratio %.2f"
          % (t_plan, t_tree, t_query, t_tree + t_query, t_plan / (t_tree + t_query)))

    big = os.path.join(data, "big_field.grib2")
    out = os.path.join(data, "lister_out")
    shutil.rmtree(out, ignore_errors=True)
    t_lister = timed(lambda: subprocess.run([os.path.join(bins, "grib2_lister"), big, out, "0"], check=True))

    def eccodes_dump():
        with open(big, "rb") as f:
            h = ec.codes_new_from_message(f.read())
        ec.codes_get_values(h).astype("<f8").tofile(os.path.join(data, "eccodes_big.f64"))
        ec.codes_release(h)

    t_ec = timed(eccodes_dump)
    print("lister 20M points: grib2_lister %.2f s; ecCodes decode + write %.2f s; ratio %.2f"
          % (t_lister, t_ec, t_lister / t_ec))
    shutil.rmtree(out, ignore_errors=True)
    os.remove(os.path.join(data, "eccodes_big.f64"))


if __name__ == "__main__":
    main()
