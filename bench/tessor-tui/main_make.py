"""Writes a configuration draft of about 200 KB in 5,000 lines: a few
ordinary tables, then many [[domain]] tables with comments.

Usage: main_make.py OUT.toml
"""

import sys

lines = ["# Benchmark draft for the controller's Settings view.", "[experiment]", 'name = "Benchmark storm"',
         "start_time = 2024-05-01T06:00:00", "run_seconds = 21600", "", "[fetch]", 'source = "gfs"', ""]
i = 0
while len(lines) < 5000:
    i += 1
    lines += ["[[domain]]", "grid_id = %d" % i, "parent_id = %d" % max(i - 1, 1),
              "nx = %d  # cells along x, sized for the benchmark" % (100 + i % 300),
              "ny = %d  # cells along y, sized for the benchmark" % (90 + i % 200),
              'dx = %d.0 # grid spacing in metres; "nested" grids refine it' % (3000 - i % 7),
              "label = \"Nested grid number %05d of the benchmark configuration\"" % i, ""]
text = "\n".join(lines[:5000]) + "\n"
text = text.replace("\n", "\n", 1)
with open(sys.argv[1], "w", encoding="utf-8") as f:
    f.write(text)
