#!/usr/bin/python3
# Writes clusters.json: for lines with CJK, combining marks, emoji (ZWJ
# sequences, VS16, flags, skin tones), Hangul jamo, fullwidth letters,
# controls and tabs, the start of every extended grapheme cluster (ICU's
# character break iterator, python3-icu) as a character index, and each
# cluster's width: the sum of python3-wcwidth's widths of its characters,
# with a tab counting 4 and other controls 0.
# Run: /usr/bin/python3 make_clusters.py  (from this folder)
import json

import icu
import wcwidth

LINES = [
    'key = "value"',
    '名前 = "東京" # 中文のコメント',
    "cafe\u0301 = 1",
    "a\u0308\u0323b = 2",
    "\u1100\u1161\u11a8 = \"jamo\"",
    "\U0001F468\u200d\U0001F469\u200d\U0001F467 family",
    "\u2764\ufe0f love \u263a\ufe0f",
    "\U0001F1EF\U0001F1F5\U0001F1E9\U0001F1EA flags",
    "\U0001F44D\U0001F3FD ok",
    "\tindent\tx",
    "a\tb\t\tc",
    "ＡＢＣ fullwidth",
    "bell\u0007here",
    "\u0301 lone mark",
    "e\u0301\u0301\u0301 stacked",
    "mixed: 中a\u0301\u2764\ufe0f\t\U0001F468\u200d\U0001F469x",
]


def starts(line):
    bi = icu.BreakIterator.createCharacterInstance(icu.Locale.getRoot())
    bi.setText(line)
    # ICU counts UTF-16 units; map them to characters.
    unit_to_char = {}
    units = 0
    for i, ch in enumerate(line):
        unit_to_char[units] = i
        units += 2 if ord(ch) > 0xFFFF else 1
    unit_to_char[units] = len(line)
    out = [0]
    for b in bi:
        if unit_to_char[b] < len(line):
            out.append(unit_to_char[b])
    return out if line else []


def width(text):
    total = 0
    for ch in text:
        if ch == "\t":
            total += 4
        else:
            total += max(wcwidth.wcwidth(ch), 0)
    return total


def main():
    cases = []
    for line in LINES:
        s = starts(line)
        ends = s[1:] + [len(line)]
        cases.append({"line": line, "starts": s, "widths": [width(line[a:b]) for a, b in zip(s, ends)]})
    with open("clusters.json", "w", encoding="utf-8") as f:
        f.write("[\n" + ",\n".join(json.dumps(c, ensure_ascii=False) for c in cases) + "\n]\n")


if __name__ == "__main__":
    main()
