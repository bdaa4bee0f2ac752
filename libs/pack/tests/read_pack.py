#!/usr/bin/python3
"""An independent reader of the pack layout: python3 read_pack.py DIR

Reads every DIR/*.pack with struct, json, numpy and hashlib, following the
documented layout (64-byte header "<8sIIQ" + 40 reserved bytes, M bytes of
JSON metadata, P bytes of payload), and compares each array with the values
in DIR/expected.json ({file: {array: [values...]}}). The payload digest is
checked twice: with hashlib and with `tail -c P FILE | sha256sum`.
Prints one line per pack and exits 1 on the first disagreement.
"""
import hashlib
import json
import os
import struct
import subprocess
import sys

import numpy as np

DTYPES = {"<f8": np.dtype("<f8"), "<f4": np.dtype("<f4"), "<u1": np.dtype("<u1")}


def fail(msg):
    print("MISMATCH " + msg)
    sys.exit(1)


def main():
    folder = sys.argv[1]
    expected = json.load(open(os.path.join(folder, "expected.json")))
    for name in sorted(expected):
        path = os.path.join(folder, name)
        data = open(path, "rb").read()
        magic, version, m, p = struct.unpack_from("<8sIIQ", data, 0)
        if version != 1 or len(data) != 64 + m + p:
            fail(f"{name}: header {version} {m} {p} for {len(data)} bytes")
        meta = json.loads(data[64:64 + m].decode("utf-8"))
        payload = data[64 + m:]
        digest = hashlib.sha256(payload).hexdigest()
        if meta.get("content_sha256") != digest or meta.get("payload_bytes") != p:
            fail(f"{name}: digest {digest} / {p} against {meta.get('content_sha256')} / {meta.get('payload_bytes')}")
        tail = subprocess.run(f"tail -c {p} '{path}' | sha256sum", shell=True, check=True, capture_output=True,
                              text=True).stdout.split()[0]
        if tail != digest:
            fail(f"{name}: tail -c {p} | sha256sum gives {tail}")
        if list(meta["arrays"]) != sorted(meta["arrays"]):
            fail(f"{name}: arrays not in name order")
        for arr, entry in meta["arrays"].items():
            dt = DTYPES[entry["dtype"]]
            count = int(np.prod(entry["shape"]))
            if entry["bytes"] != count * dt.itemsize or entry["offset"] + entry["bytes"] > p:
                fail(f"{name}: entry {arr} {entry}")
            values = np.frombuffer(payload, dtype=dt, count=count, offset=entry["offset"]).reshape(entry["shape"])
            want = np.array(expected[name][arr], dtype=dt).reshape(entry["shape"])
            if not np.array_equal(values, want, equal_nan=dt.kind == "f"):
                fail(f"{name}: array {arr} reads {values.ravel().tolist()}")
        print(f"{name} {magic.decode('ascii')} {meta['schema']} {len(meta['arrays'])} arrays {p} bytes OK")


main()
