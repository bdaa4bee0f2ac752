#!/usr/bin/python3
"""Reference pseudo-adiabats for the thermodynamics tests.

Integrates dT/dp = ((Rd*T + L0*rs)/p) / (cp + L0^2*rs*eps/(Rd*T^2)), with the
saturation vapour pressure es(T) = 611.2 (T0/T)^((cl-cv)/Rv)
exp((L0/T0 - L(T)/T)/Rv), L(T) = L0 - (cl-cv)(T - T0), rs = eps*es/(p - es)
(p and es in hPa), using scipy.integrate.solve_ivp (DOP853, rtol 1e-12).
Writes moist_adiabat_scipy.csv: case, start pressure hPa, start temperature
degrees C, pressure hPa, temperature degrees C.
"""
import math
import os

import numpy as np
from scipy.integrate import solve_ivp

RD = 287.04749097718457
CP = 1004.6662184201462
EPS = 0.6219569100577033
L0 = 2500840.0
T0 = 273.16
CL_CV = 2359.3219881343607
RV = 461.52311572606084


def es_hpa(t):
    latent = L0 - (t - T0) * CL_CV
    return 611.2 * (T0 / t) ** (CL_CV / RV) * math.exp((L0 / T0 - latent / t) / RV) / 100.0


def lapse(p, y):
    t = y[0]
    es = es_hpa(t)
    rs = EPS * es / (p - es)
    return [((RD * t + L0 * rs) / p) / (CP + L0 * L0 * rs * EPS / (RD * t * t))]


CASES = [
    (1000.0, 20.0, list(np.arange(1000.0, 99.0, -50.0))),
    (950.0, 25.0, list(np.arange(950.0, 99.0, -25.0))),
    (850.0, 10.0, [850.0, 800.0, 700.0, 600.0, 500.0, 400.0, 300.0, 200.0]),
    (700.0, -5.0, [700.0, 650.0, 600.0, 550.0, 500.0, 400.0, 300.0]),
    (500.0, -20.0, [500.0, 600.0, 700.0, 850.0, 1000.0]),
]


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "moist_adiabat_scipy.csv")
    with open(out, "w") as f:
        f.write("case,p0_hpa,t0_c,p_hpa,t_c\n")
        for k, (p0, t0, levels) in enumerate(CASES):
            sol = solve_ivp(lapse, (p0, levels[-1]), [t0 + 273.15], method="DOP853",
                            t_eval=levels, rtol=1e-12, atol=1e-12)
            assert sol.success
            for p, t in zip(sol.t, sol.y[0]):
                f.write(f"{k},{p0!r},{t0!r},{p!r},{t - 273.15!r}\n")


if __name__ == "__main__":
    main()
