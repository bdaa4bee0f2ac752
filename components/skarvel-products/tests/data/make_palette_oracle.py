#!/usr/bin/python3
"""Writes palette_oracle.txt:
- "wind N r,g,b,a ..." : the 13-colour wind list spread to N colours by
  matplotlib LinearSegmentedColormap.from_list (checked to +-1 per channel);
- "terrain w ..."      : the 30 terrain colours interpolated from 12 stops with
  numpy, as 32-bit RGBA words (red lowest; checked exactly)."""
import numpy as np
from matplotlib.colors import LinearSegmentedColormap, to_rgb

WIND = ["#ffffff", "#87cefa", "#6a5acd", "#e696dc", "#c85abe", "#a01496", "#c80028",
        "#dc283c", "#f05050", "#faf064", "#dcbe46", "#be8c28", "#a05a0a"]
TERRAIN = ["#3f7a5a", "#689b5c", "#96b361", "#c4c772", "#decd8c", "#d9b88a",
           "#c69870", "#ab7a5c", "#926858", "#aa9b96", "#d8d6d8", "#f7f7fa"]

with open("palette_oracle.txt", "w") as out:
    for n in (60, 70, 90, 100, 120):
        cmap = LinearSegmentedColormap.from_list("wind", WIND, N=n)
        rgba = np.round(cmap(np.arange(n)) * 255).astype(int)
        out.write(f"wind {n} " + " ".join(",".join(str(c) for c in px) for px in rgba) + "\n")
    stops = np.array([[int(h[i:i + 2], 16) for i in (1, 3, 5)] for h in TERRAIN], dtype=np.float64)
    words = []
    for i in range(30):
        t = i / 29 * 11
        c = int(np.floor(t))
        f = t - c
        a = stops[c]
        b = stops[min(c, 10) + 1]
        rgb = np.clip(np.round(a + (b - a) * f), 0, 255).astype(np.uint32)
        words.append(int(rgb[0]) | (int(rgb[1]) << 8) | (int(rgb[2]) << 16) | (255 << 24))
    out.write("terrain " + " ".join(str(w) for w in words) + "\n")
