"""Stand-in for nimbra.cli, the runtime's command line: records its
arguments and answers as the "cli" section of the scenario says."""

import json
import os
import sys
import time

from nimbra import _scenario


def main():
    argv = sys.argv[1:]
    record = os.environ.get("TESSOR_NIMBRA_RECORD")
    if record:
        with open(record, "a", encoding="utf-8") as f:
            f.write(json.dumps({"argv": argv, "cwd": os.getcwd()}, ensure_ascii=False) + "\n")
    cli = _scenario.load().get("cli", {})
    action = argv[0] if argv else ""
    s = cli.get("actions", {}).get(action, cli.get("default", {}))
    if s.get("stdout"):
        sys.stdout.write(s["stdout"])
    if s.get("stderr"):
        sys.stderr.write(s["stderr"])
    sys.stdout.flush()
    if s.get("hang"):
        while True:
            time.sleep(3600)
    time.sleep(float(s.get("sleep_seconds", 0)))
    return int(s.get("exit_code", 0))


if __name__ == "__main__":
    sys.exit(main())
