"""Differential check of the diff renderer: random frame sequences drawn by
the frames program must leave pyte and tmux showing exactly the cells of the
last in-memory frame (symbols, colours, attributes).

Usage: diff_check.py FRAMES_PROGRAM [--pyte-seeds N] [--tmux-seeds N]
Exit status 0 when every run matches; the differences otherwise.
"""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--pyte-seeds", type=int, default=20)
    ap.add_argument("--tmux-seeds", type=int, default=4)
    ap.add_argument("--frames", type=int, default=25)
    args = ap.parse_args()
    failures = 0
    with tempfile.TemporaryDirectory(prefix="tessor-diff-") as tmp:
        sizes = [(80, 24), (37, 11), (120, 36)]
        for seed in range(1, args.pyte_seeds + 1):
            w, h = sizes[seed % len(sizes)]
            expect = os.path.join(tmp, "pyte-%d.txt" % seed)
            out = subprocess.run([args.program, "--seed", str(seed), "--frames", str(args.frames), "--size",
                                  "%dx%d" % (w, h), "--palette", "pyte", "--expect", expect],
                                 capture_output=True, check=True).stdout
            diff = screen.differences(screen.for_pyte(screen.read_expected(expect)), screen.pyte_grid(out, w, h))
            if diff:
                failures += 1
                print("pyte seed %d (%dx%d, %d bytes):" % (seed, w, h, len(out)))
                print("  " + "\n  ".join(diff))
        for seed in range(1, args.tmux_seeds + 1):
            w, h = sizes[seed % len(sizes)]
            expect = os.path.join(tmp, "tmux-%d.txt" % seed)
            done = os.path.join(tmp, "tmux-%d.done" % seed)
            with screen.Tmux() as tmux:
                # capture-pane leaves out cells erased to the end of a row
                # (tmux shows them): blanks are written instead there.
                tmux.start([args.program, "--seed", str(100 + seed), "--frames", str(args.frames), "--expect", expect,
                            "--no-erase-line", "--done", done, "--hold"], w, h)
                if not screen.wait_for(lambda: os.path.exists(done), timeout=10):
                    failures += 1
                    print("tmux seed %d: the program did not finish" % seed)
                    continue
                diff = screen.differences(screen.read_expected(expect), tmux.capture())
            if diff:
                failures += 1
                print("tmux seed %d (%dx%d):" % (seed, w, h))
                print("  " + "\n  ".join(diff))
    print("%d of %d runs differ" % (failures, args.pyte_seeds + args.tmux_seeds))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
