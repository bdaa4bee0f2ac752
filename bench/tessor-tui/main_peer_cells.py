"""The Python peer of the snapshot: generates the cells document of a screen
from its cells (loaded beforehand from the controller's own document) with
json.dumps(indent=2, sort_keys=True, ensure_ascii=False), repeatedly, and
prints the mean milliseconds; exits 1 when its text differs from the
controller's file.

Usage: main_peer_cells.py CELLS.json RUNS
"""

import json
import sys
import time

path, runs = sys.argv[1], int(sys.argv[2])
ours = open(path, encoding="utf-8").read()
doc = json.loads(ours)
start = time.perf_counter()
for _ in range(runs):
    text = json.dumps(doc, indent=2, sort_keys=True, ensure_ascii=False)
    with open(path + ".peer", "w", encoding="utf-8") as f:
        f.write(text)
ms = (time.perf_counter() - start) * 1000 / runs
print("peer %.2f" % ms)
sys.exit(0 if text == ours else 1)
