#!/usr/bin/python3
"""Writes small Archive II volumes whose LDM blocks expand far past what the
decoder holds: each block is one bzip2 stream of zeros. The decoder must
refuse each at its expansion ceiling, holding no more than the ceiling.

  one_block_1gib.ar2v      one block expanding to 1 GiB
  sixteen_blocks_64mib.ar2v  sixteen blocks expanding to 64 MiB each

usage: make_inputs.py   (writes next to this script)
"""
import bz2
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1 << 20


def header():
    # Tape name, extension, date (day 19498), milliseconds, station.
    return b"AR2V0006." + b"001" + struct.pack(">HHI", 0, 19498, 72012000) + b"KTLX"


def volume(name, blocks):
    out = bytearray(header())
    for size in blocks:
        # Compressed in pieces so that no gigabyte is held here either.
        c = bz2.BZ2Compressor(9)
        stream = b"".join(c.compress(bytes(MIB)) for _ in range(size // MIB)) + c.flush()
        out += struct.pack(">i", len(stream)) + stream
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(out)


volume("one_block_1gib.ar2v", [1024 * MIB])
volume("sixteen_blocks_64mib.ar2v", [64 * MIB] * 16)
