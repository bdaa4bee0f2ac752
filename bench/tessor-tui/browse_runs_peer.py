#!/usr/bin/python3
"""Reference of case browse-runs: the same reads as the controller's local
Runs listing in Python. Lists at most 4,096 entries of the store's
.tessor-tui folder, keeps folders (not links) holding a job.json, walks them
newest first reading job.json until 50 forecast runs are accepted, reads each
one's process record (absent here), then builds 50 records: the last 64 MiB
of the events file split into lines and walked from the last until both
candidates are found, and the run folder's names matched.
    browse_runs_peer.py DATA"""
import json
import os
import re
import sys

data = sys.argv[1]
jobs = os.path.join(data, "store", ".tessor-tui")
kept = []
with os.scandir(jobs) as it:
    for n, entry in enumerate(it):
        if n >= 4096:
            break
        if entry.is_dir(follow_symlinks=False) and os.path.isfile(os.path.join(entry.path, "job.json")):
            kept.append(entry.path)
kept.sort()
RUN = {"go", "sim", "run", "resume", "run-plan", "downscale"}
accepted = []
for folder in reversed(kept):
    try:
        with open(os.path.join(folder, "job.json"), "rb") as f:
            doc = json.loads(f.read(131073))
    except Exception:
        accepted.append(folder)
    else:
        texts = [t for t in doc.get("command", []) if isinstance(t, str)]
        if len(texts) >= 4 and texts[3] in RUN:
            accepted.append(folder)
    if len(accepted) == 50:
        break
for folder in accepted:
    try:
        open(os.path.join(folder, "process.json"), "rb").read(65537)
    except OSError:
        os.stat(os.path.join(folder, "job.json"))

HIST = re.compile(r"wrfout_d(\d\d)_")
RST = re.compile(r"nimbrarst_d(\d+)_(\d{4}-\d\d-\d\d_\d\d_\d\d_\d\d(?:__.*)?)\.npz$", re.S)
events = os.path.join(data, "events.jsonl")
run = os.path.join(data, "run")
frames_total = 0
for _ in accepted:
    with open(events, "rb") as f:
        f.seek(0, 2)
        size = f.tell()
        f.seek(max(0, size - 64 * 1024 * 1024))
        tail = f.read()
    hist = ckpt = None
    for raw in reversed(tail.split(b"\n")):
        if hist is not None and ckpt is not None:
            break
        try:
            line = raw.decode("utf-8")
        except UnicodeDecodeError:
            continue
        if hist is None and '"output_committed"' in line:
            try:
                v = json.loads(line)
                if v.get("event") == "output_committed" and isinstance(v.get("domain"), int) and v["domain"] >= 0:
                    hist = os.path.dirname(v["path"])
            except Exception:
                pass
        if ckpt is None and '"last_checkpoint"' in line:
            try:
                ckpt = os.path.dirname(json.loads(line)["last_checkpoint"])
            except Exception:
                pass
    frames = {}
    sets = {}
    with os.scandir(hist or run) as it:
        for n, entry in enumerate(it):
            if n >= 20000:
                break
            m = HIST.match(entry.name)
            if m:
                frames[int(m.group(1))] = frames.get(int(m.group(1)), 0) + 1
            m = RST.match(entry.name)
            if m:
                sets.setdefault(int(m.group(1)), set()).add(m.group(2))
    frames_total += frames.get(1, 0)
print(len(accepted), frames_total)
