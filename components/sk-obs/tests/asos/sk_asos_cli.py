#!/usr/bin/python3
"""sk_asos end to end against the IEM stand-in over TLS:
python3 sk_asos_cli.py SK_ASOS OBS_STANDIN FIXTURES WORKDIR

Starts obs-standin on the committed fixtures (FIXTURES/iem), points
NIMBRA_OBS_IEM_ARCHIVE and NIMBRA_HTTPS_CA_FILE at it and runs the chain
stations -> fetch -> decode -> verify. Every logged window query is read
back with urllib.parse.parse_qsl; the pauses between chunk requests come
from the stand-in's arrival times; every printed record and written file
is parsed with json.loads, and each float written must carry the digits of
Python's repr of its value. Then a table of failures (stdout, stderr, exit
status). Exits 1 after printing every failed case.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import urllib.parse

SK_ASOS, STANDIN, FIXTURES, WORK = (os.path.abspath(a) for a in sys.argv[1:5])
failures = []


def check(name, got, want):
    if got != want:
        failures.append(f"{name}:\n  got  {got!r}\n  want {want!r}")


def digits(text):
    """The significant digits and decimal exponent of a number's text."""
    m = re.fullmatch(r"-?(\d+)(?:\.(\d+))?(?:[eE]([+-]?\d+))?", text)
    whole, frac, exp = m.group(1), m.group(2) or "", int(m.group(3) or 0)
    all_digits = (whole + frac).lstrip("0")
    lead = len(whole + frac) - len((whole + frac).lstrip("0"))
    return all_digits.rstrip("0") or "0", exp + len(whole) - lead if all_digits else 0


def load(text, what):
    """json.loads, with every float token checked against repr."""
    def float_token(token):
        value = float(token)
        if digits(token) != digits(repr(value)):
            failures.append(f"{what}: float {token} is not written with the digits of {repr(value)}")
        return value
    try:
        return json.loads(text, parse_float=float_token)
    except ValueError as e:
        failures.append(f"{what}: not JSON: {e}")
        return None


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(os.path.join(WORK, "standin"))
standin = subprocess.Popen([STANDIN, "--root", FIXTURES, "--work", os.path.join(WORK, "standin")],
                           stdout=subprocess.PIPE, text=True)
lines = [standin.stdout.readline().split() for _ in range(3)]
origin, ca = lines[1][1], lines[2][1]
log = os.path.join(WORK, "standin", "requests.log.iem")
env = dict(os.environ, NIMBRA_OBS_IEM_ARCHIVE=origin + "/", NIMBRA_HTTPS_CA_FILE=ca)
for v in ("ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"):
    env.pop(v, None)


def run(*args):
    p = subprocess.run([SK_ASOS, *args], capture_output=True, text=True, env=env, cwd=WORK)
    return p.returncode, p.stdout, p.stderr


def record(*args):
    rc, out, err = run(*args)
    if rc != 0 or err or not out.endswith("}\n"):
        failures.append(f"{args[0]}: exit {rc}, stderr {err!r}")
        return None
    return load(out, args[0] + " record")


def logged():
    with open(log) as f:
        return [(float(t), p) for t, p in (line.rstrip("\n").split("\t", 1) for line in f)]


