#!/usr/bin/python3
"""Writes a synthetic one-time wrfout of nx x ny columns and nz levels for the
WRF diagnostics benchmark (python3-netcdf4, 64-bit offset classic format):

    make_bench_wrfout.py OUT.nc [nx ny nz]      (default 400 400 50)

Every column is a hydrostatic, moist, conditionally unstable sounding whose
surface temperature, moisture, terrain and wind shear vary smoothly across
the grid, so that parcel lifts see realistic profiles everywhere (CAPE from
a few hundred to a few thousand J/kg). The file holds what the CAPE stacks
and the entraining-CAPE rows read: P, PB, T, QVAPOR, PH, PHB, HGT, PSFC, T2,
Q2, U, V, U10, V10, COSALPHA, SINALPHA and Times."""
import math
import os
import sys

import netCDF4
import numpy as np

G, RD, CP = 9.81, 287.0, 1004.5


def main():
    out = sys.argv[1]
    nx, ny, nz = (int(a) for a in sys.argv[2:5]) if len(sys.argv) >= 5 else (400, 400, 50)
    jj, ii = np.mgrid[0:ny, 0:nx].astype(np.float64)
    xs, ys = ii / max(nx - 1, 1), jj / max(ny - 1, 1)
    hgt = 150.0 + 700.0 * np.exp(-(((xs - 0.3) / 0.25) ** 2 + ((ys - 0.7) / 0.2) ** 2))
    t_sfc = 296.0 + 8.0 * xs - 4.0 * ys + 1.5 * np.sin(6.0 * xs + 4.0 * ys) - 0.0065 * (hgt - 150.0)
    q_sfc = 0.010 + 0.007 * xs * (1.0 - 0.5 * ys) + 0.001 * np.cos(5.0 * ys)
    psfc = 101300.0 * np.exp(-hgt / 8400.0)
    shear = 10.0 + 25.0 * ys

    # Staggered levels: stretched from about 60 m at the ground to 16 km.
    s = np.linspace(0.0, 1.0, nz + 1)
    z_stag = 16000.0 * (0.25 * s + 0.75 * s ** 2)

    def environment(z):
        t = np.where(z < 1200.0, t_sfc - 0.008 * z, t_sfc - 9.6 - 0.0068 * (np.minimum(z, 12000.0) - 1200.0))
        q = q_sfc * np.exp(-z / 2600.0)
        return t, q

    z_mass = 0.5 * (z_stag[1:] + z_stag[:-1])
    p = np.empty((nz, ny, nx), "f8")
    t = np.empty((nz, ny, nx), "f8")
    q = np.empty((nz, ny, nx), "f8")
    lnp = np.log(psfc)
    z_prev = 0.0
    sub = 8
    for k in range(nz):
        # Hydrostatic step from the previous level in sub-steps.
        for m in range(sub):
            za = z_prev + (z_mass[k] - z_prev) * m / sub
            zb = z_prev + (z_mass[k] - z_prev) * (m + 1) / sub
            ta, qa = environment(0.5 * (za + zb))
            lnp = lnp - G * (zb - za) / (RD * ta * (1.0 + 0.608 * qa))
        z_prev = z_mass[k]
        tk, qk = environment(z_mass[k])
        pk = np.exp(lnp)
        es = 611.2 * np.exp(17.67 * (tk - 273.15) / (tk - 29.65))
        qk = np.minimum(qk, 0.95 * 0.622 * es / (pk - es))
        p[k], t[k], q[k] = pk, tk, qk
    pb = np.broadcast_to((100000.0 * np.exp(-z_mass / 8000.0))[:, None, None], p.shape)

    fields = {}
    fields["P"] = p - pb
    fields["PB"] = pb
    fields["T"] = t * (100000.0 / p) ** (RD / CP) - 300.0
    fields["QVAPOR"] = q
    phb = G * (z_stag[:, None, None] + hgt[None])
    fields["PHB"] = phb
    fields["PH"] = np.zeros_like(phb)
    zf = np.minimum(z_mass, 8000.0)[:, None, None] / 8000.0
    u_mass = -3.0 + shear[None] * zf
    v_mass = 3.0 + 8.0 * np.sin(np.minimum(z_mass, 6000.0) / 6000.0 * math.pi / 2.0)[:, None, None] + 0.0 * u_mass
    fields["U"] = np.concatenate([u_mass[:, :, :1], u_mass], axis=2)
    fields["V"] = np.concatenate([v_mass[:, :1, :], v_mass], axis=1)
    fields["HGT"] = hgt
    fields["PSFC"] = psfc
    fields["T2"] = t_sfc - 0.3
    fields["Q2"] = q_sfc * 0.99
    fields["U10"] = -3.0 + 0.0 * xs
    fields["V10"] = 3.0 + 0.0 * xs
    fields["COSALPHA"] = np.cos(0.02 * (xs - 0.5))
    fields["SINALPHA"] = np.sin(0.02 * (xs - 0.5))

    dims3 = ("Time", "bottom_top", "south_north", "west_east")
    dimsz = ("Time", "bottom_top_stag", "south_north", "west_east")
    dims2 = ("Time", "south_north", "west_east")
    dims_of = {"P": dims3, "PB": dims3, "T": dims3, "QVAPOR": dims3, "PH": dimsz, "PHB": dimsz,
               "U": ("Time", "bottom_top", "south_north", "west_east_stag"),
               "V": ("Time", "bottom_top", "south_north_stag", "west_east")}
    tmp = out + ".tmp"
    ds = netCDF4.Dataset(tmp, "w", format="NETCDF3_64BIT_OFFSET")
    for name, n in (("Time", None), ("DateStrLen", 19), ("west_east", nx), ("south_north", ny),
                    ("bottom_top", nz), ("bottom_top_stag", nz + 1), ("west_east_stag", nx + 1),
                    ("south_north_stag", ny + 1)):
        ds.createDimension(name, n)
    ds.DX = np.float32(3000.0)
    ds.DY = np.float32(3000.0)
    ds.MAP_PROJ = np.int32(1)
    tv = ds.createVariable("Times", "S1", ("Time", "DateStrLen"))
    tv[0, :] = netCDF4.stringtochar(np.array(["2024-05-20_21:00:00"], dtype="S19"))
    for name, data in fields.items():
        v = ds.createVariable(name, "f4", dims_of.get(name, dims2))
        v[0] = data
    ds.close()
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
