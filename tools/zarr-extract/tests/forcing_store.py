"""Builds small ERA5-like Zarr stores for the sk_zarr tests.

write_v2(path) uses zarr-python 2 with numcodecs; write_v3(path, sharded)
writes the same content per the Zarr v3 core format document (zarr.json,
sharding_indexed with a crc32c index, blosc-compressed inner chunks).
Both return the arrays as numpy values (decoded as a CF reader sees them).
"""
import json
import os
import struct

import numcodecs
import numpy as np
import zarr

NT, NL, NY, NX = 6, 3, 19, 36  # 10-degree latitude rows 90..-90, longitudes 0..350
LEVELS = np.array([500.0, 1000.0, 850.0])
ROOT_ATTRS = {
    "title": "test forcing archive",
    "valid_time_start": "2024-01-01",
    "valid_time_stop": "2024-01-01T03:00:00",
    "valid_time_stop_era5t": "2024-01-01T05:00:00",
}


def content():
    rng = np.random.default_rng(7)
    lat = np.linspace(90.0, -90.0, NY)
    lon = np.arange(NX, dtype=np.float64) * 10.0
    time = np.arange(NT, dtype=np.float64) + 24.0 * 365 * 124 + 24 * 31  # hours since 1900, from 2024-01-01
    hours = (np.datetime64("2024-01-01T00:00:00") - np.datetime64("1900-01-01T00:00:00")) / np.timedelta64(1, "h")
    time = hours + np.arange(NT, dtype=np.float64)
    t = (250 + 30 * rng.random((NT, NL, NY, NX))).astype("<f4")
    t[1, 0, 6, 35] = np.nan
    t[4, 1, 7, 1] = 9.96921e36  # the fill marker on float32 data
    t[1, 0, 6, 0] = 250.1  # only rounds to the decimal missing_value: stays data
    z_packed = rng.integers(-30000, 30000, size=(NT, NL, NY, NX)).astype("<i4")
    z_packed[1, 2, 7, 0] = -32767
    t2m = (260 + 20 * rng.random((NT, NY, NX))).astype("<f8")
    d2m = (t2m - 5 * rng.random((NT, NY, NX))).astype("<f8")
    sp = (95000 + 6000 * rng.random((NT, NY, NX))).astype("<f4")
    lsm = rng.random((NY, NX)).astype("<f4")
    return dict(lat=lat, lon=lon, time=time, t=t, z=z_packed, t2m=t2m, d2m=d2m, sp=sp, lsm=lsm)


ATTRS = {
    "time": {"units": "hours since 1900-01-01 00:00:00.0", "calendar": "gregorian", "_ARRAY_DIMENSIONS": ["time"]},
    "latitude": {"units": "degrees_north", "_ARRAY_DIMENSIONS": ["latitude"]},
    "longitude": {"units": "degrees_east", "_ARRAY_DIMENSIONS": ["longitude"]},
    "level": {"units": "millibars", "_ARRAY_DIMENSIONS": ["level"]},
    "t": {"units": "K", "_FillValue": float(np.float32(9.96921e36)), "missing_value": 250.1,
          "_ARRAY_DIMENSIONS": ["time", "level", "latitude", "longitude"]},
    "z": {"units": "m**2 s**-2", "scale_factor": 0.5, "add_offset": 30000.0, "missing_value": -32767,
          "_ARRAY_DIMENSIONS": ["time", "level", "latitude", "longitude"]},
    "t2m": {"units": "K", "_ARRAY_DIMENSIONS": ["time", "latitude", "longitude"]},
    "d2m": {"units": "K", "_ARRAY_DIMENSIONS": ["time", "latitude", "longitude"]},
    "sp": {"units": "Pa", "_ARRAY_DIMENSIONS": ["time", "latitude", "longitude"]},
    "lsm": {"units": "(0-1)", "_ARRAY_DIMENSIONS": ["latitude", "longitude"]},
}


def arrays(c):
    return {"time": c["time"], "latitude": c["lat"], "longitude": c["lon"], "level": LEVELS, "t": c["t"],
            "z": c["z"], "t2m": c["t2m"], "d2m": c["d2m"], "sp": c["sp"], "lsm": c["lsm"]}


def write_v2(path, compressor=None):
    c = content()
    root = zarr.open_group(zarr.DirectoryStore(path), mode="w")
    root.attrs.update(ROOT_ATTRS)
    comp = compressor or numcodecs.Blosc("lz4", 5, numcodecs.Blosc.SHUFFLE)
    for name, v in arrays(c).items():
        chunks = list(v.shape)
        if v.ndim >= 3:
            chunks[0] = 1
            chunks[-1] = 20  # chunk edges inside the longitude circle
        a = root.create_dataset(name, shape=v.shape, chunks=chunks, dtype=v.dtype, compressor=comp,
                                fill_value=None)
        a[...] = v
        a.attrs.update(ATTRS[name])
    return c


