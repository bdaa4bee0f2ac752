#!/usr/bin/python3
"""Writes section_names.txt: section entries and the low 32 bits of their
64-bit FNV-1a hash, the token that names a section product's PNG files."""
import pathlib

def fnv1a64(data: bytes) -> int:
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h

ENTRIES = ["xsec:rh/wa", "xsec:wa/tk=0,-10,-20@-10", "xsec:qcloud+qice~log/tk@cold=0",
           "xsec:theta_e/ua+va", "xsec:dbz/wa=1,2@2", "xsec:tk=0,-10,-20@-10", "xsec:qcloud+qice~log",
           "xsec:tk@cold", "xsec:tk=0"]
out = pathlib.Path(__file__).with_name("section_names.txt")
out.write_text("".join(f"{e}\t{fnv1a64(e.encode()) & 0xFFFFFFFF:08x}\n" for e in ENTRIES), encoding="utf-8")
