#!/usr/bin/python3
"""An independent reader of GOES packs (struct, json, hashlib, numpy), from
the documented layout:

  offset 0  "NMBRGOES"   8  u32 version 1   12  u32 M   16  u64 P
  24        40 reserved bytes   64  M bytes of JSON   64 + M  P bytes of planes

read_pack(path) -> (metadata dict, {plane name: float32 array [ny, nx]}),
raising ValueError for anything that does not hold.
"""
import hashlib
import json
import struct

import numpy as np


def read_pack(path):
    data = open(path, "rb").read()
    if len(data) < 64:
        raise ValueError(f"{len(data)} bytes")
    magic, version, m, p = struct.unpack_from("<8sIIQ", data, 0)
    if magic != b"NMBRGOES" or version != 1:
        raise ValueError(f"header {magic!r} {version}")
    if 64 + m + p != len(data):
        raise ValueError(f"declared {64 + m + p}, file {len(data)}")
    text = data[64:64 + m].decode("utf-8")
    meta = json.loads(text)
    common = ["schema", "status", "satellite", "sector", "scan_start", "scan_end", "sources"] + \
        (["window"] if "window" in meta else []) + \
        ["projection", "nx", "ny", "x_scan_rad", "y_scan_rad", "planes", "plane_order", "arrays", "payload_bytes",
         "content_sha256"]
    tail = ["cwp_counts", "coefficients"] if "cwp_counts" in meta else \
        ["pairs_with_schema", "regrid"] + (["sibling"] if "sibling" in meta else [])
    if list(meta) != common + tail:
        raise ValueError(f"metadata keys {list(meta)}")
    if list(meta["planes"]) != sorted(meta["planes"], key=lambda k: k.encode()):
        raise ValueError("planes are not in byte order")
    payload = data[64 + m:]
    if hashlib.sha256(payload).hexdigest() != meta["content_sha256"]:
        raise ValueError("payload digest")
    if meta["payload_bytes"] != p:
        raise ValueError("payload_bytes")
    planes = {}
    offset = 0
    for k, name in enumerate(meta["plane_order"]):
        key = meta["planes"][name]
        if key != f"a{k:05d}":
            raise ValueError(f"plane {name} key {key}")
        a = meta["arrays"][key]
        if a["dtype"] != "<f4" or a["shape"] != [meta["ny"], meta["nx"]] or a["offset"] != offset:
            raise ValueError(f"array {key} {a}")
        if a["bytes"] != 4 * meta["ny"] * meta["nx"]:
            raise ValueError(f"array {key} bytes")
        planes[name] = np.frombuffer(payload, dtype="<f4", count=meta["ny"] * meta["nx"],
                                     offset=offset).reshape(meta["ny"], meta["nx"])
        offset += a["bytes"]
    if offset != p:
        raise ValueError("planes do not tile the payload")
    if len(meta["x_scan_rad"]) != meta["nx"] or len(meta["y_scan_rad"]) != meta["ny"]:
        raise ValueError("axes")
    for s in meta["sources"]:
        if s.get("dqf_plane") and s["dqf_plane"] not in planes:
            raise ValueError(f"source {s['product']} plane")
    return meta, planes
