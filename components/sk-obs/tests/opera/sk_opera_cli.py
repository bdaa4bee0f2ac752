#!/ usr / bin / python3
"""sk_opera end to end against the loopback stand-in over TLS:
python3 sk_opera_cli.py SK_OPERA OBS_STANDIN FIXTURES WORKDIR

Serves coverage documents (ROOT/opera/DOC) and frames (ROOT/frames, copies
of the h5py fixtures in FIXTURES) with obs-standin, points
NIMBRA_OBS_OPERA_COVERAGE, NIMBRA_OBS_OPERA_OBJECTS and NIMBRA_HTTPS_CA_FILE
at it, and runs coverage, nearest, fetch, then decode, grid and verify on a
fetched frame. Digests are compared with hashlib. Exits 1 after printing
every failed case.
"""
import hashlib
import json
import os
import shutil
import sys

SK_OPERA, STANDIN, FIXTURES, WORK = (os.path.abspath(a) for a in sys.argv[1:5])
sys.path.insert(0, os.path.dirname(STANDIN))
from standin_cli import Failures, StandinTool, run_measured  # noqa: E402

failures = Failures()
check = failures.check


shutil.rmtree(WORK, ignore_errors=True)
root = os.path.join(WORK, "root")
os.makedirs(os.path.join(root, "frames"))
os.makedirs(os.path.join(root, "opera"))
os.makedirs(os.path.join(WORK, "work"))
#The fixture frames are valid at 2026 - 08 - 12T19 : 05.
NAMES = {"1905": "OPERA@20260812T1905@0@DBZH.h5", "1900": "OPERA@20260812T1900@0@DBZH.h5",
         "1910": "OPERA@20260812T1910@0@DBZH.h5"}
SOURCES = {"1905": "frame_u1.h5", "1900": "frame_i2.h5", "1910": "frame_f4.h5"}
frame_bytes = {}
for k, name in NAMES.items():
    with open(os.path.join(FIXTURES, SOURCES[k]), "rb") as f:
        frame_bytes[k] = f.read()
    with open(os.path.join(root, "frames", name), "wb") as f:
        f.write(frame_bytes[k])

tool = StandinTool(SK_OPERA, STANDIN, root, WORK)
origin = tool.endpoint
FRAMES = origin + "/files/frames/"

def document(name, links, meta=True, tail=""):
    body = {"type": "Coverage", "links": links}
    if meta:
        body["metocean:radar_meta"] = {"projdef": "+proj=laea +lat_0=55 +lon_0=10", "xsize": 3800, "ysize": 4400,
                                       "xscale": 1000, "yscale": 1000, "LL_lon": -10.434577, "LL_lat": 31.746215,
                                       "UL_lon": -39.535786, "UL_lat": 67.022833, "UR_lon": 57.811965,
                                       "UR_lat": 67.621037, "LR_lon": 29.421039, "LR_lat": 31.987650}
    with open(os.path.join(root, "opera", name), "w") as f:
        f.write(json.dumps(body) + tail)


def link(key, length=True, href=None):
    entry = {"href": href or FRAMES + NAMES[key], "type": "application/x-odim"}
    if length:
        entry["length"] = len(frame_bytes[key])
    return entry

#The 19 : 10 frame is listed first; the 19 : 00 frame has no length; a page, a
#lower - case name and a frame outside every window are left out.
document("good", [link("1910"), {"href": origin + "/index.html", "type": "text/html"}, link("1900", length=False),
                  {"href": FRAMES + "opera@20260812T1905@0.h5"}, link("1905"),
                  {"href": FRAMES + "OPERA@20260813T0000@0@DBZH.h5"}])
document("trailing", [link("1905")], tail=" x")
document("nometa", [link("1905")], meta=False)
with open(os.path.join(root, "opera", "badmeta"), "w") as f:
    f.write(json.dumps({"links": [link("1905")], "metocean:radar_meta": {"projdef": "x", "xsize": 3800.0}}))
with open(os.path.join(root, "opera", "array"), "w") as f:
    f.write("[]")
