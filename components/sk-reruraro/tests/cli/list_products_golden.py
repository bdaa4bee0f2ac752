#!/usr/bin/python3
"""--list-products on the bundled sample: the PRODUCT lines and the CATALOG
line must equal the golden listing (run with --update to rewrite it)."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", "..", ".."))
GOLDEN = os.path.join(HERE, "..", "data", "list_products_sample.golden")


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        r = subprocess.run([tool, os.path.join(ROOT, "samples", "wrfout_d01_small.nc"), "--store-root",
                            os.path.join(tmp, "S"), "--out-dir", os.path.join(tmp, "O"), "--list-products"],
                           capture_output=True, text=True, timeout=600)
        out_dir_made = os.path.exists(os.path.join(tmp, "O")) and os.listdir(os.path.join(tmp, "O"))
    if r.returncode != 0:
        sys.exit("exit status %d: %s" % (r.returncode, r.stderr[-2000:]))
    if out_dir_made:
        sys.exit("the listing rendered files")
    lines = [l for l in r.stdout.splitlines() if l.startswith("PRODUCT\t") or l.startswith("CATALOG total=")]
    if not lines or not lines[-1].startswith("CATALOG total="):
        sys.exit("no CATALOG line last")
    # The totals agree with the lines.
    counts = {}
    for l in lines[:-1]:
        f = l.split("\t")
        if len(f) != 6:
            sys.exit("not six fields: " + l)
        counts[f[3]] = counts.get(f[3], 0) + 1
    want = "CATALOG total=%d" % (len(lines) - 1) + "".join(" %s=%d" % (k, counts[k]) for k in sorted(counts))
    if lines[-1] != want:
        sys.exit("totals %r, expected %r" % (lines[-1], want))
    text = "\n".join(lines) + "\n"
    if len(sys.argv) > 2 and sys.argv[2] == "--update":
        with open(GOLDEN, "w") as f:
            f.write(text)
        return
    with open(GOLDEN) as f:
        golden = f.read()
    if text != golden:
        a, b = golden.splitlines(), text.splitlines()
        for i, (x, y) in enumerate(zip(a, b)):
            if x != y:
                sys.exit("line %d differs:\n  golden %s\n  actual %s" % (i + 1, x, y))
        sys.exit("line counts differ: golden %d, actual %d" % (len(a), len(b)))


if __name__ == "__main__":
    main()
