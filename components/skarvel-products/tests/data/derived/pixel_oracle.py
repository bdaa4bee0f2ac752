#!/usr/bin/python3
"""Checks a rendered map against the colours its scale gives for the grid
values: each cell centre is projected with pyproj through the panel's
georeference, the pixel is read with PIL and compared with the expected
colour.

Usage: pixel_oracle.py PNG CELLS
CELLS lines: "proj KIND P0 P1 P2 P3 RADIUS", "extent XMIN XMAX YMIN YMAX",
"rect X Y W H", "palette R G B ..." (every colour of the scale), then
"LAT LON R G B [R G B ...]" per cell: the colour of the cell value and of
values close to it. A pixel showing no colour of the scale is covered by
linework or a label and is not counted.
Prints "MATCHED TOTAL COVERED" (a channel may differ by 3)."""
import sys

from PIL import Image
from pyproj import Proj


def main():
    png, cells = sys.argv[1], sys.argv[2]
    img = Image.open(png).convert("RGB")
    rows = [line.split() for line in open(cells) if line.strip()]
    head = {r[0]: [float(v) for v in r[1:]] for r in rows if r[0] in ("proj", "extent", "rect", "palette")}
    pal = head["palette"]
    palette = [tuple(int(v) for v in pal[k:k + 3]) for k in range(0, len(pal) - 2, 3)]
    kind, p0, p1, p2, p3, radius = head["proj"]
    if int(kind) != 3:
        raise SystemExit("only Lambert conformal panels are checked")
    proj = Proj(proj="lcc", lat_1=p0, lat_2=p1, lon_0=p2, lat_0=p3, R=radius)
    x0, x1, y0, y1 = head["extent"]
    rx, ry, rw, rh = head["rect"]
    matched = total = covered = 0
    close = lambda got, want: all(abs(a - b) <= 3 for a, b in zip(got, want))
    for r in rows:
        if r[0] in head:
            continue
        lat, lon = float(r[0]), float(r[1])
        wants = [tuple(int(v) for v in r[k:k + 3]) for k in range(2, len(r) - 2, 3)]
        x, y = proj(lon, lat)
        px = rx + (x - x0) / (x1 - x0) * (rw - 1)
        py = ry + (1.0 - (y - y0) / (y1 - y0)) * (rh - 1)
        got = img.getpixel((int(round(px)), int(round(py))))
        if not any(close(got, c) for c in palette):
            covered += 1
            continue
        total += 1
        if any(close(got, want) for want in wants):
            matched += 1
        else:
            print(f"mismatch at pixel {px:.1f},{py:.1f}: {got} not in {wants}", file=sys.stderr)
    print(matched, total, covered)


main()
