#!/usr/bin/python3
"""Writes theme_sweep.txt: a full theme document and mutations of it, each
with Python's verdict (json.loads with NaN and Infinity refused):
  base <hex>
  t <length> ok|bad          the base cut after <length> bytes
  f <position> <hex byte> ok|bad   one byte replaced
  d <hex> ok|bad             a whole document
"""
import json

BASE = b'''{
  "name": "sweep",
  "surface": {"canvas": "#0a0b0c", "map": null, "ocean": "#101820", "land": "#202020", "lake": "#182028"},
  "ink": ["#e0e0e0", "#a0a0a0", null, "#404040", "#000000", "#9ad0e6", "#f2a35a", "#d0d0d0"],
  "grid": {"color": "#3a444c80", "alpha": 0.5, "frame": "#5a656e", "hairline": "#262d33"},
  "linework": {"coast": "#7a848c", "county_visible": false},
  "colorbar": {"frame": "#5a656e", "divider": "#262d33", "tick": "#a3abb3", "label": "#a3abb3"},
  "fonts": {"regular": "fonts/R.ttf", "bold": null, "stack": ["Source Sans 3", "DejaVu Sans"], "mono_stack": []},
  "text": {"title_size": 1.2, "label_size": 2, "source_label": "Sweep \\u00e9 \\"q\\""},
  "colormaps": {"sequential": ["#000000", "#ffffff"], "diverging": [], "products": {"cape": ["#000000", "#ff0000"]}},
  "mesh": {"edge": "#2a333a", "edge_width": 1.5, "edges": true, "empty": "#12191c"},
  "footer": {"height": 48, "background": "#000000", "logo": "logo.png", "title": "{product_title}", "ink": "#cccccc"}
}
'''

REPLACEMENTS = b' "{}[],:0x\\\x00\xffn\t'


def verdict(doc):
    def refuse(name):
        raise ValueError(name)
    try:
        json.loads(doc.decode("utf-8"), parse_constant=refuse)
        return "ok"
    except (ValueError, UnicodeDecodeError, RecursionError):
        return "bad"


docs = [
    b"\xef\xbb\xbf{}", b"// c\n{}", b"{/* c */}", b'{"name": "a",}', b'{"grid": ["#000000",]}',
    b'{"name": NaN}', b'{"grid": {"alpha": Infinity}}', b'{"grid": {"alpha": -Infinity}}',
    b'{"grid": {"alpha": 1e60}}', b'{"name": null, "name": "a"}', b'{"name": "\xc3\x28"}',
    b'{"name": "\xed\xa0\x80"}', b'{"name": "a\x01"}', b"{'name': 'a'}", b'{"name": "a"} {}',
    b'{"grid": {"alpha": .5}}', b'{"grid": {"alpha": 01}}', b'{"grid": {"alpha": +1}}',
    b'{"grid": {"alpha": 1.}}', b'{"grid": {"alpha": 1e}}', b'{"name": "\\x"}', b'{"name": "\\u12"}',
    b"", b"   ", b"null", b"[]", b"{}", b'{"footer": {"height": 48.0}}', b'{"footer": {"height": -1}}',
]
for section in ["surface", "ink", "grid", "linework", "colorbar", "fonts", "text", "colormaps", "mesh", "footer"]:
    docs.append(('{"%s": {"unknown_key": 1}}' % section).encode())
for depth in (126, 127, 128, 129):
    docs.append(b'{"grid": {"color": ' + b"[" * (depth - 2) + b"]" * (depth - 2) + b"}}")

lines = ["base " + BASE.hex()]
for n in range(len(BASE)):
    lines.append(f"t {n} {verdict(BASE[:n])}")
for i in range(len(BASE)):
    for k in (0, 7):
        b = REPLACEMENTS[(i + k) % len(REPLACEMENTS)]
        if b == BASE[i]:
            continue
        doc = BASE[:i] + bytes([b]) + BASE[i + 1:]
        lines.append(f"f {i} {b:02x} {verdict(doc)}")
for d in docs:
    lines.append(f"d {d.hex() if d else '-'} {verdict(d)}")
with open("theme_sweep.txt", "w") as f:
    f.write("\n".join(lines) + "\n")
