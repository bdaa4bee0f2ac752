#!/usr/bin/python3
"""Writes the sk_asos fixtures of this folder (run it here; deterministic):

iem/geojson/*.geojson   network metadata as the IEM archive serves it
                        (GeoJSON FeatureCollections), with the features a
                        freeze must skip, normalise or drop as duplicates
iem/asos.csv            the archive's ASOS listing for 2026-08-04 behind the
                        stand-in's window service (iem_standin.py): seven
                        stations at three reports an hour, missing values,
                        trace precipitation "T"
stations.json           a frozen station table whose content_sha256 is made
                        here with hashlib from f"{x:.6f}" rows
window.csv              a CSV window as decode reads it: repeated header rows,
                        quoted fields, blank and white-space lines, CR LF
                        ends, short rows, lower-case stations, times with
                        seconds, letter codes and "T"
bom.csv                 window.csv after a UTF-8 byte-order mark
latin1.csv              a window whose station name holds a Latin-1 byte
fuzz/*.csv              seeds of the CSV reader's fuzz target
"""
import hashlib
import json
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))


def write(rel, data):
    path = os.path.join(HERE, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def feature(sid=None, fid=None, lon=0.0, lat=0.0, elev=0.0, name="", state="IA", drop=(), extra=None):
    props = {"sid": sid, "sname": name, "state": state, "elevation": elev, "network": "WRONG"}
    for k in drop:
        props.pop(k, None)
    if sid is None:
        props.pop("sid")
    f = {"type": "Feature", "properties": props, "geometry": {"type": "Point", "coordinates": [lon, lat]}}
    if fid is not None:
        f["id"] = fid
    if extra:
        extra(f)
    return f


def collection(features):
    return json.dumps({"type": "FeatureCollection", "features": features}, indent=1) + "\n"


def set_coords(c):
    return lambda f: f["geometry"].__setitem__("coordinates", c)


IA = [
    feature("KDSM", lon=-93.6531, lat=41.534, elev=291.7, name="DES MOINES INTL"),
    feature("KAMW", lon=-93.6217, lat=41.99, elev=291, name='AMES "MUNI" \\ A\tB'),
    feature(None, fid="kcid", lon=-91.7108, lat=41.8847, elev=264.6, name="CEDAR RAPIDS"),
    feature("KNUL", lon=-93.0, lat=42.0, elev=None, name="ELEVATION NULL"),
    feature("KMIS", lon=-93.0, lat=42.0, drop=("elevation",), name="ELEVATION MISSING"),
    feature("KSTR", lon=-93.0, lat=42.0, elev="300", name="ELEVATION STRING"),
    feature("KONE", extra=set_coords([-93.0]), name="ONE COORDINATE"),
    feature("KTXT", extra=set_coords(["-93.0", 42.0]), name="TEXT COORDINATE"),
    feature("KPOL", lon=-93.0, lat=95.0, elev=10, name="LATITUDE 95"),
    feature("KDAT", lon=180.0, lat=-17.75, elev=18, name="ON THE DATE LINE", state=""),
    feature("kwrp", lon=190.0, lat=-16.5, elev=5.25, name="WRAPPED"),
    feature("K0CO", lon=-95.05, lat=40.1, elev=320.0, name="ZERO CO"),
    feature(None, fid=7, lon=-93.0, lat=42.0, elev=1, name="NUMERIC ID"),
]
IL = [
    feature("KORD", lon=-87.9322, lat=41.9603, elev=204.8, name="CHICAGO O'HARE", state="IL"),
    feature("KDSM", lon=-87.0, lat=41.0, elev=1.0, name="DUPLICATE OF IOWA", state="IL"),
    feature("KMDW", lon=-87.7524, lat=41.7841, elev=186.5, name="CHICAGO MIDWAY", state="IL"),
]
write("iem/geojson/IA_ASOS.geojson", collection(IA))
write("iem/geojson/IL_ASOS.geojson", collection(IL))
write("iem/geojson/EMPTY_ASOS.geojson", collection([]))
write("iem/geojson/NOFEAT_ASOS.geojson", '{"type": "FeatureCollection", "features": {"a": 1}}\n')
write("iem/geojson/BROKEN_ASOS.geojson", '{"type": "FeatureCollection", "features": [\n')

# ------------------------------------------------------------ archive listing
rng = random.Random(63)
HEADER = "station,valid,lon,lat,elevation,tmpf,dwpf,drct,sknt,gust,alti,mslp,p01i"
SITES = {"KDSM": (-93.6531, 41.534, 291.7), "KAMW": (-93.6217, 41.99, 291.0), "KCID": (-91.7108, 41.8847, 264.6),
         "K0CO": (-95.05, 40.1, 320.0), "KORD": (-87.9322, 41.9603, 204.8), "KMDW": (-87.7524, 41.7841, 186.5),
         "KDAT": (-180.0, -17.75, 18.0)}


def num(x, digits):
    return f"{x:.{digits}f}"


rows = [HEADER]
for sid, (lon, lat, elev) in SITES.items():
    for minute in range(0, 24 * 60, 20):
        # KAMW reports only in the morning (too few for the completeness bar),
        # K0CO's thermometer is broken half the time (dropped by the screen).
        if sid == "KAMW" and minute >= 6 * 60:
            continue
        h, m = divmod(minute + (13 if sid != "KMDW" else 7), 60)
        if h >= 24:
            continue
        t = 70 + 10 * rng.random()
        d = t - 3 - 5 * rng.random()
        if sid == "K0CO" and minute % 40 == 0:
            t = -60.0
        tmpf = num(t, 2)
        dwpf = num(d, 2) if rng.random() > 0.1 else ""
        sknt = num(rng.choice([0, 3, 5, 8, 12, 15.5]), 2) if rng.random() > 0.05 else ""
        mslp = num(1005 + 15 * rng.random(), 1) if rng.random() > 0.2 else ""
        p01i = rng.choice(["0.00", "T", "", "0.01"])
        rows.append(",".join([sid, f"2026-08-04 {h:02d}:{m:02d}", num(lon, 4), num(lat, 4), num(elev, 2), tmpf, dwpf,
                              "180.00", sknt, "", "29.92", mslp, p01i]))
write("iem/asos.csv", "\n".join(rows) + "\n")
# A second listing for the header-mismatch case: the same rows, another header.
write("iem/asos-reordered.csv", "\n".join([HEADER.replace("tmpf,dwpf", "dwpf,tmpf")] + rows[1:]) + "\n")

# ------------------------------------------------------------ station table
STATIONS = [
    {"station_id": "K0CO", "name": "ZERO CO", "latitude": 40.1, "longitude": -95.05, "elevation_m": 320.0,
     "network": "IA_ASOS", "state": "IA"},
    {"station_id": "KAMW", "name": "AMES", "latitude": 41.99, "longitude": -93.62, "elevation_m": 291.0,
     "network": "IA_ASOS", "state": "IA"},
    {"station_id": "KCID", "name": "CEDAR RAPIDS", "latitude": 41.8847, "longitude": -91.7108, "elevation_m": 264.6,
     "network": "IA_ASOS", "state": "IA"},
    {"station_id": "KDSM", "name": "DES MOINES INTL", "latitude": 41.534, "longitude": -93.6531,
     "elevation_m": 291.7, "network": "IA_ASOS", "state": "IA"},
]


def row_digest(stations):
    rows = "".join(f"{s['station_id']}\t{s['latitude']:.6f}\t{s['longitude']:.6f}\t{s['elevation_m']:.3f}\n"
                   for s in stations)
    return hashlib.sha256(rows.encode()).hexdigest()


table = {"schema": "nimbra-obs.asos-stations.v1", "status": "READY", "archive": "https://mesonet.agron.iastate.edu",
         "networks": ["IA_ASOS"], "frozen_at": "2026-08-04T17:05:09", "content_sha256": row_digest(STATIONS),
         "stations": STATIONS}
write("stations.json", json.dumps(table, indent=2) + "\n")

# ------------------------------------------------------------ decode windows
WINDOW = "\r\n".join([
    "",
    "   ",
    "station,valid,lon,lat,tmpf,dwpf,sknt,mslp,p01i",
    "KDSM,2026-08-04 05:53,-93.65,41.53,68.00,60.10,5.00,1012.4,T",
    "kdsm,2026-08-04 06:00:00,-93.65,41.53,69.1,,M,1012.6,0.00",
    "KDSM,\"2026-08-04 06:53\",-93.65,41.53,\"12.5\",\"1,5\",4,,",
    "",
    "station,valid,lon,lat,tmpf,dwpf,sknt,mslp,p01i",
    "KCID,2026-08-04 06:10,-91.71,41.88, 70.0 ,65.0,inf,NaN,T",
    "KCID,2026-08-04T07:10,-91.71,41.88,70.0,65.0,3,1010.0,",
    "KCID,2026-08-04 07:10Z,-91.71,41.88,70.0,65.0,3,1010.0,",
    "KCID,2026-08-04 07:20",
    ",2026-08-04 07:30,-91.71,41.88,70.0,65.0,3,1010.0,",
    "KAMW,2026-08-04 06:05,-93.62,41.99,72.0,66.0,8.0,1011.0,0.01",
    "\t",
    "KAMW,2026-08-04 06:05,-93.62,41.99,72.0,66.0,8.0,1011.0,0.01",
    "KXXX,2026-08-04 06:00,-90.00,40.00,72.0,66.0,8.0,1011.0,",
]) 
write("window.csv", WINDOW)
write("bom.csv", "\ufeff" + WINDOW)
write("latin1.csv", ("station,valid,tmpf\nKDSM,2026-08-04 06:00,70.0\n").encode() + b"K\xc9X,2026-08-04 06:00,70.0\n")

write("fuzz/window.csv", WINDOW)
write("fuzz/archive.csv", "\n".join(rows[:40]) + "\n")
write("fuzz/quotes.csv", 'station,"valid",tmpf\n"K,A",2026-08-04 06:00,"1""2"\nKB,"2026-08-04 06:00:00,7\n')
write("fuzz/header-only.csv", "station,valid\n\n \n")
