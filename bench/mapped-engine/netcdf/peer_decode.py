#!/usr/bin/python3
"""Peer of the hybrid NetCDF-4 decode benchmark, with netCDF4-python and
numpy: the same reading and CF unpacking (mask to NaN, float64), stacking
of the levels, unit finishing and copies, hybrid ladder and full-level
pressure, hydrostatic integration (virtual temperature, ln 2 top), writing
of one float64 stream and SHA-256 digests of the inputs, of every field and
of the stream. Writes frames.f64 and frames.json into OUT and prints the
stream's SHA-256, which must equal the engine's.

Usage: peer_decode.py MAPPING NETCDF OUT
"""
import hashlib
import json
import math
import os
import sys

import netCDF4
import numpy as np

RD = 287.06
EPS_FACTOR = 0.609133
LN2 = 0.6931471805599453


def file_sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 24)
            if not block:
                return h.hexdigest()
            h.update(block)


def digest(a):
    shape = "[" + ", ".join(str(n) for n in a.shape) + "]"
    h = hashlib.sha256(b"<f8\0" + shape.encode() + b"\0")
    h.update(memoryview(np.ascontiguousarray(a, dtype="<f8")).cast("B"))
    return h.hexdigest()


def finish(a, units):
    return a * float(units.get("scale", 1.0)) + float(units.get("offset", 0.0))


def ladder(ps, a, b):
    if not np.all(np.isfinite(ps) & (ps > 0)):
        raise SystemExit("surface pressure must be finite and positive")
    p = np.empty((len(a),) + ps.shape)
    for k in range(len(a)):
        p[k] = ps * b[k] + a[k]
    if not np.all(p[1:] > p[:-1]):
        raise SystemExit("hybrid pressure must increase downward")
    return p


def hydrostatic(t, q, zs, p, g=9.80665):
    tv = (q * EPS_FACTOR + 1.0) * t
    if not np.all(np.isfinite(tv) & (tv > 0)):
        raise SystemExit("virtual temperature must be finite and positive")
    phi = zs * g
    z = np.zeros(t.shape)
    with np.errstate(divide="ignore", invalid="ignore"):
        for k in range(t.shape[0] - 1, -1, -1):
            p_lo, p_up = p[k + 1], p[k]
            top = p_up > 0
            dlnp = np.where(top, np.log(p_lo / np.where(top, p_up, 1.0)), np.log(p_lo / 0.1))
            alpha = np.where(top, 1.0 - (p_up / (p_lo - p_up)) * dlnp, LN2)
            rtv = tv[k] * RD
            z[k] = (alpha * rtv + phi) / g
            phi = dlnp * rtv + phi
    return z


def main(mapping_path, nc_path, out):
    os.makedirs(out, exist_ok=True)
    mapping = json.load(open(mapping_path))
    fields = mapping["fields"]
    vertical = mapping["coordinates"]["vertical"]
    a, b = vertical["hybrid_a"], vertical["hybrid_b"]
    derivations = {d["name"]: d for d in mapping["derivations"]}
    inputs = {nc_path: file_sha256(nc_path)}
    mapping_sha = file_sha256(mapping_path)
    ds = netCDF4.Dataset(nc_path)
    times = netCDF4.num2date(ds["time"][:], ds["time"].units, "standard")
    stream = hashlib.sha256()
    frames = []
    offset = 0
    with open(os.path.join(out, "frames.f64"), "wb") as f:
        for n, when in enumerate(times):
            values = {}
            for name, entry in fields.items():
                if "selectors" in entry:
                    raw = ds[entry["selectors"][0]["name"]][n]
                    values[name] = finish(np.ma.filled(raw.astype("f8"), np.nan), entry["units"])
            p = ladder(values[vertical["surface_pressure_field"]], a, b)
            entries = []
            for name, entry in fields.items():
                if name not in values:
                    d = derivations[entry["derivation"]]
                    if d["operation"] == "copy":
                        raw = values[d["source"]]
                    elif d["operation"] == "pressure_from_vertical_coordinate":
                        raw = (p[:-1] + p[1:]) * 0.5
                    else:
                        raw = hydrostatic(values[d["temperature"]], values[d["specific_humidity"]],
                                          values[d["surface_geopotential_height"]], p)
                    values[name] = finish(raw, entry["units"])
                v = np.ascontiguousarray(values[name], dtype="<f8")
                data = memoryview(v).cast("B")
                entries.append({"name": name, "shape": list(v.shape), "offset": offset, "length": len(data),
                                "missing_count": int(np.isnan(v).sum()), "sha256": digest(v)})
                stream.update(data)
                f.write(data)
                offset += len(data)
            frames.append({"valid_time": when.isoformat(), "fields": entries})
        f.flush()
        os.fsync(f.fileno())
    with open(os.path.join(out, "frames.json"), "w") as f:
        json.dump({"frames": frames, "input_sha256": inputs, "mapping_sha256": mapping_sha,
                   "stream": {"bytes": offset, "sha256": stream.hexdigest()}}, f, indent=2, sort_keys=True)
    print(stream.hexdigest())


if __name__ == "__main__":
    main(*sys.argv[1:])