def crc32c(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFF


def _v3_dtype(v):
    return {"f4": "float32", "f8": "float64", "i4": "int32", "i8": "int64"}[v.dtype.str[1:]]


def _encode_inner(block):
    raw = np.ascontiguousarray(block).astype(block.dtype.newbyteorder("<")).tobytes()
    return numcodecs.Blosc("zstd", 3, numcodecs.Blosc.BITSHUFFLE).encode(np.frombuffer(raw, dtype=np.uint8))


def write_v3(path, sharded=True):
    """One shard per time step (or per array when it has no time axis);
    inner chunks of one level and at most 10x12 cells."""
    c = content()
    os.makedirs(path)
    with open(os.path.join(path, "zarr.json"), "w") as f:
        json.dump({"zarr_format": 3, "node_type": "group", "attributes": ROOT_ATTRS}, f)
    for name, v in arrays(c).items():
        attrs = {k: val for k, val in ATTRS[name].items() if k != "_ARRAY_DIMENSIONS"}
        dims = ATTRS[name]["_ARRAY_DIMENSIONS"]
        shard = list(v.shape)
        if v.ndim >= 3:
            shard[0] = 1
        inner = list(shard)
        if v.ndim >= 2:
            inner[-2] = min(10, shard[-2])
            inner[-1] = 12
        if v.ndim == 4:
            inner[1] = 1
        shard = [((s + i - 1) // i) * i for s, i in zip(shard, inner)]  # whole inner chunks per shard
        d = os.path.join(path, name)
        os.makedirs(d)
        le = {"name": "bytes", "configuration": {"endian": "little"}}
        blosc = {"name": "blosc", "configuration": {"cname": "zstd", "clevel": 3, "shuffle": "bitshuffle",
                                                    "typesize": v.dtype.itemsize, "blocksize": 0}}
        codecs = [{"name": "sharding_indexed", "configuration": {
            "chunk_shape": inner, "codecs": [le, blosc],
            "index_codecs": [le, {"name": "crc32c"}], "index_location": "end"}}]
        fill = "NaN" if v.dtype.kind == "f" else 0
        meta = {"zarr_format": 3, "node_type": "array", "shape": list(v.shape), "data_type": _v3_dtype(v),
                "chunk_grid": {"name": "regular", "configuration": {"chunk_shape": shard}},
                "chunk_key_encoding": {"name": "default", "configuration": {"separator": "/"}},
                "fill_value": fill, "codecs": codecs, "attributes": attrs, "dimension_names": dims}
        with open(os.path.join(d, "zarr.json"), "w") as f:
            json.dump(meta, f)
        grid = [(s + k - 1) // k for s, k in zip(v.shape, shard)]
        per = [s // i for s, i in zip(shard, inner)]
        for coords in np.ndindex(*grid):
            block = np.full(shard, np.nan if v.dtype.kind == "f" else 0, dtype=v.dtype)
            sl = tuple(slice(ci * s, (ci + 1) * s) for ci, s in zip(coords, shard))
            part = v[sl]
            block[tuple(slice(0, n) for n in part.shape)] = part
            blobs, entries, offset = [], [], 0
            for local in np.ndindex(*per):
                isl = tuple(slice(l * i, (l + 1) * i) for l, i in zip(local, inner))
                blob = _encode_inner(block[isl])
                entries.append((offset, len(blob)))
                blobs.append(blob)
                offset += len(blob)
            index = b"".join(struct.pack("<QQ", o, n) for o, n in entries)
            index += struct.pack("<I", crc32c(index))
            key = os.path.join(d, "c", *[str(x) for x in coords])
            os.makedirs(os.path.dirname(key), exist_ok=True)
            with open(key, "wb") as f:
                f.write(b"".join(blobs) + index)
    return c


# Codecs of the zarrita-written store (zarrita 0.7.5 encodes transpose,
# bytes, blosc and zstd; not gzip, crc32c or sharding).
ZARRITA_CODECS = {
    "t": [{"name": "transpose", "configuration": {"order": [0, 1, 3, 2]}},
          {"name": "bytes", "configuration": {"endian": "big"}},
          {"name": "blosc", "configuration": {"cname": "lz4", "clevel": 5, "shuffle": "shuffle", "typesize": 4,
                                              "blocksize": 0}}],
    "z": [{"name": "bytes", "configuration": {"endian": "little"}},
          {"name": "blosc", "configuration": {"cname": "zlib", "clevel": 5, "shuffle": "noshuffle", "typesize": 4,
                                              "blocksize": 0}}],
    "t2m": [{"name": "bytes", "configuration": {"endian": "big"}},
            {"name": "zstd", "configuration": {"level": 3, "checksum": False}}],
}


def write_manifest(folder):
    """Raw little-endian values and a manifest for zarrita_write.mjs."""
    c = content()
    os.makedirs(folder, exist_ok=True)
    entries = []
    for name, v in arrays(c).items():
        data = os.path.join(folder, name + ".raw")
        np.ascontiguousarray(v).astype(v.dtype.newbyteorder("<")).tofile(data)
        chunks = list(v.shape)
        if v.ndim >= 3:
            chunks[0] = 1
            chunks[-1] = 20
        codecs = ZARRITA_CODECS.get(name, [{"name": "bytes", "configuration": {"endian": "little"}},
                                           {"name": "blosc", "configuration": {
                                               "cname": "zstd", "clevel": 3, "shuffle": "bitshuffle",
                                               "typesize": v.dtype.itemsize, "blocksize": 0}}])
        entries.append({
            "name": name, "dtype": _v3_dtype(v), "shape": list(v.shape), "chunk_shape": chunks, "codecs": codecs,
            "fill_value": "NaN" if v.dtype.kind == "f" else 0,
            "dimension_names": ATTRS[name]["_ARRAY_DIMENSIONS"],
            "attributes": {k: val for k, val in ATTRS[name].items() if k != "_ARRAY_DIMENSIONS"},
            "data": data})
    path = os.path.join(folder, "manifest.json")
    with open(path, "w") as f:
        json.dump({"attributes": ROOT_ATTRS, "arrays": entries}, f)
    return path
