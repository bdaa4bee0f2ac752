#!/usr/bin/python3
"""Writes the small ODIM_H5 polar volumes the sk_odim tests read, with h5py,
after the published ODIM_H5 information model.

  make_odim.py OUTDIR            the committed fixtures (pvol.h5, scan.h5)
  make_odim.py OUTDIR --faults   the refused variants (written at test time)
  make_odim.py OUTDIR --split    a directory of split volumes (written at test time):
                                 a_dbz.h5 (DBZH, TH) and b_vel.h5 (VRADH) of 12:00,
                                 c_next.h5 (everything) of 12:05, notes.txt

pvol.h5: PVOL of two sweeps.
  dataset1: elangle 0.5, 8 rays x 10 bins, rscale 500 m, rstart 0.25 km,
    per-ray startazA/stopazA (one pair straddling north), startelA/stopelA,
    NI 32 with dual PRF 1000/750 Hz;
    data1 DBZH u1 (gain 0.5, offset -32, nodata 255, undetect 0), chunked + deflate;
    data2 VRADH u2 (gain 0.01, offset -327.68, nodata 65535, undetect 0), chunked + shuffle + deflate.
  dataset2: elangle 1.5 (big-endian f8), 4 rays x 6 bins, rscale 1000 m,
    no per-ray angles (synthesised, astart -10), highprf = lowprf = 1000 Hz, no NI,
    no wavelength of its own (the root /how wavelength 5.3 cm serves);
    data1 TH f4 with a NaN gate, undetect only (-999).
  Strings: /what/object fixed-length NUL-padded, /what/source variable-length,
  /what/date and time one-element arrays of fixed strings, a space-padded quantity.
scan.h5: SCAN of one sweep without what/how groups in the dataset.
"""
import os
import sys

import h5py
import numpy as np


def fixed(text, pad="null"):
    raw = text.encode()
    if pad == "space":
        return np.array(raw + b"   ", dtype="S%d" % (len(raw) + 3))
    return np.array(raw, dtype="S%d" % (len(raw) + 2))


def set_text(attrs, name, text, form="fixed"):
    if form == "vlen":
        attrs.create(name, text, dtype=h5py.string_dtype("utf-8"))
    elif form == "array":
        attrs.create(name, np.array([text.encode()], dtype="S%d" % (len(text) + 1)))
    elif form == "space":
        tid = h5py.h5t.C_S1.copy()
        tid.set_size(len(text) + 3)
        tid.set_strpad(h5py.h5t.STR_SPACEPAD)
        attrs.create(name, np.array(text.encode() + b"   ", dtype="S%d" % (len(text) + 3)), dtype=h5py.Datatype(tid))
    else:
        attrs[name] = fixed(text)


def root(f, obj, source, date="20260101", time="120000"):
    set_text(f.attrs, "Conventions", "ODIM_H5/V2_3")
    w = f.create_group("what")
    set_text(w.attrs, "object", obj)
    set_text(w.attrs, "version", "H5rad 2.3")
    if source is not None:
        set_text(w.attrs, "source", source, "vlen")
    if date is not None:
        set_text(w.attrs, "date", date, "array")
    if time is not None:
        set_text(w.attrs, "time", time, "array")
    g = f.create_group("where")
    g.attrs.create("lat", 60.1, dtype=">f8")
    g.attrs["lon"] = np.float64(21.6)
    g.attrs["height"] = np.float64(31.0)
    h = f.create_group("how")
    h.attrs["wavelength"] = np.float64(5.3)
    h.attrs["beamwH"] = np.float64(1.0)


def where(ds, elangle, nrays, nbins, rscale, rstart=None, big=False):
    w = ds.create_group("where")
    w.attrs.create("elangle", elangle, dtype=">f8" if big else "<f8")
    w.attrs["nrays"] = np.int64(nrays)
    w.attrs["nbins"] = np.int64(nbins)
    w.attrs["rscale"] = np.float64(rscale)
    if rstart is not None:
        w.attrs["rstart"] = np.float64(rstart)
    w.attrs["a1gate"] = np.int64(0)


