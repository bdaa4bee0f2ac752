#!/usr/bin/python3
"""Reads a forecast-store run from its byte layout alone and compares the
planes with those the C++ reader dumped.

usage: independent_reader.py RUN_DIR DUMP_DIR

DUMP_DIR holds, per stored hour slot S and variable N:
  S_N.f32       the surface plane read by the C++ reader (nx*ny f32)
  S_N.3d.f32    a volume read by the C++ reader (levels*nx*ny f32, level-major)
  S_N.in.f32    the volume the writer was given (same layout)
and lat.f32 / lon.f32, the grid given to the writer.
"""
import hashlib
import json
import os
import struct
import sys

import numpy as np
import zstandard

HEADER = struct.Struct("<8sIIQQQ24x")
GRID_HEADER = struct.Struct("<8sIIQQ32x")
RECORD = struct.Struct("<HBBIIQIIffffI16x")


def fail(msg):
    print("independent reader: " + msg)
    sys.exit(1)


def unzstd(data, size, window_log):
    d = zstandard.ZstdDecompressor(max_window_size=1 << window_log)
    out = d.stream_reader(data).read(size + 1)
    if len(out) != size:
        fail("frame decodes to %d bytes, expected %d" % (len(out), size))
    return out


def read_grid(path):
    raw = open(path, "rb").read()
    magic, version, m, l, n = GRID_HEADER.unpack_from(raw, 0)
    if magic != b"SKSGRID1" or version != 1 or 64 + m + l + n != len(raw):
        fail("bad grid header")
    meta = json.loads(raw[64:64 + m])
    cells = meta["nx"] * meta["ny"]
    lat = np.frombuffer(unzstd(raw[64 + m:64 + m + l], 4 * cells, 27), dtype="<f4")
    lon = np.frombuffer(unzstd(raw[64 + m + l:], 4 * cells, 27), dtype="<f4")
    return meta, lat, lon, hashlib.sha256(raw).hexdigest()


def read_hour(path):
    raw = open(path, "rb").read()
    magic, version, meta_len, count, index_off, payload_off = HEADER.unpack_from(raw, 0)
    if magic != b"SKSTORE1" or version != 1:
        fail("bad hour header in " + path)
    if index_off != 64 + meta_len or payload_off != index_off + 64 * count:
        fail("bad offsets in " + path)
    meta = json.loads(raw[64:index_off])
    records = [RECORD.unpack_from(raw, index_off + 64 * i) for i in range(count)]
    return raw, meta, records


def decode_chunk(raw, rec, count, bytes_per_value):
    (var_id, kind, flags, cy, cx, off, ln, raw_len, offset, scale, vmin, vmax, valid) = rec
    if flags & 1:
        return np.full(count, np.nan, dtype=np.float32)
    if flags & 2 and ln == 0:
        return np.full(count, offset, dtype=np.float32)
    if raw_len != count * bytes_per_value:
        fail("raw_len %d for %d values" % (raw_len, count))
    data = unzstd(raw[off:off + ln], raw_len, 23)
    if bytes_per_value == 4:
        return np.frombuffer(data, dtype="<f4").astype(np.float32)
    codes = np.frombuffer(data, dtype="<i2")
    values = np.float32(offset) + np.float32(scale) * codes.astype(np.float32)
    values[codes == -32768] = np.nan
    return values.astype(np.float32)


def surface_plane(raw, meta, records, var):
    nx, ny = meta["nx"], meta["ny"]
    plane = np.full((ny, nx), np.nan, dtype=np.float32)
    for rec in records:
        if rec[0] != var["id"]:
            continue
        if rec[1] != 0:
            fail("surface variable with a column chunk")
        cy, cx = rec[3], rec[4]
        y0, x0 = 256 * cy, 256 * cx
        h, w = min(256, ny - y0), min(256, nx - x0)
        plane[y0:y0 + h, x0:x0 + w] = decode_chunk(raw, rec, h * w, 4).reshape(h, w)
    return plane.reshape(-1)


def volume(raw, meta, records, var):
    nx, ny = meta["nx"], meta["ny"]
    levels = len(var["levels_hpa"])
    vol = np.full((levels, ny, nx), np.nan, dtype=np.float32)
    step = np.zeros((ny, nx), dtype=np.float32)
    for rec in records:
        if rec[0] != var["id"]:
            continue
        if rec[1] != 1:
            fail("volume with a surface tile")
        cy, cx = rec[3], rec[4]
        y0, x0 = 16 * cy, 16 * cx
        h, w = min(16, ny - y0), min(16, nx - x0)
        cells = decode_chunk(raw, rec, h * w * levels, 2).reshape(h, w, levels)
        vol[:, y0:y0 + h, x0:x0 + w] = np.transpose(cells, (2, 0, 1))
        step[y0:y0 + h, x0:x0 + w] = rec[9]
    return vol.reshape(-1), step


def same_bits(a, b):
    return a.shape == b.shape and a.tobytes() == b.tobytes()


def main():
    run_dir, dump_dir = sys.argv[1], sys.argv[2]
    run = json.load(open(os.path.join(run_dir, "run.json")))
    if run["schema"] not in ("sk-store.run.v1", "sk-store.run.v2"):
        fail("unexpected run schema")
    gmeta, lat, lon, ghash = read_grid(os.path.join(run_dir, "grid.skg"))
    if ghash != run["grid_hash"] or gmeta["nx"] != run["nx"] or gmeta["ny"] != run["ny"]:
        fail("grid identity differs from run.json")
    if not same_bits(lat, np.fromfile(os.path.join(dump_dir, "lat.f32"), dtype="<f4")):
        fail("latitudes differ")
    if not same_bits(lon, np.fromfile(os.path.join(dump_dir, "lon.f32"), dtype="<f4")):
        fail("longitudes differ")
    checked = 0
    for slot, entry in run["hours"].items():
        raw, meta, records = read_hour(os.path.join(run_dir, entry["file"]))
        if meta["grid_hash"] != ghash or meta["forecast_hour"] != int(slot):
            fail("hour identity differs")
        if [v["name"] for v in meta["variables"]] != entry["variables"]:
            fail("variable list differs from run.json")
        for var in meta["variables"]:
            base = os.path.join(dump_dir, "%s_%s" % (slot, var["name"]))
            if var["kind"] == "surface2d":
                mine = surface_plane(raw, meta, records, var)
                theirs = np.fromfile(base + ".f32", dtype="<f4")
                if not same_bits(mine, theirs):
                    fail("plane %s of slot %s differs" % (var["name"], slot))
            else:
                mine, step = volume(raw, meta, records, var)
                theirs = np.fromfile(base + ".3d.f32", dtype="<f4")
                given = np.fromfile(base + ".in.f32", dtype="<f4")
                if not same_bits(mine, theirs):
                    fail("volume %s of slot %s differs from the C++ reader" % (var["name"], slot))
                if not np.array_equal(np.isnan(mine), ~np.isfinite(given)):
                    fail("missing values of %s differ" % var["name"])
                bound = np.tile(step.reshape(-1), len(var["levels_hpa"])) * 0.5 + 1e-5 * np.abs(given)
                ok = np.isfinite(given)
                err = np.abs(mine[ok] - given[ok])
                if np.any(err > bound[ok] + 1e-6):
                    fail("quantisation error of %s beyond half a step (max %g)" % (var["name"], err.max()))
            checked += 1
    print("independent reader: %d variables agree" % checked)


if __name__ == "__main__":
    main()
