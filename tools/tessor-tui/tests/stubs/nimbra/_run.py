"""The run folder a forecast route of the stand-in worker writes: the run
pointer, the run manifest, the events file (configuration receipt first)
and the run progress record, as the "run" section of the scenario asks."""

import datetime
import hashlib
import json
import os
import time

from nimbra import _scenario


def _option(args, name):
    for i, a in enumerate(args):
        if a == name and i + 1 < len(args):
            return args[i + 1]
        if a.startswith(name + "="):
            return a[len(name) + 1:]
    return None


def _stamp(now):
    return now.strftime("run-%Y%m%d-%H%M%SZ")


def _iso(now):
    return now.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (now.microsecond // 1000)


def _ms(now):
    return int(now.timestamp() * 1000)


def write_go_run(cli_args, pid, section):
    """cli_args = ["go", CONFIG, ...]: writes CONFIG's output folder (--outdir
    or "{stem}-go" beside it) with one stamped run, and returns its path."""
    config = os.path.realpath(_option(cli_args[1:], "--config") or cli_args[1])
    with open(config, "rb") as f:
        config_bytes = f.read()
    outdir = _option(cli_args[1:], "--outdir")
    if outdir is None:
        stem = os.path.splitext(os.path.basename(config))[0]
        outdir = os.path.join(os.path.dirname(config), stem + "-go")
    os.makedirs(outdir, exist_ok=True)
    outdir = os.path.realpath(outdir)
    now = datetime.datetime.now(datetime.timezone.utc)
    run_dir = os.path.join(outdir, _stamp(now))
    os.makedirs(run_dir)
    plan = (hashlib.sha256(b"resolved plan of " + config_bytes).hexdigest(), "nimbra go " + config)
    _write_run(run_dir, now, config, config_bytes, pid, section, "go", plan)
    # The pointer last, so a reader that finds it finds a whole run.
    pointer = os.path.join(outdir, "latest-run.txt")
    with open(pointer + ".tmp", "w", encoding="utf-8") as f:
        f.write(os.path.basename(run_dir) + "\n")
    os.replace(pointer + ".tmp", pointer)
    # Later events carry later times than the manifest's start.
    time.sleep(0.002)
    return run_dir


def write_plan_run(cli_args, pid, section):
    """cli_args = ["run-plan", PLAN, ...]: writes the plan's output_root
    (beside the plan when relative) as the run folder, for the configuration
    the plan names, and returns its path."""
    plan_path = os.path.realpath(cli_args[1])
    with open(plan_path, "rb") as f:
        plan_bytes = f.read()
    plan = json.loads(plan_bytes)
    base = os.path.dirname(plan_path)
    config = os.path.realpath(os.path.join(base, plan["config"]["path"]))
    with open(config, "rb") as f:
        config_bytes = f.read()
    run_dir = os.path.realpath(os.path.join(base, plan["output_root"]))
    os.makedirs(run_dir, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc)
    identity = (hashlib.sha256(plan_bytes).hexdigest(), plan_path)
    _write_run(run_dir, now, config, config_bytes, pid, section, "run-plan", identity)
    time.sleep(0.002)
    return run_dir


def _write_run(run_dir, now, config, config_bytes, pid, section, route, plan):
    """Events, progress record and manifest of one run; `plan` is the
    manifest's (plan_sha256, plan_source)."""
    config_sha = hashlib.sha256(config_bytes).hexdigest()
    started_ms = _ms(now)
    started_text = _iso(now)
    run_id = section.get("run_id", "stub-" + _stamp(now))
    events_path = os.path.join(run_dir, "events.jsonl")
    progress_path = os.path.join(run_dir, "progress.json")

    events = [{
        "event": "resolved_plan",
        "config_sha256": section.get("receipt_sha256", config_sha),
        "config_source": config,
    }]
    filler = "x" * int(section.get("filler_bytes", 150))
    events += [{"event": "log", "message": "step %05d %s" % (i, filler)}
               for i in range(int(section.get("filler_events", 0)))]
    events += section.get("events", [])
    with open(events_path, "w", encoding="utf-8") as f:
        for i, e in enumerate(events, start=1):
            doc = dict(e)
            doc.setdefault("schema_version", "nimbra.run-plan.event.v1")
            doc.setdefault("sequence", i)
            doc.setdefault("emitted_unix_ms", started_ms + i)
            f.write(json.dumps(doc, sort_keys=True) + "\n")
    progress = {
        "schema": "nimbra.run-progress/v1",
        "run_id": run_id,
        "pid": pid,
        "config_digest": config_sha,
        "started_at_utc": started_text,
        "updated_at_utc": started_text,
    }
    progress.update(section.get("progress", {}))
    _scenario.write_json_atomic(progress_path, progress)
    manifest = {
        "schema": "nimbra.run-manifest.v1",
        "pid": int(section.get("manifest_pid", pid)),
        "started_at_utc": started_text,
        "run_dir": run_dir,
        "outputs_dir": run_dir,
        "run_id": run_id,
        "route": route,
        "plan_sha256": plan[0],
        "plan_source": plan[1],
        "events_path": events_path,
        "progress_path": progress_path,
    }
    _scenario.write_json_atomic(os.path.join(run_dir, "run-manifest.json"), manifest)
