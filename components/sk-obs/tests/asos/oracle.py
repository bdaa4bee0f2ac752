#!/usr/bin/python3
"""Reference answers for the sk_asos tests: python3 oracle.py KIND IN.json

Reads a JSON request and prints a JSON answer (floats as repr digits, which
json writes exactly):
  digest  [[[id, lat, lon, elev], ...], ...]  -> SHA-256 of each table's rows,
          f"{id}\\t{lat:.6f}\\t{lon:.6f}\\t{elev:.3f}\\n" through hashlib
  units   {"degF": [...], "knot": [...], "hPa": [...]} -> the same values in
          kelvin, m/s and Pa through pint
  csv     [line, ...] -> python csv.reader fields of each line, stripped
  match   [{"valid": [unix s], "tolerance": s, "min_rate": f, "max_screen": f,
           "reports": [[station, unix s, tmpf, dwpf, sknt, mslp], ...]}, ...]
          -> for each request {"chosen": {station: [mslp of the report matched at each valid
          time or null]}, "kept": [...], "screen": [...], "completeness": [...]}
          with a vectorised screen and, per station, pandas merge_asof
          (direction="nearest", tolerance) of the valid times on its clean
          reports
"""
import hashlib
import json
import math
import sys


def digest(tables):
    out = []
    for t in tables:
        rows = "".join(f"{s}\t{lat:.6f}\t{lon:.6f}\t{elev:.3f}\n" for s, lat, lon, elev in t)
        out.append(hashlib.sha256(rows.encode()).hexdigest())
    return out


def units(req):
    import pint
    ureg = pint.UnitRegistry()
    q = ureg.Quantity
    return {"kelvin": [q(x, ureg.degF).to(ureg.kelvin).magnitude for x in req["degF"]],
            "ms": [q(x, ureg.knot).to(ureg.meter / ureg.second).magnitude for x in req["knot"]],
            "pa": [q(x, ureg.hectopascal).to(ureg.pascal).magnitude for x in req["hPa"]]}


def split(lines):
    import csv
    return [[f.strip() for f in next(csv.reader([line]))] for line in lines]


def match(req):
    import numpy as np
    import pandas as pd
    df = pd.DataFrame(req["reports"], columns=["station", "t", "tmpf", "dwpf", "sknt", "mslp"], dtype=object)
    for c in ("t", "tmpf", "dwpf", "sknt", "mslp"):
        df[c] = pd.to_numeric(df[c])
    df["t"] = pd.to_datetime(df["t"], unit="s")
    kelvin = ((df["tmpf"] + (-32)) * 5) / 9 + 273.15
    wind = df["sknt"] * 0.5144444444444445
    fired = ((kelvin < 233.15) | (kelvin > 328.15)).fillna(False)
    fired |= (df["dwpf"] > df["tmpf"]).fillna(False)
    fired |= ((wind < 0) | (wind > 75)).fillna(False)
    df["fired"] = fired
    rate = df.groupby("station")["fired"].mean()
    screened = sorted(s for s, r in rate.items() if r > req["max_screen"])
    clean = df[~df["fired"] & ~df["station"].isin(screened)]
    valid = pd.DataFrame({"v": pd.to_datetime(req["valid"], unit="s")})
    chosen, matched = {}, {}
    for station, group in clean.groupby("station"):
        group = group.sort_values("t", kind="stable")
        m = pd.merge_asof(valid, group, left_on="v", right_on="t", direction="nearest",
                          tolerance=pd.Timedelta(seconds=req["tolerance"]))
        picks = [None if np.isnan(x) else float(x) for x in m["mslp"]]
        if any(p is not None for p in picks):
            chosen[station] = picks
            matched[station] = sum(p is not None for p in picks)
    required = math.ceil(len(req["valid"]) * req["min_rate"])
    order = sorted(set(df["station"]))
    return {"chosen": chosen, "kept": [s for s in order if matched.get(s, 0) >= required and s in matched],
            "screen": screened, "completeness": [s for s in order if s in matched and matched[s] < required]}


def main():
    kind, path = sys.argv[1], sys.argv[2]
    req = json.load(open(path))
    answer = {"digest": digest, "units": units, "csv": split, "match": lambda r: [match(x) for x in r]}[kind](req)
    json.dump(answer, sys.stdout)


main()
