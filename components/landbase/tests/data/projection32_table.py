#!/usr/bin/python3
"""Prints the bit patterns of the single-precision sine, cosine, exponential
and logarithm kernels for the table in projection_test.cpp, from an exact
rational model: every fused step rounds the exact a*b+c once to binary32."""
from fractions import Fraction as Q

import numpy as np

f32 = np.float32


def rnd(x):
    """Exact rational -> nearest binary32, ties to even."""
    if x == 0:
        return f32(0.0)
    d = f32(float(x))
    best = None
    for c in (d, np.nextafter(d, f32(np.inf)), np.nextafter(d, f32(-np.inf))):
        if not np.isfinite(c):
            continue
        err = abs(Q(float(c)) - x)
        key = (err, int(np.array(c).view(np.uint32)) & 1)
        if best is None or key < best[0]:
            best = (key, c)
    return best[1]


def fma(a, b, c):
    return rnd(Q(float(a)) * Q(float(b)) + Q(float(c)))


def sub(a, b):
    return rnd(Q(float(a)) - Q(float(b)))


def mul(a, b):
    return rnd(Q(float(a)) * Q(float(b)))


def div(a, b):
    return rnd(Q(float(a)) / Q(float(b)))


def reduce(v):
    k = sub(fma(v, f32(0.636619747), f32(12582912)), f32(12582912))
    r = fma(k, f32(-1.57079601), v)
    r = fma(k, f32(-3.13916473e-07), r)
    r = fma(k, f32(-5.39030253e-15), r)
    return r, int(k)


def cos_poly(s):
    cp = fma(fma(fma(s, f32(2.43722661e-05), f32(-0.00138865202)), s, f32(0.0416666195)), s, f32(-0.5))
    return fma(cp, s, f32(1))


def sin_poly(r, s):
    sp = fma(fma(fma(fma(s, f32(2.84040971e-06), f32(-0.000198564914)), s, f32(0.0083333971)), s,
                 f32(-0.166666672)), s, f32(0))
    return fma(sp, r, r)


def sin32(v):
    r, n = reduce(v)
    s = mul(r, r)
    out = cos_poly(s) if n & 1 else sin_poly(r, s)
    return -out if n & 2 else out


def cos32(v):
    r, n = reduce(v)
    s = mul(r, r)
    out = sin_poly(r, s) if n & 1 else cos_poly(s)
    return -out if (n + 1) & 2 else out


def exp32(v):
    k = sub(fma(v, f32(1.44269502), f32(12582912)), f32(12582912))
    r = fma(k, f32(-0.693145752), v)
    r = fma(k, f32(-1.42860677e-06), r)
    p = fma(fma(fma(fma(fma(r, f32(0.00050827628), f32(0.00675789686)), r, f32(0.0511451215)), r,
                    f32(0.247361541)), r, f32(0.72576648)), r, f32(1))
    q = fma(fma(r, f32(0.0215950944), f32(-0.27423355)), r, f32(1))
    y = div(p, q)
    return f32(np.ldexp(y, int(k)))


def log32(v):
    m, e = np.frexp(v)
    m = f32(m)
    if m > f32(0.707106769):
        f = sub(m, f32(1))
    else:
        e -= 1
        f = sub(mul(f32(2), m), f32(1))
    p = fma(fma(fma(fma(fma(f, f32(0.0258997921), f32(0.380883783)), f, f32(1.48000062)), f, f32(2.11267757)), f,
                f32(1)), f, f32(0))
    q = fma(fma(fma(fma(fma(f, f32(0.00587509526), f32(0.154647633)), f, f32(0.986494303)), f, f32(2.45300603)),
                f, f32(2.61267757)), f, f32(1))
    return fma(f32(e), f32(0.693147182), div(p, q))


def bits(x):
    return "0x%08x" % int(np.array(f32(x)).view(np.uint32))


CASES = {
    "sin32": (sin32, [0.0, 0.5235987755982988, 1.0, -2.5, 3.14159265, 100.0, 1e-3, 0.017453292519943295 * 60]),
    "cos32": (cos32, [0.0, 0.5235987755982988, 1.0, -2.5, 3.14159265, 100.0, 1e-3, 0.017453292519943295 * 60]),
    "exp32": (exp32, [0.0, 1.0, -1.0, 0.3, 10.5, -20.25, 50.0]),
    "log32": (log32, [1.0, 2.0, 0.5, 10.0, 0.7, 1234.5, 3e-5]),
}
for name, (fn, xs) in CASES.items():
    for x in xs:
        print('    {"%s", %s, %s},' % (name, bits(f32(x)), bits(fn(f32(x)))))
