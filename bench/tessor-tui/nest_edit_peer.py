#!/usr/bin/python3
# The tomlkit peer of nest_edit_bench: parse + removal of the 101st domain +
# dumps, then parse of that text + a new child [[domain]] table appended +
# dumps, each REPEAT times; prints the median milliseconds of the removal
# alone and of the whole edit, and writes the last outputs.
#   nest_edit_peer.py CONFIG.toml REPEAT OUT_PREFIX
import statistics
import sys
import time

import tomlkit

path, repeat, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
text = open(path, newline="").read()
CHILD = {"grid_id": 301, "parent_id": 1, "specified": False, "nested": True, "nx": 91, "ny": 91,
         "parent_grid_ratio": 3, "parent_time_step_ratio": 3, "i_parent_start": 10, "j_parent_start": 12,
         "history_interval_s": 900}


def remove():
    d = tomlkit.parse(text)
    del d["domain"][100]
    return tomlkit.dumps(d)


def edit():
    d = tomlkit.parse(remove())
    t = tomlkit.table()
    for k, v in CHILD.items():
        t[k] = v
    d["domain"].append(t)
    return tomlkit.dumps(d)


for name, fn in (("remove", remove), ("edit", edit)):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        result = fn()
        times.append((time.perf_counter() - t) * 1000)
    with open(f"{out}.{name}.toml", "w", newline="") as f:
        f.write(result)
    print(f"{name} {statistics.median(times):.3f}")
