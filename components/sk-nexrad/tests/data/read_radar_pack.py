#!/usr/bin/python3
"""An independent reader of radar sweep packs, from the documented layout.

  read_radar_pack.py verify PACK...      prove each pack; print one line per
                                         pack: a JSON summary, or "REFUSED: why"
  read_radar_pack.py planes NPZ PACK...  the same, and compare every plane with
                                         the values the generator encoded
                                         (make_level2.py): value =
                                         (f32(raw) - f32(offset)) / f32(scale),
                                         NaN for raw 0 and 1; the summary then
                                         holds "planes", the moments compared
The exit status is 1 when any pack was refused.

Layout: 8-byte magic "NMBRRDR1", u32 LE version 1, u32 LE M, u64 LE P, zeros
to byte 64, M bytes of JSON metadata, P bytes of payload; the file is exactly
64 + M + P bytes. Arrays are "<f4" or "|u1", row-major, at `offset` bytes from
the first payload byte.
"""
import hashlib
import json
import struct
import sys

import numpy as np

SCHEMAS = ("nimbra-obs.radar-sweeps.v1", "nimbra-obs.radar-sweeps.v2", "nimbra-obs.radar-sweeps.v3")
SIZES = {"<f4": 4, "|u1": 1}


class Refused(Exception):
    pass


def no_duplicates(pairs):
    seen = {}
    for k, v in pairs:
        if k in seen:
            raise Refused(f"duplicate key {k}")
        seen[k] = v
    return seen


def uint(obj, key, bits=64):
    v = obj.get(key)
    if key not in obj:
        raise Refused(f"missing {key}")
    if not isinstance(v, int) or isinstance(v, bool) or v < 0 or v >= 1 << bits:
        raise Refused(f"{key} is not a u{bits}: {v!r}")
    return v


def check_meta(meta):
    for key in ("schema", "status", "site", "volume", "params", "sweeps", "arrays", "payload_bytes",
                "content_sha256", "dropped_sweeps", "dropped_moments", "trimmed_gates"):
        if key not in meta:
            raise Refused(f"missing {key}")
    vol = meta["volume"]
    uint(vol, "bytes")
    uint(vol, "volume_date", 16)
    uint(vol, "volume_time_ms", 32)
    params = meta["params"]
    if "censor_flags" in params and not isinstance(params["censor_flags"], bool):
        raise Refused("censor_flags is not a boolean")
    for s in meta["sweeps"]:
        uint(s, "sweep_index", 16)
        uint(s, "elevation_number", 8)
        uint(s, "radial_count")
        if s.get("nyquist_radials_disagree", False) is None:
            raise Refused("nyquist_radials_disagree is null")
        if not isinstance(s.get("elevation_angle_deg"), (int, float)):
            raise Refused("elevation_angle_deg is not a number")
        for m in s["moments"]:
            uint(m, "gate_count")
    for name, a in meta["arrays"].items():
        uint(a, "offset")
        uint(a, "bytes")


def read_pack(path):
    data = open(path, "rb").read()
    if len(data) < 64:
        raise Refused(f"{len(data)} bytes")
    magic, version, m, p = struct.unpack_from("<8sIIQ", data, 0)
    if magic != b"NMBRRDR1":
        raise Refused(f"magic {magic!r}")
    if version != 1:
        raise Refused(f"version {version}")
    if 64 + m + p != len(data):
        raise Refused(f"header declares {64 + m + p} bytes, file has {len(data)}")
    try:
        meta = json.loads(data[64:64 + m].decode("utf-8"), object_pairs_hook=no_duplicates)
    except ValueError as e:
        raise Refused(f"metadata: {e}")
    check_meta(meta)
    payload = data[64 + m:]
    schema = meta["schema"]
    if schema not in SCHEMAS:
        raise Refused(f"schema {schema}")
    censored = schema != SCHEMAS[0]
    for s in meta["sweeps"]:
        for mo in s["moments"]:
            if (mo.get("censor_array") is not None) != censored:
                raise Refused("censor planes disagree with the schema")
    if bool(meta["params"].get("censor_flags", False)) != censored:
        raise Refused("censor_flags disagrees with the schema")
    if hashlib.sha256(payload).hexdigest() != meta["content_sha256"]:
        raise Refused("payload digest mismatch")
    for name, a in meta["arrays"].items():
        if a["dtype"] not in SIZES:
            raise Refused(f"{name} dtype {a['dtype']}")
        if a["offset"] + a["bytes"] > p:
            raise Refused(f"{name} spans past the payload")
        if int(np.prod(a["shape"], dtype=object)) * SIZES[a["dtype"]] != a["bytes"]:
            raise Refused(f"{name} shape and bytes disagree")
    for s in meta["sweeps"]:
        name = s.get("nyquist_by_radial_array")
        if name is None:
            continue
        a = meta["arrays"].get(name)
        if a is None or a["dtype"] != "<f4" or a["shape"] != [s["radial_count"]]:
            raise Refused(f"sweep {s['sweep_index']} Nyquist array")
        v = np.frombuffer(payload, dtype="<f4", count=s["radial_count"], offset=a["offset"])
        usable = v[np.isfinite(v) & (v > 0)]
        if usable.size == 0 or s.get("nyquist_velocity_ms") is None:
            raise Refused(f"sweep {s['sweep_index']} Nyquist values")
        if abs(s["nyquist_velocity_ms"] - float(usable.min())) > 0.001:
            raise Refused(f"sweep {s['sweep_index']} Nyquist minimum")
    return meta, payload, len(data)


