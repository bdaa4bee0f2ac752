#!/usr/bin/python3
"""Mercator and polar stereographic WRF domains rendered end to end: the
bundled sample's grid is laid on each projection with pyproj (reproject.py,
as WPS lays a domain on WRF's 6,370,000 m sphere), imported and rendered,
and geography is carried through render-georef.json and pyproj to pixels:

- every grid corner lands on the domain outline the PNG shows, within 1 px;
- every Natural Earth coastline vertex inside the domain lands within 1 px
  of a drawn (dark) pixel;
- the basemap's land and water fill the map where the field has no value,
  land where the land shapes are and ocean elsewhere (a theme gives them
  distinct colours), also on the bundled Lambert sample and a real WRF
  Mercator file, and on the maps of the other lanes that draw them
  (windowed products, generic stored variables);
- the polar domain fills its plot rectangle;
- the Mercator file carries no SINALPHA/COSALPHA: its 10 m winds are still
  drawn, and the import notes say why.

    projected_georef_test.py SK_RERURARO BASEMAP_DIR"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

import netCDF4
import numpy as np
import pyproj
import shapefile
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reproject  # noqa: E402

TOOL = None
BASEMAP = None
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "samples", "wrfout_d01_small.nc")
# A real WRF Mercator file beside the project's source tree (or under
# TESSOR_REALDATA_DIR), when present.
REAL_MERCATOR = os.path.join(os.environ.get("TESSOR_REALDATA_DIR") or
                             os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..",
                                          "shared", "realdata"), "wrf", "wrf_v381_mercator_t0.nc")
# The Mercator domain sits on the Mississippi delta (true scale at the
# equator, STAND_LON -89, as a real Mercator wrfout had it), the polar one on
# the Bering Sea; both cross plenty of coastline.
DOMAINS = {
    "mercator": reproject.DOMAINS["mercator"][:2] + (29.3, -89.6) + reproject.DOMAINS["mercator"][4:],
    "polar": reproject.DOMAINS["polar"],
}
PRODUCTS = {"mercator": "terrain_height,10m_wind_speed_and_direction", "polar": "terrain_height"}
DARK = 270  # sum of R, G and B below which a pixel is linework, not field
# The surface colours of the theme the fill maps are drawn with.
OCEAN, LAND = (60, 120, 180), (210, 180, 140)
FILL_THEME = {"name": "fills", "surface": {"ocean": "#3c78b4", "land": "#d2b48c"}}


def crs_of(p):
    sphere = f"+R={reproject.R} +units=m +no_defs"
    if p["kind"] == "mercator":
        return pyproj.CRS.from_proj4(
            f"+proj=merc +lat_ts={p['latitude_of_true_scale_deg']} +lon_0={p['central_meridian_deg']} {sphere}")
    if p["kind"] == "polar_stereographic":
        pole = -90 if p["south_pole_on_projection_plane"] else 90
        return pyproj.CRS.from_proj4(
            f"+proj=stere +lat_0={pole} +lat_ts={p['true_latitude_deg']} +lon_0={p['central_meridian_deg']} {sphere}")
    if p["kind"] == "lambert_conformal":
        return pyproj.CRS.from_proj4(
            f"+proj=lcc +lat_1={p['standard_parallel_1_deg']} +lat_2={p['standard_parallel_2_deg']} "
            f"+lat_0={p['reference_latitude_deg']} +lon_0={p['central_meridian_deg']} {sphere}")
    raise AssertionError(p["kind"])


class Panel:
    """One panel of render-georef.json: geographic points to pixels."""

    def __init__(self, g):
        crs = crs_of(g["projection"])
        self.fwd = pyproj.Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True)
        self.rect, self.extent = g["plot_rect_px"], g["extent"]

    def pixels(self, lon, lat):
        r, e = self.rect, self.extent
        x, y = self.fwd.transform(np.asarray(lon, float), np.asarray(lat, float))
        px = r["x"] + (np.asarray(x) - e["x_min"]) / (e["x_max"] - e["x_min"]) * (r["width"] - 1)
        py = r["y"] + (1 - (np.asarray(y) - e["y_min"]) / (e["y_max"] - e["y_min"])) * (r["height"] - 1)
        return px, py


def shapes_in_box(name, west, east, south, north):
    """The shapes of a 10m basemap file whose bounding box meets a box."""
    with shapefile.Reader(os.path.join(BASEMAP, "natural_earth_10m", name)) as shp:
        for shape in shp.iterShapes():
            bw, bs, be, bn = shape.bbox
            if not (be < west or bw > east or bn < south or bs > north):
                yield shape


def coastline_vertices(west, east, south, north):
    """Longitudes and latitudes of the 10m coastline vertices in a box."""
    pts = []
    for shape in shapes_in_box("ne_10m_coastline.shp", west, east, south, north):
        pts.extend(p for p in shape.points if west <= p[0] <= east and south <= p[1] <= north)
    return np.array(pts, float).reshape(-1, 2)


def land_test(west, east, south, north):
    """Even-odd membership in the basemap's 10m land rings (the renderer's
    rule) for points in the box: a ring that holds no point of the box adds
    an even number of crossings, so only the rings reaching the box count."""
    rings = []
    for shape in shapes_in_box("ne_10m_land.shp", west, east, south, north):
        parts = list(shape.parts) + [len(shape.points)]
        for a, b in zip(parts[:-1], parts[1:]):
            ring = np.asarray(shape.points[a:b], float)
            rings.append(np.vstack([ring, ring[:1]]))

    def inside(lon, lat):
        lon, lat = np.asarray(lon, float)[:, None], np.asarray(lat, float)[:, None]
        count = np.zeros(lon.shape[0], int)
        for r in rings:
            x0, y0, x1, y1 = r[:-1, 0], r[:-1, 1], r[1:, 0], r[1:, 1]
            spans = (y0 <= lat) != (y1 <= lat)
            with np.errstate(divide="ignore", invalid="ignore"):
                x = x0 + (lat - y0) * (x1 - x0) / (y1 - y0)
            count += np.sum(spans & (x > lon), axis=1)
        return count % 2 == 1
    return inside


# Maps of the lanes beside the direct products, on the Mercator domain's
# second time (the windowed products need an hour before it): the lane and
# a part of its map's file name.
LANES = (("windowed product", "_qpf_total.png"), ("generic stored variable", "_var_wrf_ctt_"))


def render_fills(tool, src, out, products="composite_reflectivity", frame="0"):
    """PRODUCTS (composite reflectivity of the first time) with the fill
    theme: where the field has no value, the map shows the basemap's fills."""
    theme = os.path.join(out, "theme.json")
    os.makedirs(out, exist_ok=True)
    with open(theme, "w", encoding="utf-8") as f:
        json.dump(FILL_THEME, f)
    env = dict(os.environ, SKARVEL_BASEMAP_DIR=BASEMAP)
    for key in ("SKARVEL_THEME", "SKARVEL_SUPERSAMPLE_FACTOR", "SKARVEL_PLOT_STYLE"):
        env.pop(key, None)
    p = subprocess.run([tool, src, "--theme", theme, "--store-root", os.path.join(out, "S"), "--out-dir",
                        os.path.join(out, "O"), "--products", products, "--frames", frame, "--width",
                        "640", "--height", "480"], capture_output=True, env=env, timeout=600)
    return p, os.path.join(out, "O")


