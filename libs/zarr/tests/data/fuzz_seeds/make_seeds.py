#!/usr/bin/python3
"""Writes the seeds of the Zarr fuzz targets from the committed test stores
(which make_stores.py wrote with the zarr package).

chunk_*.bin: an array's name below stores/, a line feed, and the bytes of
its first stored chunk (or shard).
meta_*.json: metadata documents as stored.

usage: make_seeds.py   (writes next to this script)
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
STORES = os.path.join(HERE, "..", "stores")

CHUNKS = {
    "v2.zarr/codec_gzip": "0.0.0", "v2.zarr/codec_zlib": "0.0.0", "v2.zarr/codec_zstd": "0.0.0",
    "v2.zarr/codec_bz2": "0.0.0", "v2.zarr/codec_lz4": "0.0.0", "v2.zarr/codec_blosc_lz4_shuffle": "0.0.0",
    "v2.zarr/codec_blosc_blosclz_bitshuffle": "0.0.0", "v2.zarr/codec_blosc_zstd": "0.0.0",
    "v2.zarr/dtype_be_f8": "0.0.0", "v2.zarr/slash": "0/0/0",
    "v3.zarr/gzip_be": "c/0/0/0", "v3.zarr/zstd_crc": "c/0/0/0", "v3.zarr/sharded_end": "c/0/0/0",
    "v3.zarr/sharded_start": "c/0/0/0", "v3.zarr/transpose_blosc": "c/0/0/0", "v3.zarr/v2_keys": "0.0.0",
}
META = {"meta_v2.json": "v2.zarr/codec_blosc_zstd/.zarray", "meta_v3_shard.json": "v3.zarr/sharded_end/zarr.json",
        "meta_v3_transpose.json": "v3.zarr/transpose_blosc/zarr.json", "meta_group.json": "v2.zarr/.zgroup"}

for name, chunk in CHUNKS.items():
    path = os.path.join(STORES, name, chunk)
    if not os.path.exists(path):
        raise SystemExit("missing " + path)
    with open(path, "rb") as f:
        body = f.read()
    with open(os.path.join(HERE, "chunk_" + name.split("/")[1] + ".bin"), "wb") as f:
        f.write(name.encode() + b"\n" + body)
for out, src in META.items():
    with open(os.path.join(STORES, src), "rb") as f:
        body = f.read()
    with open(os.path.join(HERE, out), "wb") as f:
        f.write(body)
