#!/usr/bin/python3
"""Text widths of the section labels from the Source Sans 3 files with
fontTools: pen advances (hmtx) and the last glyph's xMax (glyf), at 14 px
(class 1) and 22 px (class 2, Semibold) over the ascender-descender height.
Pair kerning comes from the GPOS 'kern' lookups (PairPos formats 1 and 2,
the first value record's XAdvance), the faces having no legacy 'kern'
table. Writes text_oracle.txt: "CLASS WIDTH_PX TEXT" per line.

    make_text_oracle.py FONT_DIR   (the TTF folder of source-sans@3.52.0)
"""
import math
import sys

from fontTools.ttLib import TTFont

texts = ["Start", "Distance (km)", "Pressure (hPa)", "Cross-Section: TEMP C", "Temperature (C)", "-60", "1000",
         "A  Start", "B  End", "Contours (0C)", "Wind Barbs (kt)", "AVATAR Type",
         "AVAVAVAVAVAVAVAV", "Tr Ty Yo Wa Va LT"]
with open("text_oracle.txt", "w") as out:
    for cls, name, px in [(1, "SourceSans3-Regular.ttf", 14.0), (2, "SourceSans3-Semibold.ttf", 22.0)]:
        f = TTFont(f"{sys.argv[1]}/{name}")
        u = px / (f["hhea"].ascent - f["hhea"].descent)
        cmap = f.getBestCmap()
        glyf = f["glyf"]
        hmtx = f["hmtx"]
        gpos = f["GPOS"].table
        kern_lookups = sorted({i for fr in gpos.FeatureList.FeatureRecord if fr.FeatureTag == "kern"
                               for i in fr.Feature.LookupListIndex})
        subtables = []
        for i in kern_lookups:
            lk = gpos.LookupList.Lookup[i]
            sts = []
            for st in lk.SubTable:
                if lk.LookupType == 9:
                    st = st.ExtSubTable
                sts.append(st)
            subtables.append(sts)

        def kern(a, b):
            total = 0
            for sts in subtables:
                for st in sts:
                    if a not in st.Coverage.glyphs:
                        continue
                    if st.Format == 1:
                        ps = st.PairSet[st.Coverage.glyphs.index(a)]
                        for pv in ps.PairValueRecord:
                            if pv.SecondGlyph == b:
                                total += getattr(pv.Value1, "XAdvance", 0) or 0
                    else:
                        c1 = st.ClassDef1.classDefs.get(a, 0)
                        c2 = st.ClassDef2.classDefs.get(b, 0)
                        v = st.Class1Record[c1].Class2Record[c2].Value1
                        total += (getattr(v, "XAdvance", 0) or 0) if v is not None else 0
                    break
            return total

        for t in texts:
            pen = 0.0
            right = None
            prev = None
            for ch in t:
                g = cmap.get(ord(ch), ".notdef")
                if prev is not None:
                    pen += kern(prev, g) * u
                prev = g
                gl = glyf[g]
                if gl.numberOfContours != 0:
                    right = pen + gl.xMax * u
                pen += hmtx[g][0] * u
            w = right if right is not None else pen
            out.write(f"{cls} {math.ceil(max(w, 0))} {t}\n")
