#!/usr/bin/python3
"""Writes contour_oracle.txt: three fields (rectilinear, curvilinear, and
rectilinear with descending axes, all with NaN holes), their isoline segments from contourpy (serial, SeparateCode,
quad_as_tri=False, corner_mask=False) and the filled area of every band
(quad_as_tri=True, corner_mask=False, areas from shapely polygons).

Format, whitespace separated: per case
  case <name> <kind rect|curv> <nx> <ny>
  x <values>            (rect: nx axis values; curv: nx*ny row-major)
  y <values>            (rect: ny axis values; curv: nx*ny row-major)
  z <nx*ny values>      (nan for missing)
  levels <k> <values>
  lines <level index> <segment count> then x0 y0 x1 y1 per segment
  bins <extend 0..3> <threshold count> <thresholds>
  band <index> <area>
  end
"""
import numpy as np
import contourpy
from contourpy import LineType, FillType
import shapely.geometry as sg

rng = np.random.default_rng(20261217)


def field(xx, yy):
    z = np.sin(xx * 0.9) * np.cos(yy * 0.7) * 10.0 + 0.3 * xx + rng.normal(0.0, 0.4, xx.shape)
    z[4:7, 5:9] = np.nan
    z[15, 3] = np.nan
    z[0, -1] = np.nan
    return z


def fmt(v):
    return "nan" if not np.isfinite(v) else repr(float(v))


def write_case(out, name, kind, x, y, z, levels, thresholds, extend):
    ny, nx = z.shape
    out.append(f"case {name} {kind} {nx} {ny}")
    out.append("x " + " ".join(fmt(v) for v in np.ravel(x)))
    out.append("y " + " ".join(fmt(v) for v in np.ravel(y)))
    out.append("z " + " ".join(fmt(v) for v in np.ravel(z)))
    out.append(f"levels {len(levels)} " + " ".join(fmt(v) for v in levels))
    zm = np.ma.masked_invalid(z)
    gen = contourpy.contour_generator(x, y, zm, name="serial", line_type=LineType.SeparateCode,
                                      quad_as_tri=False, corner_mask=False)
    for li, level in enumerate(levels):
        pts_list, _codes = gen.lines(level)
        segs = []
        for pts in pts_list:
            for a, b in zip(pts[:-1], pts[1:]):
                if (a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2 > 1e-18:
                    segs.append((a[0], a[1], b[0], b[1]))
        out.append(f"lines {li} {len(segs)}")
        for s in segs:
            out.append(" ".join(fmt(v) for v in s))
    fgen = contourpy.contour_generator(x, y, zm, name="serial", fill_type=FillType.OuterCode,
                                       quad_as_tri=True, corner_mask=False)
    out.append(f"bins {extend} {len(thresholds)} " + " ".join(fmt(v) for v in thresholds))
    lo_all = float(np.nanmin(z)) - 1.0
    hi_all = float(np.nanmax(z)) + 1.0
    bands = []
    if extend & 1:
        bands.append((lo_all, thresholds[0]))
    for a, b in zip(thresholds[:-1], thresholds[1:]):
        bands.append((a, b))
    if extend & 2:
        bands.append((thresholds[-1], hi_all))
    for bi, (lo, hi) in enumerate(bands):
        polys, codes = fgen.filled(lo, hi)
        area = 0.0
        for pts, cds in zip(polys, codes):
            starts = list(np.nonzero(cds == 1)[0]) + [len(pts)]
            rings = [pts[starts[i]:starts[i + 1]] for i in range(len(starts) - 1)]
            area += sg.Polygon(rings[0], rings[1:]).area
        out.append(f"band {bi} {fmt(area)}")
    out.append("end")


out = []
x = np.cumsum(rng.uniform(0.2, 0.6, 31))
y = np.linspace(-3.0, 6.0, 24)
xx, yy = np.meshgrid(x, y)
write_case(out, "rectilinear", "rect", x, y, field(xx, yy),
           [-8.0, -4.5, -1.0, 0.0, 2.5, 6.0, 9.0], [-6.0, -2.0, 0.0, 3.0, 7.0], 3)

u = np.linspace(0.0, 1.0, 27)
v = np.linspace(0.0, 1.0, 22)
uu, vv = np.meshgrid(u, v)
cx = 12.0 * uu + 2.0 * vv + 0.8 * np.sin(3.0 * vv)
cy = -1.5 * uu + 9.0 * vv + 0.5 * np.cos(4.0 * uu)
write_case(out, "curvilinear", "curv", cx, cy, field(cx, cy),
           [-7.0, -2.0, 0.5, 4.0, 8.0], [-5.0, -1.0, 1.0, 5.0], 0)

x3 = np.linspace(8.0, -4.0, 19)
y3 = np.array([5.0, 4.2, 3.9, 3.0, 1.5, 1.0, 0.2, -0.5, -2.0, -2.2, -3.5, -4.0, -6.0, -6.5, -7.0, -8.2, -9.0])
xx3, yy3 = np.meshgrid(x3, y3)
write_case(out, "descending", "rect", x3, y3, field(xx3, yy3), [-3.0, 0.0, 3.0], [-4.0, 0.0, 4.0, 8.0], 2)

with open("contour_oracle.txt", "w") as f:
    f.write("\n".join(out) + "\n")
