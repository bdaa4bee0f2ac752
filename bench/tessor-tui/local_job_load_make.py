#!/usr/bin/python3
"""Writes the inputs of the local-job-load case: a saved configuration, a
reviewed run plan of just under 4 MiB naming it, and the runtime stand-in's
scenario of a finished run with 10,000 events (about 2 MB).
    local_job_load_make.py DATA_DIR"""

import json
import os
import sys

data = sys.argv[1]
os.makedirs(os.path.join(data, "work"), exist_ok=True)
with open(os.path.join(data, "work", "storm.toml"), "w", encoding="utf-8") as f:
    f.write("[experiment]\nstart_time = 2024-05-01T00:00:00Z\nrun_seconds = 10800\n"
            "restart_interval_s = 3600\n\n[[domain]]\ngrid_id = 1\nhistory_interval_s = 3600\n")
run = {"run_id": "bench", "filler_events": 9999, "filler_bytes": 60, "events": [{"event": "completed"}]}
with open(os.path.join(data, "scenario.json"), "w", encoding="utf-8") as f:
    json.dump({"tui_worker": {"run": run}}, f)

# The plan: one entry per output step and domain, padded to just under the
# 4 MiB a plan may have.
CAP = 4 * 1024 * 1024
steps = []
plan = {"schema": "nimbra.run-plan.v1", "config": {"path": "../storm.toml"}, "output_root": "out/run",
        "steps": steps}
step = 0
while True:
    steps.append({"index": step, "grid_id": 1 + step % 3, "valid_time": "2024-05-01T%02d:%02d:00Z" % (step // 60 % 24, step % 60),
                  "products": ["2m_temperature", "10m_wind_speed_and_direction", "composite_reflectivity"],
                  "history_file": "wrfout_d%02d_%06d" % (1 + step % 3, step)})
    step += 1
    if step % 100 == 0 and len(json.dumps(plan, indent=1)) > CAP - 60000:
        break
os.makedirs(os.path.join(data, "work", "plan"), exist_ok=True)
with open(os.path.join(data, "work", "plan", "plan.json"), "w", encoding="utf-8") as f:
    f.write(json.dumps(plan, indent=1) + "\n")
