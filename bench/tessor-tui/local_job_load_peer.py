#!/usr/bin/python3
"""Python reference of the local-job-load case: the same files read and
parsed as one load of the controller (job, process and completion records,
configuration with its digest and TOML, run pointer, manifest, every event
line, progress record). Prints "load MEDIAN_MS".
    local_job_load_peer.py JOB_DIR REPEAT"""

import hashlib
import json
import os
import statistics
import sys
import time
import tomllib


def read_json(path, cap):
    with open(path, "rb") as f:
        data = f.read(cap + 1)
    if len(data) > cap:
        raise ValueError("too large")
    return json.loads(data)


def load(job_dir):
    job = read_json(os.path.join(job_dir, "job.json"), 131072)
    process = read_json(os.path.join(job_dir, "process.json"), 65536)
    result = read_json(os.path.join(job_dir, "result.json"), 131072)
    assert process["cli_args"] == job["command"][3:] and result["pid"] == process["pid"]
    config = os.path.realpath(os.path.join(job["cwd"], job["command"][4]))
    with open(config, "rb") as f:
        text = f.read()
    digest = hashlib.sha256(text).hexdigest()
    settings = tomllib.loads(text.decode("utf-8"))
    out = os.path.join(os.path.dirname(config), os.path.splitext(os.path.basename(config))[0] + "-go")
    with open(os.path.join(out, "latest-run.txt"), encoding="utf-8") as f:
        run_dir = os.path.realpath(os.path.join(out, f.read().strip()))
    manifest = read_json(os.path.join(run_dir, "run-manifest.json"), 262144)
    events = []
    with open(manifest["events_path"], "rb") as f:
        for line in f:
            doc = json.loads(line)
            if doc.get("emitted_unix_ms", 0) >= 0:
                events.append(doc)
    assert events[0]["config_sha256"] == digest
    progress = read_json(manifest["progress_path"], 65536)
    return settings, events, progress


def main():
    job_dir, repeat = sys.argv[1], int(sys.argv[2])
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        load(job_dir)
        times.append((time.perf_counter() - t) * 1000)
    print("load %.3f" % statistics.median(times))


if __name__ == "__main__":
    main()
