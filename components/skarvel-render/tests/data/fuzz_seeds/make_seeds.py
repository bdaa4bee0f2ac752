#!/usr/bin/python3
"""Writes the seeds of the render component's fuzz targets:

  theme_*.json      theme documents: every section in object form, the
                    positional form, and a small one
  *.shpx            the shapefile pairs of ../shapes packed as the shapefile
                    target reads them: the index length (2 bytes, little
                    endian), the index (.shx), then the main file (.shp)

usage: make_seeds.py   (writes next to this script)
"""
import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SHAPES = os.path.join(HERE, "..", "shapes")

full = {
    "name": "fuzz",
    "surface": {"canvas": "#ffffff", "map": "#f4f1ea", "ocean": "#dbe7f0", "land": "#f4f1ea", "lake": "#dbe7f0"},
    "ink": {"primary": "#1a1a1a", "secondary": "#444444", "muted": "#777777", "subtle": "#aaaaaa",
            "halo": "#ffffff", "highlight": "#d62728", "attention": "#ff7f0e", "contour": "#202020"},
    "grid": {"color": "#888888", "alpha": 0.5, "frame": "#222222", "hairline": "#cccccc"},
    "linework": {"coast": "#333333", "state": "#555555", "international": "#222222", "county": "#999999",
                 "lake": "#4477aa", "county_visible": True},
    "colorbar": {"frame": "#000000", "divider": "#ffffff", "tick": "#000000", "label": "#111111"},
    "fonts": {"regular": "fonts/regular.ttf", "bold": "fonts/bold.ttf", "stack": ["Source Sans 3", "DejaVu Sans"],
              "mono_stack": ["DejaVu Sans Mono"]},
    "text": {"title_size": 18.0, "label_size": 11.5, "source_label": "Fuzz"},
    "colormaps": {"sequential": ["#000000", "#ffffff"], "diverging": ["#0000ff", "#ffffff", "#ff0000"],
                  "products": {"t2m": ["#112233", "#445566", "#778899"]}},
    "mesh": {"edge": "#3c3c3c", "edge_width": 1.5, "edges": True, "empty": "#e7e7e7"},
    "footer": {"height": 64, "background": "#202020", "rule": "#404040", "logo": "logo.png", "logo_height": 36,
               "title": "{product_title}", "caption": "valid {valid_time} | {mesh_or_grid} | {leg} | {note}",
               "title_ink": "#ffffff", "ink": "#dddddd"},
}
with open(os.path.join(HERE, "theme_full.json"), "w") as f:
    json.dump(full, f, indent=1)
with open(os.path.join(HERE, "theme_positional.json"), "w") as f:
    json.dump(["positional", None, None, ["#808080", 0.25, None, None], None, None, None, None, None, None, None], f)
with open(os.path.join(HERE, "theme_small.json"), "w") as f:
    json.dump({"name": "small", "grid": {"alpha": 1}}, f)

for name in sorted(os.listdir(SHAPES)):
    if not name.endswith(".shp"):
        continue
    stem = name[:-4]
    with open(os.path.join(SHAPES, stem + ".shx"), "rb") as f:
        shx = f.read()
    with open(os.path.join(SHAPES, name), "rb") as f:
        shp = f.read()
    with open(os.path.join(HERE, stem + ".shpx"), "wb") as f:
        f.write(struct.pack("<H", len(shx)) + shx + shp)
