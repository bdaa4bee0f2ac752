#!/usr/bin/python3
"""Writes the seeds of tessor_tui_documents_fuzz into document_seeds/: the
documents of the companion, reply and node-store tests, each behind the
byte that picks its reader (0 companion request, 1 node job log, 2 node
store) and, for job logs, the byte that picks the request kind (its value
modulo 14; 128 and above also make the job's exit code 1).

usage: make_document_seeds.py   (writes next to this script)
"""
import json
import os

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "document_seeds")
SHA = "0123456789abcdef" * 4

# Request kinds in the target's order.
PROBE, LIST, REVIEW_PLAN, START_PLAN, SYNC_ARTIFACTS, SYNC_FRAME, SYNC_FRAME_V2, SYNC_NATIVE, ARTIFACT_INDEX, \
    START, STATUS, LOGS, STOP, RESUME = range(14)


def save(name, reader, body, kind=None):
    data = bytes([reader]) + (bytes([kind]) if kind is not None else b"") + body.encode()
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def request(action, **members):
    doc = {"schema": "tessor.companion-request.v1", "session_id": "S", "id": "r1", "action": action}
    doc.update(members)
    return json.dumps(doc, indent=1)


def reply(action, **members):
    doc = {"schema": "nimbra.remote.result.v1", "action": action, "ok": True}
    doc.update(members)
    return "starting\n" + json.dumps(doc) + "\ndone\n"


def main():
    os.makedirs(HERE, exist_ok=True)
    ssh = {"kind": "ssh", "node_id": "gpu-1", "connection_sha256": SHA}
    save("request_focus_nodes.bin", 0, request("focus_nodes"))
    save("request_open_run.bin", 0, request("open_run", job_id="/srv/jobs/run-1"))
    save("request_stop_ssh.bin", 0, request("stop_job", job_id="job_7", target=ssh))
    save("request_review_plan.bin", 0, request("review_plan", plan_path="/srv/plans/a.json", target=ssh,
                                              plan_sha256=SHA, config_sha256=SHA))
    save("request_sync_frame_v2.bin", 0, request("sync_processed_frame_v2", job_id="job_7", target=ssh, domain=2,
                                                sequence=5, profile="viewer-2d-v1", products=["t2", "wind10"],
                                                prefetch_sequences=[6, 7], cache_bytes=1048576))
    save("request_artifact_index.bin", 0, request("artifact_index", job_id="job_7", target=ssh, after_sequence=3))

    save("reply_probe.bin", 1, reply("probe", runtime={"version": "1.4"}, capabilities={"gpu": True}), PROBE)
    jobs = [{"id": "job_%d" % i, "state": "running"} for i in range(3)]
    save("reply_list.bin", 1, reply("list", jobs=jobs), LIST)
    save("reply_status.bin", 1, reply("status", job={"id": "job_1", "state": "completed"}), STATUS)
    save("reply_logs.bin", 1, reply("logs", text="step 1\nstep 2\n", cursor=14, eof=True), LOGS)
    save("reply_stop.bin", 1, reply("stop", job={"id": "job_1", "state": "stopped"}), STOP)
    save("reply_start.bin", 1, reply("start", job={"id": "job_2", "state": "running"}), START)
    save("reply_refused.bin", 1, reply("status", ok=False, error={"message": "No such job."}), 128 + STATUS)
    save("reply_index.bin", 1, reply("artifact-index", artifacts=[{"sequence": 1, "domain": 1}]), ARTIFACT_INDEX)

    node = {"id": "n1", "name": "A", "host": "h", "python": "/p", "workspace": "/w", "config": "", "output": "",
            "geography": "", "port": "", "identity": "", "ssh_config": ""}
    save("store_one_node.bin", 2, json.dumps({"schema": "nimbra.tui.nodes.v1", "active": "n1", "nodes": [node]},
                                              indent=2, sort_keys=True) + "\n")
    other = dict(node, id="n2", name="B", last_job="job_3")
    save("store_legacy.bin", 2, json.dumps({"schema": "nimbra.tui.nodes.v1", "nodes": [node, other],
                                            "legacy_imports": ["old.json"]}))


if __name__ == "__main__":
    main()
