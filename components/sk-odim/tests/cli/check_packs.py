#!/usr/bin/python3
"""End-to-end check of sk_odim on the h5py volumes of tests/data.

  check_packs.py SK_ODIM SK_NEXRAD DATA_DIR WORK_DIR

Every plane of the packs is compared bit for bit with a numpy calibration of
the same HDF5 datasets read by h5py (raw * gain + offset in f64, rounded to
f32; NaN and the censor codes 1/4/5 at undetect/nodata/non-finite gates),
the azimuths with the circular mean of startazA/stopazA or (i + 0.5) * 360 /
nrays + astart, the range cut with the gate centres, on the committed volumes
and on a full-size sweep written here; h5repack layouts of one volume give
one content_sha256; source_sha256 is what sha256sum prints; the Nyquist and
volumes reports match the attributes as h5py and h5dump -A read them
(NI, or wavelength * PRF / 4); sk_nexrad verify passes every pack written.
"""
import hashlib
import json
import math
import os
import shutil
import struct
import subprocess
import sys

import h5py
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../libs/net/testing"))
from standin_cli import run_measured  # noqa: E402

SK_ODIM, SK_NEXRAD, DATA, WORK = sys.argv[1:5]
MIB = 1 << 20
FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True)


def read_pack(path):
    blob = open(path, "rb").read()
    magic, version, m, p = struct.unpack("<8sIIQ", blob[:24])
    assert magic == b"NMBRRDR1" and version == 1 and len(blob) == 64 + m + p
    meta = json.loads(blob[64:64 + m])
    payload = blob[64 + m:]
    assert hashlib.sha256(payload).hexdigest() == meta["content_sha256"]

    def plane(name):
        e = meta["arrays"][name]
        dt = np.dtype(e["dtype"])
        return np.frombuffer(payload, dtype=dt, count=e["bytes"] // dt.itemsize, offset=e["offset"]).reshape(e["shape"])

    return meta, plane


def text(attrs, name):
    v = attrs[name]
    if isinstance(v, np.ndarray):
        v = v.reshape(-1)[0]
    if isinstance(v, bytes):
        v = v.decode()
    return v.rstrip("\0 ")


def expected_moment(f, path, nbins_kept):
    what = f[path + "/what"].attrs
    raw = f[path + "/data"][()].astype(np.float64)
    gain = float(what.get("gain", 1.0))
    offset = float(what.get("offset", 0.0))
    nodata = what.get("nodata")
    undetect = what.get("undetect")
    codes = np.zeros(raw.shape, np.uint8)
    finite = np.isfinite(raw)
    if nodata is not None:
        is_nd = finite & (raw == nodata)
        is_ud = finite & (raw == undetect)
        codes[is_nd & is_ud] = 5
        codes[is_nd & ~is_ud] = 4
        codes[is_ud & ~is_nd] = 1
    elif undetect is not None:
        codes[finite & (raw == undetect)] = 1
    codes[~finite] = 4
    values = (raw * gain + offset).astype(np.float32)
    values[codes != 0] = np.nan
    return values[:, :nbins_kept], codes[:, :nbins_kept]


def expected_azimuths(how, nrays):
    if "startazA" in how and "stopazA" in how:
        a = np.radians(how["startazA"][()].astype(np.float64))
        b = np.radians(how["stopazA"][()].astype(np.float64))
        az = np.degrees(np.arctan2(np.sin(a) + np.sin(b), np.cos(a) + np.cos(b)))
    else:
        astart = float(how.get("astart", 0.0))
        az = (np.arange(nrays) + 0.5) * (360.0 / nrays) + astart
    az = np.fmod(az, 360.0)
    az = np.where(az < 0, az + 360.0, az)
    az = np.where(az >= 360.0, 0.0, az)
    return az.astype(np.float32)


def compare_pack(h5, pack, max_range_km=math.inf):
    meta, plane = read_pack(pack)
    with h5py.File(h5, "r") as f:
        names = sorted((k for k in f if k.startswith("dataset")), key=lambda k: int(k[7:]))
        check(len(meta["sweeps"]) == len(names), f"{pack}: sweep count")
        for sweep, ds in zip(meta["sweeps"], names):
            where = f[ds + "/where"].attrs
            how = f[ds + "/how"].attrs if "how" in f[ds] else {}
            nrays, nbins = int(where["nrays"]), int(where["nbins"])
            rscale, rstart = float(where["rscale"]), float(where.get("rstart", 0.0)) * 1000.0
            kept = nbins
            while kept > 0 and rstart + (kept - 1 + 0.5) * rscale > max_range_km * 1000.0:
                kept -= 1
            check(sweep["radial_count"] == nrays, f"{pack} {ds}: radial_count")
            az = plane(sweep["azimuth_array"])
            check(az.tobytes() == expected_azimuths(how, nrays).tobytes(), f"{pack} {ds}: azimuths {az}")
            moments = sorted((k for k in f[ds] if k.startswith("data")), key=lambda k: int(k[4:]))
            check(len(sweep["moments"]) == len(moments), f"{pack} {ds}: moment count")
            for entry, name in zip(sweep["moments"], moments):
                values, codes = expected_moment(f, f"/{ds}/{name}", kept)
                check(entry["gate_count"] == kept, f"{pack} {ds}/{name}: gate_count {entry['gate_count']} != {kept}")
                check(plane(entry["array"]).tobytes() == values.tobytes(), f"{pack} {ds}/{name}: values")
                check(plane(entry["censor_array"]).tobytes() == codes.tobytes(), f"{pack} {ds}/{name}: censor")
                check(entry["first_gate_range_m"] == rstart + rscale / 2, f"{pack} {ds}/{name}: first gate")
    return meta


def planes_by_cut(path):
    """Every plane keyed by (elevation, product, role): the merge re-orders sweeps (an absent start sorts first)."""
    meta, plane = read_pack(path)
    out = {}
    for s in meta["sweeps"]:
        out[(s["elevation_angle_deg"], "azimuth")] = plane(s["azimuth_array"]).tobytes()
        for m in s["moments"]:
            out[(s["elevation_angle_deg"], m["product"], "values")] = plane(m["array"]).tobytes()
            out[(s["elevation_angle_deg"], m["product"], "censor")] = plane(m["censor_array"]).tobytes()
    return out


def rewrite_with_sizes(src, dst, o, l, latest):
    """src copied object by object into a file whose addresses are o bytes wide and lengths l bytes."""
    fcpl = h5py.h5p.create(h5py.h5p.FILE_CREATE)
    fcpl.set_sizes(o, l)
    fapl = h5py.h5p.create(h5py.h5p.FILE_ACCESS)
    if latest:
        fapl.set_libver_bounds(h5py.h5f.LIBVER_LATEST, h5py.h5f.LIBVER_LATEST)
    fid = h5py.h5f.create(dst.encode(), h5py.h5f.ACC_TRUNC, fcpl=fcpl, fapl=fapl)
    with h5py.File(src, "r") as s, h5py.File(fid) as d:
        for name in s:
            s.copy(s[name], d, name)
        for name in s.attrs:
            d.attrs.create(name, s.attrs[name], dtype=s.attrs.get_id(name).dtype)
    with open(dst, "rb") as f:
        head = f.read(16)
    at = 9 if head[8] >= 2 else 13
    check((head[8] >= 2) == latest and (head[at], head[at + 1]) == (o, l), f"{dst}: superblock {head.hex()}")


def pack(h5, out, *extra):
    """Packs one file; every pack written must pass sk_nexrad verify."""
    r = run(SK_ODIM, "pack", "--file", h5, "--out", out, *extra)
    check(r.returncode == 0, f"pack {h5} {extra}: {r.stderr}")
    if r.returncode != 0:
        return None
    verify(out)
    return json.loads(r.stdout)


def verify(out):
    v = run(SK_NEXRAD, "verify", "--volume", out)
    check(v.returncode == 0 and '"PASS"' in v.stdout, f"sk_nexrad verify {out}: {v.stdout} {v.stderr}")


def sha256sum(path):
    r = run("sha256sum", path)
    check(r.returncode == 0, f"sha256sum {path}")
    return r.stdout.split()[0] if r.returncode == 0 else None


def h5dump_attributes(path):
    """{(object path, attribute name): first value as h5dump -A prints it}."""
    r = run("h5dump", "-A", path)
    check(r.returncode == 0, f"h5dump -A {path}: {r.stderr}")
    found, stack = {}, []
    for line in r.stdout.splitlines():
        s = line.strip()
        if s.endswith("{"):
            stack.append(s)
        elif s == "}":
            stack.pop()
        elif s.startswith("(0):") and len(stack) >= 2 and stack[-1] == "DATA {" and stack[-2].startswith("ATTRIBUTE"):
            names = [h.split('"')[1] for h in stack[:-2] if h.startswith(("GROUP", "DATASET"))]
            obj = "/" + "/".join(n for n in names if n != "/")
            value = s[4:].strip()
            if value.startswith('"'):  # a string, commas and all
                value = value[1:value.index('"', 1)].replace("\\000", "").rstrip(" ")
            else:
                value = value.split(",")[0].strip()
            found[(obj, stack[-2].split('"')[1])] = value
    return found


def write_large_volume(path, calibrations=None):
    """One sweep of 360 rays x 400 bins in 90 x 250 chunks (partial ones at the
    edge), with u1, u2, i1 and i2 moments; in one of them nodata and undetect
    are one value (censor code 5). `calibrations` replaces the (gain, offset)
    of the quantities it names. Returns {quantity: raw plane}."""
    planes = {}
    rng = np.random.default_rng(71)
    with h5py.File(path, "w") as f:
        f.create_group("what").attrs.update({"object": np.bytes_("PVOL"), "source": np.bytes_("NOD:filarge"),
                                             "date": np.bytes_("20260101"), "time": np.bytes_("120000")})
        f.create_group("where").attrs.update({"lat": 60.0, "lon": 25.0, "height": 100.0})
        f.create_group("how").attrs["wavelength"] = 5.3
        d = f.create_group("dataset1")
        d.create_group("where").attrs.update({"elangle": 0.5, "nrays": 360, "nbins": 400, "rscale": 250.0,
                                              "rstart": 0.0})
        d.create_group("how").attrs.update({"NI": 30.0, "highprf": 1000.0, "lowprf": 750.0})
        moments = (("DBZH", "u1", 0.5, -32.0, 255.0, 0.0), ("VRADH", "u2", 0.01, -327.68, 65535.0, 0.0),
                   ("ZDR", "i1", 0.1, 0.0, -128.0, 0.0), ("PHIDP", "i2", 0.01, 0.0, -32768.0, 0.0),
                   ("RHOHV", "u1", 0.004, 0.0, 0.0, 0.0))
        for m, (q, dt, gain, offset, nodata, undetect) in enumerate(moments, 1):
            gain, offset = (calibrations or {}).get(q, (gain, offset))
            g = d.create_group(f"data{m}")
            g.create_group("what").attrs.update({"quantity": np.bytes_(q), "gain": gain, "offset": offset,
                                                 "nodata": nodata, "undetect": undetect})
            info = np.iinfo(dt)
            planes[q] = rng.integers(info.min, info.max, size=(360, 400), endpoint=True, dtype=dt)
            g.create_dataset("data", data=planes[q], chunks=(90, 250), compression="gzip", compression_opts=6)
    return planes


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    try:
        pvol = os.path.join(DATA, "pvol.h5")
        scan = os.path.join(DATA, "scan.h5")
        for h5, extra, limit in ((pvol, (), math.inf), (pvol, ("--max-range-km", "2.6"), 2.6), (scan, (), math.inf)):
            out = os.path.join(WORK, os.path.basename(h5) + "".join(extra) + ".pack")
            record = pack(h5, out, *extra)
            if record is None:
                continue
            check(record["source_sha256"] == hashlib.sha256(open(h5, "rb").read()).hexdigest(), "source_sha256")
            check(record["source_sha256"] == sha256sum(h5), "source_sha256 against sha256sum")
            check(record["source_bytes"] == os.path.getsize(h5), "source_bytes")
            compare_pack(h5, out, limit)

        # One volume in three storage layouts: one content digest.
        digests = set()
        for i, layout in enumerate((["-l", "CONTI"], ["-l", "CHUNK=4x5", "-f", "SHUF", "-f", "GZIP=9"], ["-l", "COMPA"])):
            copy = os.path.join(WORK, f"repack{i}.h5")
            r = run("h5repack", *layout, pvol, copy)
            check(r.returncode == 0, f"h5repack {layout}: {r.stderr}")
            record = pack(copy, copy + ".pack")
            if record:
                digests.add(read_pack(copy + ".pack")[0]["content_sha256"])
        check(len(digests) == 1, f"h5repack layouts give {len(digests)} content digests")

        # The volume rewritten by h5py with other sizes of addresses and lengths: in the earliest format
        # (old-style groups throughout), and in the latest one with the volume's old-style groups copied
        # in. Each packs to the volume's content.
        whole = read_pack(os.path.join(WORK, "pvol.h5.pack"))[0]["content_sha256"]
        for o, l, latest in ((4, 8, False), (8, 4, False), (4, 8, True), (8, 4, True)):
            copy = os.path.join(WORK, f"sizes_{o}_{l}_{'latest' if latest else 'earliest'}.h5")
            rewrite_with_sizes(pvol, copy, o, l, latest)
            record = pack(copy, copy + ".pack")
            if record:
                check(read_pack(copy + ".pack")[0]["content_sha256"] == whole, f"{copy}: content_sha256")

        # A pack replaces what its name held: an older pack, a symbolic link (the
        # file it points at is left alone) or a FIFO (never opened).
        first = os.path.join(WORK, "pvol.h5.pack")
        reference = open(first, "rb").read()
        target = os.path.join(WORK, "kept.txt")
        with open(target, "w") as f:
            f.write("kept\n")
        link, fifo = os.path.join(WORK, "link.pack"), os.path.join(WORK, "fifo.pack")
        os.symlink(target, link)
        os.mkfifo(fifo)
        for out in (first, link, fifo):
            r = subprocess.run([SK_ODIM, "pack", "--file", pvol, "--out", out], capture_output=True, text=True,
                               timeout=120)
            check(r.returncode == 0, f"pack over {out}: {r.stderr}")
            check(not os.path.islink(out) and open(out, "rb").read() == reference, f"pack over {out}: the new pack")
        check(open(target).read() == "kept\n", "the file a replaced link pointed at is untouched")

        # A sweep of full size against numpy, and its h5repack layouts.
        large = os.path.join(WORK, "large.h5")
        write_large_volume(large)
        record = pack(large, large + ".pack")
        if record:
            check(record["source_sha256"] == sha256sum(large), "large: source_sha256 against sha256sum")
            compare_pack(large, large + ".pack")
            digest = read_pack(large + ".pack")[0]["content_sha256"]
            for i, layout in enumerate((["-l", "CONTI"], ["-l", "CHUNK=90x250", "-f", "SHUF", "-f", "GZIP=9"])):
                copy = os.path.join(WORK, f"large{i}.h5")
                r = run("h5repack", *layout, large, copy)
                check(r.returncode == 0, f"h5repack {layout}: {r.stderr}")
                if pack(copy, copy + ".pack"):
                    check(read_pack(copy + ".pack")[0]["content_sha256"] == digest, f"large {layout}: content_sha256")
        # Calibrations out of range on full-size planes are refused at their first gate: out of f32 range
        # (DBZH, raw * 1e37) and not finite at all (VRADH, raw * 1e305).
        raw = write_large_volume(large, {"DBZH": (1e37, 0.0)})["DBZH"]
        measured = (raw != 255) & (raw != 0)
        with np.errstate(over="ignore"):
            flat = int(np.flatnonzero(measured & np.isinf((raw * 1e37).astype(np.float32)))[0])
        r = run(SK_ODIM, "pack", "--file", large, "--out", large + ".pack")
        check(r.returncode == 1 and r.stderr.startswith(
            f"sk_odim: sweep 1 moment DBZH ray {flat // 400} bin {flat % 400} is coded measured with value ")
              and "which is not finite as the f32 the pack stores" in r.stderr, f"large f32 overflow: {r.stderr}")
        raw = write_large_volume(large, {"VRADH": (1e305, 0.0)})["VRADH"]
        with np.errstate(over="ignore"):
            first = raw[(raw != 65535) & (raw != 0) & np.isinf(raw * 1e305)][0]
        r = run(SK_ODIM, "pack", "--file", large, "--out", large + ".pack")
        prefix = "sk_odim: reading /dataset1/data2/data: a gate holding raw "
        check(r.returncode == 1 and r.stderr.startswith(prefix)
              and float(r.stderr[len(prefix):].split(" ")[0]) == first
              and " calibrated to inf with gain " in r.stderr, f"large non-finite calibration: {r.stderr}")

        # A moment of 65536 x 65536 gates in a 15 KB scan is refused before its payload is read; one of
        # 65536 x 4096 gates is within what a volume may hold, and where the machine cannot give the memory
        # (here an address space of 1200 MiB) that is the program's failure, not an abort.
        amplification = os.path.join(DATA, "amplification")
        out = os.path.join(WORK, "amplified.pack")
        for name, space, want in (
                ("unallocated_65536x65536.h5", None,
                 "sk_odim: reading /dataset1/data1/data: the payload's 65536x65536 gates take 30064771072 bytes as "
                 "stored values and as calibrated planes, and the volume's planes already hold 0; together they "
                 "pass the 4294967296-byte ceiling on what one volume holds in memory\n"),
                ("unallocated_65536x4096.h5", 1200 * MIB, "sk_odim: out of memory while running the pack command\n")):
            status, _, err, peak = run_measured([SK_ODIM, "pack", "--file", os.path.join(amplification, name),
                                                 "--out", out], address_space=space)
            print(f"{name}: exit {status}, peak resident {peak} bytes")
            check(status == 1 and err == want, f"{name}: exit {status}, {err!r}")
            check(space or peak < 64 * MIB, f"{name}: peak resident {peak} bytes")
            check(not os.path.exists(out), f"{name}: no pack")

        # A split volume: the files of 12:00 merge into the volume pvol.h5 holds whole.
        split = os.path.join(WORK, "split")
        r = run("/usr/bin/python3", os.path.join(DATA, "make_odim.py"), split, "--split")
        check(r.returncode == 0, f"make_odim.py --split: {r.stderr}")
        out = os.path.join(WORK, "split.pack")
        r = run(SK_ODIM, "pack", "--dir", split, "--out", out)
        check(r.returncode == 1 and r.stderr == f"sk_odim: {split} holds 2 volumes (20260101T120000Z, 20260101T120500Z); "
              "pass --stamp to say which one. Taking the newest would put a volume the caller did not ask for behind "
              "a record that looks ordinary\n", f"ambiguous directory: {r.stderr}")
        r = run(SK_ODIM, "pack", "--dir", split, "--stamp", "20260101T120000Z", "--out", out)
        check(r.returncode == 0, f"pack --dir: {r.stderr}")
        if r.returncode == 0:
            record = json.loads(r.stdout)
            listing = subprocess.run(f"cd {split} && sha256sum b_vel.h5 a_dbz.h5 | LC_ALL=C sort -k2 | sha256sum",
                                     shell=True, capture_output=True, text=True).stdout.split()[0]
            check(record["assembled"]["manifest_sha256"] == listing, "manifest_sha256 against sha256sum")
            check(record["source_sha256"] == listing, "source_sha256 of a split volume")
            check(record["assembled"]["sweeps_merged"] == 2, "sweeps_merged")
            whole = os.path.join(WORK, "whole.pack")
            pack(pvol, whole)
            check(planes_by_cut(out) == planes_by_cut(whole), "split volume packs to the planes of the whole volume")
            verify(out)
        r = run(SK_ODIM, "volumes", "--dir", split)
        check(r.returncode == 0, "volumes")
        if r.returncode == 0:
            vols = json.loads(r.stdout)["volumes"]
            check([(v["stamp"], v["files"], v["split_files"]) for v in vols] ==
                  [("20260101T120000Z", 2, True), ("20260101T120500Z", 1, False)], f"volumes {vols}")
            check(vols[0]["bytes"] == sum(os.path.getsize(os.path.join(split, n)) for n in ("a_dbz.h5", "b_vel.h5")),
                  "volume bytes")
            # Elevations, quantities and sites as h5dump -A prints the attributes.
            for vol, names in zip(vols, (("a_dbz.h5", "b_vel.h5"), ("c_next.h5",))):
                elevations, quantities = set(), set()
                for name in names:
                    attrs = h5dump_attributes(os.path.join(split, name))
                    elevations |= {float(v) for (o, a), v in attrs.items() if a == "elangle"}
                    quantities |= {v for (o, a), v in attrs.items() if a == "quantity"}
                    check(vol["site"] in attrs[("/what", "source")], f"volumes site {vol['site']} in {name}")
                check(vol["elevations_deg"] == sorted(elevations), f"volumes elevations {vol['elevations_deg']}")
                check(vol["quantities"] == sorted(quantities), f"volumes quantities {vol['quantities']}")

        # The Nyquist report against the attributes as h5py reads them.
        r = run(SK_ODIM, "nyquist", "--file", pvol)
        check(r.returncode == 0, "nyquist")
        sweeps = json.loads(r.stdout)["sweeps"]
        check([s["source"] for s in sweeps] == ["Declared", "DerivedSinglePrf"], "nyquist sources")
        with h5py.File(pvol, "r") as f:
            check(sweeps[0]["nyquist_ms"] == float(f["dataset1/how"].attrs["NI"]), "declared NI")
            wl = float(f["how"].attrs["wavelength"])
            prf = float(f["dataset2/how"].attrs["highprf"])
            check(sweeps[1]["nyquist_ms"] == wl / 100 * prf * 0.25, "derived Nyquist")
        # And as h5dump -A prints them: 5.3 cm at 1000 Hz is 13.25 m/s.
        attrs = h5dump_attributes(pvol)
        check(sweeps[0]["nyquist_ms"] == float(attrs[("/dataset1/how", "NI")]), "declared NI against h5dump")
        check(sweeps[0]["dual_prf"] == (attrs[("/dataset1/how", "highprf")] != attrs[("/dataset1/how", "lowprf")]),
              "dual PRF against h5dump")
        derived = float(attrs[("/how", "wavelength")]) / 100 * float(attrs[("/dataset2/how", "highprf")]) / 4
        check(sweeps[1]["nyquist_ms"] == derived == 13.25, f"derived Nyquist against h5dump: {sweeps[1]}")
        check([s["elevation_deg"] for s in sweeps] ==
              [float(attrs[(f"/dataset{i}/where", "elangle")]) for i in (1, 2)], "elevations against h5dump")
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    if FAILURES:
        sys.exit(1)
    print("all checks passed")


main()
