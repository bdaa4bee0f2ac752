#!/usr/bin/python3
"""Writes calcora/vector_math_tables.inc: the tables of the lane-wise exp, log and pow.

Usage: make_vector_math_tables.py > ../../include/calcora/vector_math_tables.inc

Every value is computed with mpmath at 200 bits and rounded once to the
nearest double, so the tables do not depend on the machine that makes them.

exp: 2^(k/128) = H[k] * (1 + T[k]); entry 2k holds T[k], entry 2k + 1 the
double whose bits are those of H[k] less k << 45, so that adding n << 45 for
n = 128 q + k gives the bits of H[k] * 2^q.

log: the mantissa range [0x1.69555p-1, 0x1.69555p0) is cut into 128 pieces of
equal width in bit space (index = bits 45..51 of the bits less the start).
Piece i takes 1/c close to 1/centre with only a few significant bits (so that
z/c - 1 is exact for a 21-bit z), log(c) rounded to a multiple of 2^-43 (so
that k ln2hi + log(c) is exact) and the rest of log(c) as a tail. The piece
that holds 1 takes c = 1, so that log stays accurate near 1.
"""
import struct

from mpmath import mp, mpf

mp.prec = 200
N = 128
OFF = 0x3FE6955500000000


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", float(x)))[0]


def from_bits(u):
    return struct.unpack("<d", struct.pack("<Q", u))[0]


def exp_table():
    out = []
    for k in range(N):
        v = mp.power(2, mpf(k) / N)
        h = float(v)
        t = float((v - mpf(h)) / mpf(h))
        out.append(bits(t))
        out.append((bits(h) - (k << 45)) % (1 << 64))
    return out


def log_table():
    rows = []
    for i in range(N):
        lo = from_bits(OFF + (i << 45))
        hi = from_bits(OFF + ((i + 1) << 45))
        centre = (mpf(lo) + mpf(hi)) / 2
        if lo <= 1.0 < hi:
            invc = mpf(1)
        elif centre < 1:
            invc = mp.nint(N / centre) / N
        else:
            invc = mp.nint(2 * N / centre) / (2 * N)
        assert float(invc) == invc
        full = -mp.log(invc)
        logc = mp.nint(full * mpf(2) ** 43) / mpf(2) ** 43
        assert float(logc) == logc
        tail = float(full - logc)
        rows.append((float(invc), float(logc), tail))
    return rows


def main():
    print("// Made by make_vector_math_tables.py; do not edit.")
    print("// exp: 128 rows of the tail and of the scale less k << 45 in its bits.")
    print("alignas(64) inline constexpr double kExpTable[2 * 128] = {")
    e = exp_table()
    for j in range(0, len(e), 2):
        print("    " + " ".join(f"{from_bits(u).hex()}," for u in e[j:j + 2]))
    print("};")
    print("// log: 128 rows of 1/c, log(c) rounded to a multiple of 2^-43, the rest of log(c), and 0.")
    print("alignas(64) inline constexpr double kLogTable[4 * 128] = {")
    for invc, logc, tail in log_table():
        print(f"    {invc.hex()}, {logc.hex()}, {tail.hex()}, 0x0p+0,")
    print("};")
    ln2 = mp.log(2)
    ln2hi = mp.nint(ln2 * mpf(2) ** 42) / mpf(2) ** 42
    ln2lo = float(ln2 - ln2hi)
    # exp: n = round(x * 128 / ln2); the high part of ln2 / 128 has 36
    # significant bits, so n times it is exact for |n| < 2^17.
    step = ln2 / N
    e_step = int(mp.floor(mp.log(step, 2)))
    quantum = mpf(2) ** (e_step - 35)
    step_hi = mp.nint(step / quantum) * quantum
    step_lo = float(step - step_hi)
    inv10 = 1 / mp.log(10)
    print(f"inline constexpr double kLn2Hi = {float(ln2hi).hex()};")
    print(f"inline constexpr double kLn2Lo = {ln2lo.hex()};")
    print(f"inline constexpr double kInvLn2N = {float(N / ln2).hex()};")
    print(f"inline constexpr double kNegLn2HiN = {float(-step_hi).hex()};")
    print(f"inline constexpr double kNegLn2LoN = {(-step_lo).hex()};")
    print(f"inline constexpr double kInvLn10 = {float(inv10).hex()};")
    print(f"inline constexpr double kInvLn10Lo = {float(inv10 - mpf(float(inv10))).hex()};")


if __name__ == "__main__":
    main()
