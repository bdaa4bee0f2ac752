#!/usr/bin/python3
"""Writes the NetCDF-4 (HDF5) variants of the small wrfout-like dataset that
the HDF5 backend tests read, with the reference tools: python3-netcdf4 for
the storage variants, h5py for old-style and hand-made chunk files, and
h5repack (with hdf5-filter-plugin) for a foreign filter and the newest
format. Also writes hdf5_expected.bin: every variable of wrf_nc4.nc as
netCDF4-python reads it (auto mask and scale off), and checks that every
variant reads back identically through netCDF4-python.

Run with Debian's /usr/bin/python3 from any directory."""
import os
import struct
import subprocess
import sys
import zlib

import h5py
import netCDF4
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_wrf_fixtures as wrf  # noqa: E402

PLUGINS = "/usr/lib/x86_64-linux-gnu/hdf5/serial/plugins"
SUBSET = ["T", "U", "PH", "QVAPOR", "T2", "XTIME"]
LABELS = ["2024-05-01_00:00:00", "2024-05-01_01:00:00", "2024-05-01_02:00:00"]
NT = wrf.NT


def out(name):
    return os.path.join(HERE, name)


def fresh(path):
    if os.path.exists(path):
        os.remove(path)


def write_nc4(path, names=SUBSET, opts=None, fixed_time=False, times_opts=None, extra_attrs=0, endian="native",
              extra_vars=None):
    """The subset of the wrfout-like fields with the given storage options."""
    fresh(path)
    ds = netCDF4.Dataset(path, "w", format="NETCDF4")
    ds.createDimension("Time", NT if fixed_time else None)
    ds.createDimension("DateStrLen", 19)
    for name, size in [("bottom_top", wrf.NZ), ("bottom_top_stag", wrf.NZ + 1), ("south_north", wrf.NY),
                       ("south_north_stag", wrf.NY + 1), ("west_east", wrf.NX), ("west_east_stag", wrf.NX + 1)]:
        ds.createDimension(name, size)
    ds.DX = np.float32(3000.0)
    ds.DY = np.float32(3000.0)
    ds.MAP_PROJ = np.int32(1)
    ds.TITLE = " OUTPUT FROM WRF V4.5 MODEL"
    ds.SHORTS = np.array([5, 7], "i2")
    for i in range(extra_attrs):
        ds.setncattr("EXTRA_%02d" % i, np.float64(i + 0.25))
    times = ds.createVariable("Times", "S1", ("Time", "DateStrLen"), **(times_opts or {}))
    for i, s in enumerate(LABELS):
        times[i, :] = netCDF4.stringtochar(np.array([s], "S19"))[0]
    fields = wrf.fields()
    for name in names:
        dims = wrf.DIMS.get(name, ("Time", "south_north", "west_east"))
        kw = {}
        if opts:
            kw = dict(opts(len(dims))) if callable(opts) else dict(opts)
            if len(dims) == 1:
                kw.pop("chunksizes", None)
        v = ds.createVariable(name, "f4", dims, endian=endian, **kw)
        if name in wrf.UNITS:
            v.units = wrf.UNITS[name]
        v[:] = fields[name]
    for name, (dtype, dims, data) in (extra_vars or {}).items():
        v = ds.createVariable(name, dtype, dims, endian=endian if dtype not in (str,) else "native")
        if data is not None:
            v[:] = data
    ds.close()


def edge_chunks(rank):
    return {4: dict(chunksizes=(2, 3, 2, 4)), 3: dict(chunksizes=(2, 2, 4))}.get(rank, {}) | dict(zlib=True, complevel=1,
                                                                                                  shuffle=True)


def type_vars():
    ny, nx = wrf.NY, wrf.NX
    base = np.arange(ny * nx).reshape(ny, nx)
    return {
        "I1": ("i1", ("Time", "south_north", "west_east"), np.stack([base - 15, -base, base]).astype("i1")),
        "U1": ("u1", ("Time", "south_north", "west_east"), np.stack([base + 170, base, base]).astype("u1")),
        "I4": ("i4", ("Time", "south_north", "west_east"), np.stack([base - 5, -base * 100000, base]).astype("i4")),
        "U4": ("u4", ("Time", "south_north", "west_east"),
               np.stack([base + 4000000000, base, base]).astype("u4")),
        "F8": ("f8", ("Time", "south_north", "west_east"), np.stack([base * 0.1, -base / 3.0, base + 1e300]).astype("f8")),
    }