def moment(ds, name, quantity, data, gain=None, offset=None, nodata=None, undetect=None, **storage):
    g = ds.create_group(name)
    w = g.create_group("what")
    set_text(w.attrs, "quantity", quantity, "space" if quantity == "VRADH" else "fixed")
    for key, value in (("gain", gain), ("offset", offset), ("nodata", nodata), ("undetect", undetect)):
        if value is not None:
            w.attrs[key] = np.float64(value)
    g.create_dataset("data", data=data, **storage)


def pvol(path, keep=("DBZH", "VRADH", "TH"), time="120000", source="WMO:02954,NOD:fikor,PLC:Korpo"):
    rng = np.random.default_rng(71)

    def moment(ds, name, quantity, *args, **kw):
        if quantity in keep:
            globals()["moment"](ds, name, quantity, *args, **kw)

    with h5py.File(path, "w", libver="earliest") as f:
        root(f, "PVOL", source, time=time)
        d1 = f.create_group("dataset1")
        where(d1, 0.5, 8, 10, 500.0, 0.25)
        what = d1.create_group("what")
        for k, v in (("startdate", "20260101"), ("starttime", "120001"), ("enddate", "20260101"), ("endtime", "1201")):
            set_text(what.attrs, k, v)
        how = d1.create_group("how")
        how.attrs["NI"] = np.float64(32.0)
        how.attrs["highprf"] = np.float64(1000.0)
        how.attrs["lowprf"] = np.float64(750.0)
        start = np.array([359.0, 44.0, 89.0, 134.0, 179.0, 224.0, 269.0, 314.0])
        how.attrs["startazA"] = start
        how.attrs["stopazA"] = (start + 2.0) % 360.0
        how.attrs["startelA"] = np.full(8, 0.4)
        how.attrs["stopelA"] = np.full(8, 0.6)
        dbz = rng.integers(0, 256, size=(8, 10), dtype=np.uint8)
        dbz[0, :3] = [0, 255, 10]
        moment(d1, "data1", "DBZH", dbz, 0.5, -32.0, 255, 0, chunks=(4, 5), compression="gzip")
        vel = rng.integers(0, 65536, size=(8, 10), dtype=np.uint16)
        vel[1, :2] = [0, 65535]
        moment(d1, "data2", "VRADH", vel, 0.01, -327.68, 65535, 0, chunks=(8, 10), shuffle=True, compression="gzip")
        d2 = f.create_group("dataset2")
        where(d2, 1.5, 4, 6, 1000.0, big=True)
        how2 = d2.create_group("how")
        how2.attrs["highprf"] = np.float64(1000.0)
        how2.attrs["lowprf"] = np.float64(1000.0)
        how2.attrs["astart"] = np.float64(-10.0)
        th = rng.normal(20.0, 10.0, size=(4, 6)).astype(np.float32)
        th[0, 0] = np.nan
        th[1, 1] = -999.0
        moment(d2, "data1", "TH", th, undetect=-999.0)


def scan(path):
    with h5py.File(path, "w") as f:
        root(f, "SCAN", "NOD:sekaa")
        d1 = f.create_group("dataset1")
        where(d1, 0.5, 4, 3, 250.0)
        moment(d1, "data1", "DBZH", np.arange(12, dtype=np.uint8).reshape(4, 3), 0.5, -32.0, 255, 0)