document("colon", [link("1900"), {"href": FRAMES + "OPERA@20260812T1905@a:b.h5", "type": "application/x-odim"}])
document("outside", [{"href": "https://127.0.0.2:1/OPERA@20260812T1905@0.h5"}])
document("missing", [{"href": origin + "/status/404/OPERA@20260812T1905@0.h5"}])
#A frame beside the store's frames that no coverage link may reach: links
#whose path walks there through a dot segment, however written, pass the
#prefix test byte for byte but must be refused before any request.
os.makedirs(os.path.join(root, "secret"))
with open(os.path.join(root, "secret", NAMES["1905"]), "wb") as f:
    f.write(frame_bytes["1905"])
DOT_LINKS = {"dots": FRAMES + "../secret/" + NAMES["1905"],
             "dots-lower": FRAMES + "%2e%2e/secret/" + NAMES["1905"],
             "dots-mixed": FRAMES + ".%2E/secret/" + NAMES["1905"],
             "dot": FRAMES + "./../secret/" + NAMES["1905"],
             "dots-encoded-slash": FRAMES + "x%2f..%5Csecret/" + NAMES["1905"]}
for doc, href in DOT_LINKS.items():
    document(doc, [{"href": href, "type": "application/x-odim"}])


def run(*args, doc="good", cwd=WORK):
    return tool.run(*args, cwd=cwd,
                    env={"NIMBRA_OBS_OPERA_COVERAGE": origin + "/opera/" + doc, "NIMBRA_OBS_OPERA_OBJECTS": origin})


def record(*args, **kw):
    rc, out, err = run(*args, **kw)
    if rc != 0 or err or not out.endswith("}\n"):
        failures.append(f"{args}: exit {rc}, stderr {err!r}")
        return None
    return json.loads(out)


def refused(name, args, want, doc="good", prefix=False):
    rc, out, err = run(*args, doc=doc)
    check(name + " status", (rc, out), (1, ""))
    got = err[: len("sk_opera: " + want)] if prefix else err
    check(name, got, "sk_opera: " + want + ("" if prefix else "\n"))


WINDOW = ["--start", "2026-08-12T19:00:00Z", "--end", "20260812T193000"]
try:
#-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- coverage
    r = record("coverage", *WINDOW)
    if r:
        check("coverage keys", list(r), ["schema", "status", "window", "matched_frames", "total_bytes", "frames"])
        check("coverage window", r["window"], {"collection": "eu-eumetnet-weather-radar/observations/0-20010-0-OPERA",
                                               "datetime_range": "2026-08-12T19:00:00Z/2026-08-12T19:30:00Z",
                                               "start": "2026-08-12T19:00:00", "end": "2026-08-12T19:30:00"})
        check("coverage status", (r["schema"], r["status"], r["matched_frames"]),
              ("nimbra-obs.opera-coverage.v1", "READY", 3))
        check("coverage order", [f["filename"] for f in r["frames"]], [NAMES["1900"], NAMES["1905"], NAMES["1910"]])
        check("coverage lengths", [f["length_bytes"] for f in r["frames"]],
              [None, len(frame_bytes["1905"]), len(frame_bytes["1910"])])
        check("coverage total", r["total_bytes"], len(frame_bytes["1905"]) + len(frame_bytes["1910"]))
        check("coverage link", r["frames"][0], {"href": FRAMES + NAMES["1900"], "filename": NAMES["1900"],
                                                "valid_time": "2026-08-12T19:00:00", "length_bytes": None})
    with open(os.path.join(WORK, "work", "requests.log")) as f:
        check("coverage query", "datetime=2026-08-12T19%3A00%3A00Z%2F2026-08-12T19%3A30%3A00Z&f=CoverageJSON"
              "&standard_name=DBZH&format=ODIM&method=comp" in f.read(), True)
    r = record("coverage", *WINDOW, "--limit", "0")
    if r:
        check("limit 0", (r["status"], r["frames"], r["total_bytes"], r["matched_frames"]), ("EMPTY", [], 0, 3))
    r = record("coverage", "--start", "20260812T190500", "--end", "20260812T190500")
    if r:
        check("one instant", [f["filename"] for f in r["frames"]], [NAMES["1905"]])
    r = record("coverage", "--start", "20260812T190530", "--end", "20260812T190530")
    if r:
        check("between names", (r["status"], r["matched_frames"]), ("EMPTY", 0))
    r = record("coverage", *WINDOW, doc="array")
    if r:
        check("array document", r["status"], "EMPTY")
    r = record("coverage", *WINDOW, doc="nometa")
    if r:
        check("no metadata", r["matched_frames"], 1)
    refused("trailing text", ["coverage", *WINDOW],
            "OPERA coverage request failed: ODIM HDF5 error: invalid EUMETNET CoverageJSON: ", "trailing", True)
    refused("bad metadata", ["coverage", *WINDOW],
            "OPERA coverage request failed: ODIM HDF5 error: missing unsigned JSON field xsize", "badmeta")
    refused("service down", ["coverage", *WINDOW], "OPERA coverage request failed: download client error: ",
            "status-404", True)

