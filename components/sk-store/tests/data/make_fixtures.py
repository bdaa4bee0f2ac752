#!/usr/bin/python3
"""Writes a small forecast-store run from the byte layout alone (python3 with
zstandard and numpy), for the C++ reader tests.

usage: make_fixtures.py   (writes ./run_fixture/ next to this script)

The run: model "wrf", run "fixture", a 300 x 20 grid with a Mercator
projection, one exact-time hour in storage slot 6 (f006.sks) holding
  - "t2m": surface2d, Temperature at 2 m, two tiles, one NaN;
  - "flag": surface2d, derived, one constant tile and one empty tile;
  - "temperature_iso": pressure3d with levels 850, 500, 250;
and expected planes as raw little-endian f32 (t2m.f32, flag.f32,
temperature_iso.f32 level-major with the values given to the coder).
"""
import hashlib
import json
import os
import struct

import numpy as np
import zstandard

NX, NY = 300, 20
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "run_fixture")


def zstd(b):
    return zstandard.ZstdCompressor(level=1).compress(b)


def compact(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False).encode()


def grid_file():
    y, x = np.mgrid[0:NY, 0:NX]
    lat = (30.0 + 0.1 * y).astype("<f4")
    lon = (-100.0 + 0.1 * x).astype("<f4")
    meta = compact({"schema": "sk-store.grid.v1", "nx": NX, "ny": NY, "lat_raw_len": 4 * NX * NY,
                    "lon_raw_len": 4 * NX * NY,
                    "projection": {"mercator": {"latitude_of_true_scale_deg": 20.0, "central_meridian_deg": -100.0}}})
    zlat, zlon = zstd(lat.tobytes()), zstd(lon.tobytes())
    head = struct.pack("<8sIIQQ32x", b"SKSGRID1", 1, len(meta), len(zlat), len(zlon))
    return head + meta + zlat + zlon


def tile_record(values):
    finite = np.isfinite(values)
    if not finite.any():
        return 1, b"", 0.0, 0.0, float("nan"), float("nan"), 0
    lo, hi = float(values[finite].min()), float(values[finite].max())
    if finite.all() and lo == hi:
        return 2, b"", lo, 0.0, lo, hi, int(finite.sum())
    flags = 0 if finite.all() else 4
    mid = float(np.float32(np.float32(lo) + np.float32(hi)) * np.float32(0.5))
    return flags, values.astype("<f4").tobytes(), mid, 0.0, lo, hi, int(finite.sum())


def column_record(values):
    finite = np.isfinite(values)
    lo, hi = float(values[finite].min()), float(values[finite].max())
    scale = np.float32((hi - lo) / 65534.0)
    offset = np.float32(lo + (hi - lo) * 0.5)
    q = (values.astype(np.float32) - offset) / scale
    codes = np.where(finite, np.clip(np.sign(q) * np.floor(np.abs(q) + 0.5), -32767, 32767), -32768).astype("<i2")
    flags = 0 if finite.all() else 4
    return flags, codes.tobytes(), float(offset), float(scale), lo, hi, int(finite.sum())


def main():
    os.makedirs(OUT, exist_ok=True)
    grid = grid_file()
    grid_hash = hashlib.sha256(grid).hexdigest()
    y, x = np.mgrid[0:NY, 0:NX]
    t2m = (280.0 + 0.05 * x + 0.3 * y).astype(np.float32)
    t2m[3, 7] = np.nan
    flag = np.full((NY, NX), np.nan, dtype=np.float32)
    flag[:, :256] = 1.0
    levels = [850, 500, 250]
    vol = np.stack([(260.0 - 20.0 * k + 0.01 * x * y).astype(np.float32) for k in range(3)])
    vol[1, 5, 5] = np.nan

    records = []  # (var_id, kind, cy, cx, flags, payload, raw_len, offset, scale, lo, hi, valid)
    for var_id, plane in ((0, t2m), (1, flag)):
        for cx in range(2):
            tile = plane[:, 256 * cx:min(NX, 256 * cx + 256)].reshape(-1)
            f, raw, off, sc, lo, hi, valid = tile_record(tile)
            records.append((var_id, 0, 0, cx, f, zstd(raw) if raw else b"", len(raw), off, sc, lo, hi, valid))
    for cy in range((NY + 15) // 16):
        for cx in range((NX + 15) // 16):
            block = vol[:, 16 * cy:min(NY, 16 * cy + 16), 16 * cx:min(NX, 16 * cx + 16)]
            cells = np.transpose(block, (1, 2, 0)).reshape(-1)
            f, raw, off, sc, lo, hi, valid = column_record(cells)
            records.append((2, 1, cy, cx, f, zstd(raw), len(raw), off, sc, lo, hi, valid))

    meta = compact({
        "schema": "sk-store.hour.v2", "model": "wrf", "run": "fixture", "forecast_hour": 6,
        "lead_seconds": 21600, "valid_unix": 1714543200, "nx": NX, "ny": NY, "grid_hash": grid_hash,
        "variables": [
            {"id": 0, "name": "t2m", "units": "K", "kind": "surface2d", "codec": "zstd1_f32", "levels_hpa": [],
             "selector": {"field": "Temperature", "vertical": {"HeightAboveGroundMeters": 2}}},
            {"id": 1, "name": "flag", "units": "1", "kind": "surface2d", "codec": "zstd1_f32", "levels_hpa": [],
             "selector": {"derived": "flag"}},
            {"id": 2, "name": "temperature_iso", "units": "K", "kind": "pressure3d", "codec": "zstd1_affine_i16",
             "levels_hpa": levels, "selector": {"field": "temperature_iso", "source": "wrf", "vertical": "isobaric"}},
        ],
        "chunking": {"tile_y": 256, "tile_x": 256, "col_y": 16, "col_x": 16},
        "writer": {"name": "fixture", "version": "1", "build": "make_fixtures.py"},
    })
    index_off = 64 + len(meta)
    payload_off = index_off + 64 * len(records)
    index, payload, pos = b"", b"", payload_off
    for (var_id, kind, cy, cx, f, data, raw_len, off, sc, lo, hi, valid) in records:
        index += struct.pack("<HBBIIQIIffffI16x", var_id, kind, f, cy, cx, pos, len(data), raw_len, off, sc, lo, hi, valid)
        payload += data
        pos += len(data)
    head = struct.pack("<8sIIQQQ24x", b"SKSTORE1", 1, len(meta), len(records), index_off, payload_off)
    hour = head + meta + index + payload

    run = {"schema": "sk-store.run.v2", "model": "wrf", "run": "fixture", "grid_hash": grid_hash, "nx": NX, "ny": NY,
           "hours": {"6": {"file": "f006.sks", "lead_seconds": 21600, "valid_unix": 1714543200,
                           "written_unix": 1714560000, "encode_ms": 1,
                           "variables": ["t2m", "flag", "temperature_iso"]}},
           "writer": {"name": "fixture", "version": "1", "build": "make_fixtures.py"}}
    with open(os.path.join(OUT, "grid.skg"), "wb") as f:
        f.write(grid)
    with open(os.path.join(OUT, "f006.sks"), "wb") as f:
        f.write(hour)
    with open(os.path.join(OUT, "run.json"), "w") as f:
        f.write(json.dumps(run, indent=2) + "\n")
    t2m.astype("<f4").tofile(os.path.join(OUT, "t2m.f32"))
    flag.astype("<f4").tofile(os.path.join(OUT, "flag.f32"))
    vol.astype("<f4").tofile(os.path.join(OUT, "temperature_iso.f32"))


if __name__ == "__main__":
    main()