def faults(out):
    """One file per refusal the tests check."""
    def base(path, obj="PVOL", libver="earliest", **kw):
        f = h5py.File(os.path.join(out, path), "w", libver=libver)
        root(f, obj, kw.pop("source", "NOD:fikor"))
        return f

    with base("comp.h5", "COMP") as f:
        pass
    with base("no_datasets.h5") as f:
        pass
    with base("missing_nbins.h5") as f:
        d = f.create_group("dataset1")
        where(d, 0.5, 4, 3, 250.0)
        moment(d, "data1", "DBZH", np.zeros((4, 3), np.uint8), 0.5, -32.0, 255, 0)
        d = f.create_group("dataset2")
        where(d, 1.5, 4, 3, 250.0)
        del d["where"].attrs["nbins"]
    with base("half_ray.h5") as f:
        d = f.create_group("dataset1")
        where(d, 0.5, 4, 3, 250.0)
        d["where"].attrs["nrays"] = np.float64(360.5)
    with base("huge_rays.h5") as f:
        d = f.create_group("dataset1")
        where(d, 0.5, 2 ** 61, 3, 250.0)
    with base("array_elangle.h5") as f:
        d = f.create_group("dataset1")
        where(d, 0.5, 4, 3, 250.0)
        d["where"].attrs["elangle"] = np.array([0.5, 1.0])
    with base("overflow.h5") as f:
        d = f.create_group("dataset1")
        where(d, 0.5, 2, 2, 250.0)
        moment(d, "data1", "DBZH", np.array([[1, 2], [3, 4]], np.float32), 1e39 / 3.0, 0.0)
    with base("far_rstart.h5") as f:
        d = f.create_group("dataset1")
        where(d, 0.5, 2, 2, 250.0, rstart=1e306)
        moment(d, "data1", "DBZH", np.array([[1, 2], [3, 4]], np.uint8), 0.5, -32.0, 255, 0)
    with base("transposed.h5") as f:
        d = f.create_group("dataset1")
        where(d, 0.5, 4, 3, 250.0)
        moment(d, "data1", "DBZH", np.zeros((3, 4), np.uint8), 0.5, -32.0, 255, 0)
    with base("nodata_only.h5") as f:
        d = f.create_group("dataset1")
        where(d, 0.5, 4, 3, 250.0)
        moment(d, "data1", "DBZH", np.zeros((4, 3), np.uint8), 0.5, -32.0, 255)
    with base("bad_lat.h5") as f:
        f["where"].attrs["lat"] = np.float64(90.5)
    # A group whose object header is damaged (its version byte flipped): the
    # link is there, the group does not open.
    for path, group in (("damaged_how.h5", "how"), ("damaged_sweep_how.h5", "dataset1/how"),
                        ("damaged_what.h5", "what"), ("damaged_where.h5", "where"),
                        ("damaged_sweep.h5", "dataset1"), ("damaged_sweep_where.h5", "dataset1/where"),
                        ("damaged_moment_what.h5", "dataset1/data1/what")):
        with base(path) as f:
            d = f.create_group("dataset1")
            where(d, 0.5, 4, 3, 250.0)
            h = d.create_group("how")
            h.attrs["startazA"] = np.array([359.0, 89.0, 179.0, 269.0])
            h.attrs["stopazA"] = np.array([1.0, 91.0, 181.0, 271.0])
            moment(d, "data1", "DBZH", np.zeros((4, 3), np.uint8), 0.5, -32.0, 255, 0)
            f.flush()
            at = h5py.h5o.get_info(f[group].id).addr
        damage(os.path.join(out, path), at)


    # A root whose links are in dense storage (more than eight of them):
    # its name index damaged, or two of its links named dataset1 (datasetA
    # renamed in the link heap).
    for path in ("damaged_root_index.h5", "twin_dataset1.h5"):
        with base(path, libver="latest") as f:
            d = f.create_group("dataset1")
            where(d, 0.5, 4, 3, 250.0)
            moment(d, "data1", "DBZH", np.zeros((4, 3), np.uint8), 0.5, -32.0, 255, 0)
            for c in "ABCDEFGHIJK":
                f.create_group("dataset" + c)
        with open(os.path.join(out, path), "r+b") as fh:
            b = bytearray(fh.read())
            if path == "twin_dataset1.h5":
                assert b.count(b"datasetA") == 1
                at = b.find(b"datasetA")
                b[at:at + 8] = b"dataset1"
            else:
                assert b.count(b"BTHD") == 1
                b[b.find(b"BTHD")] = ord("X")
            fh.seek(0)
            fh.write(b)


def damage(path, at):
    with open(path, "r+b") as f:
        f.seek(at)
        byte = f.read(1)[0]
        f.seek(at)
        f.write(bytes([byte ^ 0xFF]))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    if "--faults" in sys.argv[2:]:
        faults(out)
        return
    if "--split" in sys.argv[2:]:
        pvol(os.path.join(out, "a_dbz.h5"), keep=("DBZH", "TH"))
        pvol(os.path.join(out, "b_vel.h5"), keep=("VRADH",))
        pvol(os.path.join(out, "c_next.h5"), time="120500")
        with open(os.path.join(out, "notes.txt"), "w") as f:
            f.write("not a volume\n")
        return
    pvol(os.path.join(out, "pvol.h5"))
    scan(os.path.join(out, "scan.h5"))


if __name__ == "__main__":
    main()
