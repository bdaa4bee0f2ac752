#!/usr/bin/python3
"""Makes the data of case browse-runs in DATA: a store whose .tessor-tui
folder holds 4,096 job folders (50 forecast runs spread among checks), one
64 MiB events file whose only output-committed and checkpoint lines are its
last two (or, with --worst, its first two), and a run folder of 2,000 entries
with history and restart files.
    browse_runs_make.py DATA [--worst]"""
import json
import os
import sys

data = sys.argv[1]
jobs = os.path.join(data, "store", ".tessor-tui")
os.makedirs(jobs, exist_ok=True)
for i in range(4096):
    folder = os.path.join(jobs, f"{1_700_000_000_000_000_000 + i * 1000}-4242")
    os.makedirs(folder, exist_ok=True)
    action = "go" if i % 81 == 0 else "check"
    doc = {"schema": "nimbra-tui-job-v1", "action": action, "cwd": data,
           "command": ["/usr/bin/python3", "-m", "nimbra.cli", action, "storm.toml"]}
    with open(os.path.join(folder, "job.json"), "w") as f:
        json.dump(doc, f, indent=2)

run = os.path.join(data, "run")
os.makedirs(run, exist_ok=True)
for i in range(2000):
    if i < 200:
        name = f"wrfout_d01_2024-05-01_{i // 60:02d}_{i % 60:02d}_00"
    elif i < 300:
        name = f"nimbrarst_d1_2024-05-{1 + (i - 200) // 24:02d}_{(i - 200) % 24:02d}_00_00.npz"
    else:
        name = f"diag_{i:05d}.txt"
    open(os.path.join(run, name), "w").close()

# The usual layout: a running forecast commits its outputs and checkpoints
# as it goes, so both candidates are among the last lines. With --worst they
# are the first two lines instead and the whole tail is walked.
worst = "--worst" in sys.argv[2:]
size = 64 * 1024 * 1024
candidates = [json.dumps({"event": "output_committed", "domain": 1, "path": os.path.join(run, "wrfout_d01_x")}),
              json.dumps({"event": "checkpoint", "last_checkpoint": os.path.join(run, "nimbrarst_d1_x.npz")})]
tail_bytes = sum(len(c) + 1 for c in candidates)
with open(os.path.join(data, "events.jsonl"), "w") as f:
    written = 0
    if worst:
        for line in candidates:
            f.write(line + "\n")
        written = tail_bytes
    n = 0
    limit = size if worst else size - tail_bytes
    while written < limit:
        line = json.dumps({"event": "model_progress", "model_seconds": n * 6.0, "step": n, "domain": 1})
        line = line[: max(0, limit - written - 1)]
        f.write(line + "\n")
        written += len(line) + 1
        n += 1
    if not worst:
        for line in candidates:
            f.write(line + "\n")
