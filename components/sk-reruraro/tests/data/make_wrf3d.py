#!/usr/bin/python3
"""Writes a small post-processed wrf3d archive in degC, hPa, g kg-1 and knots,
with heights on staggered levels.

usage: make_wrf3d.py DEST [P_UNITS [wk]]

With "wk" the columns hold the Weisman-Klemp (1982) analytic sounding
(theta 300 K at the ground, 343 K at the 12 km tropopause, surface mixing
ratio capped at 14 g/kg) on 60 levels, with a quarter-circle hodograph.
"""
import sys

import netCDF4
import numpy as np

NZ, NY, NX = 5, 4, 6


def weisman_klemp(nz=60, top=16000.0, qv0=0.014):
    """Mass-level pressure (hPa), temperature (degC), mixing ratio (kg/kg),
    staggered heights (m) and winds (m/s) of the Weisman-Klemp sounding."""
    g, rd, cp, eps = 9.80665, 287.04, 1005.7, 0.622
    theta0, theta_tr, z_tr, t_tr = 300.0, 343.0, 12000.0, 213.0
    zs = np.linspace(0.0, top, nz + 1)
    zm = 0.5 * (zs[:-1] + zs[1:])

    def state(z, p_pa):
        if z <= z_tr:
            theta = theta0 + (theta_tr - theta0) * (z / z_tr) ** 1.25
            rh = 1.0 - 0.75 * (z / z_tr) ** 1.25
        else:
            theta = theta_tr * np.exp(g * (z - z_tr) / (cp * t_tr))
            rh = 0.25
        t = theta * (p_pa / 1e5) ** (rd / cp)
        es = 611.2 * np.exp(17.67 * (t - 273.15) / (t - 29.65))
        q = min(rh * eps * es / (p_pa - es), qv0)
        return t, q

    # Hydrostatic pressure on a fine height grid from 1000 hPa at the ground.
    fine = np.linspace(0.0, top, 16001)
    p = np.empty_like(fine)
    p[0] = 1e5
    for i in range(1, fine.size):
        t, q = state(fine[i - 1], p[i - 1])
        tv = t * (1.0 + q / eps) / (1.0 + q)
        p[i] = p[i - 1] * np.exp(-g * (fine[i] - fine[i - 1]) / (rd * tv))
    pm = np.interp(zm, fine, p)
    tk, qv = np.array([state(z, pp) for z, pp in zip(zm, pm)]).T
    a = np.clip(zm / 2000.0, 0.0, 1.0) * np.pi / 2
    u = np.where(zm <= 2000.0, 10.0 * (1.0 - np.cos(a)), 10.0 + 20.0 * np.clip((zm - 2000.0) / 4000.0, 0.0, 1.0))
    v = np.where(zm <= 2000.0, 10.0 * np.sin(a), 10.0)
    return pm / 100.0, tk - 273.15, qv, zs, u, v


def main():
    dest = sys.argv[1]
    p_units = sys.argv[2] if len(sys.argv) > 2 else "hPa"
    wk = len(sys.argv) > 3 and sys.argv[3] == "wk"
    global NZ
    if wk:
        NZ = 60
    with netCDF4.Dataset(dest, "w", format="NETCDF4") as d:
        d.setncattr("START_DATE", "2024-05-01_12:00:00")
        d.setncattr("SIMULATION_START_DATE", "2024-05-01_12:00:00")
        d.setncattr("MAP_PROJ", np.int32(6))
        for name, size in [("Time", None), ("DateStrLen", 19), ("bottom_top", NZ), ("bottom_top_stag", NZ + 1),
                           ("south_north", NY), ("south_north_stag", NY + 1), ("west_east", NX),
                           ("west_east_stag", NX + 1)]:
            d.createDimension(name, size)
        times = d.createVariable("Times", "S1", ("Time", "DateStrLen"))
        times[0] = netCDF4.stringtochar(np.array(["2024-05-01_13:00:00"], dtype="S19"))[0]
        lat, lon = np.meshgrid(np.linspace(30, 33, NY), np.linspace(-100, -95, NX), indexing="ij")
        for name, val, units in [("XLAT", lat, "degree_north"), ("XLONG", lon, "degree_east")]:
            v = d.createVariable(name, "f4", ("Time", "south_north", "west_east"))
            v[0] = val
            v.units = units
        p_hpa = np.array([1000, 900, 700, 500, 300], dtype="f8")
        t_c = np.array([25, 18, 5, -10, -40], dtype="f8")
        zs = np.array([0, 200, 1800, 4000, 7000, 10000], dtype="f8")
        q_gkg = np.array([12, 8, 4, 1, 0.1], dtype="f8")
        u_kt, v_kt = np.full(NZ, 10.0), np.full(NZ, -4.0)
        if wk:
            p_hpa, t_c, q, zs, u, v = weisman_klemp(NZ)
            q_gkg = q * 1000.0
            u_kt, v_kt = u / 0.514444, v / 0.514444

        def stack(name, dims, values, units):
            v = d.createVariable(name, "f4", ("Time",) + dims)
            v[0] = values.astype("f4")
            v.units = units

        shape = (NZ, NY, NX)
        ones = np.ones(shape)
        stack("P", ("bottom_top", "south_north", "west_east"), p_hpa[:, None, None] * ones, p_units)
        stack("TK", ("bottom_top", "south_north", "west_east"), t_c[:, None, None] * ones, "degC")
        stack("Z", ("bottom_top_stag", "south_north", "west_east"), zs[:, None, None] * np.ones((NZ + 1, NY, NX)), "m")
        stack("QVAPOR", ("bottom_top", "south_north", "west_east"), q_gkg[:, None, None] * ones, "g kg-1")
        stack("U", ("bottom_top", "south_north", "west_east_stag"), u_kt[:, None, None] * np.ones((NZ, NY, NX + 1)),
              "knots")
        stack("V", ("bottom_top", "south_north_stag", "west_east"), v_kt[:, None, None] * np.ones((NZ, NY + 1, NX)),
              "knots")

if __name__ == "__main__":
    main()
