#!/usr/bin/python3
"""Recomputes the source-set identity of the files given on the command line
with hashlib: per file SHA-256 of b"sk-source-file-v2\\0", the name's byte
length (u64 LE), the name, the file length (u64 LE) and the bytes; then
SHA-256 of b"sk-source-set-v2\\0", the count (u64 LE) and the sorted digests."""
import hashlib
import os
import struct
import sys


def file_digest(path):
    name = os.path.basename(path).encode()
    data = open(path, "rb").read()
    h = hashlib.sha256(b"sk-source-file-v2\0" + struct.pack("<Q", len(name)) + name + struct.pack("<Q", len(data)))
    h.update(data)
    return h.digest()


digests = sorted(file_digest(p) for p in sys.argv[1:])
print(hashlib.sha256(b"sk-source-set-v2\0" + struct.pack("<Q", len(digests)) + b"".join(digests)).hexdigest())