#-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- - nearest
    r = record("nearest", "--valid-time", "2026-08-12T19:02:30Z")
    if r:
        check("nearest keys", list(r), ["schema", "status", "window", "requested_valid_time", "window_seconds",
                                        "offset_seconds", "candidates", "frame"])
        check("nearest tie", (r["frame"]["filename"], r["offset_seconds"], r["candidates"], r["window_seconds"]),
              (NAMES["1900"], -150, 2, 300))
        check("nearest window", r["window"]["datetime_range"], "2026-08-12T18:57:30Z/2026-08-12T19:07:30Z")
    r = record("nearest", "--valid-time", "20260812T190400", "--window-seconds", "60")
    if r:
        check("nearest edge", (r["frame"]["filename"], r["offset_seconds"], r["candidates"]), (NAMES["1905"], 60, 1))
    refused("nearest none", ["nearest", "--valid-time", "20260812T190601", "--window-seconds", "60"],
            "no OPERA composite within 60 s of 2026-08-12T19:06:01; refusing rather than reaching further, because "
            "a distant frame scored as coincident is a wrong number that looks like a right one")

#-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- - fetch
    r = record("fetch", *WINDOW, "--limit", "2", "--out", "out/a/b")
    out = os.path.join(WORK, "out", "a", "b")
    if r:
        check("fetch keys", list(r), ["schema", "status", "window", "matched_frames", "out_dir", "files",
                                      "total_bytes"])
        check("fetch head", (r["schema"], r["status"], r["matched_frames"], r["out_dir"]),
              ("nimbra-obs.opera-fetch.v1", "READY", 3, "out/a/b"))
        check("fetch files", [(f["filename"], f["bytes"], f["sha256"], f["path"], f["valid_time"]) for f in r["files"]],
              [(NAMES[k], len(frame_bytes[k]), hashlib.sha256(frame_bytes[k]).hexdigest(),
                os.path.join(out, NAMES[k]), "2026-08-12T19:0%s:00" % k[-1]) for k in ("1900", "1905")])
        check("fetch total", r["total_bytes"], len(frame_bytes["1900"]) + len(frame_bytes["1905"]))
        check("fetched_at form", all(len(f["fetched_at"]) == 19 and "Z" not in f["fetched_at"] for f in r["files"]),
              True)
    check("fetch directory", sorted(os.listdir(out)), [NAMES["1900"], NAMES["1905"]])
    for k in ("1900", "1905"):
        with open(os.path.join(out, NAMES[k]), "rb") as f:
            check("fetched bytes " + k, f.read() == frame_bytes[k], True)

    colon_out = os.path.join(WORK, "colon")
    with open(os.path.join(WORK, "work", "requests.log")) as f:
        before = f.read().count("a:b.h5")
    refused("colon name", ["fetch", *WINDOW, "--out", colon_out],
            "the coverage document offered a frame named \"OPERA@20260812T1905@a:b.h5\", which is not one ordinary "
            "file name; refusing rather than writing bytes outside " + colon_out, "colon")
    check("earlier frame kept", os.listdir(colon_out), [NAMES["1900"]])
    with open(os.path.join(WORK, "work", "requests.log")) as f:
        check("refused name not downloaded", f.read().count("a:b.h5"), before)
    refused("outside store", ["fetch", *WINDOW, "--out", colon_out],
            "cannot download https://127.0.0.2:1/OPERA@20260812T1905@0.h5: download client error: invalid EUMETNET "
            "OPERA ODIM URL 'https://127.0.0.2:1/OPERA@20260812T1905@0.h5'", "outside")
    for doc, href in DOT_LINKS.items():
        refused("dot segment " + doc, ["fetch", *WINDOW, "--out", os.path.join(WORK, "dots")],
                "cannot download " + href + ": download client error: invalid EUMETNET OPERA ODIM URL '" + href + "'",
                doc)
    with open(os.path.join(WORK, "work", "requests.log")) as f:
        check("no request leaves the frames", [line for line in f if "secret" in line], [])
    dots_out = os.path.join(WORK, "dots")
    check("nothing fetched through a dot segment", os.listdir(dots_out) if os.path.isdir(dots_out) else [], [])
    refused("frame 404", ["fetch", *WINDOW, "--out", colon_out],
            f"cannot download {origin}/status/404/OPERA@20260812T1905@0.h5: download client error: ", "missing", True)
    refused("empty window", ["fetch", "--start", "20260812T200000", "--end", "20260812T203000", "--out", colon_out],
            "the OPERA collection offered no composite for 2026-08-12T20:00:00 .. 2026-08-12T20:30:00")
    with open(os.path.join(WORK, "blocker"), "w") as f:
        f.write("x")
    refused("out is a file", ["fetch", *WINDOW, "--out", "blocker/x"], "cannot create blocker/x: ", prefix=True)

