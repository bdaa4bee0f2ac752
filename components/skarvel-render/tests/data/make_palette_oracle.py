#!/usr/bin/python3
"""Writes palette_oracle.txt: every built-in weather palette as matplotlib
builds its ramps (LinearSegmentedColormap.from_list(..., N=n) sampled at
linspace(0, 1, n), times 255), and the levels of every named and weather
scale by repeated addition in double precision.

Lines: "palette <index> <count>" then one "r g b a" line per colour (floats);
"levels named|weather <index> <count> <values...>" (repr of each double).
"""
import numpy as np
from matplotlib.colors import LinearSegmentedColormap


def ramp(hexes, n):
    if n == 1:
        c = LinearSegmentedColormap.from_list("x", hexes, N=2)(np.array([0.0]))
        return [list(v * 255.0) for v in c]
    c = LinearSegmentedColormap.from_list("x", hexes, N=n)(np.linspace(0.0, 1.0, n))
    return [list(v * 255.0) for v in c]


def lit(hexes):
    return [list(np.array([int(h[1:3], 16), int(h[3:5], 16), int(h[5:7], 16), 255], dtype=float)) for h in hexes]


def pieces(*ps):
    out = []
    for hexes, n in ps:
        out += ramp(list(hexes), n)
    return out


SEG = [("#ffffff", "#696969"), ("#37536a", "#a7c8ce"), ("#e9dd96", "#e16f02"), ("#dc4110", "#8b0950"),
       ("#73088a", "#da99e7"), ("#e9bec3", "#b2445a"), ("#893d48", "#bc9195")]


def stops(*counts):
    return pieces(*[(SEG[i], c) for i, c in enumerate(counts) if c])


TAIL = ["#806a70", "#535057", "#20242a", "#31535a", "#55a3aa", "#83edf2"]
TEMP = ["#2b5d7e", "#75a8b0", "#aee3dc", "#a0b8d6", "#968bc5", "#8243b2", "#a343b3", "#f7f7ff", "#a0b8d6",
        "#0f5575", "#6d8c77", "#f8eea2", "#aa714d", "#5f0000", "#852c40", "#b28f85", "#e7e0da", "#959391", "#454844"]
DIV = ["#0b3c5d", "#328cc1", "#74b3ce", "#d9ecf2", "#f7f7f7", "#f3d9ca", "#e39b7b", "#c75d43", "#8f2d1f"]
WIND = ["#ffffff", "#87cefa", "#6a5acd", "#e696dc", "#c85abe", "#a01496", "#c80028", "#dc283c", "#f05050",
        "#faf064", "#dcbe46", "#be8c28", "#a05a0a"]
DEW = pieces((["#996f4f", "#4d4236", "#f2f2d8"], 80), (["#e3f3e6", "#64c461"], 10), (["#32ae32", "#084d06"], 10),
             (["#66a3ad", "#12292a"], 10), (["#66679d", "#2b1e63"], 10), (["#714270", "#a27382"], 10))

