#!/usr/bin/python3
"""Writes the seed files of the pack fuzz target with struct, json, numpy
and hashlib, following the documented layout: an observation grid pack
(values "<f8" then valid "<u1", index in name order), a geolocation pack
with the positional array form of an entry, and a pack with an empty index.

usage: make_seeds.py   (writes the *.pack files next to this script)
"""
import hashlib
import json
import os
import struct

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, schema, arrays, positional=False):
    payload, index = b"", {}
    for key, values in arrays:
        raw = values.astype(values.dtype.newbyteorder("<")).tobytes()
        entry = {"dtype": values.dtype.newbyteorder("<").str, "shape": list(values.shape), "offset": len(payload),
                 "bytes": len(raw)}
        index[key] = [entry["dtype"], entry["shape"], entry["offset"], entry["bytes"]] if positional else entry
        payload += raw
    meta = {"schema": schema, "status": "READY", "arrays": dict(sorted(index.items())), "payload_bytes": len(payload),
            "content_sha256": hashlib.sha256(payload).hexdigest()}
    text = json.dumps(meta, separators=(",", ":")).encode()
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(struct.pack("<8sIIQ40x", b"NMBROBS1", 1, len(text), len(payload)) + text + payload)


grid = np.array([[12.5, -35.0, 40.0], [-35.0, 55.5, 7.25]])
write("grid.pack", "nimbra-obs.obs-grid.v1", [("values", grid), ("valid", np.array([[1, 0, 1], [1, 1, 0]], np.uint8))])
lat = np.array([[30.0, 30.0], [29.99, 29.99]])
write("geo.pack", "nimbra-obs.obs-geo.v1", [("latitude", lat), ("longitude", lat - 120.0)], positional=True)
write("empty.pack", "nimbra-obs.obs-grid.v1", [])
