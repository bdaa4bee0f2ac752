#!/usr/bin/python3
"""sk_mrms end to end against the S3 stand-in over TLS:
python3 sk_mrms_cli.py SK_MRMS OBS_STANDIN WORKDIR

Builds a bucket of MRMS-like objects, starts obs-standin on it, points
NIMBRA_OBS_S3_ENDPOINT and NIMBRA_HTTPS_CA_FILE at it, and runs list,
nearest, fetch and verify as tables of cases (stdout, stderr, exit status).
Packs for verify are written here with struct/json/hashlib after the
documented layout. Exits 1 after printing every failed case.
"""
import hashlib
import json
import os
import shutil
import struct
import sys

SK_MRMS, STANDIN, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
sys.path.insert(0, os.path.dirname(STANDIN))
from standin_cli import Failures, StandinTool  # noqa: E402

P = "MergedReflectivityQCComposite_00.50"
BUCKET = "noaa-mrms-pds"
failures = Failures()
check = failures.check


def put(root, key, data):
    path = os.path.join(root, BUCKET, *key.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def key(day, hms, region="CONUS", ext="grib2.gz"):
    return f"{region}/{P}/{day}/MRMS_{P}_{day}-{hms}.{ext}"


shutil.rmtree(WORK, ignore_errors=True)
root = os.path.join(WORK, "root")
times = ["115800", "120000", "120038", "120200", "120400", "120401"]
for i, t in enumerate(times):
    put(root, key("20240501", t), bytes([i]) * (100 + i))
put(root, key("20240501", "120100", ext="grib2"), b"plain grib")
put(root, key("20240502", "000100"), b"next day")
put(root, key("20240501", "235900"), b"late")
put(root, f"CONUS/{P}/20240501/README.txt", b"not an object")
put(root, f"CONUS/{P}/20240501/MRMS_{P}_20240501-120500.grib2.gz.tmp", b"partial")
put(root, key("20240501", "120000", region="ALASKA"), b"north")
put(root, key("20240601", "120000"), b"")
standin = StandinTool(SK_MRMS, STANDIN, root, WORK)
endpoint = standin.endpoint


def run(*args, cwd=WORK, endpoint_faults=None):
    return standin.run(*args, cwd=cwd, faults=endpoint_faults)


def record(*args, **kw):
    return failures.record(standin, *args, **kw)


try:
    # ---------------------------------------------------------------- list
    r = record("list", "--start", "2024-05-01T11:59:00Z", "--end", "20240501T120400")
    check("list status", r["status"], "READY")
    check("list window", r["window"], {"bucket": BUCKET, "region": "CONUS", "product": P,
                                       "start": "2024-05-01T11:59:00", "end": "2024-05-01T12:04:00",
                                       "day_prefixes": [f"CONUS/{P}/20240501/"]})
    check("list frames", [(f["valid_time"], f["gzipped"], f["size_bytes"]) for f in r["frames"]],
          [("2024-05-01T12:00:00", True, 101), ("2024-05-01T12:00:38", True, 102),
           ("2024-05-01T12:01:00", False, 10), ("2024-05-01T12:02:00", True, 103),
           ("2024-05-01T12:04:00", True, 104)])
    check("list frame fields", list(r["frames"][0]), ["key", "filename", "valid_time", "gzipped", "size_bytes",
                                                      "last_modified"])
    check("list counts", (r["matched_frames"], r["total_bytes"]), (5, 101 + 102 + 10 + 103 + 104))
    r = record("list", "--start", "2024-05-01T11:59:00Z", "--end", "20240501T120400", "--limit", "3")
    check("list limit", (r["matched_frames"], len(r["frames"]), r["total_bytes"]), (5, 3, 101 + 102 + 10))
    r = record("list", "--start", "2024-05-01T11:59:00Z", "--end", "20240501T120400", "--limit", "0")
    check("list limit 0", (r["status"], r["matched_frames"], r["frames"], r["total_bytes"]), ("EMPTY", 5, [], 0))
    rc, out, err = run("list", "--start", "2024-05-03T00:00:00", "--end", "2024-05-03T00:00:00")
    check("list empty", (rc, err, json.loads(out)["status"], json.loads(out)["matched_frames"]), (0, "", "EMPTY", 0))
    check("list empty text", out.endswith('"frames": [],\n  "total_bytes": 0\n}\n'), True)
    r = record("list", "--start", "2024-05-01T23:58:00", "--end", "2024-05-02T00:02:00")
    check("list two days", (r["window"]["day_prefixes"], [f["valid_time"] for f in r["frames"]]),
          ([f"CONUS/{P}/20240501/", f"CONUS/{P}/20240502/"], ["2024-05-01T23:59:00", "2024-05-02T00:01:00"]))
    r = record("list", "--start", "2024-05-01T12:00:00", "--end", "2024-05-01T12:00:00", "--region", "CONUS",
               "--region", "ALASKA")
    check("list last region", (r["window"]["region"], r["matched_frames"]), ("ALASKA", 1))
    check("list region refusal", run("list", "--start", "2024-05-01T12:00:00", "--end", "2024-05-01T12:00:00",
                                     "--region", "CONUS/x"),
          (1, "", "sk_mrms: --region \"CONUS/x\" may carry only letters, digits, '_', '.' and '-'; it is concatenated "
                  "into an archive prefix and a cache path\n"))
    check("list listing failure", run("list", "--start", "2024-05-01T12:00:00", "--end", "2024-05-01T12:00:00",
                                      endpoint_faults="status-500"),
          (1, "", f"sk_mrms: s3://{BUCKET}/ answered HTTP 500 to a ListObjectsV2 for \"CONUS/{P}/20240501/\"\n"))
    rc, out, err = run("list", "--start", "2024-05-01T11:00:00", "--end", "2024-05-01T13:00:00",
                       endpoint_faults="page-2")
    check("list over pages", (rc, json.loads(out)["matched_frames"] if rc == 0 else err), (0, 7))

    # ------------------------------------------------------------- nearest
    r = record("nearest", "--valid-time", "2024-05-01T12:00:00Z")
    check("nearest", (r["frame"]["valid_time"], r["offset_seconds"], r["candidates"], r["window_seconds"],
                      r["window"]["start"], r["window"]["end"]),
          ("2024-05-01T12:00:00", 0, 6, 240, "2024-05-01T11:56:00", "2024-05-01T12:04:00"))
    r = record("nearest", "--valid-time", "2024-05-01T12:01:00", "--window-seconds", "60", "--limit", "1")
    check("nearest tie to the earlier", (r["frame"]["valid_time"], r["offset_seconds"], r["candidates"]),
          ("2024-05-01T12:01:00", 0, 4))
    r = record("nearest", "--valid-time", "2024-05-01T12:00:19", "--window-seconds", "19")
    check("nearest tie at the edges", (r["frame"]["valid_time"], r["offset_seconds"], r["candidates"]),
          ("2024-05-01T12:00:00", -19, 2))
    r = record("nearest", "--valid-time", "2024-05-01T12:03:00", "--window-seconds", "60")
    check("nearest exactly w away", (r["frame"]["valid_time"], r["offset_seconds"], r["candidates"]),
          ("2024-05-01T12:02:00", -60, 2))
    check("nearest none", run("nearest", "--valid-time", "2024-05-01T13:00:00"),
          (1, "", "sk_mrms: no MRMS frame within 240 s of 2024-05-01T13:00:00; refusing rather than reaching further, "
                  "because a distant frame scored as coincident is a wrong number that looks like a right one\n"))
    check("nearest needs a time", run("nearest"), (1, "", "sk_mrms: --valid-time is required\n"))
    check("nearest huge window", run("nearest", "--valid-time", "2024-05-01T12:00:00", "--window-seconds",
                                     "9223372036854775807")[2],
          "sk_mrms: --window-seconds 9223372036854775807 is beyond the 9223372036854775 seconds the window "
          "arithmetic holds\n")
    # A window of 2315 days is listed from its first day on.
    check("nearest long window", run("nearest", "--valid-time", "2024-05-01T12:00:00", "--window-seconds",
                                     "100000000", endpoint_faults="status-500")[2],
          f"sk_mrms: s3://{BUCKET}/ answered HTTP 500 to a ListObjectsV2 for \"CONUS/{P}/20210301/\"\n")

    # --------------------------------------------------------------- fetch
    window = ["--start", "2024-05-01T11:59:00Z", "--end", "20240501T120400"]
    r = record("fetch", *window, "--limit", "2")
    cache = os.path.join(WORK, ".sk-obs-cache")
    want_paths = [os.path.join(".sk-obs-cache", "mrms", BUCKET, *key("20240501", t).split("/"))
                  for t in ("120000", "120038")]
    check("fetch files", [(f["path"], f["bytes"], f["cache_hit"]) for f in r["files"]],
          [(want_paths[0], 101, False), (want_paths[1], 102, False)])
    check("fetch digests", [f["sha256"] for f in r["files"]],
          [hashlib.sha256(bytes([i]) * (100 + i)).hexdigest() for i in (1, 2)])
    check("fetch record", (r["schema"], r["status"], r["matched_frames"], r["cache_dir"], r["total_bytes"],
                           r["cache_hits"]), ("nimbra-obs.mrms-fetch.v1", "READY", 5, ".sk-obs-cache", 203, 0))
    check("fetch file fields", list(r["files"][0]), ["key", "path", "valid_time", "bytes", "sha256", "fetched_at",
                                                     "cache_hit"])
    check("fetch no temporaries", sorted(os.listdir(os.path.dirname(os.path.join(WORK, want_paths[0])))),
          sorted(os.path.basename(p) for p in want_paths))
    r2 = record("fetch", *window, "--limit", "2")
    check("fetch again from the cache", ([f["cache_hit"] for f in r2["files"]], r2["cache_hits"],
                                         [f["sha256"] for f in r2["files"]]),
          ([True, True], 2, [f["sha256"] for f in r["files"]]))
    with open(os.path.join(WORK, want_paths[0]), "wb") as f:
        f.write(b"short")
    r3 = record("fetch", *window, "--limit", "2")
    check("fetch replaces a cached file of another size", ([f["cache_hit"] for f in r3["files"]], r3["cache_hits"],
                                                           os.path.getsize(os.path.join(WORK, want_paths[0]))),
          ([False, True], 1, 101))
    r4 = record("fetch", *window, "--limit", "2", "--no-cache")
    check("fetch --no-cache", ([f["cache_hit"] for f in r4["files"]], r4["cache_hits"]), ([False, False], 0))
    check("fetch size mismatch", run("fetch", *window, "--limit", "1", "--no-cache", endpoint_faults="wrong-length"),
          (1, "", f"sk_mrms: downloaded byte count mismatch for {key('20240501', '120000')}: the listing says 101, "
                  "102 arrived\n"))
    url = f"{endpoint}/fault/object-status-404/{BUCKET}/{key('20240501', '120000')}"
    check("fetch download failure", run("fetch", *window, "--limit", "1", "--no-cache",
                                        endpoint_faults="object-status-404"),
          (1, "", f"sk_mrms: MRMS object: GET {url} failed: http status: 404\n"))
    check("fetch limit 0", run("fetch", *window, "--limit", "0"),
          (1, "", f"sk_mrms: no MRMS frames for 2024-05-01T11:59:00 .. 2024-05-01T12:04:00 under "
                  f"s3://{BUCKET}/CONUS/{P}/20240501/\n"))
    out_dir = os.path.join(WORK, "out")
    os.makedirs(out_dir)
    r = record("fetch", *window, "--limit", "1", "--out", "out")
    check("fetch --out dir", (r["cache_dir"], r["files"][0]["path"].startswith("out/.cache/mrms/")),
          ("out/.cache", True))
    r = record("fetch", *window, "--limit", "1", "--out", "no/such/dir", "--cache", "rel/c")
    check("fetch --cache", (r["cache_dir"], os.path.isfile(os.path.join(WORK, r["files"][0]["path"]))),
          ("rel/c", True))
    # A root written with "./" and a trailing "/": the object's folders below it as the key names them.
    want = "./dot/c/mrms/" + BUCKET + "/" + key("20240501", "120000")
    for hit in (False, True):
        r = record("fetch", *window, "--limit", "1", "--cache", "./dot/c/")
        check(f"fetch --cache ./dot/c/ (hit {hit})", (r["cache_dir"], r["files"][0]["path"], r["files"][0]["cache_hit"],
                                                     os.path.getsize(os.path.join(WORK, want))),
              ("./dot/c/", want, hit, 101))
    # A failure after earlier objects were stored keeps them.
    blocked = os.path.join(WORK, "blk", "mrms", BUCKET, *key("20240501", "120038").split("/"))
    os.makedirs(os.path.join(blocked, "inside"))
    rc, out, err = run("fetch", *window, "--limit", "3", "--cache", "blk")
    check("fetch stops at a store failure", (rc, out, err), (1, "", "sk_mrms: Is a directory (os error 21)\n"))
    check("fetch keeps what it stored", os.path.getsize(os.path.join(
        WORK, "blk", "mrms", BUCKET, *key("20240501", "120000").split("/"))), 101)
    # A listed size of 0 and a cached file of length 0: a cache hit.
    zero = os.path.join(WORK, "z", "mrms", BUCKET, *key("20240601", "120000").split("/"))
    os.makedirs(os.path.dirname(zero))
    open(zero, "wb").close()
    r = record("fetch", "--start", "2024-06-01T12:00:00", "--end", "2024-06-01T12:00:00", "--cache", "z")
    check("fetch zero-length cached", (r["files"][0]["bytes"], r["files"][0]["cache_hit"], r["files"][0]["sha256"]),
          (0, True, hashlib.sha256(b"").hexdigest()))

    # -------------------------------------------------------------- verify
    def write_pack(name, schema, arrays, edit=None):
        payload, index = b"", {}
        for k, dtype, shape, raw in arrays:
            index[k] = {"dtype": dtype, "shape": shape, "offset": len(payload), "bytes": len(raw)}
            payload += raw
        grid = {"kind": "regular_latlon", "nx": 2, "ny": 1, "source_nx": 2, "source_ny": 1, "i_start": 0,
                "j_start": 0}
        if schema == "nimbra-obs.obs-geo.v1":
            meta = {"schema": schema, "status": "READY", "source_product": P, "grid": grid}
        else:
            meta = {"schema": schema, "status": "READY", "quantity": "composite_reflectivity", "units": "dBZ",
                    "valid_time": "2024-05-01T12:00:38",
                    "provenance": {"source": "mrms", "product": P, "uri": "/x", "sha256": "0" * 64,
                                   "fetched_at": "2024-05-01T12:05:00", "is_stub": False, "stub_reason": ""},
                    "grid": grid,
                    "sentinels": {"no_coverage_ceiling_dbz": -900.0, "no_echo_ceiling_dbz": -90.0,
                                  "no_echo_value_dbz": -35.0, "masked_fill_dbz": -35.0, "no_coverage_cells": 0,
                                  "no_echo_cells": 1, "echo_cells": 1, "masked_cells": 0, "observed_fraction": 1.0},
                    "value_min_dbz": -35.0, "value_max_dbz": 40.0}
        meta.update({"arrays": dict(sorted(index.items())), "payload_bytes": len(payload),
                     "content_sha256": hashlib.sha256(payload).hexdigest()})
        if edit:
            edit(meta)
        text = json.dumps(meta, separators=(",", ":")).encode()
        data = struct.pack("<8sIIQ40x", b"NMBROBS1", 1, len(text), len(payload)) + text + payload
        with open(os.path.join(WORK, name), "wb") as f:
            f.write(data)
        return len(data), hashlib.sha256(payload).hexdigest()

    values = struct.pack("<2d", 40.0, -35.0)
    size, digest = write_pack("g.pack", "nimbra-obs.obs-grid.v1",
                              [("values", "<f8", [1, 2], values), ("valid", "<u1", [1, 2], b"\1\1")])
    check("verify grid", run("verify", "--pack", "g.pack"),
          (0, "{\n  \"schema\": \"nimbra-obs.mrms-verify.v1\",\n  \"status\": \"PASS\",\n  \"path\": \"g.pack\",\n"
              "  \"pack_schema\": \"nimbra-obs.obs-grid.v1\",\n  \"bytes\": " + str(size) + ",\n"
              "  \"payload_bytes\": 18,\n  \"content_sha256\": \"" + digest + "\",\n  \"arrays\": 2\n}\n", ""))
    size, digest = write_pack("geo.pack", "nimbra-obs.obs-geo.v1",
                              [("latitude", "<f8", [1, 2], struct.pack("<2d", 30, 30)),
                               ("longitude", "<f8", [1, 2], struct.pack("<2d", -100, -99.99))])
    rc, out, err = run("verify", "--file", "geo.pack", "--out", "ignored")
    check("verify geo by --file", (rc, json.loads(out)["pack_schema"], json.loads(out)["path"]),
          (0, "nimbra-obs.obs-geo.v1", "geo.pack"))
    write_pack("bad.pack", "nimbra-obs.obs-grid.v1", [("values", "<f8", [1, 3], values)])
    check("verify refusal", run("verify", "--pack", "bad.pack"),
          (1, "", "sk_mrms: pack array values declares shape [1, 3] of <f8 (3 elements, 24 bytes) but states 16 "
                  "bytes\n"))
    write_pack("nofield.pack", "nimbra-obs.obs-grid.v1", [], edit=lambda m: m.pop("sentinels"))
    check("verify reader refusal", run("verify", "--pack", "nofield.pack"),
          (1, "", "sk_mrms: missing field `sentinels`\n"))
finally:
    standin.stop()

failures.finish("FAILED ")
