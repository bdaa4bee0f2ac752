#!/usr/bin/python3
"""The peer of case nodes-redraw: the same 120 x 36 Nodes job-list frame
drawn in Python into a grid of (character, style) cells: cleared, bordered,
a status line, the 50 job rows ("state" in 12 columns, a blank, the id) with
the highlighted row marked "> ", the hint and the wrapped key buttons with
their click rectangles. Prints the median milliseconds of one frame.

usage: nodes_redraw_peer.py REPEAT
"""

import statistics
import sys
import time
import unicodedata

W, H = 120, 36
STATES = ["running", "completed", "failed", "stopped", "interrupted"]
JOBS = [{"id": "job-20240501-%d" % (1000 + i), "state": STATES[i % 5]} for i in range(50)]
BUTTONS = ["Enter View", "R Refresh", "S Review start", "L Local computer", "Esc Nodes"]


def width(text):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def put(grid, x, y, text, style, limit):
    for ch in text:
        if x >= limit:
            break
        grid[y][x] = (ch, style)
        x += 1
    return x


def frame(selected):
    grid = [[(" ", 0)] * W for _ in range(H)]
    for x in range(W):
        grid[0][x] = ("\u2500", 1)
        grid[H - 1][x] = ("\u2500", 1)
    for y in range(H):
        grid[y][0] = ("\u2502", 1)
        grid[y][W - 1] = ("\u2502", 1)
    put(grid, 2, 0, " Nodes \u2014 target: Lab cluster \u00b7 alice@lab.example.org ", 2, W - 1)
    put(grid, 1, 1, "Plots: Basic weather \u00b7 6. Jobs continue on the node when this TUI closes.", 3, W - 1)
    body_top, body_rows = 3, H - 2 - 2 - 6
    offset = max(0, selected - body_rows + 1)
    rows = []
    for i, job in enumerate(JOBS[offset:offset + body_rows]):
        state = job["state"]
        state += " " * max(0, 12 - width(state))
        text = ("> " if offset + i == selected else "  ") + state + " " + job["id"]
        style = 4 if offset + i == selected else 0
        put(grid, 1, body_top + i, text, style, W - 1)
        rows.append((1, body_top + i, W - 2, 1, offset + i))
    put(grid, 1, H - 7, "Choose a job to reconnect and read its log.", 3, W - 1)
    x, y, targets = 1, H - 4, []
    for label in BUTTONS:
        text = "[" + label + "]"
        w = width(text) + 1
        if x != 1 and x + w > W - 1:
            x, y = 1, y + 1
        put(grid, x, y, text, 5, W - 1)
        targets.append((x, y, w, 1))
        x += w
    return grid, rows, targets


def main():
    repeat = int(sys.argv[1])
    times = []
    for i in range(repeat):
        t = time.perf_counter()
        frame(i % 50)
        times.append((time.perf_counter() - t) * 1000)
    print("jobs %.4f" % statistics.median(times))


if __name__ == "__main__":
    main()