palettes = [
    stops(10, 10, 10, 10, 10, 10, 20),
    lit(["#f7fbff", "#deebf7", "#c6dbef", "#9ecae1", "#6baed6", "#31a354", "#fdd049", "#fdae61", "#f46d43",
         "#d73027", "#7f0000", "#4d004b"]),
    stops(10, 10, 10, 10, 10, 10, 40),
    lit(["#f7fbff", "#deebf7", "#c6dbef", "#9ecae1", "#6baed6", "#31a354", "#fed976", "#fd8d3c", "#bd0026"]),
    lit(["#35004f", "#5f006d", "#8b0f6f", "#b52e57", "#d95f35", "#f29f3d", "#f7d77a"]),
    lit(["#f7fbff", "#c6dbef", "#6baed6", "#2171b5", "#31a354", "#ffd92f", "#fc8d59", "#d7301f", "#7f0000",
         "#54278f"]),
    stops(10, 10, 20, 20, 20, 30, 20) + ramp(TAIL, 50),
    lit(["#fff7bc", "#fee391", "#fec44f", "#fe9929", "#ec7014", "#cc4c02", "#8c2d04", "#4d004b"]),
    lit(["#f7fcf5", "#c7e9c0", "#74c476", "#31a354", "#006d2c", "#fdd049", "#f16913", "#a63603"]),
    lit(["#edf8fb", "#b2e2e2", "#66c2a4", "#238b45", "#fdd049", "#fdae6b", "#e6550d", "#7f2704", "#4a1486"]),
    stops(10, 10, 10, 10, 10, 25, 20) + ramp(TAIL, 45),
    pieces((["#ffffff", "#696969"], 5), (["#37536a", "#a7c8ce"], 5), (["#e9dd96", "#e16f02"], 5),
           (["#dc4110", "#8b0950"], 5), (["#73088a", "#9e3fba", "#d992df", "#e9bec3"], 5),
           (["#e9bec3", "#cf8f99", "#a95d69"], 5), (["#a95d69", "#93606b", "#806a70"], 10),
           (["#806a70", "#6a6066", "#535057"], 10), (["#535057", "#403f46", "#2d3034"], 10),
           (["#2d3034", "#20242a", "#15191d", "#20252a"], 10), (["#20252a", "#263941", "#31535a"], 10),
           (["#31535a", "#426f76", "#55a3aa", "#83edf2"], 20)),
    lit(["#ffffe5", "#fff7bc", "#fee391", "#fec44f", "#fe9929", "#ec7014", "#cc4c02", "#8c2d04"]),
    lit(["#f7fcfd", "#e0ecf4", "#bfd3e6", "#9ebcda", "#8c96c6", "#8c6bb1", "#88419d", "#810f7c", "#4d004b"]),
    stops(40, 10, 10, 10, 10, 0, 0),
    stops(10, 10, 10, 10, 20, 20, 0),
    lit(["#7f1d1d", "#b91c1c", "#dc2626", "#f97316", "#f59e0b", "#facc15", "#fde047", "#bef264", "#84cc16",
         "#22c55e", "#15803d"]),
    stops(10, 10, 10, 10, 10, 10, 10),
    lit(["#ffffff", "#f2f6fc", "#d9e3f4", "#b0c6e6", "#8aa7da", "#648bcb", "#396dc1", "#1350b4", "#0d4f5d",
         "#43736f", "#77987b", "#a8bf8b", "#fdf273", "#f2d45a", "#eeb247", "#e1932d", "#d97517", "#cd5403",
         "#cd0002", "#a10206", "#75030b", "#9e37ab", "#83259d", "#601490", "#818181", "#b3b3b3", "#e8e8e8"]),
    ramp(WIND, 60),
    ramp(TEMP, 180),
    DEW,
    pieces((["#a5734d", "#382f28", "#6e6559", "#a59b8e", "#ddd1c3"], 40), (["#c8d7c0", "#004a2f"], 50),
           (["#004123", "#28588c"], 10)),
    ramp(["#323232", "#4d4d4d", "#707070", "#8A8A8A", "#a1a1a1", "#c0c0c0", "#d6d6d6", "#e5e5e5", "#ffffff",
          "#fdd244", "#fea000", "#f16702", "#da2422", "#ab029b", "#78008f", "#44008b", "#000160", "#244488",
          "#4f85b2", "#73cadb", "#91fffd"], 100),
    lit(DIV),
    pieces((["#7f017f", "#e36fbe"], 10), (["#ffffff", "#d8d8d8", "#8a8a8a", "#000000"], 10),
           (["#000000", "#5b0000", "#fd0100", "#ff7f00", "#fcff05", "#03fd03", "#00651f", "#010077", "#0ff6ef"], 50),
           (["#ffffff", "#d5d5d5", "#a4a4a4"], 20), (["#9a9a9a", "#606060", "#242424", "#000000"], 40),
           (["#000000", "#000000"], 10)),
    ramp(["#c9f2fc", "#e684f4", "#732164", "#7b2b8d", "#8a41d6", "#253fba", "#7089cb", "#c0d5e8", "#ffffff",
          "#fbcfa1", "#fc984b", "#b83800", "#a3241a", "#5e1425", "#42293e", "#557b75", "#ddd5cf"], 100),
    pieces((["#ffffff", "#ffffff"], 1), (["#dcdcdc", "#bebebe", "#9e9e9e", "#818181"], 9),
           (["#b8f0c1", "#156471"], 40), (["#164fba", "#d8edf5"], 50), (["#cfbddd", "#a134b1"], 100),
           (["#a43c32", "#dd9c98"], 200), (["#f6f0a3", "#7e4b26", "#542f17"], 1100)),
    [[0.0, 0.0, 0.0, 0.0], [0.0, 0.0, 0.0, 96.0]],
]


def rep(start, step, count):
    out, v = [], start
    for _ in range(count):
        out.append(v)
        v += step
    return out


def rep_below(start, step, limit):
    out, v = [], start
    while v < limit:
        out.append(v)
        v += step
    return out


def stepped(*segs):
    out = []
    for start, stop, step in segs:
        limit = stop - step * 1e-9
        v, first = start, True
        while v < limit:
            if not (first and out and abs(v - out[-1]) <= 1e-9):
                out.append(v)
            first = False
            v += step
    return out


named = [
    rep(0.0, 100.0, 81), rep_below(0.0, 50.0, 5000.09999995), stepped((0, 300, 5), (300, 501, 20)),
    rep(0.0, 50.0, 41), rep(-300.0, 25.0, 13), rep(0.0, 250.0, 17), rep(0.0, 500.0, 17), rep(4000.0, 1000.0, 15),
    stepped((0, 150, 10), (150, 300, 10), (300, 450, 10), (450, 600, 10), (600, 1000, 20), (1000, 1500.1, 50)),
    stepped((0, 1.1, 0.1), (1, 2.1, 0.1), (2, 3.1, 0.1), (3, 4.1, 0.1), (4, 5.1, 0.1), (5, 6.1, 0.1),
            (6, 8.2, 0.2), (8, 10.2, 0.2), (10, 15.5, 0.5), (15, 20.5, 0.5)),
    rep(0.0, 1.0, 71), stepped((0, 2, 0.1), (2, 24.2, 0.2)), rep_below(0.0, 0.2, 20.0999999998),
    rep_below(0.0, 0.2, 20.0999999998), rep_below(0.0, 0.2, 20.0999999998), rep(0.0, 0.05, 23),
    stepped((0, 200, 5), (200, 401, 10)), rep(2.0, 0.1, 81),
]
weather = [rep(-12.0, 2.0, 13), rep(-12.0, 2.0, 13), rep(0.0, 5.0, 13), rep(-30.0, 5.0, 16)]

lines = []
for i, p in enumerate(palettes):
    lines.append(f"palette {i} {len(p)}")
    lines += [" ".join("%.4f" % c for c in col) for col in p]
for i, lv in enumerate(named):
    lines.append(f"levels named {i} {len(lv)} " + " ".join(repr(float(v)) for v in lv))
for i, lv in enumerate(weather):
    lines.append(f"levels weather {i} {len(lv)} " + " ".join(repr(float(v)) for v in lv))
with open("palette_oracle.txt", "w") as f:
    f.write("\n".join(lines) + "\n")