class ProjectedGeoreference(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.results = {}
        cls.fills = {}
        env = dict(os.environ, SKARVEL_BASEMAP_DIR=BASEMAP)
        for key in ("SKARVEL_THEME", "SKARVEL_SUPERSAMPLE_FACTOR", "SKARVEL_PLOT_STYLE"):
            env.pop(key, None)
        for name, domain in DOMAINS.items():
            src = os.path.join(cls.tmp.name, f"wrfout_d01_{name}.nc")
            lat, lon = reproject.lay_domain(SAMPLE, src, *domain, keep_rotation=name != "mercator")
            out = os.path.join(cls.tmp.name, name)
            p = subprocess.run([TOOL, src, "--store-root", os.path.join(out, "S"), "--out-dir", os.path.join(out, "O"),
                                "--products", PRODUCTS[name], "--frames", "0", "--width", "640", "--height", "480"],
                               capture_output=True, env=env, timeout=600)
            cls.results[name] = (p, lat, lon, os.path.join(out, "O"))
            cls.fills[name] = render_fills(TOOL, src, os.path.join(cls.tmp.name, name + "-fills")) + (lat, lon)
            if name == "mercator":
                cls.lanes = render_fills(TOOL, src, os.path.join(cls.tmp.name, "lanes"),
                                         "qpf_total,var:wrf_ctt", "1") + (lat, lon)
        with netCDF4.Dataset(SAMPLE) as nc:
            lat, lon = np.asarray(nc["XLAT"][0], float), np.asarray(nc["XLONG"][0], float)
        cls.fills["lambert"] = render_fills(TOOL, SAMPLE, os.path.join(cls.tmp.name, "lambert-fills")) + (lat, lon)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def terrain_panel(self, name):
        p, lat, lon, out = self.results[name]
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        with open(os.path.join(out, "render-georef.json"), encoding="utf-8") as f:
            panels = json.load(f)["panels"]
        key = next(k for k in panels if k.endswith("_terrain_height.png"))
        img = np.asarray(Image.open(os.path.join(out, key)).convert("RGB")).astype(int).sum(axis=2)
        return Panel(panels[key]), img, lat, lon

    def check_corners(self, name):
        panel, img, lat, lon = self.terrain_panel(name)
        corners = [(0, 0), (0, -1), (-1, 0), (-1, -1)]  # SW, SE, NW, NE
        px, py = panel.pixels([lon[c] for c in corners], [lat[c] for c in corners])
        # The grid is a rectangle in its own projection.
        self.assertAlmostEqual(px[0], px[2], delta=0.01)
        self.assertAlmostEqual(py[0], py[1], delta=0.01)
        # The outline runs along the first and last pixels inside the grid's
        # footprint; the field raster samples a pixel at its centre, half a
        # pixel right of and below its index (column c covers [c, c + 1)).
        row, col = img[int(round(py.mean()))], img[:, int(round(px.mean()))]
        for side, profile, want in (("west", row, px[0]), ("east", row, px[1]), ("north", col, py[2]),
                                    ("south", col, py[0])):
            lo = int(round(want)) - 4
            core = lo + np.nonzero(profile[lo:lo + 9] < DARK)[0]
            self.assertTrue(core.size, f"{name} {side}: no outline near pixel {want:.2f}")
            miss = np.abs(core + 0.5 - want).min()
            self.assertLessEqual(miss, 1.0, f"{name} {side}: georeference {want:.2f}, outline pixels {list(core)}")
        return panel, img, px, py, lat, lon

    def check_coastline(self, name):
        panel, img, px, py, lat, lon = self.check_corners(name)
        pts = coastline_vertices(lon.min(), lon.max(), lat.min(), lat.max())
        cx, cy = panel.pixels(pts[:, 0], pts[:, 1])
        # Vertices well inside the outline, where only linework is dark.
        inside = (cx > px.min() + 5) & (cx < px.max() - 5) & (cy > py.min() + 5) & (cy < py.max() - 5)
        cx, cy, pts = cx[inside], cy[inside], pts[inside]
        self.assertGreaterEqual(len(cx), 50, f"{name}: too few coastline vertices inside the domain")
        ys, xs = np.nonzero(img < DARK)
        for x, y, (vlon, vlat) in zip(cx, cy, pts):
            near = np.hypot(xs - x, ys - y).min()
            self.assertLessEqual(near, 1.0, f"{name}: coastline vertex {vlon:.4f},{vlat:.4f} at pixel "
                                            f"{x:.2f},{y:.2f} is {near:.2f} px from the drawn coast")
        return panel, px, py

    def check_fills(self, p, out, lat, lon, what, part=""):
        """Grid points inside the domain (borders left out) show the land
        colour over the land and the ocean colour over the water; a point
        may show the field or linework instead, never the other fill. The
        map is the one whose file name holds PART."""
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        with open(os.path.join(out, "render-georef.json"), encoding="utf-8") as f:
            key, g = next((k, v) for k, v in json.load(f)["panels"].items() if part in k)
        img = np.asarray(Image.open(os.path.join(out, key)).convert("RGB")).astype(int)
        plat, plon = lat[2:-2, 2:-2].ravel(), lon[2:-2, 2:-2].ravel()
        land = land_test(plon.min(), plon.max(), plat.min(), plat.max())(plon, plat)
        px, py = Panel(g).pixels(plon, plat)
        got = img[np.round(py).astype(int), np.round(px).astype(int)]
        is_ocean, is_land = np.all(got == OCEAN, axis=1), np.all(got == LAND, axis=1)
        right = np.where(land, is_land, is_ocean)
        wrong = np.where(land, is_ocean, is_land)
        # Points on a coast may fall a pixel to either side of it.
        self.assertLessEqual(wrong.sum(), len(plat) // 100, f"{what}: {wrong.sum()} of {len(plat)} points "
                             f"show the other fill, e.g. {list(zip(plon[wrong][:5], plat[wrong][:5]))}")
        self.assertGreaterEqual(right.sum(), 0.7 * len(plat), f"{what}: only {right.sum()} of {len(plat)} points "
                                f"show their own fill ({land.sum()} on land)")
        return land

    def test_fills_on_mercator_polar_and_lambert(self):
        for name in ("mercator", "polar", "lambert"):
            p, out, lat, lon = self.fills[name]
            land = self.check_fills(p, out, lat, lon, name)
            if name != "lambert":
                # Both land and water lie in these domains.
                self.assertTrue(land.any() and not land.all(), name)

    def test_fills_on_windowed_and_generic_maps(self):
        p, out, lat, lon = self.lanes
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        for lane, part in LANES:
            with self.subTest(lane=lane):
                land = self.check_fills(p, out, lat, lon, lane, part)
                self.assertTrue(land.any() and not land.all(), lane)

    def test_mercator_corners_and_coastline(self):
        self.check_coastline("mercator")

    def test_mercator_winds_without_rotation_planes(self):
        p = self.results["mercator"][0]
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        self.assertIn("IMPORT_NOTE\tSINALPHA/COSALPHA absent: the Mercator grid runs along the meridians, so its "
                      "winds are taken as earth-relative without rotation\n", p.stderr.decode())
        self.assertIn("\nRENDERED 10m_wind_speed_and_direction ", p.stdout.decode())

    def test_mercator_latitude_of_true_scale_as_given(self):
        panel, _, _, _ = self.terrain_panel("mercator")
        _, out = self.results["mercator"][0], self.results["mercator"][3]
        with open(os.path.join(out, "render-georef.json"), encoding="utf-8") as f:
            panels = json.load(f)["panels"]
        projection = next(v for k, v in panels.items() if k.endswith("_terrain_height.png"))["projection"]
        # TRUELAT1 of the laid domain, 0: true scale at the equator.
        self.assertEqual(projection["latitude_of_true_scale_deg"], reproject.DOMAINS["mercator"][5])

    def test_real_mercator_file(self):
        """A real WRF Mercator file (true scale at the equator) publishes its
        TRUELAT1, and its grid corners land on the corners of the domain's
        footprint through the published projection."""
        if not os.path.exists(REAL_MERCATOR):
            self.skipTest(f"{REAL_MERCATOR} is absent")
        import netCDF4
        with netCDF4.Dataset(REAL_MERCATOR) as nc:
            truelat = float(nc.getncattr("TRUELAT1"))
            lat, lon = np.asarray(nc["XLAT"][0], float), np.asarray(nc["XLONG"][0], float)
        out = os.path.join(self.tmp.name, "real")
        env = dict(os.environ, SKARVEL_BASEMAP_DIR=BASEMAP)
        for key in ("SKARVEL_THEME", "SKARVEL_SUPERSAMPLE_FACTOR", "SKARVEL_PLOT_STYLE"):
            env.pop(key, None)
        p = subprocess.run([TOOL, REAL_MERCATOR, "--store-root", os.path.join(out, "S"), "--out-dir",
                            os.path.join(out, "O"), "--products", "terrain_height", "--frames", "0", "--width", "640",
                            "--height", "480"], capture_output=True, env=env, timeout=600)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        with open(os.path.join(out, "O", "render-georef.json"), encoding="utf-8") as f:
            g = next(iter(json.load(f)["panels"].values()))
        self.assertEqual(g["projection"]["kind"], "mercator")
        self.assertEqual(g["projection"]["latitude_of_true_scale_deg"], truelat)
        # The grid is a rectangle in the published projection.
        panel = Panel(g)
        corners = [(0, 0), (0, -1), (-1, 0), (-1, -1)]  # SW, SE, NW, NE
        px, py = panel.pixels([lon[c] for c in corners], [lat[c] for c in corners])
        self.assertAlmostEqual(px[0], px[2], delta=0.05)
        self.assertAlmostEqual(py[0], py[1], delta=0.05)
        r = g["plot_rect_px"]
        self.assertTrue(np.all((px >= r["x"] - 1) & (px <= r["x"] + r["width"])), list(px))
        self.assertTrue(np.all((py >= r["y"] - 1) & (py <= r["y"] + r["height"])), list(py))

    def test_real_mercator_file_fills(self):
        """The ocean of a real WRF Mercator file over the Gulf of Mexico fills
        the whole water, not a strip of it, and its islands are land."""
        if not os.path.exists(REAL_MERCATOR):
            self.skipTest(f"{REAL_MERCATOR} is absent")
        with netCDF4.Dataset(REAL_MERCATOR) as nc:
            lat, lon = np.asarray(nc["XLAT"][0], float), np.asarray(nc["XLONG"][0], float)
        p, out = render_fills(TOOL, REAL_MERCATOR, os.path.join(self.tmp.name, "real-fills"))
        land = self.check_fills(p, out, lat, lon, "real Mercator")
        self.assertFalse(land.all())

    def test_polar_corners_coastline_and_fill(self):
        panel, px, py = self.check_coastline("polar")
        r = panel.rect
        # The Bering Sea box spans less than 25 degrees of latitude and 45 of
        # longitude, so the map frames the box, as for every projected grid:
        # the domain's outline lies wholly inside the plot rectangle, with the
        # box's margins round its curved edges, and still takes half of one
        # axis or more.
        self.assertTrue(np.all((px >= r["x"] - 0.5) & (px <= r["x"] + r["width"] - 0.5)), px)
        self.assertTrue(np.all((py >= r["y"] - 0.5) & (py <= r["y"] + r["height"] - 0.5)), py)
        fill = max((px[1] - px[0]) / r["width"], (py[0] - py[2]) / r["height"])
        self.assertGreater(fill, 0.5)


if __name__ == "__main__":
    TOOL, BASEMAP = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=1)
