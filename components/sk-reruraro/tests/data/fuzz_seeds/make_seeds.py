#!/usr/bin/python3
"""Writes the seeds of the batch tool's journal and native-request fuzz
targets:

  journal_*.json   publish journals: the object form, the positional form,
                   a phase written as a one-key object, and extra keys
  native_*.bin     native store render requests, alone and followed by a NUL
                   byte and the receipt they name (../process/result_v2.json),
                   one of them agreeing with the receipt in every check

usage: make_seeds.py   (writes next to this script)
"""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))

journals = {
    "journal_object.json": {"schema": "sk-run-publish.v1", "model": "wrf", "run": "r1", "phase": "prepared"},
    "journal_positional.json": ["sk-run-publish.v1", "wrf", "r1", "final_installed"],
    "journal_unit_phase.json": {"schema": "sk-run-publish.v1", "model": "wrf", "run": "r1",
                                "phase": {"backup_moved": None}},
    "journal_extra_keys.json": {"schema": "s", "model": "wrf", "run": "r1", "x": [1, {"a": 2}],
                                "phase": "backup_moved"},
}
for name, doc in journals.items():
    with open(os.path.join(HERE, name), "w") as f:
        json.dump(doc, f)

with open(os.path.join(HERE, "..", "process", "result_v2.json"), "rb") as f:
    receipt = f.read()
frame = json.loads(receipt)["frame"]
request = {
    "schema": "tessor.native-store-render-request.v1",
    "process_result": "/b/sk-store/wrf/r1/result.json",
    "expected_frame_id": frame["id"],
    "expected_source_sha256": frame["identity"][6],
    "out_dir": "/b/out",
    "products": ["2m_temperature"],
    "spacing_m": 3000.0,
    "width": 1200,
    "height": 900,
}
with open(os.path.join(HERE, "native_request.bin"), "wb") as f:
    f.write(json.dumps(request).encode())
with open(os.path.join(HERE, "native_with_receipt.bin"), "wb") as f:
    f.write(json.dumps(request).encode() + b"\0" + receipt)
positional = [request[k] for k in ["schema", "process_result", "expected_frame_id", "expected_source_sha256",
                                   "out_dir", "products", "spacing_m", "width", "height"]]
positional[7] = 100  # a side below the smallest
with open(os.path.join(HERE, "native_positional_small.bin"), "wb") as f:
    f.write(json.dumps(positional).encode() + b"\0" + receipt)
