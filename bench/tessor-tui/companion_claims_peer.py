#!/usr/bin/python3
"""The same claim pass in Python: os.scandir of requests/, names "{token}.json",
regular files only, skipped when responses/ or claimed/ has the id; then the
candidates (none here) would be claimed and read. Prints "median_ms p99_ms".
    companion_claims_peer.py SESSION_FOLDER REPEAT"""
import json
import os
import re
import sys
import time

TOKEN = re.compile(r"[A-Za-z0-9_-]{1,80}\.json\Z")


def claim_pass(folder):
    requests = os.path.join(folder, "requests")
    responses = os.path.join(folder, "responses")
    claimed = os.path.join(folder, "claimed")
    candidates = []
    try:
        entries = os.scandir(requests)
    except OSError:
        return []
    with entries:
        for entry in entries:
            if not TOKEN.match(entry.name) or not entry.is_file(follow_symlinks=False):
                continue
            if os.path.lexists(os.path.join(responses, entry.name)) or os.path.lexists(
                    os.path.join(claimed, entry.name)):
                continue
            candidates.append(entry.name)
            if len(candidates) >= 4096:
                break
    accepted = []
    for name in sorted(candidates)[:8]:
        with open(os.path.join(requests, name), "rb") as f:
            accepted.append(json.loads(f.read(65537)))
    return accepted


def main():
    folder, repeat = sys.argv[1], int(sys.argv[2])
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        if claim_pass(folder):
            sys.exit(1)
        times.append((time.perf_counter() - start) * 1e3)
    times.sort()
    print(f"{times[len(times) // 2]:.4f} {times[min(len(times) - 1, int(len(times) * 0.99))]:.4f}")


main()
