"""Stand-in for nimbra.tui_worker, the job worker of the controller.

python3 -P -B -u -m nimbra.tui_worker --job-dir DIR --windows-job NAME -- ACTION ARGS...
Scripted by the "tui_worker" section of the scenario (see ../README.md).
"""

import json
import os
import signal
import subprocess
import sys
import time

from nimbra import _run, _scenario


def parse_args(argv):
    job_dir = job_name = None
    i = 0
    while i < len(argv):
        if argv[i] == "--job-dir" and i + 1 < len(argv):
            job_dir = argv[i + 1]
            i += 2
        elif argv[i] == "--windows-job" and i + 1 < len(argv):
            job_name = argv[i + 1]
            i += 2
        elif argv[i] == "--":
            return job_dir, job_name, argv[i + 1:]
        else:
            sys.stderr.write("tui_worker: unexpected argument %r\n" % argv[i])
            sys.exit(2)
    sys.stderr.write("tui_worker: missing -- ACTION\n")
    sys.exit(2)


def main():
    job_dir, job_name, cli_args = parse_args(sys.argv[1:])
    if not job_dir or not job_name or not cli_args:
        sys.stderr.write("tui_worker: --job-dir, --windows-job and an action are required\n")
        return 2
    record = os.environ.get("TESSOR_NIMBRA_RECORD")
    if record:
        # The command the controller asked for, one JSON line per job.
        with open(record, "a", encoding="utf-8") as f:
            f.write(json.dumps({"worker_argv": cli_args, "cwd": os.getcwd()}, ensure_ascii=False) + "\n")
    s = _scenario.load().get("tui_worker", {})
    if s.get("ignore_sigterm"):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    if s.get("ready", True):
        open(os.path.join(job_dir, "ready"), "w").close()
        deadline = time.monotonic() + float(s.get("start_timeout_seconds", 30))
        while not os.path.isfile(os.path.join(job_dir, "start")):
            if time.monotonic() > deadline:
                sys.stderr.write("tui_worker: no start signal\n")
                return 3
            time.sleep(0.02)
    _scenario.write_json_atomic(os.path.join(job_dir, "process.json"), {
        "schema": "nimbra-tui-process-v1",
        "pid": os.getpid(),
        "cwd": os.getcwd(),
        "cli_args": cli_args,
        "started_at": _scenario.utc_now(),
        "windows_job": job_name,
    })
    if "run" in s and cli_args[0] == "go" and len(cli_args) > 1:
        _run.write_go_run(cli_args, os.getpid(), s["run"])
    if "run" in s and cli_args[0] == "run-plan" and len(cli_args) > 1:
        _run.write_plan_run(cli_args, os.getpid(), s["run"])
    output = s.get("output", [])
    remote = s.get("remote", {})
    if cli_args[0] == "remote" and len(cli_args) > 1 and cli_args[1] in remote:
        # The remote subcommand's lines for this verb.
        output = remote[cli_args[1]]
    for line in output:
        if line.startswith("err:"):
            sys.stderr.write(line[4:] + "\n")
        else:
            sys.stdout.write(line + "\n")
    if "writes_out" in s:
        # The configuration the command creates, at its --out path.
        out = _run._option(cli_args[1:], "--out")
        if out:
            with open(out, "w", encoding="utf-8") as f:
                f.write(str(s["writes_out"]))
    if "recovery_draft" in s:
        # A configuration creation refused for memory saves its draft here.
        folder = os.environ["NIMBRA_CONFIGURATION_RECOVERY_DIR"]
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "draft.toml"), "w", encoding="utf-8") as f:
            f.write(str(s["recovery_draft"]))
        _scenario.write_json_atomic(os.path.join(folder, "recovery.json"), {
            "schema": "tessor.configuration-recovery.v1",
            "status": "memory-refused",
        })
    big = int(s.get("oversize_output_bytes", 0))
    chunk = "x" * 65535 + "\n"
    while big > 0:
        sys.stdout.write(chunk[:big])
        big -= min(big, len(chunk))
    sys.stdout.flush()
    sys.stderr.flush()
    children = [subprocess.Popen(["sleep", "600"]) for _ in range(int(s.get("grandchildren", 0)))]
    if children:
        # Published whole: the test reads it as soon as it appears.
        _scenario.write_json_atomic(os.path.join(job_dir, "grandchildren.json"), [c.pid for c in children])
    if s.get("hang"):
        while True:
            time.sleep(3600)
    time.sleep(float(s.get("sleep_seconds", 0)))
    if s.get("signal"):
        os.kill(os.getpid(), getattr(signal, s["signal"]))
        time.sleep(5)
    code = int(s.get("exit_code", 0))
    if s.get("receipt", True):
        receipt = {
            "schema": "nimbra-tui-result-v1",
            "status": "completed" if code == 0 else ("interrupted" if code == 130 else "failed"),
            "exit_code": code,
            "cli_args": cli_args,
            "pid": int(s.get("receipt_pid", os.getpid())),
            "ended_at": _scenario.utc_now(),
        }
        if code != 0:
            receipt["error"] = {"message": str(s.get("error_message", "the stand-in worker failed"))}
        _scenario.write_json_atomic(os.path.join(job_dir, "result.json"), receipt)
    return code


if __name__ == "__main__":
    sys.exit(main())
