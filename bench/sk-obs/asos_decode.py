#!/usr/bin/python3
"""Benchmark asos-decode: `sk_asos decode` against a pandas script on the same
generated input, in the same run:

  asos_decode.py SK_ASOS DATA_DIR [--repeat N]

Input (made once in DATA_DIR): a 31-day CSV window (July 2026) of 800
stations at three reports an hour, as the IEM archive writes it (13 columns,
empty fields for missing values, "T" for trace precipitation, a few gross
errors), about 1.8 million rows, and its frozen station table.

ours: sk_asos decode over the whole month at an hourly stride (744 valid
  times, defaults: 600 s, 0.80, 0.05), writing the surface record.
peer: pandas: read_csv of the six columns used, the screen vectorised,
  the screen rate per station, merge_asof(by="station", direction="nearest",
  tolerance=600 s) of the valid times on the clean reports, the completeness
  bar, the seam conversions, and the matched reports written as JSON.
Both runs are checked to keep the same stations and match the same number of
reports. Prints the median wall time of each side, their ratio (target
<= 0.3), the peak RSS of each (from /usr/bin/time) and the load average.
"""
import argparse
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile

STATIONS = 800
DAYS = 31
START = "2026-07-01T00:00:00"
END = "2026-07-31T23:00:00"

PEER = r"""
import json, math, sys
import numpy as np
import pandas as pd
csv, out, start, end = sys.argv[1:5]
df = pd.read_csv(csv, usecols=["station", "valid", "tmpf", "dwpf", "sknt", "mslp"],
                 dtype={"station": str, "valid": str}, na_values=["T", "M"], keep_default_na=True)
df["station"] = df["station"].str.upper()
df["t"] = pd.to_datetime(df["valid"], format="%Y-%m-%d %H:%M")
kelvin = ((df["tmpf"] + (-32)) * 5) / 9 + 273.15
wind = df["sknt"] * 0.5144444444444445
range_hits = ((kelvin < 233.15) | (kelvin > 328.15)).astype(int) + ((wind < 0) | (wind > 75)).astype(int)
dew = (df["dwpf"] > df["tmpf"]).fillna(False)
df["fired"] = (range_hits > 0) | dew
rate = df.groupby("station")["fired"].mean()
screened = set(rate[rate > 0.05].index)
clean = df[~df["fired"] & ~df["station"].isin(screened)].sort_values("t", kind="stable")
valid = pd.date_range(start, end, freq="H")
left = pd.DataFrame({"v": np.tile(valid.values, clean["station"].nunique()),
                     "station": np.repeat(np.sort(clean["station"].unique()), len(valid))}).sort_values("v", kind="stable")
m = pd.merge_asof(left, clean, left_on="v", right_on="t", by="station", direction="nearest",
                  tolerance=pd.Timedelta(seconds=600))
m = m[m[["tmpf", "dwpf", "sknt", "mslp"]].notna().any(axis=1)]
counts = m.groupby("station").size()
required = math.ceil(len(valid) * 0.8)
kept = sorted(counts[counts >= required].index)
m = m[m["station"].isin(kept)].sort_values(["station", "v"], kind="stable")
result = pd.DataFrame({"station_id": m["station"], "valid_time": m["v"].dt.strftime("%Y-%m-%dT%H:%M:%S"),
                       "dewpoint_2m": ((m["dwpf"] + (-32)) * 5) / 9 + 273.15, "mslp": m["mslp"] * 100,
                       "temperature_2m": ((m["tmpf"] + (-32)) * 5) / 9 + 273.15,
                       "wind_speed_10m": m["sknt"] * 0.5144444444444445})
result.to_json(out, orient="records", double_precision=15)
print(json.dumps({"stations": len(kept), "reports": len(result)}))
"""


