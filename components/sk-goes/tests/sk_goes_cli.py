#!/usr/bin/python3
"""sk_goes end to end against the S3 stand-in over TLS:
python3 sk_goes_cli.py SK_GOES OBS_STANDIN GRANULE_DIR WORKDIR

Fills a bucket with copies of the netCDF4-written granules of GRANULE_DIR
(sk-sat's fixtures) under four scan times, starts obs-standin on it, points
NIMBRA_OBS_S3_ENDPOINT and NIMBRA_HTTPS_CA_FILE at it and runs list, fetch,
cwp, cloud-top and verify. The packs are read back by an independent reader
(goes_pack_reader.py) and their planes compared with netCDF4's
mask-and-scale, a numpy float32 account of the gates and cloud water path,
and pyproj's geostationary projection. Refusals are tables of (arguments,
exit status, standard error). Exits 1 after printing every failed case.
"""
import hashlib
import json
import os
import shutil
import sys

import netCDF4
import numpy as np
import pyproj

SK_GOES, STANDIN, GRANULES, WORK = (os.path.abspath(a) for a in sys.argv[1:5])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, GRANULES)
sys.path.insert(0, os.path.dirname(STANDIN))
from goes_pack_reader import read_pack  # noqa: E402
from numpy_reference import cwp as numpy_cwp, gate as numpy_gate  # noqa: E402
from standin_cli import Failures, StandinTool, run_measured  # noqa: E402
import make_granules  # noqa: E402

BUCKET = "noaa-goes19"
SCAN = "s20262161801171_e20262161803544_c20262161804337"
failures = Failures()
check = failures.check


def granule_name(pid, scan=SCAN, sat="G19"):
    return f"OR_ABI-L2-{pid}-M6_{sat}_{scan}.nc"


