#!/usr/bin/python3
"""Runs sections_bench and the matplotlib peer on the same 400 x 201 section
and prints both times and their ratio.

    compare.py BUILD_DIR/bench/sections/sections_bench
"""
import subprocess
import sys
import tempfile
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np

d = np.arange(400) * 1200.0 / 399.0
p = 1000.0 - np.arange(201) * 4.5
D, P = np.meshgrid(d, p)
V = 25.0 - 90.0 * (1000.0 - P) / 900.0 + 6.0 * np.sin(D / 150.0) * np.cos(P / 120.0)


def peer():
    t0 = time.perf_counter()
    fig = plt.figure(figsize=(9.6, 5.6), dpi=100)
    ax = fig.add_axes([82 / 960, 86 / 560, 750 / 960, 410 / 560])
    cf = ax.contourf(D, P, V, levels=33, cmap="turbo")
    cs = ax.contour(D, P, V, levels=[-30, -20, -10, 0, 10], colors="k", linewidths=1)
    ax.clabel(cs, fmt="%dC")
    ax.invert_yaxis()
    fig.colorbar(cf, ax=ax)
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        fig.savefig(f.name, dpi=100)
    plt.close(fig)
    return (time.perf_counter() - t0) * 1000.0


peer()
times = sorted(peer() for _ in range(7))
peer_ms = times[len(times) // 2]
out = subprocess.run([sys.argv[1]], capture_output=True, text=True, check=True).stdout
vals = dict(kv.split("=") for kv in out.split() if "=" in kv)
ours = float(vals["single_ms"])
print(f"render_section {ours:.1f} ms, matplotlib {peer_ms:.1f} ms, ratio {ours / peer_ms:.3f}")
serial, par, cores = float(vals["serial16_ms"]), float(vals["parallel16_ms"]), int(vals["cores"])
print(f"16 sections: serial {serial:.1f} ms, {cores} threads {par:.1f} ms, speedup {serial / par:.2f}")
