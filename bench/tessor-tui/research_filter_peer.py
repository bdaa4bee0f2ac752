#!/usr/bin/python3
"""The research filter in Python over the same JSON: one keystroke at the
root builds the root row list of the growing query, composing and
lower-casing every family's whole subtree text (the rule as written).

usage: research_filter_peer.py CATALOGUE DESCRIPTORS QUERY REPEAT [cached]

Prints "keystroke_median_ms rows..." (rows: the root row count after each
keystroke). With "cached" the lower-cased texts are composed once and kept.
"""
import json
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tools", "tessor-tui", "tests", "data", "research"))
import filter_reference  # noqa: E402

catalogue_path, descriptors_path, query, repeat = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
cached = len(sys.argv) > 5 and sys.argv[5] == "cached"
with open(catalogue_path, encoding="utf-8") as f:
    doc = json.load(f)
with open(descriptors_path, encoding="utf-8") as f:
    descriptors = json.load(f)
catalogue = filter_reference.Catalogue(doc, descriptors, cache=cached)
times = []
counts = []
for r in range(repeat):
    t = time.perf_counter()
    counts = [len(catalogue.rows([], query[:i + 1])) for i in range(len(query))]
    times.append((time.perf_counter() - t) * 1000 / len(query))
times.sort()
print("%.4f %s" % (times[len(times) // 2], " ".join(str(c) for c in counts)))
