#!/usr/bin/python3
"""Text widths of the render-core text test, computed with FreeType through
python3-freetype: FT_LOAD_NO_SCALE advances and outline boxes scaled by
px / (ascender - descender), no kerning. The width is the right edge of the
last glyph that has an outline, rounded up, or the rounded-up advance sum
when no glyph has one. A second column gives Pillow's basic-layout ink
box right edge, measured at the nearest whole em size and scaled back, for a
second opinion.

usage: text_widths.py FONT.ttf BOLD(0|1)  < lines of "scale factor text"
prints: one "width pillow_width" line per input line."""
import math, sys
import freetype
from PIL import ImageFont

font, bold = sys.argv[1], sys.argv[2] == "1"
face = freetype.Face(font)
asc, desc = face.ascender, face.descender
for line in sys.stdin.read().split("\n"):
    if not line:
        continue
    scale, factor, text = line.split(" ", 2)
    text = bytes.fromhex(text).decode("utf-8")
    scale = max(int(scale), 1)
    factor = min(max(float(factor), 0.65), 2.0)
    px = (12 + 4 * (scale - 1) + (3 if bold else 0)) * factor
    s = px / (asc - desc)
    pen = 0.0
    last = None
    for ch in text:
        face.load_char(ch, freetype.FT_LOAD_NO_SCALE)
        g = face.glyph
        if g.outline.n_contours > 0:
            last = pen + g.outline.get_cbox().xMax * s
        pen += g.advance.x * s
    width = max(math.ceil(last), 0) if last is not None else math.ceil(max(pen, 0.0))
    # Pillow takes whole em sizes: measure at the nearest one and scale back.
    em = px * face.units_per_EM / (asc - desc)
    pil = ImageFont.truetype(font, size=max(round(em), 1), layout_engine=ImageFont.Layout.BASIC)
    box = pil.getbbox(text) if text.strip() else (0, 0, 0, 0)
    print(width, round(box[2] * em / max(round(em), 1)))
