#!/usr/bin/python3
"""The 'kern' pair adjustments of the two embedded Source Sans 3 faces, read
with fontTools, for the pairs of a set of glyphs that kern strongly and
some that do not.

Each face's lookups of the 'kern' feature are applied in order; in each,
the first PairPos subtable (extension subtables unwrapped) whose coverage
holds the first glyph gives the pair's XAdvance (0 when its pair set or
class pair has none). Written as "face left right value" lines, glyph ids
in decimal, pairs with a value of 0 included.

usage: make_gpos_pairs.py FONT_DIR > gpos_pairs.txt
"""
import sys
from fontTools.ttLib import TTFont

TEXT = "AVTWYLPFKXkvwyo.,-'\"rnfaeT7146(0)/°AVAWAT"


def pair_value(sub, left, right):
    if left not in sub.Coverage.glyphs:
        return None
    if sub.Format == 1:
        idx = sub.Coverage.glyphs.index(left)
        if idx >= sub.PairSetCount:
            return None
        for rec in sub.PairSet[idx].PairValueRecord:
            if rec.SecondGlyph == right:
                v = rec.Value1
                return getattr(v, "XAdvance", 0) or 0 if v is not None else 0
        return 0
    if sub.Format == 2:
        c1 = sub.ClassDef1.classDefs.get(left, 0)
        c2 = sub.ClassDef2.classDefs.get(right, 0)
        if c1 >= sub.Class1Count or c2 >= sub.Class2Count:
            return 0
        v = sub.Class1Record[c1].Class2Record[c2].Value1
        return getattr(v, "XAdvance", 0) or 0 if v is not None else 0
    return None


def main():
    font_dir = sys.argv[1]
    for face, name in (("regular", "SourceSans3-Regular.ttf"), ("bold", "SourceSans3-Semibold.ttf")):
        font = TTFont(f"{font_dir}/TTF/{name}")
        cmap = font.getBestCmap()
        gpos = font["GPOS"].table
        lookups = sorted({i for fr in gpos.FeatureList.FeatureRecord if fr.FeatureTag == "kern"
                          for i in fr.Feature.LookupListIndex})
        subtables = []
        for i in lookups:
            lk = gpos.LookupList.Lookup[i]
            subs = []
            for st in lk.SubTable:
                if lk.LookupType == 9:
                    if st.ExtensionLookupType != 2:
                        continue
                    st = st.ExtSubTable
                elif lk.LookupType != 2:
                    continue
                subs.append(st)
            subtables.append(subs)
        names = []
        for ch in TEXT:
            g = cmap.get(ord(ch))
            if g and g not in names:
                names.append(g)
        for left in names:
            for right in names:
                total = 0
                for subs in subtables:
                    for st in subs:
                        v = pair_value(st, left, right)
                        if v is not None:
                            total += v
                            break
                print(face, font.getGlyphID(left), font.getGlyphID(right), total)


if __name__ == "__main__":
    main()
