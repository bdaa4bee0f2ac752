"""An operator opens a run of a saved Linux node in a read-only viewer and
the viewer shows one of its frames, under tmux.

The controller starts with one saved node (port 22, so the connection digest
covers more than host and workspace) and --open-companion. The visual
workspace stand-in asks the control center for the node's saved runs, opens
job j1 (a status request, then its first timeline page), asks the new
viewer's own queue for the processed frame of sequence 7, and closes the
viewer. Every node request runs through the job worker stand-in's `remote`
subcommand; the frame's fields wait in the local viewer cache under the
output folder, where the node's transfer left them, and are verified there.
The operator then quits with Ctrl+Q.

Usage: node_viewer_check.py TESSOR_TUI STUBS_DIR
"""

import hashlib
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen  # noqa: E402
from controller_check import Session, check, controller_env, FAILURES  # noqa: E402

ROOT = "/srv/out/job-1"
STAMPED = ROOT + "/chain/run-a"
CONFIG_SHA = "c" * 64
NODE = {"id": "n1", "name": "HPC", "host": "alice@hpc", "python": "/usr/bin/python3", "workspace": "/srv/ws",
        "config": "/srv/ws/storm.toml", "output": "", "geography": "", "port": "22", "identity": "",
        "ssh_config": "", "prepared": "", "duv_namelist": "", "last_job": None}


