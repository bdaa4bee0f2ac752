#!/usr/bin/python3
"""Reference tables of the heavy-lane tests, computed with numpy from the
published formulas:

* mixing ratio: e = 6.112 exp(17.67 Td / (Td + 243.5)) hPa, w = 0.622 e / (p - e);
* EHI = CAPE * SRH / 160000;
* SCP = (muCAPE / 1000) * (SRH / 50) * shear term (0 below 10 m/s, 1 above
  20 m/s, BWD / 20 between), helicity and CAPE terms floored at 0;
* effective STP = (mlCAPE / 1500) * LCL term * (SRH / 150) * shear term *
  CIN term, with LCL term 1 at or below 1000 m, 0 at or above 2000 m,
  (2000 - LCL) / 1000 between; shear term 0 below 12.5 m/s, 1.5 at or above
  30 m/s, BWD / 20 between; CIN term (200 + mlCIN) / 150 clipped to [0, 1].

Run: /usr/bin/python3 make_heavy_tables.py (writes the .txt files here).
"""
import numpy as np

rng = np.random.default_rng(20261217)

# Mixing ratio over pressures and dewpoints where no clamp applies.
p = rng.uniform(200.0, 1050.0, 40)
td_k = rng.uniform(230.0, 300.0, 40)
td = td_k - 273.15
e = 6.112 * np.exp(17.67 * td / (td + 243.5))
w = 0.622 * e / (p - e)
with open("mixing_ratio_table.txt", "w") as f:
    for row in zip(p, td_k, w):
        f.write(" ".join(repr(float(v)) for v in row) + "\n")

# Composites on random finite inputs.
n = 60
mu = rng.uniform(-200.0, 5000.0, n)
sb = rng.uniform(-200.0, 5000.0, n)
ml = rng.uniform(-200.0, 5000.0, n)
mlcin = rng.uniform(-400.0, 0.0, n)
lcl = rng.uniform(200.0, 2600.0, n)
srh1 = rng.uniform(-100.0, 500.0, n)
srh3 = rng.uniform(-100.0, 700.0, n)
bwd = rng.uniform(0.0, 40.0, n)

scp_shear = np.where(bwd > 20.0, 1.0, np.where(bwd < 10.0, 0.0, bwd / 20.0))
scp = np.maximum(srh3 / 50.0, 0.0) * np.maximum(mu / 1000.0, 0.0) * scp_shear
ehi01 = sb * srh1 / 160000.0
ehi03 = sb * srh3 / 160000.0
lcl_t = np.where(lcl >= 2000.0, 0.0, np.where(lcl <= 1000.0, 1.0, (2000.0 - lcl) / 1000.0))
stp_shear = np.where(bwd < 12.5, 0.0, np.where(bwd >= 30.0, 1.5, bwd / 20.0))
cin_t = np.clip((mlcin + 200.0) / 150.0, 0.0, 1.0)
stp = cin_t * (np.maximum(ml / 1500.0, 0.0) * lcl_t * np.maximum(srh1 / 150.0, 0.0) * stp_shear)
with open("composites_table.txt", "w") as f:
    for row in zip(mu, sb, ml, mlcin, lcl, srh1, srh3, bwd, scp, ehi01, ehi03, stp):
        f.write(" ".join(repr(float(v)) for v in row) + "\n")
