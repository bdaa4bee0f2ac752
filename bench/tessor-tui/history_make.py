#!/usr/bin/python3
# Writes a forecast output tree of exactly 20,000 entries: 40 run folders,
# each with 12 history files (netCDF classic, 64-bit offset or HDF5
# signatures followed by a small body), 1 history-named text file and
# other output files; 32 more history files at the top make 512.
#   history_make.py OUT_DIR
import os
import sys

SIGNATURES = [b"CDF\x01", b"CDF\x02", b"\x89HDF\r\n\x1a\n"]
root = sys.argv[1]
os.makedirs(root, exist_ok=True)
entries = 0
histories = 0


def put(path, data):
    global entries
    with open(path, "wb") as f:
        f.write(data)
    entries += 1


def history(path):
    global histories
    put(path, SIGNATURES[histories % 3] + bytes(248))
    histories += 1


for run in range(40):
    folder = os.path.join(root, f"run{run:02d}")
    os.makedirs(folder, exist_ok=True)
    entries += 1
    for h in range(12):
        history(os.path.join(folder, f"wrfout_d01_2026-05-{run % 28 + 1:02d}_{h:02d}:00:00"))
    put(os.path.join(folder, "wrfout_notes.txt"), b"not a history file\n")
for h in range(32):
    history(os.path.join(root, f"wrfout_d02_{h:02d}"))
other = 0
while entries < 20_000:
    put(os.path.join(root, f"run{other % 40:02d}", f"rsl.out.{other:05d}"), b"")
    other += 1
assert histories == 512 and entries == 20_000
