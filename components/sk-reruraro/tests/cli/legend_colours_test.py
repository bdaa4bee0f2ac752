#!/usr/bin/python3
"""Colour bars against the maps they stand beside, read from the PNG files
the program writes (numpy, PIL): every colour a map paints is a colour of its
bar, and the bar's top is the colour of the map's highest values. Generic
var: maps of the bundled WRF sample under the built-in and the dark theme,
mesh: and meshdiff: maps of the bundled MPAS sample, and a direct product as
the control. (The generic bars were refined once while their maps were
refined sixteen times: the bar's top ninth was a flat green while the map
painted its highest values yellow.)"""
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

TOOL = None
SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "samples")
WRF = os.path.join(SAMPLES, "wrfout_d01_small.nc")
# The largest difference (sum over red, green, blue) at which a map colour
# counts as a colour of the bar.
CLOSE = 12


def run(args):
    env = dict(os.environ)
    for name in ("SKARVEL_THEME", "SKARVEL_PLOT_STYLE"):
        env.pop(name, None)
    p = subprocess.run([TOOL] + args, capture_output=True, text=True, env=env, timeout=600)
    if p.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s" % (args, p.returncode, p.stderr[-3000:]))
    return [l.split(" ", 2)[2] for l in p.stdout.splitlines() if l.startswith("RENDERED ")]


def runs_of(mask):
    out, start = [], None
    for i, v in enumerate(list(mask) + [False]):
        if v and start is None:
            start = i
        if not v and start is not None:
            out.append((start, i - 1))
            start = None
    return out


def bar_box(a):
    """The vertical colour bar right of the map, frame included: the
    rightmost run of 5 to 40 columns that differ from the page colour in most
    rows, and the longest run of rows of its middle column."""
    h, w, _ = a.shape
    page = a[h // 2, w - 1]
    rows = slice(int(h * 0.15), int(h * 0.85))
    filled = (np.abs(a[rows] - page).sum(axis=2) > 6).mean(axis=0) > 0.7
    x0, x1 = [r for r in runs_of(filled) if 5 <= r[1] - r[0] + 1 <= 40][-1]
    column = np.abs(a[:, (x0 + x1) // 2] - page).sum(axis=1) > 6
    y0, y1 = max(runs_of(column), key=lambda r: r[1] - r[0])
    return x0, x1, y0, y1


def map_and_bar_colours(path):
    """The bar's colours (inside its frame), the bar's top colour, and the
    colours of the map beside it with their pixel counts: pixels equal to
    their eight neighbours (no line, edge or text) that are not grey."""
    a = np.asarray(Image.open(path).convert("RGB")).astype(int)
    x0, x1, y0, y1 = bar_box(a)
    bar = np.unique(a[y0 + 2:y1 - 1, x0 + 2:x1 - 1].reshape(-1, 3), axis=0)
    top = a[y0 + 2, x0 + 2:x1 - 1].mean(axis=0)
    m = a[y0:y1, :x0 - 10]
    c = m[1:-1, 1:-1]
    uniform = np.ones(c.shape[:2], bool)
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            uniform &= (m[1 + dy:m.shape[0] - 1 + dy, 1 + dx:m.shape[1] - 1 + dx] == c).all(axis=2)
    grey = (c.max(axis=2) - c.min(axis=2)) <= 6
    colours, counts = np.unique(c[uniform & ~grey], axis=0, return_counts=True)
    return bar, top, colours, counts


class LegendColours(unittest.TestCase):
    def check(self, paths):
        """Every map colour in the bar; for a map whose colour range is its
        value range (var: and mesh:, not a direct product's or a difference's
        fixed range), the bar's top among the map's colours."""
        self.assertTrue(paths)
        for path in paths:
            name = os.path.basename(path)
            with self.subTest(name):
                bar, top, colours, counts = map_and_bar_colours(path)
                self.assertGreater(counts.sum(), 10000)
                nearest = np.abs(colours[:, None, :] - bar[None, :, :]).sum(axis=2).min(axis=1)
                far = counts[nearest > CLOSE].sum()
                self.assertEqual(far, 0, "%d of %d map pixels have no colour of the bar (up to %d off)" %
                                 (far, counts.sum(), nearest.max()))
                if "_var_" in name or "_mesh_" in name:
                    # The bar's top is a colour the map paints: that of its highest values.
                    self.assertLessEqual(np.abs(colours - top).sum(axis=1).min(), CLOSE, "bar top %s" % top)

    def test_generic_maps_and_the_control(self):
        for theme in ([], ["--theme", "dark"]):
            with self.subTest(theme=theme), tempfile.TemporaryDirectory() as d:
                self.check(run([WRF, "--store-root", d + "/S", "--out-dir", d + "/O", "--products",
                                "var:u_10m,var:wrf_psfc,2m_temperature", "--frames", "1", "--width", "800",
                                "--height", "600", *theme]))

    def test_mesh_maps(self):
        with tempfile.TemporaryDirectory() as d:
            self.check(run([os.path.join(SAMPLES, "mpas_history.2024-05-01_00.00.00.nc"), "--store-root", d + "/S",
                            "--out-dir", d + "/O", "--products", "mesh:t2m,meshdiff:t2m", "--mesh-grid",
                            os.path.join(SAMPLES, "mpas_grid.nc"), "--mesh-reference",
                            os.path.join(SAMPLES, "mpas_history.2024-05-01_06.00.00.nc"), "--width", "800",
                            "--height", "600"]))


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main(verbosity=1)
