#!/usr/bin/python3
"""Recomputes the source-set identity of the files given on the command line
with hashlib: per file SHA-256 of b"sk-source-file-v2\\0", the name's byte
length (u64 LE), the name, the file length (u64 LE) and the bytes; then
SHA-256 of b"sk-source-set-v2\\0", the count (u64 LE) and the sorted digests.

usage: source_identity.py FILE... | source_identity.py --check-tool PUBLISH_TOOL"""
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


def identity(paths):
    digests = sorted(file_digest(p) for p in paths)
    return hashlib.sha256(b"sk-source-set-v2\0" + struct.pack("<Q", len(digests)) + b"".join(digests)).hexdigest()


def self_test(tool):
    """Compares the tool's identities with this recomputation over a few sets."""
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory() as d:
        files = {"wrfout_d01_2024-05-01_00:00:00": os.urandom(3 * 1024 * 1024 + 17), "empty": b"",
                 "\u00e9t\u00e9.nc": b"summer", "a": b"x" * 1048576}
        paths = []
        for name, data in files.items():
            p = os.path.join(d, name)
            with open(p, "wb") as f:
                f.write(data)
            paths.append(p)
        os.makedirs(os.path.join(d, "sub"))
        same_name = os.path.join(d, "sub", "a")
        with open(same_name, "wb") as f:
            f.write(b"x" * 1048576)
        for subset in (paths, paths[:1], paths[::-1], [paths[3], same_name]):
            got = subprocess.run([tool, "identity", *subset], capture_output=True, text=True, check=True).stdout.strip()
            want = identity(subset)
            if got != want:
                print("FAIL: identity of %s: %s, expected %s" % (subset, got, want))
                sys.exit(1)
    print("OK")


if len(sys.argv) == 3 and sys.argv[1] == "--check-tool":
    self_test(sys.argv[2])
else:
    print(identity(sys.argv[1:]))
