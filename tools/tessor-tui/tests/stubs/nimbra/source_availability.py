"""Stand-in for nimbra.source_availability, the source date query: answers
as the "source_availability" section of the scenario says."""

import json
import os
import sys
import time

from nimbra import _scenario


def answer(section_name, argv, pad_head=b'{"schema": "nimbra.source-availability.v1", "pad": "'):
    """Records the call, then answers as the scenario section says (shared
    with the other one-reply modules of the stand-in)."""
    record = os.environ.get("TESSOR_NIMBRA_RECORD")
    if record:
        env = {k: os.environ.get(k) for k in ("NIMBRA_NO_LOCAL_GPU", "PYTHONDONTWRITEBYTECODE")}
        with open(record, "a", encoding="utf-8") as f:
            f.write(json.dumps({"argv": argv, "cwd": os.getcwd(), "env": env}, ensure_ascii=False) + "\n")
    section = _scenario.load().get(section_name, {})
    s = section.get("latest", section) if "--resolve-latest" in argv else section
    if s.get("stderr"):
        sys.stderr.write(s["stderr"])
        sys.stderr.flush()
    if s.get("hang"):
        while True:
            time.sleep(3600)
    time.sleep(float(s.get("sleep_seconds", 0)))
    out = sys.stdout.buffer
    if "oversize_bytes" in s:
        # A reply that is valid JSON only as a whole: an object whose padding
        # takes it to the given size.
        size = int(s["oversize_bytes"])
        head = pad_head
        out.write(head + b"x" * max(0, size - len(head) - 2) + b'"}')
    elif "stdout" in s:
        out.write(s["stdout"].encode("utf-8"))
    elif "reply" in s:
        out.write(json.dumps(s["reply"], ensure_ascii=False).encode("utf-8"))
    out.flush()
    return int(s.get("exit_code", 0))


def main():
    return answer("source_availability", sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