def plane(meta, payload, name):
    a = meta["arrays"][name]
    return np.frombuffer(payload, dtype=a["dtype"], count=a["bytes"] // SIZES[a["dtype"]],
                         offset=a["offset"]).reshape(a["shape"])


def same_bits(got, want):
    """Equal values bit for bit, NaN where NaN."""
    gnan, wnan = np.isnan(got), np.isnan(want)
    return bool(np.array_equal(gnan, wnan) and np.array_equal(got[~gnan].view(np.uint32), want[~wnan].view(np.uint32)))


def planes(meta, payload, values):
    compared = 0
    for s in meta["sweeps"]:
        k = f"s{s['sweep_index']}"
        if not same_bits(plane(meta, payload, s["azimuth_array"]), values[k + "_azimuth"]):
            raise Refused(f"{k} azimuths")
        if not same_bits(plane(meta, payload, s["elevation_array"]), values[k + "_elevation"]):
            raise Refused(f"{k} elevations")
        if s.get("nyquist_by_radial_array"):
            raw = values[k + "_nyquist"]
            want = np.where(raw == 0, np.float32(np.nan), raw.astype(np.float32) / np.float32(100))
            if not same_bits(plane(meta, payload, s["nyquist_by_radial_array"]), want.astype(np.float32)):
                raise Refused(f"{k} Nyquist")
        for m in s["moments"]:
            key = f"{k}_{m['product']}"
            raw = values[key + "_raw"][:, : m["gate_count"]]
            scale, offset = values[key + "_scale"]
            want = (raw.astype(np.float32) - np.float32(offset)) / np.float32(scale)
            want[raw < 2] = np.nan
            if not same_bits(plane(meta, payload, m["array"]), want.astype(np.float32)):
                raise Refused(f"{key} values")
            if m.get("censor_array"):
                flags = np.where(raw == 0, 1, np.where(raw == 1, 2, 0)).astype(np.uint8)
                if not np.array_equal(plane(meta, payload, m["censor_array"]), flags):
                    raise Refused(f"{key} censor codes")
            compared += 1
    return compared


def summary(path, values):
    meta, payload, size = read_pack(path)
    out = {"status": "PASS", "schema": meta["schema"], "bytes": size, "payload_bytes": len(payload),
           "content_sha256": meta["content_sha256"], "arrays": len(meta["arrays"]), "sweeps": len(meta["sweeps"])}
    if values is not None:
        out["planes"] = planes(meta, payload, values)
    return out


def main(argv):
    if len(argv) >= 3 and argv[1] == "verify":
        values, packs = None, argv[2:]
    elif len(argv) >= 4 and argv[1] == "planes":
        values, packs = np.load(argv[2]), argv[3:]
    else:
        sys.exit(__doc__)
    refused = False
    for path in packs:
        try:
            print(json.dumps(summary(path, values)))
        except Refused as e:
            print("REFUSED:", e)
            refused = True
    sys.exit(1 if refused else 0)


if __name__ == "__main__":
    main(sys.argv)
