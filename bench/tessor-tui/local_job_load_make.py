#!/usr/bin/python3
"""Writes the inputs of the local-job-load case: a saved configuration and
the runtime stand-in's scenario of a finished "go" run with 10,000 events
(about 2 MB).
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
