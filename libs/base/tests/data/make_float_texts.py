#!/usr/bin/python3
"""Writes float_texts.txt: one double per line as its 16 hex bit digits,
then Python's repr(), "%g", "%.1f" and "%.3f" of it, separated by tabs.
Run: /usr/bin/python3 make_float_texts.py
"""
import math
import random
import struct

random.seed(20240501)
values = [0.0, -0.0, 1.0, 0.1, 0.25, 0.35, 2.5, 1e16, 1e15, 9999999999999998.0, 1e-4, 1e-5,
          0.00011, 1e-6, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 1e22, 1e23,
          123456789.125, 1234567.0, 0.5, 100.0, 170.0, 1e300, -1.5e-7, 2.5e-7, 3.0e-5,
          math.pi, math.e, 1 / 3, 2 / 3, 4.35, 0.125, 1e21, 1e-7]
for _ in range(400):
    values.append(random.uniform(-1, 1) * 10.0 ** random.randint(-30, 30))
for _ in range(200):
    bits = random.getrandbits(64)
    v = struct.unpack("<d", struct.pack("<Q", bits))[0]
    if math.isfinite(v):
        values.append(v)
for _ in range(100):
    values.append(float(random.randint(-10**17, 10**17)))

with open("float_texts.txt", "w", encoding="ascii") as f:
    for v in values:
        bits = struct.unpack("<Q", struct.pack("<d", v))[0]
        f.write("%016x\t%s\t%s\t%s\t%s\n" % (bits, repr(v), "%g" % v, "%.1f" % v, "%.3f" % v))
