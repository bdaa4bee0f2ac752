#!/usr/bin/python3
"""Peer of the decode benchmark: the same selection, stacking, conversion,
copies, writing and hashing as the engine's decode of the benchmark set,
with ecCodes and numpy. Writes frames.f64 into OUT and prints the stream's
SHA-256, which must equal the engine's.

Usage: peer_decode.py MAPPING GRIB OUT
"""
import bz2
import hashlib
import json
import os
import sys

import eccodes as ec
import numpy as np


def digest(a):
    shape = "[" + ", ".join(str(n) for n in a.shape) + "]"
    return hashlib.sha256(b"<f8\0" + shape.encode() + b"\0" + a.astype("<f8").tobytes()).hexdigest()


def main(mapping_path, grib_path, out):
    mapping = json.load(open(mapping_path))
    fields = mapping["fields"]
    os.makedirs(out, exist_ok=True)
    if grib_path.endswith(".bz2"):
        plain = os.path.join(out, "peer.grib2")
        with bz2.open(grib_path, "rb") as src, open(plain, "wb") as dst:
            while True:
                block = src.read(1 << 24)
                if not block:
                    break
                dst.write(block)
        grib_path = plain
    by_key = {}
    with open(grib_path, "rb") as f:
        while True:
            h = ec.codes_grib_new_from_file(f)
            if h is None:
                break
            key = tuple(ec.codes_get(h, k, int) for k in ("parameterCategory", "parameterNumber",
                                                           "typeOfFirstFixedSurface"))
            level = ec.codes_get(h, "level", int) * 100.0 if key[2] == 100 else 0.0
            values = ec.codes_get_values(h).reshape(ec.codes_get(h, "Nj", int), ec.codes_get(h, "Ni", int))
            by_key.setdefault(key, []).append((level, values))
            ec.codes_release(h)
    results = {}
    for name, entry in fields.items():
        if "selectors" not in entry:
            continue
        s = entry["selectors"][0]
        items = sorted(by_key[(s["category"], s["parameter"], s["level_type"])], key=lambda lv: lv[0])
        a = np.stack([v for _, v in items], 0) if s["level_type"] == 100 else items[0][1]
        units = entry["units"]
        results[name] = a * float(units.get("scale", 1.0)) + float(units.get("offset", 0.0))
    sources = {d["name"]: d["source"] for d in mapping["derivations"]}
    os.makedirs(out, exist_ok=True)
    stream = hashlib.sha256()
    entries = []
    with open(os.path.join(out, "frames.f64"), "wb") as f:
        for name, entry in fields.items():
            a = results.get(name)
            if a is None:
                units = entry["units"]
                a = results[sources[entry["derivation"]]] * float(units.get("scale", 1.0)) + float(units.get("offset", 0.0))
            b = a.astype("<f8").tobytes()
            entries.append({"name": name, "sha256": digest(a), "shape": list(a.shape), "missing": int(np.isnan(a).sum())})
            stream.update(b)
            f.write(b)
    with open(os.path.join(out, "frames.json"), "w") as f:
        json.dump({"fields": entries, "sha256": stream.hexdigest()}, f, indent=2, sort_keys=True)
    print(stream.hexdigest())


if __name__ == "__main__":
    main(*sys.argv[1:])
