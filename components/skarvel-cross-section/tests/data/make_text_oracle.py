#!/usr/bin/python3
"""Text widths of the section labels from the Source Sans 3 files with
fontTools: pen advances (hmtx) and the last glyph's xMax (glyf), at 14 px
(class 1) and 22 px (class 2, Semibold) over the ascender-descender height.
The faces carry their pair kerning in GPOS only; the widths here leave it
out. Writes text_oracle.txt: "CLASS WIDTH_PX TEXT" per line.

    make_text_oracle.py FONT_DIR   (the TTF folder of source-sans@3.52.0)
"""
import math
import sys

from fontTools.ttLib import TTFont

texts = ["Start", "Distance (km)", "Pressure (hPa)", "Cross-Section: TEMP C", "Temperature (C)", "-60", "1000",
         "A  Start", "B  End", "Contours (0C)", "Wind Barbs (kt)", "AVATAR Type"]
with open("text_oracle.txt", "w") as out:
    for cls, name, px in [(1, "SourceSans3-Regular.ttf", 14.0), (2, "SourceSans3-Semibold.ttf", 22.0)]:
        f = TTFont(f"{sys.argv[1]}/{name}")
        u = px / (f["hhea"].ascent - f["hhea"].descent)
        cmap = f.getBestCmap()
        glyf = f["glyf"]
        hmtx = f["hmtx"]
        for t in texts:
            pen = 0.0
            right = None
            for ch in t:
                g = cmap.get(ord(ch), ".notdef")
                gl = glyf[g]
                if gl.numberOfContours != 0:
                    right = pen + gl.xMax * u
                pen += hmtx[g][0] * u
            w = right if right is not None else pen
            out.write(f"{cls} {math.ceil(max(w, 0))} {t}\n")
