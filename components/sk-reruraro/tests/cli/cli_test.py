#!/usr/bin/python3
"""The sk_reruraro command line as a user meets it: exit statuses, the usage
text, the ABI line, the product vocabulary and every option refusal."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import h5py
import numpy as np

TOOL = None
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "samples", "wrfout_d01_small.nc")
USAGE = (
    "usage: sk_reruraro --store-root DIR --out-dir DIR [--products all|SLUGS] [--frames all|N] [--width N] "
    "[--height N] [--heavy] [--streamlines|--barbs] [--source-label TEXT] [--theme NAME|FILE.json] [--section "
    "lat,lon,lat,lon|FILE.json] [--section-across KM] [--isotherms L,L,...[@H]] [--section-top-km N] "
    "[--section-size WxH] [--section-reference-km N] [--mesh-grid FILE.nc] [--mesh-reference DIR|FILE] "
    "[--mesh-labels A,B] [--mesh-bounds W,E,S,N] [--footer-title TEXT] [--footer-valid TEXT] [--footer-mesh TEXT] "
    "[--footer-leg TEXT] [--footer-note TEXT] [--list-products] wrfout...\n"
    "       sk_reruraro --help | --abi")


def run(args, env_extra=None, cwd=None, tool=None):
    env = dict(os.environ)
    for name in ("SKARVEL_THEME", "SKARVEL_BASEMAP_DIR", "SKARVEL_ASSETS_DIR"):
        env.pop(name, None)
    env.update(env_extra or {})
    p = subprocess.run([tool or TOOL] + args, capture_output=True, env=env, timeout=120, cwd=cwd)
    return p.returncode, p.stdout, p.stderr


class Informational(unittest.TestCase):
    def test_help(self):
        for args in (["--help"], ["-h", "--bogus"], ["x.nc", "--help"]):
            rc, out, err = run(args)
            # The usage comes first on standard output, then the option list and the manual's name.
            self.assertEqual((rc, err), (0, b""), args)
            self.assertTrue(out.decode().startswith(USAGE + "\n"), args)
            self.assertIn("docs/sk_reruraro.md", out.decode())

    def test_abi(self):
        rc, out, err = run(["--abi"])
        self.assertEqual(rc, 0)
        self.assertEqual(err, b"")
        fields = out.decode().rstrip("\n").split("\t")
        self.assertEqual(len(fields), 25)
        self.assertEqual(fields, [
            "nimbra-sk-reruraro-catalog-v1", "PRODUCT", "slug", "kind", "status", "detail", "code", "CATALOG",
            "nimbra-sk-reruraro-requirements-v1", "NEEDS", "slug", "selector", "PLANNED", "store_field",
            "nimbra-sk-reruraro-events-v1", "RENDERED", "SKIPPED", "FAILED", "nimbra-sk-reruraro-vocabulary-v1",
            "generic", "var:", "xsec:", "mesh:", "meshdiff:", "selectable_slugs"])
        self.assertTrue(out.endswith(b"\n") and out.count(b"\n") == 1)

    def test_source_revision_marker_is_carried_never_printed(self):
        import re
        with open(TOOL, "rb") as f:
            marks = set(re.findall(rb"NIMBRA_BRIDGE_SOURCE_REV=[0-9a-f]{40}", f.read()))
        self.assertEqual(len(marks), 1)
        for args in (["--abi"], ["--help"], ["--list-products"], []):
            _, out, err = run(args)
            self.assertNotIn(b"NIMBRA_BRIDGE_SOURCE_REV", out + err)
            self.assertNotIn(b"--version", out)

    def test_static_listing(self):
        rc, out, err = run(["--list-products"])
        self.assertEqual((rc, err), (0, b""))
        lines = out.decode().split("\n")
        self.assertEqual(lines[-1], "")
        lines = lines[:-1]
        self.assertEqual(lines[0], "group keywords: all, direct, derived, heavy, windowed")
        self.assertEqual(lines[1], "generic products: var:<stored 2-D variable name>")
        self.assertTrue(lines[2].startswith("mesh products: mesh:<history variable>"))
        self.assertEqual(lines[-1],
                         "pass --store-root DIR --out-dir DIR wrfout... with --list-products for per-frame availability")
        slugs = [l[2:] for l in lines if l.startswith("  ")]
        self.assertEqual(lines[-2], f"selectable_slugs={len(slugs)}")
        planned = [l.split("\t")[1] for l in lines if l.startswith("PLANNED\t")]
        self.assertTrue(planned)
        self.assertEqual(planned, sorted(set(planned), key=lambda s: s.encode()))
        for l in lines:
            if l.startswith("NEEDS\t"):
                self.assertIn(l.split("\t")[1], slugs)

    def test_listing_never_touches_paths(self):
        with tempfile.TemporaryDirectory() as d:
            rc, out, _ = run(["--list-products"], {"HOME": d})
            self.assertEqual(rc, 0)
            self.assertEqual(os.listdir(d), [])


BASE = ["in.nc", "--store-root", "S", "--out-dir", "O"]

REFUSALS = [
    ([], "at least one wrfout input is required"),
    (["--bogus", "--help"], "unknown option --bogus"),
    (["-"], "unknown option -"),
    (["--store-root"], "--store-root requires a directory"),
    (["--out-dir"], "--out-dir requires a directory"),
    (["--products"], "--products requires a value"),
    (["--frames"], "--frames requires 'all' or an index"),
    (["--frames", "-1"], "invalid --frames: invalid digit found in string"),
    (["--width", "4294967296"], "invalid --width: number too large to fit in target type"),
    (["--width", ""], "invalid --width: cannot parse integer from empty string"),
    (["--height", "1.5"], "invalid --height: invalid digit found in string"),
    (["--source-label", "   "], "--source-label must not be blank"),
    (["--theme", " "], "--theme must not be blank"),
    (["--section-across", "1.99"], "--section-across '1.99' is not a length of at least 2 km"),
    (["--section-top-km", "0.5"], "--section-top-km '0.5' is not within 1-40 km"),
    (["--section-reference-km", "NaN"], "--section-reference-km 'NaN' is not within 0-40 km"),
    (["--section-size", "199x600"], "--section-size width '199' is not 200-12000 pixels"),
    (["--mesh-labels", "A,"], "--mesh-labels 'A,' is not two comma-separated leg names"),
    (["--mesh-bounds", "1,2,5,5"], "--mesh-bounds '1,2,5,5': south 5 is not below north 5"),
    (["in.nc", "--section", "1,2,3"], "--section '1,2,3' is neither 'lat,lon,lat,lon' nor a readable JSON file"),
    (["in.nc", "--isotherms", "0@5"], "--isotherms: highlight 5 is not one of the levels [0.0]"),
    (["in.nc", "--out-dir", "O"], "--store-root is required"),
    (["in.nc", "--store-root", "S"], "--out-dir is required"),
    (["in.nc", "--theme", "no-such-theme", "--store-root", "S", "--out-dir", "O"], None),
    # Product list refusals come before any input is looked at.
    (BASE + ["--products", "xsec:tk//wa"], "'xsec:tk//wa': empty term (two '/' in a row?)"),
    (BASE + ["--products", "mesh:qv"],
     "mesh: products need --mesh-grid FILE.nc: a history frame carries cell CENTRES and no cell boundaries, so "
     "there are no polygons to draw without it."),
]


class Refusals(unittest.TestCase):
    def test_table(self):
        for args, message in REFUSALS:
            rc, out, err = run(args)
            text = err.decode()
            self.assertEqual(rc, 2, args)
            self.assertEqual(out, b"", args)
            self.assertTrue(text.startswith(USAGE + "\n"), args)
            if message is None:
                self.assertTrue(text[len(USAGE) + 1:].startswith("unknown theme 'no-such-theme'"), text)
            else:
                self.assertEqual(text, USAGE + "\n" + message + "\n", args)

    def test_invalid_utf8_arguments(self):
        cases = [
            ([b"in.nc", b"\xff"], "argument 2 is not valid UTF-8: \ufffd"),
            ([b"--store-root", b"S\xc3"], "argument 2 is not valid UTF-8: S\ufffd"),
            ([b"--bogus", b"\xff"], "unknown option --bogus"),  # refused in order
        ]
        for args, message in cases:
            p = subprocess.run([TOOL.encode()] + args, capture_output=True, timeout=60)
            self.assertEqual(p.returncode, 2)
            self.assertEqual(p.stderr.decode(), USAGE + "\n" + message + "\n")

    def test_theme_environment(self):
        rc, _, err = run(BASE, {"SKARVEL_THEME": "no-such-theme"})
        self.assertEqual(rc, 2)
        self.assertIn("unknown theme 'no-such-theme'", err.decode())


class RequestForms(unittest.TestCase):
    def test_native_form_shape(self):
        use = "Use --render-store-request REQUEST.json --render-store-result RESULT.json\n"
        for args in (["--render-store-result", "R.json", "--render-store-request", "Q.json"],
                     ["--render-store-request", "Q.json"],
                     ["--render-store-request", "Q", "--render-store-result", "R", "x", "y"],
                     ["--help", "--render-store-request", "Q.json"]):
            rc, out, err = run(args)
            self.assertEqual((rc, out, err.decode()), (1, b"", use), args)

    def test_native_request_bound(self):
        with tempfile.TemporaryDirectory() as d:
            exact, over = os.path.join(d, "exact.json"), os.path.join(d, "over.json")
            with open(exact, "wb") as f:
                f.write(b" " * 131072)
            with open(over, "wb") as f:
                f.write(b" " * 131073)
            rc, out, err = run(["--render-store-request", over, "--render-store-result", d + "/R.json"])
            self.assertEqual((rc, out, err), (1, b"", b"Native plot request exceeds its metadata bound\n"))
            rc, out, err = run(["--render-store-request", exact, "--render-store-result", d + "/R.json"])
            self.assertEqual((rc, out), (1, b""))
            self.assertNotIn(b"metadata bound", err)
            rc, out, err = run(["--render-store-request", d + "/missing.json", "--render-store-result", d + "/R.json"])
            self.assertEqual(rc, 1)
            self.assertIn(b"No such file or directory", err)
            self.assertFalse(os.path.exists(d + "/R.json"))

    def test_other_forms_are_refused_plainly(self):
        rc, out, err = run(["--render-store-request", "Q", "--render-store-result", "R"])
        self.assertEqual((rc, out), (1, b""))
        self.assertEqual(err.count(b"\n"), 1)
        # --help beside a process request belongs to the process-request form.
        rc, out, err = run(["--help", "--process-request", "Q.json"])
        self.assertEqual((rc, out), (1, b""))
        self.assertNotIn(b"usage: sk_reruraro", err)


class PreRunChecks(unittest.TestCase):
    def test_every_input_missing(self):
        with tempfile.TemporaryDirectory() as d:
            junk = os.path.join(d, "junk.txt")
            with open(junk, "wb") as f:
                f.write(b"not a netcdf file")
            rc, out, err = run(["/nonexistent/a.nc", d, junk, "--store-root", d + "/S", "--out-dir", d + "/O"])
            self.assertEqual((rc, out), (1, b""))
            self.assertEqual(err.decode(),
                             "/nonexistent/a.nc: unreadable wrfout (no such file)\n"
                             f"{d}: unreadable wrfout (not a regular file)\n"
                             f"{junk}: unreadable wrfout (not a raw WRF or post-processed NetCDF file this build "
                             "recognises)\n")
            self.assertFalse(os.path.exists(d + "/S"))

    def test_junk_behind_a_netcdf_name(self):
        # The name passes the checks, which look at names only: text, an empty
        # file, a classic header of an unknown version, an HDF5 signature cut
        # short, and an HDF5 superblock behind a user block (no NetCDF-4 file:
        # only the first bytes tell NetCDF from anything else). Each goes to
        # the import, which refuses it by its first bytes and stores nothing.
        with tempfile.TemporaryDirectory() as d:
            contents = {"junk.nc": b"not a netcdf file\n", "empty.nc4": b"", "cdf3.cdf": b"CDF\x03" + bytes(60),
                        "wrfout_d01_junk": b"\x89HDF\r\n" + bytes(600)}
            paths = []
            for name, data in contents.items():
                paths.append(os.path.join(d, name))
                with open(paths[-1], "wb") as f:
                    f.write(data)
            paths.append(os.path.join(d, "wrfout_d01_userblock.nc"))
            with h5py.File(paths[-1], "w", userblock_size=512) as f:
                f["T2"] = np.zeros((1, 2, 2), "f4")
            reasons = {"junk.nc": "invalid NetCDF magic bytes", "empty.nc4": "invalid NetCDF magic bytes",
                       "cdf3.cdf": "unsupported NetCDF format version 3",
                       "wrfout_d01_junk": "invalid NetCDF magic bytes",
                       "wrfout_d01_userblock.nc": "invalid NetCDF magic bytes"}
            for path in paths:
                rc, out, err = run([path, "--store-root", d + "/S", "--out-dir", d + "/O"])
                name = os.path.basename(path)
                self.assertEqual(rc, 1, name)
                self.assertTrue(out.startswith(b"THEME default\nPROCESS "), out)
                self.assertNotIn(b"unreadable wrfout", err)
                self.assertEqual(err.decode(), f"Open post-processed WRF {path} failed: NetCDF read error: "
                                 f"{reasons[name]}\n")
                self.assertFalse(os.path.exists(d + "/S"), name)

    def test_one_readable_input_lets_the_run_start(self):
        with tempfile.TemporaryDirectory() as d:
            rc, out, err = run([SAMPLE, "/nonexistent/a.nc", "--store-root", d + "/S", "--out-dir", d + "/O"])
            # The sample passes the checks; the import then refuses the missing file.
            self.assertEqual(rc, 1)
            self.assertEqual(out, b"THEME default\n")
            self.assertNotIn(b"unreadable wrfout", err)
            self.assertEqual(err.count(b"\n"), 1)

    def test_truncated_wrfout_is_refused_before_the_import(self):
        # A wrfout that lost its last bytes still has its header and passes
        # the checks; the import refuses it with its path instead of storing
        # the hour without the fields that were cut off.
        with open(SAMPLE, "rb") as f:
            data = f.read()
        with tempfile.TemporaryDirectory() as d:
            for kept in (len(data) - 1, len(data) * 9 // 10, len(data) * 3 // 4):
                path = os.path.join(d, f"wrfout_d01_cut_{kept}")
                with open(path, "wb") as f:
                    f.write(data[:kept])
                rc, out, err = run([path, "--store-root", d + "/S", "--out-dir", d + "/O", "--products",
                                    "2m_temperature"])
                self.assertEqual(rc, 1, kept)
                self.assertEqual(err.decode(), f"{path} is truncated: HDF5 error: invalid data: file is truncated: "
                                 f"it holds {kept} bytes, but its superblock's end-of-file address is {len(data)}\n")
                self.assertFalse(os.path.exists(d + "/S"), kept)

    def test_output_folder_that_cannot_be_one_is_refused_before_the_import(self):
        with tempfile.TemporaryDirectory() as d:
            afile = os.path.join(d, "afile")
            with open(afile, "w") as f:
                f.write("not a folder")
            for out_dir, message in ((afile, f"--out-dir {afile} is not a folder"),
                                     (afile + "/maps", f"--out-dir {afile}/maps: {afile} is not a folder")):
                rc, out, err = run([SAMPLE, "--store-root", d + "/S", "--out-dir", out_dir, "--products",
                                    "2m_temperature"])
                self.assertEqual((rc, out, err.decode()), (1, b"THEME default\n", message + "\n"), out_dir)
                # Nothing was imported.
                self.assertFalse(os.path.exists(d + "/S"), out_dir)

    def test_map_size_is_checked_before_the_import(self):
        # The map size the render would refuse is refused before anything is
        # imported; a listing renders nothing and does not look at it.
        with tempfile.TemporaryDirectory() as d:
            for size in (["--width", "0"], ["--width", "319"], ["--height", "239"], ["--width", "0", "--height", "0"]):
                rc, out, err = run([SAMPLE, "--store-root", d + "/S", "--out-dir", d + "/O", "--products",
                                    "2m_temperature"] + size)
                self.assertEqual((rc, out, err.decode()),
                                 (1, b"THEME default\n", "output dimensions must be at least 320 x 240\n"), size)
                self.assertFalse(os.path.exists(d + "/S"), size)
            rc, out, err = run([SAMPLE, "--store-root", d + "/S", "--out-dir", d + "/O", "--width", "0",
                                "--list-products"])
            self.assertEqual(rc, 0, err)
            self.assertIn(b"\nIMPORTED ", out)

    def test_imports_killed_before_publishing_leave_no_staging(self):
        # Each import is killed at its third fsync, before it publishes; the
        # next one removes what they staged and publishes its own run.
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("strace is not installed")
        with tempfile.TemporaryDirectory() as d:
            args = ["--store-root", d + "/S", "--out-dir", d + "/O", "--list-products", SAMPLE]
            for _ in range(3):
                p = subprocess.run([strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                                    "inject=fsync:signal=SIGKILL:when=3", TOOL] + args, capture_output=True,
                                   timeout=120)
                self.assertIn(p.returncode, (-9, 128 + 9), p.stderr)
            staging = os.path.join(d, "S", ".sk-staging")
            self.assertEqual(len([n for n in os.listdir(staging) if n.startswith("txn-")]), 3)
            rc, out, err = run(args)
            self.assertEqual(rc, 0, err)
            self.assertEqual([n for n in os.listdir(staging) if n.startswith("txn-")], [])
            self.assertEqual(len(os.listdir(os.path.join(d, "S", "wrf"))), 1)

    def test_names_cannot_forge_record_lines(self):
        # An input and an output folder whose names hold line breaks (and a
        # tab and an escape) are shown with those characters escaped in every
        # record line; no line is added, and a name without them is shown as
        # it is.
        forged = "\nFINISHED rendered=99 skipped=0 failed=0 elapsed_ms=1\n"
        with tempfile.TemporaryDirectory() as d:
            source = os.path.join(d, "a" + forged + "\t\x1b[2J.nc")
            shutil.copyfile(SAMPLE, source)
            out_dir = os.path.join(d, "O" + forged + "RENDERED x y")
            rc, out, err = run([source, "--store-root", d + "/S", "--out-dir", out_dir, "--products", "2m_temperature",
                                "--frames", "0"])
            self.assertEqual(rc, 0, err)
            shown = "a\\nFINISHED rendered=99 skipped=0 failed=0 elapsed_ms=1\\n\\t\\u{1b}[2J.nc"
            lines = out.decode().split("\n")
            self.assertEqual(lines[-1], "")
            words = [line.split(" ")[0] for line in lines[:-1]]
            self.assertEqual(sorted(set(words)), ["CATALOG", "FINISHED", "GEOREF", "IMPORTED", "PROCESS", "RENDER",
                                                  "RENDERED", "THEME"], out)
            self.assertEqual(words.count("FINISHED"), 1)
            self.assertFalse(any("rendered=99" in line for line in lines if line.startswith("FINISHED")))
            self.assertIn("PROCESS Preflighting WRF " + shown, lines)
            self.assertIn("PROCESS Opening WRF " + shown, lines)
            shown_out = out_dir.replace("\n", "\\n")
            self.assertIn(f"RENDER planned=1 out={shown_out}", lines)
            self.assertEqual([line for line in lines if line.startswith("RENDERED")],
                             [f"RENDERED 2m_temperature {shown_out}/"
                              + os.listdir(out_dir)[[n.endswith(".png") for n in os.listdir(out_dir)].index(True)]])
            self.assertIn(f"GEOREF {shown_out}/render-georef.json panels=1 without=0", lines)
            self.assertIn("IMPORT_NOTE\t" + shown + ": read by the built-in HDF5 reader", err.decode().split("\n"))
            # The sample under its own name: the same lines, the name as it is.
            rc, out, err = run([SAMPLE, "--store-root", d + "/S2", "--out-dir", d + "/O2", "--products",
                                "2m_temperature", "--frames", "0"])
            self.assertEqual(rc, 0, err)
            self.assertIn("PROCESS Opening WRF wrfout_d01_small.nc", out.decode().split("\n"))

    def test_worker_that_cannot_start_gives_the_system_error(self):
        # A stack reservation no system grants: the worker thread is refused.
        with tempfile.TemporaryDirectory() as d:
            rc, out, err = run([SAMPLE, "--store-root", d + "/S", "--out-dir", d + "/O", "--products",
                                "2m_temperature"], env_extra={"SKARVEL_MIN_STACK": str(1 << 62)})
            self.assertEqual((rc, out), (1, b"THEME default\n"))
            self.assertRegex(err.decode(), r"^could not start WRF processing worker: [^\n]+ \(os error [0-9]+\)\n$")

    def test_mesh_grid_missing(self):
        history = os.path.join(SAMPLES, "mpas_history.2024-05-01_00.00.00.nc")
        rc, out, err = run([history, "--store-root", "S", "--out-dir", "O", "--products", "mesh:qv", "--mesh-grid",
                            "/nonexistent/grid.nc"])
        self.assertEqual(rc, 1)
        self.assertRegex(err.decode(), r"^/nonexistent/grid.nc is not a netCDF file this reader can open: NetCDF read "
                                       r"error: I/O error: [^\n]+ \(os error 2\)\n$")

    def test_mesh_history_missing(self):
        rc, out, err = run(["/nonexistent/h1.nc", "/nonexistent/h2.nc", "--store-root", "S", "--out-dir", "O",
                            "--products", "mesh:qv", "--mesh-grid", "g.nc"])
        self.assertEqual((rc, out), (1, b""))
        self.assertEqual(err.decode(), "/nonexistent/h1.nc: unreadable history frame (no such file)\n")


SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "samples")
BASEMAP_NOTICE = ("basemap linework not found, so maps are drawn without coastlines and borders: looked for "
                  "natural_earth_10m and natural_earth_110m in ")


def outside_copy(d):
    """The program copied out of the build tree (into d/bin), where no basemap
    linework lies beside it or in the folders above it."""
    os.mkdir(os.path.join(d, "bin"))
    return shutil.copy(TOOL, os.path.join(d, "bin"))


class Basemap(unittest.TestCase):
    """A run that finds no basemap linework says so once, on standard error,
    naming the folders it looked in; a run that finds it says nothing."""

    def batch(self, d, basemap_dir, products="2m_temperature,500mb_height_winds", tool=None):
        env = {"HOME": d}
        if basemap_dir is not None:
            env["SKARVEL_BASEMAP_DIR"] = basemap_dir
        return run([SAMPLE, "--store-root", d + "/S", "--out-dir", d + "/O", "--products", products,
                    "--frames", "0", "--width", "640", "--height", "480"], env, cwd=d, tool=tool)

    def test_missing_linework_is_named_once(self):
        with tempfile.TemporaryDirectory() as d:
            empty = os.path.join(d, "empty")
            os.mkdir(empty)
            rc, out, err = self.batch(d, empty, tool=outside_copy(d))
            self.assertEqual(rc, 0, err)
            notices = [l for l in err.decode().splitlines() if l.startswith("basemap")]
            self.assertEqual(len(notices), 1, err)
            self.assertTrue(notices[0].startswith(BASEMAP_NOTICE + empty + ", "), notices[0])
            self.assertIn(os.path.join(d, "basemap"), notices[0])
            self.assertIn(f"cartopy's {d}/.local/share/cartopy/shapefiles/natural_earth", notices[0])
            self.assertTrue(notices[0].endswith("; set SKARVEL_BASEMAP_DIR to the folder that holds them"))
            self.assertNotIn(b"basemap", out)
            self.assertEqual(out.decode().count("\nRENDERED "), 2)

    def test_found_linework_says_nothing(self):
        build_basemap = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(TOOL))), "assets", "basemap")
        if not os.path.isdir(os.path.join(build_basemap, "natural_earth_110m")):
            self.skipTest("the build's basemap linework is not there")
        with tempfile.TemporaryDirectory() as d:
            rc, out, err = self.batch(d, build_basemap, tool=outside_copy(d))
            self.assertEqual(rc, 0, err)
            self.assertNotIn(b"basemap", err)

    def test_the_built_program_finds_the_build_linework_unasked(self):
        # The build tree holds its linework in assets/basemap, which the
        # program finds above its own folder: run from elsewhere, with no
        # variable set, it draws coastlines.
        with tempfile.TemporaryDirectory() as d:
            rc, out, err = self.batch(d, None)
            self.assertEqual(rc, 0, err)
            self.assertNotIn(b"basemap", err)
            self.assertEqual(out.decode().count("\nRENDERED "), 2)

    def test_mesh_maps_name_it_too(self):
        with tempfile.TemporaryDirectory() as d:
            rc, out, err = run([os.path.join(SAMPLES, "mpas_history.2024-05-01_00.00.00.nc"), "--store-root",
                                d + "/S", "--out-dir", d + "/O", "--products", "mesh:t2m", "--mesh-grid",
                                os.path.join(SAMPLES, "mpas_grid.nc"), "--width", "640", "--height", "480"],
                               {"SKARVEL_BASEMAP_DIR": d, "HOME": d}, cwd=d, tool=outside_copy(d))
            self.assertEqual(rc, 0, err)
            self.assertEqual(sum(l.startswith(BASEMAP_NOTICE) for l in err.decode().splitlines()), 1, err)


class MeshRoad(unittest.TestCase):
    def test_mesh_products_render_without_an_import(self):
        with tempfile.TemporaryDirectory() as d:
            history = os.path.join(SAMPLES, "mpas_history.2024-05-01_00.00.00.nc")
            grid = os.path.join(SAMPLES, "mpas_grid.nc")
            rc, out, err = run([history, "--store-root", d + "/S", "--out-dir", d + "/O", "--products",
                                "mesh:t2m", "--mesh-grid", grid, "--width", "640", "--height", "480"])
            self.assertEqual(rc, 0, err)
            lines = out.decode().splitlines()
            self.assertEqual(lines[0], "THEME default")
            self.assertRegex(lines[1], r"^MESH grid=\S+ cells=2562 spacing_km=\d+\.\d{3}-\d+\.\d{3} description=.* read_ms=\d+$")
            self.assertRegex(lines[-1], r"^FINISHED rendered=1 skipped=0 failed=0 elapsed_ms=\d+$")
            rendered = [l.split(" ", 2)[2] for l in lines if l.startswith("RENDERED ")]
            self.assertEqual(len(rendered), 1)
            self.assertEqual(subprocess.run(["pngcheck", "-q", rendered[0]]).returncode, 0)
            self.assertFalse(os.path.exists(d + "/S"))

    def test_mesh_and_store_products_are_refused_together(self):
        rc, out, err = run([os.path.join(SAMPLES, "mpas_history.2024-05-01_00.00.00.nc"), "--store-root", "S",
                            "--out-dir", "O", "--products", "mesh:t2m,2m_temperature", "--mesh-grid", "g.nc"])
        self.assertEqual(rc, 1)
        self.assertEqual(err.decode(), "mesh: products read an MPAS history frame plus --mesh-grid; the store "
                         "products read wrfout files. Ask for them in separate invocations.\n")


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