try:
    # ------------------------------------------------------------ the chain
    rc, out, err = run("--help")
    check("--help", (rc, err, out.startswith("usage: sk_asos <stations|fetch|decode|verify> [OPTIONS]\n")),
          (0, "", True))
    check("usage names the archive", f"  --archive URL          default: {origin}\n" in out, True)

    table = os.path.join(WORK, "stations.json")
    st = record("stations", "--networks", "IA_ASOS,il_asos", "--out", table)
    table_text = open(table).read()
    t = load(table_text, "station table")
    check("table ends", table_text.endswith("}\n") and not table_text.endswith("\n\n"), True)
    check("stations record", (st["stations"], st["content_sha256"], st["networks"]),
          (len(t["stations"]), t["content_sha256"], ["IA_ASOS", "IL_ASOS"]))
    rows = "".join(f"{s['station_id']}\t{s['latitude']:.6f}\t{s['longitude']:.6f}\t{s['elevation_m']:.3f}\n"
                   for s in t["stations"])
    check("row digest", t["content_sha256"], hashlib.sha256(rows.encode()).hexdigest())
    check("table archive", t["archive"], origin)

    csv_path = os.path.join(WORK, "window.csv")
    before = len(logged())
    fe = record("fetch", "--stations", table, "--start", "2026-08-04T00:00:00Z", "--end", "20260804T235900",
                "--out", csv_path, "--stations-per-request", "3", "--request-pause-ms", "300")
    queries = logged()[before:]
    ids = [s["station_id"] for s in t["stations"]]
    chunks = [ids[i:i + 3] for i in range(0, len(ids), 3)]
    check("fetch requests", (fe["requests"], len(queries), fe["stations_requested"]), (len(chunks), len(chunks), 8))
    want_tail = [("tz", "Etc/UTC"), ("format", "onlycomma"), ("latlon", "yes"), ("elev", "yes"), ("missing", "empty"),
                 ("trace", "T"), ("report_type", "3"), ("report_type", "4")]
    window = [("year1", "2026"), ("month1", "8"), ("day1", "4"), ("hour1", "0"), ("minute1", "0"),
              ("year2", "2026"), ("month2", "8"), ("day2", "4"), ("hour2", "23"), ("minute2", "59")]
    for n, ((_, path), chunk, url) in enumerate(zip(queries, chunks, fe["request_urls"])):
        route, query = path.split("?", 1)
        check(f"chunk {n + 1} route", route, "/cgi-bin/request/asos.py")
        check(f"chunk {n + 1} url", url, origin + path)
        pairs = urllib.parse.parse_qsl(query, keep_blank_values=True, strict_parsing=True)
        want = [("station", s) for s in chunk] + [("data", d) for d in
                                                  ("tmpf", "dwpf", "drct", "sknt", "gust", "alti", "mslp", "p01i")]
        check(f"chunk {n + 1} query", pairs, want + window + want_tail)
        check(f"chunk {n + 1} tail", query.endswith("&tz=Etc%2FUTC&format=onlycomma&latlon=yes&elev=yes&missing=empty"
                                                    "&trace=T&report_type=3&report_type=4"), True)
    gaps = [b[0] - a[0] for a, b in zip(queries, queries[1:])]
    check("pauses of at least 300 ms", [g >= 0.3 for g in gaps], [True] * (len(chunks) - 1))
    data = open(csv_path, "rb").read()
    check("fetch record", (fe["bytes"], fe["sha256"], fe["rows"], fe["url"], fe["start"], fe["end"]),
          (len(data), hashlib.sha256(data).hexdigest(), data.count(b"\n") - 1, fe["request_urls"][0],
           "2026-08-04T00:00:00", "2026-08-04T23:59:00"))

    surface = os.path.join(WORK, "surface.json")
    de = record("decode", "--stations", "stations.json", "--obs", "window.csv", "--out", surface, "--start",
                "2026-08-04T00:00:00", "--end", "2026-08-04T23:00:00")
    s = load(open(surface).read(), "surface record")
    check("decode record", (de["valid_times"], de["stations"], de["reports"], de["provenance"], de["screen"]),
          (len(s["valid_times"]), len(s["stations"]), len(s["reports"]), s["provenance"], s["screen"]))
    check("provenance", (s["provenance"]["uri"], s["provenance"]["sha256"], s["station_table_sha256"]),
          (os.path.realpath(csv_path), hashlib.sha256(data).hexdigest(), t["content_sha256"]))
    check("screen lists", (s["screen"]["stations_dropped_by_screen"], s["screen"]["stations_dropped_by_completeness"]),
          (["K0CO"], ["KAMW"]))
    check("kept", [x["station_id"] for x in s["stations"]], ["KCID", "KDAT", "KDSM", "KMDW", "KORD"])
    check("settings", (s["match_seconds"], s["min_report_rate"], s["max_screen_rate"]), (600, 0.8, 0.05))
    check("report order", [(r["station_id"], r["valid_time"]) for r in s["reports"]],
          sorted((r["station_id"], r["valid_time"]) for r in s["reports"]))
    check("value names", all(list(r["values"]) == sorted(r["values"]) and r["values"] and r["flags"] == []
                             for r in s["reports"]), True)

    ve = record("verify", "--file", surface)
    check("verify", (ve["status"], ve["source"], ve["source_sha256"], ve["stations"], ve["reports"]),
          ("PASS", os.path.realpath(csv_path), hashlib.sha256(data).hexdigest(), 5, len(s["reports"])))

    # ------------------------------------------------------------ failures
    win = ("--start", "2026-08-04T00:00:00", "--end", "2026-08-04T01:00:00", "--request-pause-ms", "0")

    def window_url(faults, stations):
        return (f"{origin}/iem-fault/{faults}/cgi-bin/request/asos.py?" + "".join(f"station={x}&" for x in stations) +
                "data=tmpf&data=dwpf&data=drct&data=sknt&data=gust&data=alti&data=mslp&data=p01i&year1=2026&month1=8&"
                "day1=4&hour1=0&minute1=0&year2=2026&month2=8&day2=4&hour2=1&minute2=0&tz=Etc%2FUTC&format=onlycomma&"
                "latlon=yes&elev=yes&missing=empty&trace=T&report_type=3&report_type=4")

    def fetch(faults):
        return ("fetch", "--stations", table, "--out", "f.csv", "--archive", f"{origin}/iem-fault/{faults}", *win)

    w = "sk_asos: IEM ASOS window: "
    cases = [
        (("fetch", "--stations", table, "--out", "f.csv", *win, "--request-pause-ms", "nan"),
         "sk_asos: --request-pause-ms expects milliseconds, got \"nan\"\n"),
        (fetch("status-414"), f"{w}GET {window_url('status-414', ids)} failed: http status: 414\n"),
        (fetch("status-429"), f"{w}GET {window_url('status-429', ids)} failed: http status: 429\n"),
        (fetch("status-204"), f"{w}{window_url('status-204', ids)} answered with an empty body\n"),
        (fetch("redirect-loop"), f"{w}GET {window_url('redirect-loop', ids)} failed: too many redirects\n"),
        (fetch("non-utf8"),
         f"{w}{window_url('non-utf8', ids)} is not UTF-8: invalid utf-8 sequence of 1 bytes from index 7\n"),
        (fetch("oversize"), f"{w}reading {window_url('oversize', ids)} failed: the response body is larger than "
                            "request limit: 268435456\n"),
        (("stations", "--networks", "NONE_ASOS", "--out", "n.json"),
         f"sk_asos: IEM network metadata: GET {origin}/geojson/network/NONE_ASOS.geojson failed: http status: 404\n"),
        (("decode", "--stations", table, "--obs", "window.csv", "--out", "x.json", "--start", "2026-08-04T00:00:00",
          "--end", "2026-08-05T23:00:00"),
         "sk_asos: no station cleared the screens for 2026-08-04T00:00:00 .. 2026-08-05T23:00:00: 48 valid times "
         "were requested, the best-covered station matched 24 of them, and 39 are required at --min-report-rate 0.8. "
         "6 station(s) were dropped for completeness and 1 by the gross-error screen. If the CSV was fetched for a "
         "shorter window than this one, refetch it before lowering the bar\n"),
    ]
    for args, want in cases:
        rc, out, err = run(*args)
        check(" ".join(args[:1] + args[-2:]), (rc, out, err), (1, "", want))
    check("no file after a failed fetch", os.path.exists(os.path.join(WORK, "f.csv")), False)
    check("no record after a refused decode", os.path.exists(os.path.join(WORK, "x.json")), False)
    # Plain http is not taken for a host that is not loopback.
    rc, out, err = run("stations", "--networks", "IA_ASOS", "--out", "n.json", "--archive", "http://example.invalid")
    check("plain http off loopback", (rc, err.startswith("sk_asos: IEM network metadata: GET http://example.invalid/"
                                                         "geojson/network/IA_ASOS.geojson failed: ")), (1, True))
finally:
    standin.kill()
    standin.wait()

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
