#!/usr/bin/python3
# Writes a forecast configuration of about 1 MB: a commented header part and
# 300 [[domain]] tables, each with comments, dotted keys, inline tables,
# arrays and [domain.spawn], [domain.retire] and [domain.output] sub-tables.
#   toml_edit_make.py OUT.toml
import sys

parts = ["# Benchmark configuration: 300 nests.\n# Every table carries comments.\n\n",
         'schema = "tessor.forecast/1"\n\n[experiment]\nname = "bench"   # the name\n',
         "start_time = 2026-05-20T18:00:00\nrun_seconds = 21_600\n\n",
         '[fetch]\nsource = "era5"\nera5_provider = "cds"  # or "arco"\n\n']
for i in range(1, 301):
    parts.append(
        f"""# Nest d{i:03d}: placement and cadence.
# Tracking and lifecycle follow below.
[[domain]]
grid_id = {i}
parent_id = {0 if i == 1 else 1}
nx = {100 + i}   # cells west-east
ny = {120 + i}   # cells south-north
dx = 12_000.0
parent_grid_ratio = 3
parent_time_step_ratio = 3
i_parent_start = {10 + i % 50}
j_parent_start = {12 + i % 40}
history_interval_s = 900
levels = [ 1000, 925, 850, 700,   # lower
           500, 300, 250, 200 ]   # upper
physics = {{ mp = 8, pbl = "mynn", sfclay = {{ scheme = 5, iz0tlnd = 1 }} }}
follow.field = "uh"
follow.threshold = 75.0
follow.fallback_threshold = 35   # dBZ
follow.search_margin_cells = 10
start_time = 2026-05-20T{18 + i % 6:02d}:00:00
notes = \"\"\"
Nest {i} follows the strongest rotation.
The search margin is ten parent cells.\"\"\"

# Start the nest after two hours.
[domain.spawn]
trigger = "time"
at_s = 7_200
earliest_s = 0x0
search_box = [10, 12, 40, 44]

[domain.retire]
trigger = "uh"        # quiet rotation
threshold = 20.0
sustained_s = 1_200
min_lifetime_s = 3_600
level_hpa = 850

# Fields written for this nest, with their cadence in seconds.
[domain.output]
""" + "".join(f'field_{k:02d} = {{ name = "var{k}", every_s = {300 * (k % 4 + 1)}, levels = [850, 500] }}  # field {k}\n'
              for k in range(32)) + "\n")
with open(sys.argv[1], "w") as f:
    f.write("".join(parts))
