#!/usr/bin/python3
"""Writes the seeds of the GOES pack fuzz targets: make_seeds.py SK_GOES GRANULE_DIR

Small windowed packs of both families built by sk_goes from sk-sat's
netCDF4 granules, a v1 form of the CWP pack, and the cloud-top metadata
texts (object form, array form, and a few refusals).
"""
import json
import os
import struct
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sk_goes, granules = sys.argv[1:3]
scan = "_G19_s20262161801171_e20262161803544_c20262161804337.nc"


def g(pid):
    return os.path.join(granules, f"OR_ABI-L2-{pid}-M6{scan}")


def run(*args):
    subprocess.run([sk_goes, *args], check=True, capture_output=True)


cwp = os.path.join(here, "cwp.goespack")
top = os.path.join(here, "cloudtop.goespack")
run("cwp", "--cod", g("CODC"), "--cps", g("CPSC"), "--actp", g("ACTPC"), "--window", "0,4,0,3", "--out", cwp)
run("cloud-top", "--acha", g("ACHAC"), "--ctp", g("CTPC"), "--window", "1,2,1,2", "--pairs-with", cwp, "--out", top)


def parts(path):
    data = open(path, "rb").read()
    m = struct.unpack_from("<I", data, 12)[0]
    return data[64:64 + m].decode(), data[64 + m:]


def pack(meta, payload):
    m = meta.encode()
    return b"NMBRGOES" + struct.pack("<IIQ", 1, len(m), len(payload)) + bytes(40) + m + payload


meta, payload = parts(cwp)
v1 = json.loads(meta)
v1["schema"] = "nimbra-obs.goes-cwp.v1"
for s in v1["sources"]:
    del s["dqf_plane"]
open(os.path.join(here, "cwp_v1.goespack"), "wb").write(pack(json.dumps(v1, separators=(",", ":")), payload))
top_meta, _ = parts(top)
open(os.path.join(here, "cloudtop_meta.json"), "w").write(top_meta)
keys = ["schema", "status", "satellite", "sector", "scan_start", "scan_end", "sources", "window", "projection", "nx",
        "ny", "x_scan_rad", "y_scan_rad", "planes", "plane_order", "arrays", "payload_bytes", "content_sha256",
        "pairs_with_schema", "regrid", "sibling"]
obj = json.loads(top_meta)
open(os.path.join(here, "cloudtop_array.json"), "w").write(json.dumps([obj.get(k) for k in keys]))
open(os.path.join(here, "cloudtop_deep.json"), "w").write('{"deep":' + "[" * 300 + "]" * 300 + "," + top_meta[1:])
open(os.path.join(here, "cloudtop_duplicate.json"), "w").write(top_meta.replace('"nx":', '"nx":1,"nx":', 1))