def write_types(path, endian):
    tv = type_vars()
    if endian == "native":
        tv["I2"] = ("i2", ("Time", "south_north", "west_east"), np.zeros((NT, wrf.NY, wrf.NX), "i2"))
        tv["I8"] = ("i8", ("Time", "south_north", "west_east"), np.zeros((NT, wrf.NY, wrf.NX), "i8"))
        tv["STR"] = (str, ("Time",), None)
    write_nc4(path, names=["T", "XTIME"], opts=dict(zlib=True, complevel=4, shuffle=True), endian=endian,
              extra_vars=tv)
    if endian == "native":
        with netCDF4.Dataset(path, "a") as ds:
            ds["STR"][0] = "first"
            # Times 0 and 2 of SPARSE are written; the chunk of time 1 is never stored.
            v = ds.createVariable("SPARSE", "f4", ("Time", "south_north", "west_east"), chunksizes=(1, wrf.NY, wrf.NX))
            v[0] = np.full((wrf.NY, wrf.NX), 1.5, "f4")
            v[2] = np.full((wrf.NY, wrf.NX), 2.5, "f4")
            ds.createVariable("SCALAR", "f8", ())[...] = 2.5
            ds.ARR = np.array([1.5, 2, 3, 4, 5], "f4")
            ds.BYTES = np.array([65, 66], "i1")
            ds.U4_SMALL = np.uint32(7)
            ds.U4_LARGE = np.uint32(4000000000)
            ds.NEG = np.int32(-7)
            ds.F32_BIG = np.float32(1e20)
            ds.F32_TENTH = np.float32(0.1)
            ds.F64_BIG = np.float64(3e10)
            ds.F64_NEG = np.float64(-3e10)
            ds.F64_NAN = np.float64("nan")


def write_integer_attrs(path):
    """Global integers of every width NetCDF-4 writes: GRID_ID as a 64-bit
    integer (as some post-processors store it), a 16-bit parent id, an
    unsigned 64-bit value and one beyond 32 bits."""
    write_nc4(path, names=["T"])
    with netCDF4.Dataset(path, "a") as ds:
        ds.GRID_ID = np.int64(3)
        ds.PARENT_ID = np.int16(-2)
        ds.U8_ID = np.uint64(5)
        ds.U2_ID = np.uint16(65535)
        ds.I8_FAR = np.int64(1 << 40)
    with netCDF4.Dataset(path) as ds:
        assert ds.GRID_ID == 3 and ds.PARENT_ID == -2 and ds.I8_FAR == 1 << 40


def write_oldstyle(path, src):
    """Superblock 0 with a symbol-table root: h5py's earliest format, holding
    copies of the datasets of src (storage and filters kept)."""
    fresh(path)
    with h5py.File(src, "r") as s, h5py.File(path, "w", libver="earliest") as d:
        for name in ["T", "U", "PH", "QVAPOR", "T2", "XTIME", "Times"]:
            s.copy(s[name], d, name=name, without_attrs=True)
        d.attrs["DX"] = np.float32(3000.0)
        d.attrs["DY"] = np.float32(3000.0)
        d.attrs["MAP_PROJ"] = np.int32(1)
        d.attrs["TITLE"] = np.bytes_(b" OUTPUT FROM WRF V4.5 MODEL")
        d.attrs["VLEN"] = "variable length text"


def write_offsets4(path):
    fresh(path)
    fcpl = h5py.h5p.create(h5py.h5p.FILE_CREATE)
    fcpl.set_sizes(4, 4)
    fid = h5py.h5f.create(path.encode(), h5py.h5f.ACC_TRUNC, fcpl=fcpl)
    with h5py.File(fid) as f:
        f["T"] = np.zeros((1, 2, 2, 2), "f4")


def write_no_t(path):
    fresh(path)
    with h5py.File(path, "w") as f:
        f["P"] = np.zeros((1, 2, 2, 2), "f4")


def write_extra_dataset(path, dtype):
    """The subset plus a root dataset EXTRA of six values without dimension
    scales, as h5py writes it: the NetCDF view of the file cannot be built."""
    write_nc4(path)
    with h5py.File(path, "a") as f:
        f.create_dataset("EXTRA", data=np.arange(6, dtype=dtype), track_times=False)


