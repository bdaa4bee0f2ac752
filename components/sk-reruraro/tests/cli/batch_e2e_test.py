#!/usr/bin/python3
"""The bundled WRF sample imported and rendered end to end: the record line
sequence, every PNG against pngcheck and PIL, the georeference file against
pyproj, and byte-identical outputs (the store's hour and grid files and every
PNG) of a run held to one CPU with one render thread and of a run on every
CPU with eight render threads."""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import pyproj
from PIL import Image

TOOL = None
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "samples", "wrfout_d01_small.nc")
PRODUCTS = "terrain_height,2m_temperature,500mb_height_winds,10m_wind_speed_and_direction,var:absolute_vorticity_500hpa"
WIDTH, HEIGHT = 640, 480
# The group of more than 32 products is drawn smaller: what it shows (the
# count, valid PNGs, the size of every panel) does not depend on the size,
# and drawing each of them at full size took most of this test's time.
GROUP_WIDTH, GROUP_HEIGHT = 320, 240


def run_batch(root, threads, products=PRODUCTS, extra=(), size=(WIDTH, HEIGHT), one_cpu=False):
    """Runs the tool; with one_cpu, held to the first CPU this process may use
    (its processing pools are then one worker wide)."""
    env = dict(os.environ)
    env.pop("SKARVEL_RENDER_THREADS", None)
    env.pop("SKARVEL_THEME", None)
    env["SKARVEL_BATCH_RENDER_THREADS"] = str(threads)
    args = [TOOL, SAMPLE, "--store-root", os.path.join(root, "S"), "--out-dir", os.path.join(root, "O"),
            "--products", products, "--width", str(size[0]), "--height", str(size[1]), *extra]
    cpu = min(os.sched_getaffinity(0))
    hold = (lambda: os.sched_setaffinity(0, {cpu})) if one_cpu else None
    p = subprocess.run(args, capture_output=True, env=env, timeout=900, preexec_fn=hold)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.one = os.path.join(cls.tmp.name, "one")
        cls.eight = os.path.join(cls.tmp.name, "eight")
        cls.r1 = run_batch(cls.one, 1, one_cpu=True)
        cls.r8 = run_batch(cls.eight, 8)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_line_sequence(self):
        rc, out, err = self.r1
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        kinds = [l.split(" ", 1)[0] for l in lines]
        self.assertEqual(lines[0], "THEME default")
        first_import = kinds.index("IMPORTED")
        self.assertTrue(all(k == "PROCESS" for k in kinds[1:first_import]) and first_import > 1)
        self.assertEqual(kinds[first_import + 1:first_import + 3], ["CATALOG", "RENDER"])
        tail = kinds[first_import + 3:]
        self.assertEqual(tail[-2:], ["FINISHED", "GEOREF"])
        self.assertTrue(set(tail[:-2]) <= {"RENDERED", "SKIPPED"}, tail)
        hours = json.loads(lines[first_import + 1].split("stored_hours=")[1])
        self.assertEqual(hours, [0, 1, 2])
        planned = int(lines[first_import + 2].split()[1].split("=")[1])
        self.assertEqual(planned, 3 * len(PRODUCTS.split(",")))
        self.assertEqual(lines[first_import + 2].split(" out=")[1], os.path.join(self.one, "O"))
        rendered = [l for l in lines if l.startswith("RENDERED ")]
        skipped = [l for l in lines if l.startswith("SKIPPED ")]
        # The terrain does not vary with time: drawn at the first hour, skipped after.
        self.assertEqual(skipped, ["SKIPPED terrain_height static field: does not vary with forecast time, rendered "
                                   "once for this domain at F000"] * 2)
        finished = dict(kv.split("=") for kv in lines[-2].split()[1:])
        self.assertEqual((int(finished["rendered"]), int(finished["skipped"]), int(finished["failed"])),
                         (len(rendered), 2, 0))
        self.assertEqual(len(rendered) + len(skipped), planned)
        georef = os.path.join(self.one, "O", "render-georef.json")
        self.assertEqual(lines[-1], f"GEOREF {georef} panels={len(rendered)} without=0")
        imported = dict(kv.split("=", 1) for kv in lines[first_import].split()[1:])
        self.assertEqual(imported["model"], "wrf")
        self.assertEqual(imported["files"], "1")
        self.assertEqual(imported["hours"], "3")

    def test_pngs(self):
        rc, out, _ = self.r1
        self.assertEqual(rc, 0)
        paths = [l.split(" ", 2)[2] for l in out.splitlines() if l.startswith("RENDERED ")]
        self.assertTrue(paths)
        check = subprocess.run(["pngcheck", "-q", *paths], capture_output=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        for p in paths:
            with Image.open(p) as im:
                self.assertEqual(im.size, (WIDTH, HEIGHT), p)
                im.load()
        leftovers = [n for n in os.listdir(os.path.join(self.one, "O")) if ".tmp" in n]
        self.assertEqual(leftovers, [])

    def test_georeference_against_pyproj(self):
        with open(os.path.join(self.one, "O", "render-georef.json"), encoding="utf-8") as f:
            doc = json.load(f)
        self.assertEqual(list(doc), ["schema", "generated_utc", "panels", "without_georeference"])
        self.assertEqual(doc["schema"], "skarvel.render-georef/v1")
        self.assertRegex(doc["generated_utc"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertTrue(doc["panels"])
        for key, g in doc["panels"].items():
            self.assertNotIn("/", key)
            self.assertEqual((g["image_width_px"], g["image_height_px"]), (WIDTH, HEIGHT))
            p = g["projection"]
            self.assertEqual(p["kind"], "lambert_conformal")
            crs = pyproj.CRS.from_proj4(
                f"+proj=lcc +lat_1={p['standard_parallel_1_deg']} +lat_2={p['standard_parallel_2_deg']} "
                f"+lon_0={p['central_meridian_deg']} +lat_0={p['reference_latitude_deg']} +R=6370000 +units=m "
                "+no_defs")
            fwd = pyproj.Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True)
            w, e, s, n = g["geographic_bounds"]
            k = 2000
            lon = np.concatenate([np.linspace(w, e, k), np.full(k, e), np.linspace(e, w, k), np.full(k, w)])
            lat = np.concatenate([np.full(k, s), np.linspace(s, n, k), np.full(k, n), np.linspace(n, s, k)])
            x, y = fwd.transform(lon, lat)
            ex = g["extent"]
            span_x = ex["x_max"] - ex["x_min"]
            span_y = ex["y_max"] - ex["y_min"]
            tol_x, tol_y = 1e-6 * span_x, 1e-6 * span_y
            # The projected box of the geographic bounds lies inside the extent and is centred in it.
            self.assertGreaterEqual(x.min(), ex["x_min"] - tol_x, key)
            self.assertLessEqual(x.max(), ex["x_max"] + tol_x, key)
            self.assertGreaterEqual(y.min(), ex["y_min"] - tol_y, key)
            self.assertLessEqual(y.max(), ex["y_max"] + tol_y, key)
            self.assertAlmostEqual((x.min() + x.max()) / 2, (ex["x_min"] + ex["x_max"]) / 2, delta=tol_x)
            self.assertAlmostEqual((y.min() + y.max()) / 2, (ex["y_min"] + ex["y_max"]) / 2, delta=tol_y)
            r = g["plot_rect_px"]
            self.assertLessEqual(r["x"] + r["width"], WIDTH)
            self.assertLessEqual(r["y"] + r["height"], HEIGHT)

    def test_same_bytes_on_one_cpu_and_on_all(self):
        self.assertEqual(self.r1[0], 0)
        self.assertEqual(self.r8[0], 0, self.r8[2])

        def stored(root):
            out = {}
            s = os.path.join(root, "S")
            for base, _, files in os.walk(s):
                for name in files:
                    if name.endswith((".sks", ".skg")):
                        path = os.path.join(base, name)
                        with open(path, "rb") as f:
                            out[os.path.relpath(path, s)] = hashlib.sha256(f.read()).hexdigest()
            return out

        one_store, all_store = stored(self.one), stored(self.eight)
        self.assertEqual(len([n for n in one_store if n.endswith(".sks")]), 3)
        self.assertEqual(one_store, all_store)

        def digests(root):
            out = {}
            d = os.path.join(root, "O")
            for name in sorted(os.listdir(d)):
                if name.endswith(".png"):
                    with open(os.path.join(d, name), "rb") as f:
                        out[name] = hashlib.sha256(f.read()).hexdigest()
            return out

        one, eight = digests(self.one), digests(self.eight)
        self.assertTrue(one)
        self.assertEqual(one, eight)

        def body(out):
            return [l.replace(self.eight, "R").replace(self.one, "R") for l in out.splitlines()
                    if l.split(" ", 1)[0] in ("RENDERED", "SKIPPED")]

        self.assertEqual(body(self.r1[1]), body(self.r8[1]))


class StoreRoadFailures(unittest.TestCase):
    def test_frames_out_of_range_after_import(self):
        with tempfile.TemporaryDirectory() as d:
            rc, out, err = run_batch(d, 1, products="2m_temperature", extra=("--frames", "3"))
            self.assertEqual(rc, 1)
            self.assertIn("\nIMPORTED ", out)
            self.assertEqual(err.splitlines()[-1], "--frames 3 out of range; the store has 3 frame(s)")

    def test_one_later_frame_draws_the_static_field(self):
        with tempfile.TemporaryDirectory() as d:
            rc, out, err = run_batch(d, 1, products="terrain_height", extra=("--frames", "1"))
            # One frame of a later hour: the terrain is still drawn (it is the batch's first hour).
            self.assertEqual(rc, 0, err)
            self.assertEqual(len([l for l in out.splitlines() if l.startswith("RENDERED terrain_height")]), 1)

    def test_group_keyword_counts_as_one_product_token(self):
        with tempfile.TemporaryDirectory() as d:
            # "direct" is one token of the selection: the per-hour ceiling stays
            # 32, and the group's products exceed it.
            rc, out, err = run_batch(d, 8, products="direct", extra=("--frames", "0"), size=(GROUP_WIDTH, GROUP_HEIGHT))
            self.assertEqual(rc, 1, err)
            last = err.splitlines()[-1]
            m = re.fullmatch(r"(\d+) per-hour products selected; GUI ceiling is 32", last)
            self.assertIsNotNone(m, last)
            self.assertGreater(int(m.group(1)), 32)
            self.assertNotIn("\nRENDERED ", out)
            self.assertFalse(os.path.exists(os.path.join(d, "O", "render-georef.json")))

    def test_unknown_product_is_a_usage_refusal(self):
        with tempfile.TemporaryDirectory() as d:
            rc, out, err = run_batch(d, 1, products="no_such_product")
            self.assertEqual(rc, 2)
            self.assertEqual(out, "")
            self.assertTrue(err.startswith("usage: sk_reruraro "))
            self.assertFalse(os.path.exists(os.path.join(d, "S")))


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main(verbosity=1)
