#!/usr/bin/python3
"""Writes the Zarr stores that the reader's tests read.

v2.zarr is written by zarr-python 2 with numcodecs. v3.zarr follows the
published Zarr v3 core format (zarr.json, the regular chunk grid,
chunk key encodings, the bytes/transpose/blosc/gzip/zstd/crc32c codecs and
sharding_indexed) with numcodecs doing the compression. Every array's
values are also written as little-endian float64 to expected/<store>_<name>.f64.

Run from this folder: /usr/bin/python3 make_stores.py
"""
import json
import os
import shutil
import struct

import numcodecs
import numpy as np
import zarr

HERE = os.path.dirname(os.path.abspath(__file__))
STORES = os.path.join(HERE, "stores")
EXPECTED = os.path.join(HERE, "expected")


def values(shape, dtype, nan_every=0):
    n = int(np.prod(shape))
    base = (np.arange(n, dtype=np.float64) * 7919) % 1000 - 300
    dt = np.dtype(dtype)
    if dt.kind == "f":
        v = (base / 8).astype(dt)
        if nan_every:
            v[::nan_every] = np.nan
    elif dt.kind == "b":
        v = (base.astype(np.int64) % 3 == 0)
    elif dt.kind == "u":
        v = np.abs(base).astype(dt)
    else:
        v = base.astype(dt)
    return v.reshape(shape)


def save_expected(store, name, arr):
    os.makedirs(EXPECTED, exist_ok=True)
    np.asarray(arr, dtype="<f8").tofile(os.path.join(EXPECTED, f"{store}_{name}.f64"))