def write_v0_links(path):
    """Superblock 0 whose root is a version-2 header holding links."""
    fresh(path)
    with h5py.File(path, "w", libver="earliest", track_order=True) as f:
        f["T"] = np.zeros((1, 2, 2, 2), "f4")


def write_v4_layouts(path):
    """The newest format: version-4 layouts with an extensible array (T), a
    fixed array (FIXED) and a single chunk (SINGLE) as chunk indexes."""
    fresh(path)
    data = wrf.fields()["T"]
    with h5py.File(path, "w", libver="latest") as f:
        f.create_dataset("T", data=data, chunks=(1, 4, 5, 6), maxshape=(None, 4, 5, 6))
        f.create_dataset("FIXED", data=data, chunks=(1, 4, 5, 6))
        f.create_dataset("SINGLE", data=data, chunks=data.shape)


def write_userblock(path):
    fresh(path)
    with h5py.File(path, "w", userblock_size=512) as f:
        f["T"] = np.zeros((1, 2, 2, 2), "f4")


def write_direct(path):
    """Hand-made chunks of T (chunks of one time): time 0 deflated as HDF5
    writes it, time 1 stored raw with the deflate filter masked, time 2 a
    deflate stream of half the chunk. BAD holds a damaged stream, SUM a chunk
    whose Fletcher-32 sum does not match."""
    fresh(path)
    data = wrf.fields()["T"]
    with h5py.File(path, "w") as f:
        t = f.create_dataset("T", shape=data.shape, dtype="<f4", chunks=(1,) + data.shape[1:], compression="gzip",
                             compression_opts=1)
        t.id.write_direct_chunk((0, 0, 0, 0), zlib.compress(data[0].tobytes(), 1))
        t.id.write_direct_chunk((1, 0, 0, 0), data[1].tobytes(), filter_mask=1)
        half = data[2].tobytes()[: data[2].nbytes // 2]
        t.id.write_direct_chunk((2, 0, 0, 0), zlib.compress(half, 1))
        bad = f.create_dataset("BAD", shape=(2, 3), dtype="<f4", chunks=(1, 3), compression="gzip")
        stream = bytearray(zlib.compress(np.arange(3, dtype="<f4").tobytes()))
        stream[0:2] = b"\xff\xff"
        bad.id.write_direct_chunk((0, 0), bytes(stream))
        s = f.create_dataset("SUM", shape=(2, 3), dtype="<f4", chunks=(1, 3), fletcher32=True)
        s[0] = np.arange(3, dtype="<f4")
        s[1] = np.arange(3, dtype="<f4")
        f.attrs["BE_F64"] = np.array([2.5], ">f8")
        f.attrs["BE_I32"] = np.array([-70000], ">i4")
    with h5py.File(path, "r+") as f:
        info = f["SUM"].id.get_chunk_info(1)
        offset = info.byte_offset
    with open(path, "r+b") as fh:
        fh.seek(offset)
        b = bytearray(fh.read(4))
        b[0] ^= 0xFF
        fh.seek(offset)
        fh.write(bytes(b))


def write_filter_order(path):
    """T deflated first and shuffled after: the filters in the unusual order."""
    plain = path + ".plain"
    fresh(plain)
    with h5py.File(plain, "w") as f:
        f.create_dataset("T", data=wrf.fields()["T"], chunks=(1, 4, 5, 6))
    repack(plain, path, "-f", "T:GZIP=1", "-f", "T:SHUF")
    os.remove(plain)


def write_short_contiguous(path):
    """Contiguous T and XTIME whose layout messages claim fewer bytes than
    the data needs (T: 1000 of 1440, XTIME: 8 of 12)."""
    fresh(path)
    fields = wrf.fields()
    with h5py.File(path, "w", libver="earliest") as f:
        f.create_dataset("T", data=fields["T"])
        f.create_dataset("XTIME", data=fields["XTIME"])
        where = {name: (f[name].id.get_offset(), f[name].id.get_storage_size()) for name in ("T", "XTIME")}
    with open(path, "r+b") as fh:
        raw = bytearray(fh.read())
        for name, short in (("T", 1000), ("XTIME", 8)):
            offset, size = where[name]
            needle = bytes([3, 1]) + struct.pack("<QQ", offset, size)
            at = raw.find(needle)
            assert at > 0 and raw.find(needle, at + 1) < 0, name
            raw[at + 10:at + 18] = struct.pack("<Q", short)
        fh.seek(0)
        fh.write(raw)


def repack(src, dst, *args):
    fresh(dst)
    env = dict(os.environ, HDF5_PLUGIN_PATH=PLUGINS)
    subprocess.run(["h5repack", *args, src, dst], check=True, env=env)


def check_same(path, names):
    """Every named variable reads back through netCDF4-python as in the base file."""
    with netCDF4.Dataset(out("wrf_nc4.nc")) as base, netCDF4.Dataset(path) as ds:
        base.set_auto_maskandscale(False)
        ds.set_auto_maskandscale(False)
        for name in names:
            a = np.asarray(base[name][:])
            b = np.asarray(ds[name][:])
            assert a.dtype.kind == b.dtype.kind and np.array_equal(a, b), (path, name)


def write_expected(path):
    """name, shape and values (f64, little-endian) of every variable but Times."""
    with netCDF4.Dataset(out("wrf_nc4.nc")) as ds, open(path, "wb") as fh:
        ds.set_auto_maskandscale(False)
        for name in sorted(ds.variables):
            if name == "Times":
                continue
            v = np.asarray(ds[name][:], dtype="<f8")
            fh.write(struct.pack("<I", len(name)) + name.encode())
            fh.write(struct.pack("<I", v.ndim) + struct.pack("<%dQ" % v.ndim, *v.shape))
            fh.write(v.tobytes())


def main():
    write_nc4(out("hdf5_contig.nc"), fixed_time=True, opts=dict(contiguous=True), times_opts=dict(contiguous=True))
    write_nc4(out("hdf5_zlib1.nc"), opts=dict(zlib=True, complevel=1))
    write_nc4(out("hdf5_zlib9_shuffle.nc"), opts=dict(zlib=True, complevel=9, shuffle=True))
    write_nc4(out("hdf5_edge.nc"), opts=edge_chunks, times_opts=dict(chunksizes=(2, 8)))
    write_nc4(out("hdf5_fletcher.nc"), opts=dict(fletcher32=True))
    write_nc4(out("hdf5_bigendian.nc"), opts=dict(zlib=True, shuffle=True), endian="big")
    write_nc4(out("hdf5_dense_attrs.nc"), opts=dict(zlib=True), extra_attrs=20)
    for name in ["hdf5_contig.nc", "hdf5_zlib1.nc", "hdf5_zlib9_shuffle.nc", "hdf5_edge.nc", "hdf5_fletcher.nc",
                 "hdf5_bigendian.nc", "hdf5_dense_attrs.nc"]:
        check_same(out(name), SUBSET + ["Times"])
    write_types(out("hdf5_types.nc"), "native")
    write_types(out("hdf5_types_be.nc"), "big")
    write_integer_attrs(out("hdf5_integer_attrs.nc"))
    write_oldstyle(out("hdf5_oldstyle.h5"), out("hdf5_edge.nc"))
    write_offsets4(out("hdf5_offsets4.h5"))
    write_no_t(out("hdf5_no_t.h5"))
    write_userblock(out("hdf5_userblock.h5"))
    write_v4_layouts(out("hdf5_v4_layouts.h5"))
    write_v0_links(out("hdf5_v0_links.h5"))
    write_extra_dataset(out("hdf5_extra_i2.nc"), "<i2")
    write_extra_dataset(out("hdf5_extra_f4.nc"), "<f4")
    # h5repack keeps the links but writes them into a version-1 header: a
    # root with neither a symbol table nor a version-2 header.
    repack(out("hdf5_v0_links.h5"), out("hdf5_v1_links.h5"))
    write_direct(out("hdf5_direct.h5"))
    write_filter_order(out("hdf5_order.h5"))
    write_short_contiguous(out("hdf5_short.h5"))
    # T compressed with bzip2 (filter 307) instead of deflate.
    repack(out("hdf5_zlib1.nc"), out("hdf5_bzip2.nc"), "--low=1", "--high=1", "-f", "T:UD=307,0,1,9")
    check_same(out("hdf5_bzip2.nc"), SUBSET)
    # Superblock 3 and version-2 object headers throughout.
    repack(out("hdf5_zlib1.nc"), out("hdf5_latest.nc"), "-L")
    check_same(out("hdf5_latest.nc"), SUBSET)
    write_expected(out("hdf5_expected.bin"))


if __name__ == "__main__":
    main()
