#!/usr/bin/python3
"""Writes units_oracle.txt: the nine display-unit conversions computed by
numpy in float32, in the same operation order, as bit patterns.

Each line: unit-name input-bits output-bits (hex of the float32 words)."""
import numpy as np

rng = np.random.default_rng(24)
values = np.concatenate([
    np.array([0.0, -0.0, 273.15, 1.0, -1.0, 1e-4, 25.4, 100000.0, 101325.0, 3.4e38, -3.4e38,
              np.nan, np.inf, -np.inf, 1e-38, 5e-8], dtype=np.float32),
    rng.uniform(-400, 400, 40).astype(np.float32),
    rng.uniform(0, 110000, 20).astype(np.float32),
    (rng.standard_normal(20) * 1e-6).astype(np.float32),
])
f = np.float32
rules = {
    "DegF": lambda x: (x - f(273.15)) * f(9) / f(5) + f(32),
    "DegC": lambda x: x - f(273.15),
    "Hectopascal": lambda x: x * f(0.01),
    "Inch": lambda x: x / f(25.4),
    "Mile": lambda x: x * f(0.000621371204),
    "PerSecondE5": lambda x: x * f(100000),
    "Knot": lambda x: x * f(1.9438445),
    "MicrogramPerCubicMetre": lambda x: x * f(1e9),
    "MilligramPerSquareMetre": lambda x: x * f(1e6),
}
with np.errstate(all="ignore"), open("units_oracle.txt", "w") as out:
    for name, rule in rules.items():
        res = rule(values.copy()).astype(np.float32)
        assert res.dtype == np.float32
        for a, b in zip(values.view(np.uint32), res.view(np.uint32)):
            out.write(f"{name} {a:08x} {b:08x}\n")