def put(root, pid, scan):
    key = f"ABI-L2-{pid}/2026/216/18/" + granule_name(pid, scan)
    path = os.path.join(root, BUCKET, *key.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copyfile(os.path.join(GRANULES, granule_name(pid)), path)
    return key


shutil.rmtree(WORK, ignore_errors=True)
root = os.path.join(WORK, "root")
scans = {"18:01:17.1": SCAN, "18:06:17.1": "s20262161806171_e20262161808544_c20262161809337",
         "18:11:17.1": "s20262161811171_e20262161813544_c20262161814337",
         "18:16:17.1": "s20262161816171_e20262161818544_c20262161819337"}
for when, scan in scans.items():
    for pid in ("CODC", "CPSC", "ACTPC"):
        if when == "18:11:17.1" and pid == "CPSC":
            continue
        put(root, pid, scan)
with open(os.path.join(root, BUCKET, "ABI-L2-CODC/2026/216/18/OR_ABI-L2-CODC-M6_G19_README.txt"), "w") as f:
    f.write("not a granule")
standin = StandinTool(SK_GOES, STANDIN, root, WORK)
endpoint = standin.endpoint
run = standin.run
WINDOW = ["--start", "2026-08-04T18:00:00Z", "--end", "20260804T182000"]
SELECT = ["--satellite", "G19", "--sector", "C", "--products", "COD,CPS,ACTP"]


def record(*args, **kw):
    return failures.record(standin, *args, **kw)


def netcdf4_plane(path, var):
    with netCDF4.Dataset(path) as ds:
        a = np.ma.asarray(ds[var][:]).astype(np.float64)
        return np.ma.filled(a, np.nan).astype(np.float32)


def same_bits(a, b):
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


try:
    # ---------------------------------------------------------------- list
    r = record("list", *SELECT, *WINDOW)
    check("list head", {k: r[k] for k in ("schema", "status", "satellite", "sector", "bucket", "mode", "products")},
          {"schema": "nimbra-obs.goes-list.v1", "status": "READY", "satellite": "G19", "sector": "C",
           "bucket": BUCKET, "mode": 6, "products": ["COD", "CPS", "ACTP"]})
    # A bucket name is taken trimmed and lower-cased, as every tool takes one.
    upper = record("list", *SELECT, *WINDOW, "--bucket", " " + BUCKET.upper() + " ")
    check("upper-case bucket", (upper["bucket"], len(upper["scans"])), (BUCKET, len(r["scans"])))
    check("list window", r["window"], {"start": "2026-08-04T18:00:00Z", "end": "2026-08-04T18:20:00Z", "hours": 1,
                                       "prefixes": [f"ABI-L2-{p}/2026/216/18/OR_ABI-L2-{p}-M6_G19_"
                                                    for p in ("CODC", "CPSC", "ACTPC")]})
    check("list scans", [(s["scan_start"], s["complete"], s["missing_products"], len(s["granules"]))
                         for s in r["scans"]],
          [("2026-08-04T18:01:17.100Z", True, [], 3), ("2026-08-04T18:06:17.100Z", True, [], 3),
           ("2026-08-04T18:11:17.100Z", False, ["CPS"], 2), ("2026-08-04T18:16:17.100Z", True, [], 3)])
    check("list counts", r["counts"], {"listed_objects": 12, "matched_granules": 11, "scans": 4, "complete_scans": 3,
                                       "incomplete_scans": 1})
    g = r["scans"][0]["granules"][0]
    sizes = {p: os.path.getsize(os.path.join(GRANULES, granule_name(p))) for p in ("CODC", "CPSC", "ACTPC")}
    check("list granule", g, {"product": "COD", "key": f"ABI-L2-CODC/2026/216/18/{granule_name('CODC')}",
                              "filename": granule_name("CODC"),
                              "url": f"{endpoint}/{BUCKET}/ABI-L2-CODC/2026/216/18/{granule_name('CODC')}",
                              "scan_start": "2026-08-04T18:01:17.100Z", "scan_end": "2026-08-04T18:03:54.400Z",
                              "size_bytes": sizes["CODC"], "last_modified": g["last_modified"]})
    check("list total", r["total_bytes"], 4 * sizes["CODC"] + 3 * sizes["CPSC"] + 4 * sizes["ACTPC"])
    r = record("list", *SELECT, "--start", "2026-08-04T19:00:00Z", "--end", "2026-08-04T19:00:00Z")
    check("list empty", (r["status"], r["scans"], r["total_bytes"], r["window"]["hours"]), ("EMPTY", [], 0, 1))
    r = record("list", *SELECT, "--start", "2026-08-04T18:06:17.1Z", "--end", "2026-08-04T18:06:17.1Z")
    check("list one instant", [s["scan_start"] for s in r["scans"]], ["2026-08-04T18:06:17.100Z"])
    rc, out, err = run("list", *SELECT, *WINDOW, faults="page-1")
    check("list over pages", (rc, json.loads(out)["counts"]["matched_granules"] if rc == 0 else err), (0, 11))

    # --------------------------------------------------------------- fetch
    f = record("fetch", *SELECT, *WINDOW)
    check("fetch counts", f["counts"], {"matched_scans": 4, "complete_scans": 3, "incomplete_scans": 1,
                                        "fetched_scans": 3, "files": 9, "cache_hits": 0})
    check("fetch dirs", (f["cache_dir"], f["out_dir"]), (".sk-goes-cache", None))
    check("fetch skipped", [(s["scan_start"], s["complete"], s["missing_products"]) for s in f["skipped_scans"]],
          [("2026-08-04T18:11:17.100Z", False, ["CPS"])])
    first = f["scans"][0]["files"]
    check("fetch file fields", list(first[0]), ["product", "key", "filename", "path", "cache_path", "bytes", "sha256",
                                                "cache_hit"])
    for e in (x for s in f["scans"] for x in s["files"]):
        data = open(os.path.join(WORK, e["cache_path"]), "rb").read()
        check("fetch digest " + e["key"], (e["sha256"], e["bytes"], e["path"] == e["cache_path"]),
              (hashlib.sha256(data).hexdigest(), len(data), True))
    check("fetch total", f["total_bytes"], sum(x["bytes"] for s in f["scans"] for x in s["files"]))
    check("fetch cache layout", first[0]["cache_path"],
          f".sk-goes-cache/satellite/{BUCKET}/ABI-L2-CODC/2026/216/18/{granule_name('CODC')}")
    f = record("fetch", *SELECT, *WINDOW)
    check("fetch again from the cache", (f["counts"]["files"], f["counts"]["cache_hits"]), (9, 9))
    f = record("fetch", *SELECT, *WINDOW, "--no-cache", "--limit-scans", "1")
    check("fetch no cache, one scan", (f["counts"]["fetched_scans"], f["counts"]["complete_scans"],
                                       f["counts"]["cache_hits"], len(f["scans"]), f["scans"][0]["scan_start"]),
          (1, 3, 0, 1, "2026-08-04T18:01:17.100Z"))
    f = record("fetch", *SELECT, *WINDOW, "--out", "pub", "--limit-scans", "1")
    check("fetch publishes", (f["out_dir"], f["cache_dir"], f["scans"][0]["files"][1]["path"],
                              os.path.isfile(os.path.join(WORK, "pub", granule_name("CPSC")))),
          ("pub", "pub/.cache", "pub/" + granule_name("CPSC"), True))
    fetched = {e["product"]: os.path.join(WORK, e["path"]) for e in f["scans"][0]["files"]}
    # A granule that cannot be published: "i/o error: " and the system's
    # message alone, whether the folder cannot be made or the name is taken
    # by a folder.
    with open(os.path.join(WORK, "afile"), "w") as blocker:
        blocker.write("x")
    os.makedirs(os.path.join(WORK, "blocked", granule_name("CODC"), "inside"))
    for out, reason in (("afile/pub", "Not a directory (os error 20)"), ("blocked", "Is a directory (os error 21)")):
        rc, text, err = run("fetch", *SELECT, *WINDOW, "--out", out, "--cache", ".sk-goes-cache", "--limit-scans", "1")
        check(f"fetch publishing into {out}", (rc, text, err), (1, "", f"sk_goes: i/o error: {reason}\n"))
    # A cache file that cannot be written: the same form.
    rc, text, err = run("fetch", *SELECT, *WINDOW, "--cache", "afile", "--limit-scans", "1")
    check("fetch caching under a file", (rc, text, err), (1, "", "sk_goes: i/o error: Not a directory (os error 20)\n"))

    refusals = [
        (("fetch", *SELECT, *WINDOW, "--complete-only"),
         "--complete-only: 1 of 4 scan(s) between 2026-08-04T18:00:00Z and 2026-08-04T18:20:00Z cannot be completed "
         f"from s3://{BUCKET}/ -- 2026-08-04T18:11:17.100Z missing CPS", None),
        (("fetch", *SELECT, "--start", "2026-08-04T19:00:00Z", "--end", "2026-08-04T19:30:00Z"),
         "no complete COD+CPS+ACTP scan for G19 sector C between 2026-08-04T19:00:00Z and 2026-08-04T19:30:00Z: no "
         f"COD/CPS/ACTP granule at all was published under s3://{BUCKET}/ in that window", None),
        (("fetch", *SELECT, "--start", "2026-08-04T18:10:00Z", "--end", "2026-08-04T18:12:00Z"),
         "no complete COD+CPS+ACTP scan for G19 sector C between 2026-08-04T18:10:00Z and 2026-08-04T18:12:00Z: 1 "
         "scan(s) matched, none complete: 2026-08-04T18:11:17.100Z missing CPS", None),
        (("fetch", *SELECT, *WINDOW, "--no-cache"),
         f"downloaded byte count mismatch for ABI-L2-CODC/2026/216/18/{granule_name('CODC')}: expected "
         f"{sizes['CODC']}, got {sizes['CODC'] - 1}", "short-body"),
        (("fetch", *SELECT, *WINDOW, "--no-cache"), "http status: 404", "object-status-404"),
        (("list", *SELECT, *WINDOW), "http status: 500", "status-500"),
        (("list", *SELECT, *WINDOW), "S3 listing looped: page 3 handed back continuation token", "page-1+loop-token"),
        (("list", "--sector", "C"), "--satellite is required", None),
        (("list", "--satellite", "G19"), "--sector is required (C, F, M1, M2)", None),
        (("list", "--satellite", "G19", "--sector", "M3"), "unknown ABI sector \"M3\"; expected C, F, M1, M2", None),
        (("list", "--satellite", "G19", "--sector", "C"),
         "--products is required (e.g. COD,CPS,ACTP); the product set is what makes a scan complete, so it is never "
         "guessed", None),
        (("list", "--satellite", "G15", "--sector", "C", "--products", "COD"), "unsupported GOES satellite: G15", None),
        (("list", "--satellite", "G19", "--sector", "C", "--products", "COD", "--bucket", "../up"),
         "malformed S3 bucket name \"../up\"", None),
        (("list", *SELECT), "--start is required", None),
        (("list", *SELECT, "--start", "2026/08/04"),
         "cannot read \"2026/08/04\" as a UTC time; try 2026-08-04T18:00:00Z or 20260804T180000", None),
        (("list", *SELECT, "--start", "2026-08-04T18:00:00Z"), "--end is required", None),
        (("list", *SELECT, "--start", "2026-08-04T20:00:00+02:00", "--end", "2026-08-04T17:59:59Z"),
         "--end 2026-08-04T17:59:59Z precedes --start 2026-08-04T18:00:00Z", None),
        (("list", "--satellite", "G19", "--sector", "M1", "--products", "ACTP,COD", *WINDOW),
         "NOAA publishes no COD product for sector meso1; the ABI L2 cloud suite has no mesoscale COD or CTP, so a "
         "mesoscale CWP scan cannot be completed", None),
        (("fetch", *SELECT, *WINDOW, "--limit-scans", "0"), "--limit-scans must be at least 1; zero scans is not a fetch",
         None),
        (("cwp", "--window", "1,2,3"), "--window expects X_START,X_COUNT,Y_START,Y_COUNT, got \"1,2,3\" (3 field(s), "
                                      "not 4)", None),
    ]
    for args, text, faults in refusals:
        rc, out, err = run(*args, faults=faults)
        if text.endswith("token"):  # the token itself is the stand-in's
            err = err[:len(text) + 9] + "\n"
        check(f"refusal {args}", (rc, out, err), (1, "", f"sk_goes: {text}\n"))
    # A proxy's error page served with status 200 is not a listing of no
    # granules, and neither is a truncated page without its token.
    for faults, text in (("bad-gateway", "S3 did not return well-formed XML for noaa-goes19/ABI-L2-CODC/2026/216/18/"
                                         "OR_ABI-L2-CODC-M6_G19_: </body> closes an element that was never opened"),
                         ("page-1+drop-token", "S3 listing for \"ABI-L2-CODC/2026/216/18/OR_ABI-L2-CODC-M6_G19_\" says "
                                               "it is truncated but carries no usable NextContinuationToken")):
        rc, out, err = run("list", *SELECT, *WINDOW, faults=faults)
        check(f"list refuses {faults}", (rc, out, err[:len(text) + 9]), (1, "", f"sk_goes: {text}"))

    # ------------------------------------------------- cwp, cloud-top, verify
    b = record("cwp", "--cod", fetched["COD"], "--cps", fetched["CPS"], "--actp", fetched["ACTP"], "--out",
               "packs/cwp.goespack")
    meta, planes = read_pack(os.path.join(WORK, "packs/cwp.goespack"))
    check("cwp record", (b["pack"]["bytes"], b["pack"]["content_sha256"], b["planes"], b["nx"], b["ny"]),
          (os.path.getsize(os.path.join(WORK, "packs/cwp.goespack")), meta["content_sha256"], meta["plane_order"],
           40, 24))
    dqf = {p: netcdf4_plane(fetched[p], "DQF") for p in ("COD", "CPS", "ACTP")}
    gated = {}
    for p, var, bitfield in (("COD", "COD", True), ("CPS", "CPS", True), ("ACTP", "Phase", False)):
        values, counts = numpy_gate(netcdf4_plane(fetched[p], var).ravel(), dqf[p].ravel(), bitfield)
        gated[p] = values.reshape(24, 40)
        check(f"cwp dqf counts {p}", meta["sources"][["COD", "CPS", "ACTP"].index(p)]["dqf"], counts)
        check(f"cwp {p.lower()}_dqf plane", same_bits(planes[p.lower() + "_dqf"], dqf[p]), True)
    check("cwp cod plane", same_bits(planes["cod"], gated["COD"]), True)
    check("cwp cps plane", same_bits(planes["cps"], gated["CPS"]), True)
    check("cwp phase plane", same_bits(planes["phase"], gated["ACTP"]), True)
    cwp, counts = numpy_cwp(gated["COD"].ravel(), gated["CPS"].ravel(), gated["ACTP"].ravel())
    check("cwp plane", same_bits(planes["cwp"], cwp.reshape(24, 40)), True)
    counts["finite"] = sum(counts[k] for k in ("clear_zero", "liquid", "supercooled", "mixed", "ice"))
    check("cwp counts", meta["cwp_counts"], counts)
    proj = pyproj.Proj("+proj=geos +h=35786023 +a=6378137 +b=6356752.31414 +lon_0=-75 +sweep=x +units=m")
    xx, yy = np.meshgrid(np.array(meta["x_scan_rad"]) * 35786023, np.array(meta["y_scan_rad"]) * 35786023)
    lon, lat = proj(xx, yy, inverse=True)
    check("cwp lat", float(np.max(np.abs(planes["lat"] - lat))) < 2e-5, True)
    check("cwp lon", float(np.max(np.abs(planes["lon"] - lon))) < 2e-5, True)

    t = record("cloud-top", "--acha", os.path.join(GRANULES, granule_name("ACHAC")), "--ctp",
               os.path.join(GRANULES, granule_name("CTPC")), "--pairs-with", "packs/cwp.goespack", "--out",
               "packs/top.goespack")
    tmeta, tplanes = read_pack(os.path.join(WORK, "packs/top.goespack"))
    check("cloud-top sibling", t["sibling"], {"schema": "nimbra-obs.goes-cwp.v2", "filename": "cwp.goespack",
                                              "content_sha256": meta["content_sha256"], "nx": 40, "ny": 24})
    check("cloud-top planes", list(tplanes), ["cloud_top_height_m", "cloud_top_pressure_hpa", "lat", "lon",
                                              "acha_dqf", "ctp_dqf"])
    v = record("verify", "--pack", "packs/cwp.goespack")
    check("verify cwp", (v["schema"], v["status"], v["per_pixel_dqf"], v["content_sha256"], v["arrays"]),
          ("nimbra-obs.goes-cwp-verify.v1", "PASS", True, meta["content_sha256"], 9))
    v = record("verify", "--out", "packs/top.goespack")
    check("verify cloud-top", (v["schema"], v["sibling"]["content_sha256"], list(v)[-3:]),
          ("nimbra-obs.goes-cloudtop-verify.v1", meta["content_sha256"], ["pairs_with_schema", "regrid", "sibling"]))
    check("verify not a pack", run("verify", "--pack", fetched["COD"])[2][:25], "sk_goes: not a GOES pack:")

    # ------------------------------------------------- what a pack may hold
    # Three 11585 x 11585 granules of fill values (60 KB each) would make 4.8 GB of planes: refused before
    # any plane is read or written. The full disk at 2 km (1.06 GB of planes) is within what a pack may
    # hold, and where the machine cannot give the memory (here an address space of 600 MiB) that is the
    # program's failure, not an abort.
    mib = 1 << 20
    for n, space, want in (
            (11585, None, "sk_goes: the cwp pack of this scan would hold 9 planes of 134212225 pixels, 4831640100 "
             "bytes, more than the 2147483648 bytes of planes a GOES pack may hold; --window packs a part of the "
             "grid\n"),
            (5424, 600 * mib, "sk_goes: out of memory while running the cwp command\n")):
        cod, cps, actp = make_granules.trio(os.path.join(WORK, f"fill{n}"), n, n, fill_only=True)
        target = os.path.join(WORK, "packs", f"fill{n}.goespack")
        status, stdout, stderr, peak = run_measured(
            [SK_GOES, "cwp", "--cod", cod, "--cps", cps, "--actp", actp, "--out", target], address_space=space,
            env=standin.env)
        print(f"fill{n}: exit {status}, peak resident {peak} bytes")
        check(f"fill{n} refused", (status, stdout, stderr), (1, "", want))
        check(f"fill{n} bounded", space is not None or peak < 64 * mib, True)
        check(f"fill{n} no pack", os.path.exists(target), False)
finally:
    standin.stop()

failures.finish()