def crc32c(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFF


SHAPE = (5, 7, 9)
CHUNKS = (3, 4, 5)


def write_v2():
    path = os.path.join(STORES, "v2.zarr")
    root = zarr.open_group(zarr.DirectoryStore(path), mode="w")
    root.attrs["title"] = "reader test store"
    B = numcodecs.Blosc
    codecs = {
        "none": None,
        "blosc_lz4_shuffle": B("lz4", 5, B.SHUFFLE),
        "blosc_lz4hc_noshuffle": B("lz4hc", 5, B.NOSHUFFLE),
        "blosc_blosclz_bitshuffle": B("blosclz", 5, B.BITSHUFFLE),
        "blosc_zlib": B("zlib", 5, B.SHUFFLE),
        "blosc_zstd": B("zstd", 3, B.BITSHUFFLE),
        "blosc_snappy": B("snappy", 5, B.SHUFFLE),
        "zstd": numcodecs.Zstd(3),
        "zlib": numcodecs.Zlib(5),
        "gzip": numcodecs.GZip(5),
        "lz4": numcodecs.LZ4(1),
        "bz2": numcodecs.BZ2(5),
    }
    for name, comp in codecs.items():
        v = values(SHAPE, "<f4", nan_every=11)
        a = root.create_dataset("codec_" + name, shape=SHAPE, chunks=CHUNKS, dtype="<f4",
                                compressor=comp, fill_value="NaN")
        a[...] = v
        save_expected("v2", "codec_" + name, v)
    for dt in ["<f8", ">f4", ">f8", "<i4", ">i4", "<i8", ">i8", "<u2", ">u2", "|u1", "|i1", "<i2", "|b1"]:
        name = "dtype_" + dt.replace("<", "le_").replace(">", "be_").replace("|", "")
        v = values(SHAPE, dt)
        a = root.create_dataset(name, shape=SHAPE, chunks=CHUNKS, dtype=dt, compressor=B("lz4", 5, B.SHUFFLE),
                                fill_value=0)
        a[...] = v
        save_expected("v2", name, v)
    # "/" between chunk coordinates.
    v = values(SHAPE, "<f4")
    a = root.create_dataset("slash", shape=SHAPE, chunks=CHUNKS, dtype="<f4", dimension_separator="/",
                            compressor=numcodecs.Zstd(1), fill_value=None)
    a[...] = v
    save_expected("v2", "slash", v)
    # Chunks never written read as the fill value.
    a = root.create_dataset("sparse", shape=SHAPE, chunks=CHUNKS, dtype="<f4", fill_value="NaN",
                            compressor=B("zstd", 1, B.SHUFFLE))
    a[0:2, 0:3, 0:4] = 1.5
    a[4, 6, 8] = -2.0
    full = np.full(SHAPE, np.nan, dtype="<f4")
    full[0:2, 0:3, 0:4] = 1.5
    full[4, 6, 8] = -2.0
    save_expected("v2", "sparse", full)
    a = root.create_dataset("sparse_int", shape=SHAPE, chunks=CHUNKS, dtype="<i4", fill_value=-999,
                            compressor=numcodecs.Zlib(1))
    a[2:4, 3:6, :] = 7
    full = np.full(SHAPE, -999, dtype="<i4")
    full[2:4, 3:6, :] = 7
    save_expected("v2", "sparse_int", full)
    # A column-major array, which the reader refuses.
    a = root.create_dataset("order_f", shape=SHAPE, chunks=CHUNKS, dtype="<f4", order="F")
    a[...] = values(SHAPE, "<f4")
    # A one-dimensional coordinate with attributes.
    lat = root.create_dataset("lat", shape=(11,), chunks=(4,), dtype="<f8", compressor=None)
    lat[...] = np.linspace(50, 40, 11)
    lat.attrs["units"] = "degrees_north"
    lat.attrs["_ARRAY_DIMENSIONS"] = ["lat"]
    save_expected("v2", "lat", lat[...])
    # A subgroup.
    sub = root.create_group("sub")
    s = sub.create_dataset("inner", shape=(3, 4), chunks=(2, 2), dtype="<f8")
    s[...] = values((3, 4), "<f8")
    save_expected("v2", "sub_inner", s[...])


def v3_meta(shape, chunks, dtype, codecs, fill, encoding=("default", "/"), attrs=None, dims=None):
    m = {
        "zarr_format": 3,
        "node_type": "array",
        "shape": list(shape),
        "data_type": dtype,
        "chunk_grid": {"name": "regular", "configuration": {"chunk_shape": list(chunks)}},
        "chunk_key_encoding": {"name": encoding[0], "configuration": {"separator": encoding[1]}},
        "fill_value": fill,
        "codecs": codecs,
        "attributes": attrs or {},
    }
    if dims is not None:
        m["dimension_names"] = dims
    return m


def encode_chunk(chunk, codecs):
    data = chunk
    for c in codecs:
        n, cfg = c["name"], c.get("configuration", {})
        if n == "transpose":
            data = np.ascontiguousarray(np.transpose(data, cfg["order"]))
        elif n == "bytes":
            dt = data.dtype.newbyteorder("<" if cfg.get("endian", "little") == "little" else ">")
            data = data.astype(dt).tobytes()
        elif n == "blosc":
            sh = {"noshuffle": 0, "shuffle": 1, "bitshuffle": 2}[cfg["shuffle"]]
            data = numcodecs.Blosc(cfg["cname"], cfg["clevel"], sh, cfg.get("blocksize", 0)).encode(
                np.frombuffer(data, dtype="u%d" % cfg["typesize"]))
        elif n == "gzip":
            data = numcodecs.GZip(cfg["level"]).encode(data)
        elif n == "zstd":
            data = numcodecs.Zstd(cfg["level"]).encode(data)
        elif n == "crc32c":
            data = bytes(data) + struct.pack("<I", crc32c(bytes(data)))
        else:
            raise ValueError(n)
    return bytes(data)


def chunk_key(coords, encoding):
    name, sep = encoding
    if name == "default":
        return sep.join(["c"] + [str(c) for c in coords])
    return sep.join(str(c) for c in coords) if coords else "0"


def grid(shape, chunks):
    return np.ndindex(*[(s + c - 1) // c for s, c in zip(shape, chunks)])


def padded(v, coords, chunks, fill):
    sl = tuple(slice(c * k, (c + 1) * k) for c, k in zip(coords, chunks))
    part = v[sl]
    out = np.full(chunks, fill, dtype=v.dtype)
    out[tuple(slice(0, s) for s in part.shape)] = part
    return out


def write_v3_array(root, name, v, chunks, codecs, fill_json, fill, encoding=("default", "/"), skip=()):
    path = os.path.join(root, name)
    os.makedirs(path)
    dtype = {"f4": "float32", "f8": "float64", "i4": "int32", "i8": "int64", "u2": "uint16", "u1": "uint8"}[
        v.dtype.str[1:]]
    with open(os.path.join(path, "zarr.json"), "w") as f:
        json.dump(v3_meta(v.shape, chunks, dtype, codecs, fill_json, encoding,
                          attrs={"units": "K"}, dims=["t", "y", "x"][: v.ndim]), f)
    for coords in grid(v.shape, chunks):
        if coords in skip:
            continue
        key = os.path.join(path, *chunk_key(coords, encoding).split("/"))
        os.makedirs(os.path.dirname(key), exist_ok=True)
        with open(key, "wb") as f:
            f.write(encode_chunk(padded(v, coords, chunks, fill), codecs))
    save_expected("v3", name, v if not skip else None)


def write_v3_sharded(root, name, v, shard, inner, inner_codecs, index_at_end, fill, empty_inner=()):
    path = os.path.join(root, name)
    os.makedirs(path)
    dtype = {"f4": "float32", "f8": "float64", "i4": "int32"}[v.dtype.str[1:]]
    index_codecs = [{"name": "bytes", "configuration": {"endian": "little"}}, {"name": "crc32c"}]
    codecs = [{"name": "sharding_indexed", "configuration": {
        "chunk_shape": list(inner), "codecs": inner_codecs, "index_codecs": index_codecs,
        "index_location": "end" if index_at_end else "start"}}]
    with open(os.path.join(path, "zarr.json"), "w") as f:
        json.dump(v3_meta(v.shape, shard, dtype, codecs, "NaN", attrs={"units": "K"},
                          dims=["t", "y", "x"]), f)
    expected = v.copy()
    per = [s // i for s, i in zip(shard, inner)]
    n_inner = int(np.prod(per))
    for coords in grid(v.shape, shard):
        block = padded(v, coords, shard, fill)
        blobs, entries = [], []
        index_size = n_inner * 16 + 4
        offset = 0 if index_at_end else index_size
        for local in np.ndindex(*per):
            global_inner = tuple(c * p + l for c, p, l in zip(coords, per, local))
            if global_inner in empty_inner:
                entries.append((2**64 - 1, 2**64 - 1))
                sl = tuple(slice(g * i, (g + 1) * i) for g, i in zip(global_inner, inner))
                expected[sl] = fill
                continue
            sl = tuple(slice(l * i, (l + 1) * i) for l, i in zip(local, inner))
            blob = encode_chunk(np.ascontiguousarray(block[sl]), inner_codecs)
            entries.append((offset, len(blob)))
            blobs.append(blob)
            offset += len(blob)
        index = b"".join(struct.pack("<QQ", o, n) for o, n in entries)
        index += struct.pack("<I", crc32c(index))
        body = b"".join(blobs)
        key = os.path.join(path, *chunk_key(coords, ("default", "/")).split("/"))
        os.makedirs(os.path.dirname(key), exist_ok=True)
        with open(key, "wb") as f:
            f.write(body + index if index_at_end else index + body)
    save_expected("v3", name, expected)


def write_v3():
    root = os.path.join(STORES, "v3.zarr")
    os.makedirs(root)
    with open(os.path.join(root, "zarr.json"), "w") as f:
        json.dump({"zarr_format": 3, "node_type": "group", "attributes": {"title": "v3 test store"}}, f)
    le = {"name": "bytes", "configuration": {"endian": "little"}}
    be = {"name": "bytes", "configuration": {"endian": "big"}}
    f4 = values(SHAPE, "<f4", nan_every=13)
    write_v3_array(root, "raw_le", f4, CHUNKS, [le], "NaN", np.nan)
    write_v3_array(root, "gzip_be", f4, CHUNKS, [be, {"name": "gzip", "configuration": {"level": 5}}], "NaN", np.nan)
    write_v3_array(root, "zstd_crc", values(SHAPE, "<f8"), CHUNKS,
                   [le, {"name": "zstd", "configuration": {"level": 3, "checksum": False}}, {"name": "crc32c"}],
                   0.0, 0.0)
    write_v3_array(root, "transpose_blosc", values(SHAPE, "<i4"), CHUNKS,
                   [{"name": "transpose", "configuration": {"order": [2, 0, 1]}}, le,
                    {"name": "blosc", "configuration": {"cname": "lz4", "clevel": 5, "shuffle": "shuffle",
                                                        "typesize": 4, "blocksize": 0}}], -1, -1)
    write_v3_array(root, "v2_keys", values(SHAPE, "<u2"), CHUNKS, [be], 0, 0, encoding=("v2", "."))
    sparse = np.full(SHAPE, np.nan, dtype="<f4")
    sparse[0:2, 0:3, 0:4] = values((2, 3, 4), "<f4")
    write_v3_array(root, "sparse", sparse, CHUNKS, [le, {"name": "zstd", "configuration": {"level": 1}}], "NaN",
                   np.nan, skip={c for c in grid(SHAPE, CHUNKS) if c != (0, 0, 0)})
    save_expected("v3", "sparse", sparse)
    sh = values((4, 6, 8), "<f4", nan_every=17)
    blosc = {"name": "blosc", "configuration": {"cname": "zstd", "clevel": 3, "shuffle": "bitshuffle",
                                                "typesize": 4, "blocksize": 0}}
    write_v3_sharded(root, "sharded_end", sh, (2, 6, 8), (1, 3, 4), [le, blosc], True, np.nan,
                     empty_inner={(1, 1, 0)})
    write_v3_sharded(root, "sharded_start", sh, (4, 3, 4), (2, 3, 2),
                     [le, {"name": "gzip", "configuration": {"level": 1}}], False, np.nan)


if __name__ == "__main__":
    shutil.rmtree(STORES, ignore_errors=True)
    shutil.rmtree(EXPECTED, ignore_errors=True)
    write_v2()
    write_v3()
