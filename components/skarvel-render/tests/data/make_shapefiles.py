#!/usr/bin/python3
"""Writes the small shapefiles of the shapefile-reader and basemap tests with
pyshp (python3-pyshp), and the expected records as JSON for the reader test.

Run from this folder: /usr/bin/python3 make_shapefiles.py
"""
import json
import os

import shapefile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "shapes")
os.makedirs(OUT, exist_ok=True)


def write(name, shape_type, build):
    w = shapefile.Writer(os.path.join(OUT, name), shapeType=shape_type)
    w.field("id", "N")
    for i, add in enumerate(build(w)):
        w.record(i)
    w.close()


def lines(w):
    w.line([[(-100.0, 40.0), (-99.5, 40.25), (-99.0, 40.125)], [(-98.0, 41.0), (-97.0, 41.5)]])
    yield
    w.line([[(10.0, 50.0), (10.5, 50.5)], [(11.0, 51.0)]])  # second part too short for a line
    yield
    w.null()
    yield


def polygons(w):
    w.poly([[(-95.0, 30.0), (-95.0, 31.0), (-94.0, 31.0), (-94.0, 30.0), (-95.0, 30.0)],
            [(-94.8, 30.2), (-94.2, 30.2), (-94.2, 30.8), (-94.8, 30.8), (-94.8, 30.2)]])
    yield
    w.poly([[(0.0, 0.0), (1.0, 1.0), (0.0, 0.0)]])  # closed ring of three points
    yield


def points(w):
    w.point(-97.4, 35.2)
    yield
    w.point(179.9, 0.0)
    yield


def multipoints(w):
    w.multipoint([(1.0, 2.0), (3.0, 4.0), (5.0, 6.0)])
    yield


def lines_z(w):
    w.linez([[(-90.0, 35.0, 100.0), (-89.0, 36.0, 200.0)]])
    yield


def polygons_m(w):
    w.polym([[(5.0, 5.0, 1.0), (5.0, 6.0, 2.0), (6.0, 6.0, 3.0), (5.0, 5.0, 4.0)]])
    yield


write("lines", shapefile.POLYLINE, lines)
write("polygons", shapefile.POLYGON, polygons)
write("points", shapefile.POINT, points)
write("multipoints", shapefile.MULTIPOINT, multipoints)
write("lines_z", shapefile.POLYLINEZ, lines_z)
write("polygons_m", shapefile.POLYGONM, polygons_m)

# Expected records as pyshp reads them back: type code and parts of (x, y).
expected = {}
for name in ("lines", "polygons", "points", "multipoints", "lines_z", "polygons_m"):
    r = shapefile.Reader(os.path.join(OUT, name))
    recs = []
    for s in r.shapes():
        pts = [[p[0], p[1]] for p in s.points]
        if s.shapeType in (0,):
            parts = []
        elif s.shapeType in (1, 11, 21, 8, 18, 28):
            parts = [pts]
        else:
            idx = list(s.parts) + [len(pts)]
            parts = [pts[a:b] for a, b in zip(idx[:-1], idx[1:])]
        recs.append({"type": s.shapeType, "parts": parts})
    expected[name] = recs
with open(os.path.join(HERE, "shapes_expected.json"), "w") as f:
    json.dump(expected, f, indent=1, sort_keys=True)
    f.write("\n")
