#!/usr/bin/python3
"""Palette 0 of the section renderer sampled to 33 colours with numpy:
stop values normalised to 0..1, channels interpolated linearly and rounded
half away from zero. Writes palette0_33.txt, one "#rrggbb" per line."""
import numpy as np

stops = [(-80, 0x0f003c), (-65, 0x1e056e), (-50, 0x2d14aa), (-35, 0x1437d2), (-20, 0x0f5feb), (-5, 0x1996fa),
         (12, 0x28beeb), (24, 0x3cd2d2), (32, 0x50dcbe), (42, 0x6ed28c), (52, 0xaad750), (62, 0xe6d228),
         (72, 0xffaf14), (82, 0xff820a), (92, 0xf04b0a), (100, 0xd71e0f), (108, 0xaa0a19), (118, 0x730523),
         (125, 0x460028)]
pos = np.array([(v + 80) / 205 for v, _ in stops], dtype=np.float32)
rgb = np.array([[(c >> 16) & 255, (c >> 8) & 255, c & 255] for _, c in stops], dtype=np.float64)
g = (np.arange(33, dtype=np.float32) / np.float32(32)).astype(np.float64)
with open("palette0_33.txt", "w") as out:
    for x in g:
        ch = [np.interp(x, pos.astype(np.float64), rgb[:, k]) for k in range(3)]
        r = [int(np.sign(v) * np.floor(abs(v) + 0.5)) for v in ch]
        out.write("#%02x%02x%02x\n" % tuple(r))
