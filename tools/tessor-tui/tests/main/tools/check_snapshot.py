"""Checks a snapshot page and its cells document against each other with
independent readers: the document must be exactly what json.dumps(indent=2,
sort_keys=True, ensure_ascii=False) makes of it, and the page, parsed with
python3-bs4 (with python3-lxml), must hold W x H cells that agree with it (bit 64 swaps the
page's colours). Prints "OK" or the differences.

Usage: check_snapshot.py PAGE.html CELLS.json [PAGE.html CELLS.json ...]
"""

import json
import sys

from bs4 import BeautifulSoup

MODIFIERS = ["bold", "dim", "italic", "underlined", "slow_blink", "rapid_blink", "reversed", "hidden", "crossed_out"]


def style_map(style):
    out = {}
    for part in style.split(";"):
        if ":" in part:
            k, v = part.split(":", 1)
            out[k] = v
    return out


def glyph_style(m):
    s = ""
    if m & 1:
        s += "font-weight:700;"
    if m & 2:
        s += "opacity:.6;"
    if m & 4:
        s += "font-style:italic;"
    if m & 128:
        s += "visibility:hidden;"
    deco = [n for bit, n in ((8, "underline"), (256, "line-through")) if m & bit]
    if deco:
        s += "text-decoration:" + " ".join(deco) + ";"
    if m & 32:
        s += "animation:blink .5s steps(1) infinite;"
    elif m & 16:
        s += "animation:blink 1s steps(1) infinite;"
    return s


def check(page_path, cells_path):
    page = open(page_path, encoding="utf-8").read()
    text = open(cells_path, encoding="utf-8").read()
    errors = []
    doc = json.loads(text)
    if json.dumps(doc, indent=2, sort_keys=True, ensure_ascii=False) != text:
        errors.append("cells document is not in canonical json.dumps form")
    if doc["schema"] != "tessor.tui.cells.v1":
        errors.append("schema " + doc["schema"])
    w, h = doc["width"], doc["height"]
    if "\n" in page:
        errors.append("the page holds a line break")
    soup = BeautifulSoup(page, "lxml")
    if soup.title.string != "Tessor \u2014 " + doc["screen"]:
        errors.append("title %r" % soup.title.string)
    header = soup.find("header").get_text()
    if header != "Actual Tessor terminal cells \u00b7 %s \u00b7 %d \u00d7 %d" % (doc["screen"], w, h):
        errors.append("header %r" % header)
    spans = soup.find_all("span", class_="cell")
    if len(spans) != w * h or len(doc["cells"]) != w * h:
        errors.append("%d spans and %d cells for %dx%d" % (len(spans), len(doc["cells"]), w, h))
    cursor = doc["cursor"]
    for i, (span, cell) in enumerate(zip(spans, doc["cells"])):
        x, y = i % w, i // w
        problems = []
        if (cell["x"], cell["y"]) != (x, y) or (int(span["data-x"]), int(span["data-y"])) != (x, y):
            problems.append("position")
        m = cell["modifiers"]
        if cell["modifier_names"] != [n for bit, n in enumerate(MODIFIERS) if m & (1 << bit)]:
            problems.append("modifier names")
        if span["data-fg"] != cell["fg_raw"] or span["data-bg"] != cell["bg_raw"] or int(span["data-modifiers"]) != m:
            problems.append("data attributes")
        style = style_map(span["style"])
        colour, ground = (cell["bg"], cell["fg"]) if m & 64 else (cell["fg"], cell["bg"])
        if style.get("color") != colour or style.get("background") != ground:
            problems.append("colours %r" % span["style"])
        at_cursor = cursor is not None and (cursor["x"], cursor["y"]) == (x, y)
        if ("box-shadow" in style) != at_cursor:
            problems.append("cursor mark")
        glyph = span.contents[0]
        if glyph.get_text() != cell["symbol"]:
            problems.append("symbol %r vs %r" % (glyph.get_text(), cell["symbol"]))
        if glyph.get("style", "") != glyph_style(m):
            problems.append("glyph style %r" % glyph.get("style"))
        if problems:
            errors.append("cell %d,%d: %s" % (x, y, ", ".join(problems)))
            if len(errors) > 10:
                break
    return errors


def main():
    errors = []
    for page, cells in zip(sys.argv[1::2], sys.argv[2::2]):
        errors += ["%s: %s" % (page, e) for e in check(page, cells)]
    print("\n".join(errors) if errors else "OK")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