def make_input(data):
    csv_path, table_path = os.path.join(data, "asos-month.csv"), os.path.join(data, "asos-stations.json")
    if os.path.exists(csv_path) and os.path.exists(table_path):
        return csv_path, table_path
    import numpy as np
    rng = np.random.default_rng(63)
    ids = [f"K{chr(65 + i // 676 % 26)}{chr(65 + i // 26 % 26)}{chr(65 + i % 26)}" for i in range(STATIONS)]
    lon = rng.uniform(-125, -67, STATIONS)
    lat = rng.uniform(25, 49, STATIONS)
    elev = rng.uniform(0, 2500, STATIONS).round(1)
    stations = [{"station_id": s, "name": f"SITE {s}", "latitude": float(round(la, 4)),
                 "longitude": float(round(lo, 4)), "elevation_m": float(e), "network": "XX_ASOS", "state": "XX"}
                for s, lo, la, e in zip(ids, lon, lat, elev)]
    rows = "".join(f"{s['station_id']}\t{s['latitude']:.6f}\t{s['longitude']:.6f}\t{s['elevation_m']:.3f}\n"
                   for s in stations)
    table = {"schema": "nimbra-obs.asos-stations.v1", "status": "READY",
             "archive": "https://mesonet.agron.iastate.edu", "networks": ["XX_ASOS"],
             "frozen_at": "2026-08-04T17:05:09", "content_sha256": hashlib.sha256(rows.encode()).hexdigest(),
             "stations": stations}
    with open(table_path + ".part", "w") as f:
        json.dump(table, f, indent=2)
        f.write("\n")
    os.replace(table_path + ".part", table_path)
    minutes = np.arange(0, DAYS * 24 * 60, 20) + 13  # :13, :33, :53
    stamps = [f"2026-07-{1 + m // 1440:02d} {m // 60 % 24:02d}:{m % 60:02d}" for m in minutes]
    with open(csv_path + ".part", "w") as f:
        f.write("station,valid,lon,lat,elevation,tmpf,dwpf,drct,sknt,gust,alti,mslp,p01i\n")
        n = len(minutes)
        for k, s in enumerate(ids):
            head = f"{s},"
            tail = f",{lon[k]:.4f},{lat[k]:.4f},{elev[k]:.2f},"
            tmpf = rng.normal(75, 10, n).round(2)
            dwpf = (tmpf - rng.uniform(0, 20, n)).round(2)
            sknt = rng.choice([0, 3, 5, 7, 9, 12, 15, 20], n)
            mslp = rng.normal(1013, 6, n).round(1)
            gross = rng.random(n) < (0.08 if k % 50 == 0 else 0.002)  # a few stations fail the screen
            tmpf[gross] = -80.0
            gone = rng.random(n) < (0.5 if k % 37 == 0 else 0.05)  # a few fall short of the bar
            miss_d, miss_w, miss_p = rng.random(n) < 0.05, rng.random(n) < 0.05, rng.random(n) < 0.2
            precip = rng.choice(["0.00", "T", "", "0.01"], n)
            lines = []
            for i in range(n):
                if gone[i]:
                    continue
                lines.append(head + stamps[i] + tail + f"{tmpf[i]:.2f}," + ("" if miss_d[i] else f"{dwpf[i]:.2f}") +
                             ",180.00," + ("" if miss_w[i] else f"{sknt[i]:.2f}") + ",,29.92," +
                             ("" if miss_p[i] else f"{mslp[i]:.1f}") + "," + precip[i] + "\n")
            f.write("".join(lines))
    os.replace(csv_path + ".part", csv_path)
    return csv_path, table_path


def timed(cmd):
    """Wall seconds and peak RSS (MiB) of one run, through /usr/bin/time."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t:
        p = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", t.name, *cmd], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
        if p.returncode != 0:
            sys.exit(f"{cmd[0]} failed: {p.stderr}")
        wall, rss = open(t.name).read().split()[-2:]
        return float(wall), int(rss) / 1024, p.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("sk_asos")
    ap.add_argument("data")
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    os.makedirs(a.data, exist_ok=True)
    csv_path, table_path = make_input(a.data)
    ours_cmd = [os.path.abspath(a.sk_asos), "decode", "--stations", table_path, "--obs", csv_path, "--out",
                os.path.join(a.data, "asos-surface.json"), "--start", START, "--end", END]
    peer_cmd = [sys.executable, "-c", PEER, csv_path, os.path.join(a.data, "asos-peer.json"), START, END]
    _, _, out = timed(ours_cmd)
    _, _, peer_out = timed(peer_cmd)
    ours_counts, peer_counts = json.loads(out), json.loads(peer_out)
    if (ours_counts["stations"], ours_counts["reports"]) != (peer_counts["stations"], peer_counts["reports"]):
        sys.exit(f"asos-decode: sk_asos kept {ours_counts['stations']} stations and {ours_counts['reports']} reports, "
                 f"pandas {peer_counts['stations']} and {peer_counts['reports']}")
    ours = [timed(ours_cmd)[:2] for _ in range(a.repeat)]
    peer = [timed(peer_cmd)[:2] for _ in range(a.repeat)]
    ow, pw = statistics.median(x[0] for x in ours), statistics.median(x[0] for x in peer)
    orss, prss = max(x[1] for x in ours), max(x[1] for x in peer)
    load = os.getloadavg()
    size = os.path.getsize(csv_path)
    print(f"asos-decode ({size / 1e6:.0f} MB, {ours_counts['reports']} reports of {ours_counts['stations']} stations): "
          f"sk_asos {ow:.2f} s, {orss:.0f} MiB peak; pandas {pw:.2f} s, {prss:.0f} MiB peak; ratio {ow / pw:.2f} "
          f"(target <= 0.3); load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cpus", flush=True)


main()
