#!/usr/bin/python3
# The tomlkit peer of toml_edit_bench: parse + one value replacement + print,
# and parse + removal of 10 domains + print, each REPEAT times; prints the
# median milliseconds of each and writes the last outputs.
#   toml_edit_peer.py CONFIG.toml REPEAT OUT_PREFIX
import statistics
import sys
import time

import tomlkit

path, repeat, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
text = open(path, newline="").read()


def replace():
    d = tomlkit.parse(text)
    d["fetch"]["era5_provider"] = "arco"
    return d.as_string()


def remove():
    d = tomlkit.parse(text)
    for i in range(10):
        del d["domain"][100 + i * 10 - i]
    return d.as_string()


for name, fn in (("replace", replace), ("remove", remove)):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        result = fn()
        times.append((time.perf_counter() - t) * 1000)
    with open(f"{out}.{name}.toml", "w", newline="") as f:
        f.write(result)
    print(f"{name} {statistics.median(times):.3f}")
