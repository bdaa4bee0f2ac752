#!/usr/bin/python3
"""Stand-in for the model runtime's side of the atmospheric window: runs the
engine with --atmospheric-window stdio over pipes and answers every request.

Usage: window_requester.py MODE ENGINE ARGS...
MODE: full, window, close, geometry, absent, outside, long, badjson, float,
utf8 (a reply that is not UTF-8), and the broken streams: stdout-closed (the
engine starts with its standard output closed), stdout-broken (a pipe whose
reader has gone before the engine starts) and stdin-closed (the engine starts
with its standard input closed).
Prints the engine's exit status, then its request count, on its own output.
"""
import json
import os
import subprocess
import sys

mode, engine, args = sys.argv[1], sys.argv[2], sys.argv[3:]
if mode in ("stdout-closed", "stdout-broken"):
    # Nobody reads the requests; the standard input ends at once, so an
    # engine that took its request for written would not wait for a reply.
    if mode == "stdout-closed":
        proc = subprocess.Popen([engine] + args, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                preexec_fn=lambda: os.close(1))
    else:
        reader, writer = os.pipe()
        os.close(reader)
        proc = subprocess.Popen([engine] + args, stdin=subprocess.DEVNULL, stdout=writer, stderr=subprocess.PIPE)
        os.close(writer)
    err = proc.stderr.read().decode()
    proc.wait()
    sys.stderr.write(err)
    print(proc.returncode, 0)
    sys.exit(0)
proc = subprocess.Popen([engine] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                        preexec_fn=(lambda: os.close(0)) if mode == "stdin-closed" else None)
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
    elif mode == "stdin-closed":
        continue
    elif mode == "geometry":
        reply["geometry"]["frame_index"] += 1
    elif mode == "absent":
        reply["fields"] = ["cloud_ice_mixing_ratio"]
    elif mode == "outside":
        reply["fields"] = ["air_temperature", "terrain_height"]
    elif mode == "float":
        reply["rows"] = [1, 3.0]
    text = json.dumps(reply)
    if mode == "utf8":
        proc.stdin.write(b"\xff" + text.encode() + b"\n")
        proc.stdin.flush()
        continue
    if mode == "long":
        text = text + " " * (1 << 20)
    elif mode == "badjson":
        text = text[:-1]
    proc.stdin.write((text + "\n").encode())
    proc.stdin.flush()
proc.wait()
sys.stderr.write(proc.stderr.read().decode())
print(proc.returncode, requests)
