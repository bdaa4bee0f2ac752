#!/usr/bin/python3
"""The section road of the batch command line on the bundled sample: xsec:
products drawn straight from the wrfout without an import, the record lines,
the PNG files (PIL), and a line outside the domain."""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.abspath(os.path.join(HERE, "..", "..", "..", "..", "samples", "wrfout_d01_small.nc"))


def run(tool, tmp, line, products, *extra):
    return subprocess.run([tool, SAMPLE, "--store-root", os.path.join(tmp, "S"), "--out-dir", os.path.join(tmp, "O"),
                           "--section", line, "--products", products, *extra],
                          capture_output=True, text=True, timeout=600)


def fail(msg, r=None):
    if r is not None:
        msg += "\nstdout:\n" + r.stdout[-3000:] + "\nstderr:\n" + r.stderr[-3000:]
    sys.exit(msg)


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        r = run(tool, tmp, "38.2,-98.1,38.8,-96.9", "xsec:tk,xsec:qcloud+qrain/wa", "--frames", "1",
                "--section-size", "800x400")
        if r.returncode != 0:
            fail("section road failed", r)
        lines = r.stdout.splitlines()
        if "SECTIONS products=2 line=38.2000,-98.1000->38.8000,-96.9000 length_km=123.9" not in lines:
            fail("no SECTIONS plan line", r)
        rendered = [l.split(" ", 2) for l in lines if l.startswith("RENDERED ")]
        if [x[1] for x in rendered] != ["xsec_tk", "xsec_qcloud_qrain_76fbf535"]:
            fail("unexpected RENDERED records", r)
        if not any(l.startswith("FINISHED rendered=2 skipped=0 failed=0 elapsed_ms=") for l in lines):
            fail("no FINISHED line", r)
        if os.path.exists(os.path.join(tmp, "S")):
            fail("the section road imported into the store")
        for _, name, path in rendered:
            want = ("skarvel_wrf_20240501_12z_f001_d01-3km_%s_valid_20240501_130000z_lead_001h00m00s.png" % name)
            if os.path.basename(path) != want:
                fail("file name %s, expected %s" % (os.path.basename(path), want))
            img = np.asarray(Image.open(path).convert("RGBA"))
            if img.shape != (400, 800, 4):
                fail("%s is %s" % (path, img.shape))
            if img[..., :3].std() < 10:
                fail("%s looks blank" % path)
        # The temperature section (plot at 82,64, 590 x 250; colour bar 20 px
        # wide at x 699): kelvin never falls below 0, so the colour range runs
        # from 0 to the warmest value and the coldest air at the top of the
        # plot (about 210 K) takes a colour of the bar's upper half; the field
        # reaches the ground everywhere, leaving no pixel of the plot's
        # background in the plot.
        tk = np.asarray(Image.open(rendered[0][2]).convert("RGB")).astype(int)
        plot = tk[64:64 + 250, 82:82 + 590]
        if (plot == [248, 250, 252]).all(axis=2).any():
            fail("the tk section shows the plot background inside the plot")
        coldest = tk[64 + 2, 82 + 300:82 + 340].mean(axis=0)
        bar = tk[64:64 + 250, 699 + 5:699 + 15].mean(axis=1)
        row = int(np.abs(bar - coldest).sum(axis=1).argmin())
        if row > 125:
            fail("the coldest air %s matches the bar at row %d of 250, in its lower half" % (coldest, row))
        if sorted(os.listdir(os.path.join(tmp, "O"))) != sorted(os.path.basename(p) for _, _, p in rendered):
            fail("unexpected files in the output folder: %s" % os.listdir(os.path.join(tmp, "O")))

        # A bare entry and the same fill with levels are two products with two
        # files; two entries of one name are refused before anything is drawn.
        r = run(tool, tmp, "38.2,-98.1,38.8,-96.9", "xsec:tk,xsec:tk=0,-10,-20@-10", "--frames", "0",
                "--out-dir", os.path.join(tmp, "levels"))
        if r.returncode != 0:
            fail("bare and levelled entries", r)
        rendered = [l.split(" ", 2) for l in r.stdout.splitlines() if l.startswith("RENDERED ")]
        if [x[1] for x in rendered] != ["xsec_tk", "xsec_tk_372843f7"] or len({x[2] for x in rendered}) != 2:
            fail("bare and levelled entries share a name", r)
        if len(os.listdir(os.path.join(tmp, "levels"))) != 2:
            fail("bare and levelled entries: %s" % os.listdir(os.path.join(tmp, "levels")))
        r = run(tool, tmp, "38.2,-98.1,38.8,-96.9", "xsec:tk,xsec:TK", "--frames", "0", "--out-dir",
                os.path.join(tmp, "twice"))
        if r.returncode != 2 or not r.stderr.endswith(
                "'xsec:tk' and 'xsec:TK' would both be written as xsec_tk; give one of them an alias "
                "(xsec:<alias>:<fill>)\n") or os.path.exists(os.path.join(tmp, "twice")):
            fail("two entries of one name", r)

        # A line outside the domain: one FAILED record per product, status 1.
        r = run(tool, tmp, "10,20,10.5,20.5", "xsec:tk,xsec:rh", "--frames", "0")
        if r.returncode != 1:
            fail("outside line: status %d" % r.returncode, r)
        failed = [l for l in r.stderr.splitlines() if l.startswith("FAILED ")]
        if len(failed) != 2 or not all("the section line lies outside the grid (0 of 54 points inside)" in l
                                       for l in failed):
            fail("outside line: FAILED records", r)
        if "section render incomplete: rendered=0 failed=2" not in r.stderr:
            fail("outside line: verdict", r)

        # --frames beyond the records of the inputs.
        r = run(tool, tmp, "38.2,-98.1,38.8,-96.9", "xsec:tk", "--frames", "3")
        if r.returncode != 1 or "--frames 3 out of range; the inputs hold 3 frame(s)" not in r.stderr:
            fail("frames out of range", r)


if __name__ == "__main__":
    main()
