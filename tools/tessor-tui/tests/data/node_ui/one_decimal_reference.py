#!/usr/bin/python3
"""Prints 10,000 numbers and their one-decimal text, rounded by the decimal
module (ROUND_HALF_UP on the exact binary value), one "HEX TEXT" pair a line.

The numbers mix exact quarter ties (0.25, 1.75, ...), byte counts divided by
1,048,576 as the MiB line computes them, speeds and percentages near the
tenths, and random magnitudes; the seed is fixed so every run prints the
same table.
"""

import random
from decimal import ROUND_HALF_UP, Decimal

rng = random.Random(74)
values = []
for k in range(2000):
    values.append(k / 4.0)                      # every quarter: ties at .25 and .75
for k in range(2000):
    values.append(rng.randrange(0, 1 << 40) / 1048576.0)  # MiB of a byte count
for k in range(2000):
    values.append(rng.randrange(0, 100000) / 100.0 + rng.choice((-1e-9, 0.0, 1e-9)))
for k in range(2000):
    values.append(rng.uniform(0.0, 100.0))      # percentages
for k in range(2000):
    values.append(rng.uniform(0.0, 1e9) * rng.choice((1e-6, 1e-3, 1.0)))

for v in values:
    text = str(Decimal(v).quantize(Decimal("0.1"), rounding=ROUND_HALF_UP))
    print(v.hex(), text)
