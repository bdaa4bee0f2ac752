#!/usr/bin/python3
# Writes the round-trip corpus roundtrip/*.toml (configurations with
# comments, inline tables, dotted keys, [[domain]] tables with sub-tables,
# inline-table arrays, hex and underscore integers, dates, CRLF and mixed
# line breaks) and
# roundtrip.json with tomllib's data of each, in the tagged form of
# make_acceptance.py. Every file must read with tomllib.
# Run: /usr/bin/python3 make_roundtrip.py  (from this folder)
import json
import os
import tomllib

from make_acceptance import tagged

FORECAST = """\
# Storm case: a 12 km root with two nests.
# Edited by hand; keep the comments.

schema = "tessor.forecast/1"   # the file's kind

[experiment]
name = "Plains supercells"
start_time = 2026-05-20T18:00:00          # UTC, no offset
run_seconds = 21_600
restart_interval_s = 3600
seed = 0x5EED
mask = 0o755
flags = 0b1010
created = 2026-05-19T21:04:11.250-05:00
review_date = 2026-05-21
quiet_hour = 03:00:00

[fetch]
source = "era5"
era5_provider = "cds"  # or "arco"
cycle = "2026-05-20T12:00:00Z"

[case_data]
forcing = [ "inputs/era5-combined.grib" ]
levels = [
  1000, 925, 850,   # lower
  700, 500,         # middle
  250,              # upper
]

[shared]
nz = 60
mp_physics = 8
physics = { cu = 0, pbl = "mynn", sfclay = { scheme = 5, iz0tlnd = 1 } }

[projection]
kind = "lambert"
ref_lat = 35
ref_lon = -97.5
truelat = [30.0, 60.0]

[[domain]]
grid_id = 1
parent_id = 0
nx = 200
ny = 180
dx = 12_000
dy = 12e3
history_interval_s = 3600

# The storm-scale nest follows the strongest rotation.
[[domain]]
grid_id = 2
parent_id = 1
nx = 151
ny = 151
parent_grid_ratio = 3
parent_time_step_ratio = 3
i_parent_start = 60
j_parent_start = 55
history_interval_s = 900
follow.field = "uh"
follow.threshold = 75.0
follow.fallback_threshold = 35   # dBZ
follow.search_margin_cells = 10

[domain.spawn]
trigger = "time"
at_s = 7_200

[[domain]]
grid_id = 3
parent_id = 2
nx = 121
ny = 121
parent_grid_ratio = 3
parent_time_step_ratio = 3
i_parent_start = 40
j_parent_start = 40
history_interval_s = 300
start_time = 2026-05-20T21:00:00
rearm = { max_firings = 2, cooldown_s = 1800.0 }

[domain.retire]
trigger = "uh"
threshold = 20.0
sustained_s = 1_200

[relocation]
grid_id = 2
cadence_seconds = 600
containment.grid_id = 1

[relocation.follow]
field = "pressure"
level_hpa = [850, 700, 500]   # mean of three centres
threshold = -2.5

[[perturbation.bubbles]]
center_lat = 35.2
center_lon = -98.1
center_height_m = 1500
radius_km = 10.0
depth_m = 1500.0
amplitude_k = 3.0
rh_preserve = false

# trailing notes
# end of file
"""

ODD = """\
  # indented comment line
\t
"quoted key" = 'literal'   \t# tab before the comment
'single' . "double" . bare = 1
a.x = 1
b = 2
a.y = 3
a . z . deep = [
  # leading comment
  { k = 1 },{ k = 2 , j = [ ] } ,
  ]
empty_inline = {  }
empty_array = [  ]
multi = \"\"\"
first\\
   continued
  kept "quotes" ""
\"\"\"
lit = '''
 raw \\n text
'''
floats = [ +1.5, -0.0, 6.626e-34, 5E+22, inf, -inf, nan, 224_617.445_991_228 ]
ints = [ +99, -17, 1_000, 0xdead_BEEF, 0o17, 0b1 ]
times = [ 1979-05-27 07:32:00Z, 1979-05-27t07:32:00.999999999+01:30, 00:00:00.5 ]

[ x . y ]   # spaces inside the header
z = 1
[x]
w = 2
[ "x" . 'y' . v ]
[[ arr ]]
[[arr . sub]]
n = 1
[[arr . sub]]
n = 2
[ arr . t ]
m = 3
[[arr]]
[other]
k = "v"
[arr.late]
q = 1
"""


BUBBLES = """\
[projection]
ref_lat = 40
ref_lon = -100.5

[perturbation]
bubbles = [
  { center_lat = 40.0, center_lon = -100.0, center_height_m = 1500, radius_km = 10, depth_m = 1500, amplitude_k = 2 },  # west
  { center_lat = 41.0, center_lon = -99.5, center_height_m = 1500, radius_km = 10, depth_m = 1500, amplitude_k = 2, rh_preserve = true },
  { center_lat = 42, center_lon = -99.0, center_height_m = 1e3, radius_km = 10, depth_m = 1500, amplitude_k = 2.5 },
]
"""


def main():
    os.makedirs("roundtrip", exist_ok=True)
    files = {
        "forecast.toml": FORECAST.encode(),
        "crlf.toml": FORECAST.replace("\n", "\r\n").rstrip("\r\n").encode(),
        "mixed_eol.toml": "".join(
            line + ("\r\n" if i % 3 == 0 else "\n") for i, line in enumerate(FORECAST.split("\n")[:-1])
        ).encode(),
        "odd_layout.toml": ODD.encode(),
        "bubbles_inline.toml": BUBBLES.encode(),
        "no_perturbation.toml": FORECAST[: FORECAST.index("[[perturbation.bubbles]]")].rstrip("\n").encode() + b"\n",
    }
    data = {}
    for name, raw in files.items():
        with open(os.path.join("roundtrip", name), "wb") as f:
            f.write(raw)
        data[name] = tagged(tomllib.loads(raw.decode()))
    with open("roundtrip.json", "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False, indent=0, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