def compact(value):
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def sha256_text(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def sha256_file(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def connection_sha256(node):
    fields = [node[k] for k in ("host", "python", "workspace", "port", "identity", "ssh_config")]
    return sha256_text(json.dumps(fields, separators=(",", ":"), ensure_ascii=False))


def authority(record, remote_path, **extra):
    text = record if isinstance(record, str) else compact(record)
    return dict({"utf8": text, "sha256": sha256_text(text), "remote_path": remote_path}, **extra)


def producer_members():
    """The members that bind a reply object to the run's native producer."""
    parent_manifest = {"schema": "nimbra.run-manifest.v1", "route": "prepared", "run_dir": ROOT,
                       "outputs_dir": ROOT, "pid": 4242, "run_id": "parent-run", "events_path": ROOT + "/events.jsonl"}
    parent_event = {"schema_version": "nimbra.run-plan.event.v1", "event": "resolved_plan",
                    "config_source": "/srv/cfg/namelist.toml", "config_sha256": CONFIG_SHA, "sequence": 1}
    producer_event = dict(parent_event, sequence=2)
    manifest = {"schema": "nimbra.run-manifest.v1", "run_id": "run-a-id", "pid": 4242, "run_dir": STAMPED,
                "outputs_dir": STAMPED, "plan_source": "nimbra go /srv/cfg/namelist.toml",
                "events_path": STAMPED + "/events.jsonl"}
    binding = {"schema": "nimbra.remote-producer-binding.v1",
               "parent_manifest": authority(parent_manifest, ROOT + "/run-manifest.json"),
               "parent_resolved": authority(parent_event, ROOT + "/events.jsonl", sequence=1),
               "producer_resolved": authority(producer_event, STAMPED + "/events.jsonl", sequence=2),
               "chain_pointer": authority("run-a\n", ROOT + "/chain/latest-run.txt")}
    return {"remote_output_root": ROOT, "producer_binding": binding,
            "run_manifest": authority(manifest, STAMPED + "/run-manifest.json"), "run_id": "run-a-id",
            "remote_pid": 4242}


def commit_document():
    event = {"schema_version": "nimbra.run-plan.event.v1", "event": "output_committed", "domain": 1, "sequence": 7,
             "valid_time": "2024-05-01T06:00:00Z", "path": STAMPED + "/wrfout_d01_2024-05-01_06:00:00",
             "run_id": "run-a-id"}
    return authority(event, STAMPED + "/events.jsonl", sequence=7)


def viewer_frame(cache_root):
    """Writes the cache publication of one frame (a field, a metadata file,
    the local receipt and the reader lease) and returns the processed frame
    the node's reply describes it with."""
    publication, source, grid = "a" * 64, "b" * 64, "e" * 64
    objects = os.path.join(cache_root, "objects", publication)
    lease = os.path.join(cache_root, "leases", publication + ".lock")
    os.makedirs(os.path.join(objects, "store", "d01"))
    os.makedirs(os.path.dirname(lease))
    open(lease, "w").close()
    open(os.path.join(objects, "store", "d01", "t2.bin"), "w").write("t" * 1000)
    open(os.path.join(objects, "store", "meta.json"), "w").write("{\"grid\":1}\n")
    identity = {"schema": "tessor.companion-store-frame.v1",
                "identity": {"source": "tessor", "model": "wrf-d01", "case_id": "run-a-id", "source_sha256": source,
                             "valid_unix": 1714543200, "lead_seconds": 21600},
                "grid_sha256": grid, "cache_lease_path": lease}
    frame = {"schema": "tessor.remote-processed-frame.v2", "job_id": "j1", "domain": 1, "waiting": False,
             "profile": "viewer-2d-v1", "sequence": 7,
             "processing": {"schema": "tessor.native-store-queue.v2", "job_id": "j1"},
             "selection_products": ["t2", "wind"], "valid_time": "2024-05-01T06:00:00Z", "lead_seconds": 21600,
             "initialization_unix": 1714543200 - 21600, "publication_sha256": publication, "source_sha256": source,
             "cache_root": cache_root, "object_root": objects, "cache_lease_path": lease,
             "local_result_path": os.path.join(objects, "native-result.json"), "frame": identity}
    frame.update(producer_members())
    frame["commit"] = commit_document()
    members, files = [], []
    for key, rel, kind in (("t2", "store/d01/t2.bin", "field"), ("meta", "store/meta.json", "metadata")):
        path = os.path.join(objects, rel)
        digest, size = sha256_file(path), os.path.getsize(path)
        members.append({"key": key, "sha256": digest, "grid_sha256": grid, "bytes": size, "relative_path": rel,
                        "kind": kind})
        files.append({"key": key, "path": path, "relative_path": rel, "bytes": size, "sha256": digest})
    frame["members"] = members
    source_of = {k: frame.get(k) for k in ("job_id", "run_id", "domain", "sequence", "source_sha256", "run_manifest",
                                           "commit", "publication_sha256")}
    receipt = {"schema": "tessor.wrf-process-result.v2", "domain": "d01", "frame": identity,
               "remote_source": source_of, "files": files}
    json.dump(receipt, open(os.path.join(objects, "native-result.json"), "w"), indent=2)
    return frame


def reply(action, members):
    return json.dumps(dict({"schema": "nimbra.remote.result.v1", "action": action, "ok": True}, **members))


def scenario(cache_root):
    job = {"id": "j1", "state": "completed", "stage": "completed", "action": "go", "outdir": ROOT}
    index = {"schema": "nimbra.remote-artifact-index.v1", "job_id": "j1", "domain": 1, "waiting": False,
             "entries": [{"sequence": 7, "domain": 1, "valid_time": "2024-05-01T06:00:00Z"}],
             "next_after_sequence": 7}
    index.update(producer_members())
    probe = {"runtime": {"version": "2.7.5", "python": "3.11.2"},
             "capabilities": {"artifact_index_v1": True, "processed_frame_v2": True}}
    return {"tui_worker": {"remote": {
        "probe": [reply("probe", probe)],
        "list": ["connecting to alice@hpc", reply("list", {"jobs": [job]})],
        "status": [reply("status", {"job": job})],
        "artifact-index": [reply("artifact-index", {"artifact_index": index})],
        "sync-processed-frame-v2": [reply("sync-processed-frame-v2",
                                          {"processed_frame": viewer_frame(cache_root)})]}}}


def workspace_requests(digest):
    ssh = {"kind": "ssh", "node_id": "n1", "connection_sha256": digest}
    return [
        {"id": "browse", "action": "browse_runs", "target": ssh},
        {"id": "open", "action": "open_run", "job_id": "j1", "target": ssh},
        {"id": "frame", "control_from": "open", "action": "sync_processed_frame_v2", "job_id": "j1", "target": ssh,
         "domain": 1, "sequence": 7, "profile": "viewer-2d-v1", "products": ["wind", "t2", "wind"]},
        {"id": "close", "control_from": "open", "action": "close_run", "job_id": "j1", "target": ssh},
    ]


def recorded(path):
    if not os.path.exists(path):
        return []
    return [json.loads(line) for line in open(path, encoding="utf-8") if line.strip()]


def answers(record):
    out = {}
    for event in recorded(record):
        if event.get("event") == "response" and isinstance(event.get("response"), dict):
            out[event.get("id")] = event["response"]
    return out


def remote_verbs(path):
    return [e["worker_argv"][1] for e in recorded(path) if len(e.get("worker_argv", [])) > 1]


def open_node_frame(program, stubs, tmp):
    out = os.path.join(tmp, "out")
    config = os.path.join(tmp, "config")
    os.makedirs(os.path.join(config, "Tessor"))
    json.dump({"schema": "nimbra.tui.nodes.v1", "active": "n1", "legacy_imports": [], "nodes": [NODE]},
              open(os.path.join(config, "Tessor", "nodes.json"), "w"), indent=2)
    cache_root = os.path.join(out, ".tessor-viewer-cache", "n1", "j1")
    os.makedirs(cache_root)
    nimbra = os.path.join(tmp, "nimbra-scenario.json")
    json.dump(scenario(os.path.realpath(cache_root)), open(nimbra, "w"))
    record = os.path.join(tmp, "companion-record.jsonl")
    companion = os.path.join(tmp, "companion-scenario.json")
    json.dump({"record": record, "response_timeout_seconds": 60, "hold_seconds": 30,
               "requests": workspace_requests(connection_sha256(NODE))}, open(companion, "w"))
    worker_record = os.path.join(tmp, "worker-record.jsonl")
    env = controller_env(tmp, stubs, HOME=tmp, TESSOR_NIMBRA_SCENARIO=nimbra, TESSOR_NIMBRA_RECORD=worker_record,
                         TESSOR_COMPANION=os.path.join(stubs, "tessor-companion"),
                         TESSOR_COMPANION_SCENARIO=companion)
    s = Session([program, "--output", out, "--open-companion"], tmp, env)
    try:
        if not check(s.shows("Tessor", 60), "viewer: the controller did not start: " + s.stderr()):
            return
        check(screen.wait_for(lambda: any(e.get("event") == "start" for e in recorded(record)), 30),
              "viewer: the workspace did not start\n" + "\n".join(s.tmux.text()))
        # Opening the workspace with a saved node selected connects to it.
        check(s.shows("NODE: HPC  CONNECTED", 30), "viewer: the node did not connect\n" + "\n".join(s.tmux.text()))
        # The viewer closes and ends its session in the same turn: the
        # workspace reads its answer, or finds the folder already gone with
        # it; either way the viewer's control folder is removed.
        def closed(e):
            return e.get("id") == "close" and (
                e.get("event") == "gone" or (e.get("event") == "response" and e["response"].get("message") ==
                                             "Viewer closing. The forecast job continues independently."))
        check(screen.wait_for(lambda: any(closed(e) for e in recorded(record)), 120),
              "viewer: the viewer did not close: %r" % (recorded(record),))
        viewer_folder = (answers(record).get("open", {}).get("handoff") or {}).get("control_dir")
        check(viewer_folder and screen.wait_for(lambda: not os.path.isdir(viewer_folder), 30),
              "viewer: the viewer's control folder %r stayed" % (viewer_folder,))
        got = answers(record)
        expected = [("browse", True, "Saved node runs loaded."),
                    ("open", True, "Saved run opened in a read-only viewer."),
                    ("frame", True, "Selected native viewer fields are ready.")]
        for rid, ok, message in expected:
            r = got.get(rid, {})
            check(r.get("ok") is ok and r.get("message") == message,
                  "viewer: %s answered %r" % (rid, {k: r.get(k) for k in ("ok", "message")}))
        jobs = got.get("browse", {}).get("jobs") or []
        check([j.get("id") for j in jobs if isinstance(j, dict)] == ["j1"], "viewer: listed %r" % (jobs,))
        frame = got.get("frame", {}).get("processed_frame") or {}
        check(frame.get("publication_sha256") == "a" * 64 and frame.get("sequence") == 7,
              "viewer: the frame answer holds %r" % ({k: frame.get(k) for k in ("publication_sha256", "sequence")},))
        handoff = got.get("open", {}).get("handoff") or {}
        check((handoff.get("target") or {}).get("connection_sha256") == connection_sha256(NODE),
              "viewer: the viewer is bound to %r" % (handoff.get("target"),))
        verbs = remote_verbs(worker_record)
        for verb in ("list", "status", "artifact-index", "sync-processed-frame-v2"):
            check(verb in verbs, "viewer: no %s node request in %r" % (verb, verbs))
        # The node requests ran in the output folder's control folder.
        folders = [n for n in os.listdir(os.path.join(out, ".tessor-tui")) if n.startswith("remote-")]
        check(folders, "viewer: no node request folder under the output folder")
        s.quit("viewer", questions=(("Close the terminal workspace?", 2.0), ("Close workspace?", 2.0)))
    finally:
        s.close()


def main():
    program, stubs = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="tessor-node-viewer-") as tmp:
        tmp = os.path.realpath(tmp)
        open_node_frame(program, stubs, tmp)
    for f in FAILURES:
        print(f)
    print("%d failures" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
