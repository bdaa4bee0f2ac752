#!/usr/bin/python3
"""Oracle of the stored-field value conversions and of the generic range
levels: numpy float32 arithmetic for the conversions, np.linspace for the
levels. Writes presentation_oracle.txt beside this script.

Lines:
  conv CODE XBITS YBITS         (float32 bit patterns in hex)
  range MINBITS MAXBITS L0 .. L9 (float32 bounds; levels as float.hex)
"""
import os
import numpy as np

f32 = np.float32


def convert(code, x):
    if code == 0:
        return x
    if code == 1:
        return (x - f32(273.15)) * f32(9) / f32(5) + f32(32)
    if code == 2:
        return x - f32(273.15)
    if code == 3:
        return x * f32(0.01)
    if code == 4:
        return x / f32(25.4)
    if code == 5:
        return x * f32(0.0006213712)
    if code == 6:
        return x * f32(100000)
    if code == 7:
        return x * f32(1.9438446)
    if code == 8:
        return x * f32(1e9)
    if code == 9:
        return x * f32(1e6)
    if code == 10:
        return x * f32(9) / f32(5) + f32(32)
    raise ValueError(code)


def bits(x):
    return "%08x" % int(np.array([x], dtype=np.float32).view(np.uint32)[0])


def main():
    rng = np.random.default_rng(20240501)
    xs = [f32(v) for v in (0.0, -0.0, 1.0, -1.0, 273.15, 300.5, 1e-6, 3.4e38, -40.0, 1e-38)]
    xs += [f32(v) for v in rng.uniform(-50, 350, 40)]
    xs += [f32(v) for v in rng.uniform(0, 1e-3, 20)]
    xs += [f32(v) for v in rng.uniform(-1e5, 1e5, 20)]
    lines = []
    with np.errstate(over="ignore"):
        for code in range(11):
            for x in xs:
                lines.append("conv %d %s %s" % (code, bits(x), bits(convert(code, f32(x)))))
    ranges = [(f32(a), f32(b)) for a, b in [(0, 1), (-3.5, 12.25), (250.1, 310.7), (-1e-3, 2e-3), (1e5, 1.02e5)]]
    ranges += [(f32(a), f32(a + abs(d))) for a, d in zip(rng.uniform(-1e4, 1e4, 10), rng.uniform(1e-2, 1e3, 10))]
    for lo, hi in ranges:
        levels = np.linspace(float(lo), float(hi), 10)
        lines.append("range %s %s %s" % (bits(lo), bits(hi), " ".join(float(v).hex() for v in levels)))
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "presentation_oracle.txt")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