#-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- - decode, grid, verify on a fetched frame
    frame = os.path.join(out, NAMES["1905"])
    r = record("decode", "--file", frame, "--bbox", "0,45,15,55", "--out", "packs/grid.pack")
    if r:
        check("decode head", (r["schema"], r["status"]), ("nimbra-obs.opera-decode.v1", "READY"))
        v = record("verify", "--pack", "packs/grid.pack")
        if v:
            check("verify grid", (v["schema"], v["pack_schema"], v["content_sha256"]),
                  ("nimbra-obs.opera-verify.v1", "nimbra-obs.obs-grid.v1", r["content_sha256"]))
    r = record("grid", "--file", frame, "--bbox", "0,45,15,55", "--out", "packs/geo.pack")
    if r:
        v = record("verify", "--out", "packs/geo.pack")
        if v:
            check("verify geo", (v["pack_schema"], v["arrays"]), ("nimbra-obs.obs-geo.v1", 2))
    refused("decode name time", ["decode", "--file", os.path.join(out, NAMES["1900"]), "--out", "packs/x.pack"],
            "the file is named for 2026-08-12T19:00:00 but its /what block declares 2026-08-12T19:05:00; refusing "
            "rather than choosing one of two disagreeing statements about when this composite is valid")
    check("no temporary files", [n for n in os.listdir(os.path.join(WORK, "packs")) + os.listdir(out) if "tmp" in n],
          [])

    # Frames of 12 KB declaring grids of 2^32 and 2^24 cells: the first is refused before its dataset is read;
    # the second is within what a decode may hold, and where the machine cannot give the memory (here an
    # address space of 400 MiB) that is the program's failure, not an abort.
    mib = 1 << 20
    large = os.path.join(FIXTURES, "large")
    for name, extra, space, want in (
            ("unallocated_65536x65536.h5", ["--bbox", "5,45,15,55"], None,
             "sk_opera: the frame declares a 65536x65536 grid, 4294967296 cells, more than the 268435456 cells a "
             "composite frame may have; the published composite has 16720000\n"),
            ("undetect_4096x4096.h5", [], 400 * mib, "sk_opera: out of memory while running the decode command\n")):
        target = os.path.join(WORK, "packs", "large.pack")
        status, stdout, stderr, peak = run_measured(
            [SK_OPERA, "decode", "--file", os.path.join(large, name), "--out", target] + extra, address_space=space,
            env=tool.env)
        print(f"{name}: exit {status}, peak resident {peak} bytes")
        check(f"{name} refused", (status, stdout, stderr), (1, "", want))
        check(f"{name} bounded", space is not None or peak < 64 * mib, True)
        check(f"{name} no pack", os.path.exists(target), False)
finally:
    tool.stop()

if failures:
    print("\n".join(failures))
    sys.exit(1)
shutil.rmtree(WORK, ignore_errors=True)
print("sk_opera end to end: all cases passed")
