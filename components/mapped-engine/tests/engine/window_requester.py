#!/usr/bin/python3
"""Stand-in for the model runtime's side of the atmospheric window: runs the
engine with --atmospheric-window stdio over pipes and answers every request.

Usage: window_requester.py MODE ENGINE ARGS...
MODE: full, window, close, geometry, absent, outside, long, badjson, float.
Prints the engine's exit status, then its request count, on its own output.
"""
import json
import subprocess
import sys

mode, engine, args = sys.argv[1], sys.argv[2], sys.argv[3:]
proc = subprocess.Popen([engine] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
requests = 0
for raw in proc.stdout:
    line = json.loads(raw)
    if line.get("event") != "atmospheric_window_request":
        continue
    requests += 1
    geometry = dict(line["geometry"])
    lat, lon = line["latitude"]["count"], line["longitude"]["count"]
    reply = {"schema": "nimbra-mapped-atmospheric-window-v1", "geometry": geometry, "mode": "window",
             "source_shape": [lat, lon], "rows": [1, 3], "columns": [1, 3], "fields": ["air_temperature"]}
    if mode == "full":
        reply = {"schema": reply["schema"], "geometry": geometry, "mode": "full"}
    elif mode == "close":
        proc.stdin.close()
        break
    elif mode == "geometry":
        reply["geometry"]["frame_index"] += 1
    elif mode == "absent":
        reply["fields"] = ["cloud_ice_mixing_ratio"]
    elif mode == "outside":
        reply["fields"] = ["air_temperature", "terrain_height"]
    elif mode == "float":
        reply["rows"] = [1, 3.0]
    text = json.dumps(reply)
    if mode == "long":
        text = text + " " * (1 << 20)
    elif mode == "badjson":
        text = text[:-1]
    proc.stdin.write((text + "\n").encode())
    proc.stdin.flush()
proc.wait()
sys.stderr.write(proc.stderr.read().decode())
print(proc.returncode, requests)
