"""An independent model of the controller's text shapers (wrap_text,
one_line_preview, truncate_to_width) built on python3-wcwidth.

Reads JSON lines {"op": "wrap"|"preview"|"truncate", "text": str, "width": int}
on standard input and writes one JSON line with the result for each.
Clusters follow the grapheme rules for the characters the tests use: a
combining mark joins the character before it unless that is a control.
"""

import json
import sys
import unicodedata

import wcwidth


def is_control(c):
    o = ord(c)
    return o < 0x20 or 0x7F <= o < 0xA0


def char_width(c):
    return max(wcwidth.wcwidth(c), 0)


def clusters(text):
    out = []
    for c in text:
        if out and unicodedata.category(c) in ("Mn", "Me") and not is_control(out[-1][0]):
            out[-1] += c
        else:
            out.append(c)
    return out


def width(text):
    return sum(char_width(c) for c in text)


def wrap(text, w):
    if w == 0 or text == "":
        return []
    lines = text.split("\n")
    if text.endswith("\n"):
        lines.pop()
    out = []
    for i, line in enumerate(lines):
        if line.endswith("\r") and (i < len(lines) - 1 or text.endswith("\n")):
            line = line[:-1]
        cur, cw = "", 0
        for cl in clusters(line):
            clw = width(cl)
            if cl == "\t":
                cl, clw = "    ", 4
            if cw > 0 and cw + clw > w:
                out.append(cur)
                cur, cw = "", 0
            cur += cl
            cw += clw
        out.append(cur)
    return out


def preview(text, w):
    flat = "".join(c for c in text if not ((ord(c) < 32 and c not in "\t\n") or 127 <= ord(c) <= 159))
    flat = flat.replace("\n", "\u21b5").replace("\t", " ")
    if width(flat) <= w:
        return flat
    if w == 0:
        return ""
    kept = []
    running = 1
    for cl in reversed(clusters(flat)):
        if running + width(cl) > w:
            break
        running += width(cl)
        kept.append(cl)
    return "\u2026" + "".join(reversed(kept))


def cut_width(c):
    o = ord(c)
    if 32 <= o <= 126:
        return 1
    if o < 32 or 127 <= o <= 159:
        return 0
    return char_width(c)


def truncate(text, b):
    if width(text) <= b:
        return text
    limit = max(b - 1, 0)
    used, out = 0, ""
    for c in text:
        if used + cut_width(c) > limit:
            break
        used += cut_width(c)
        out += c
    return out + "\u2026"


OPS = {"wrap": wrap, "preview": preview, "truncate": truncate}

for line in sys.stdin:
    case = json.loads(line)
    print(json.dumps(OPS[case["op"]](case["text"], case["width"])))
