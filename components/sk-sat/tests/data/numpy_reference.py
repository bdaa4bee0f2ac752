#!/usr/bin/python3
"""An independent numpy float32 account of DQF gating and cloud water path.

  numpy_reference.py IN OUT

IN holds five little-endian float32 planes of one length, back to back:
values, dqf, cod, cps, phase. OUT receives three float32 planes (values
gated by the enumerated rule, values gated by the bitfield rule with mask
88, cloud water path) followed by one line of JSON with the counts.
"""
import json
import sys

import numpy as np

NAN = np.frombuffer(np.uint32(0x7FC00000).tobytes(), dtype=np.float32)[0]


def gate(values, dqf, bitfield):
    out = values.copy()
    if bitfield:
        usable = np.isfinite(dqf) & (dqf >= 0) & (dqf <= 65535)
        word = np.zeros(dqf.shape, dtype=np.uint16)
        word[usable] = np.trunc(dqf[usable]).astype(np.uint16)
        condemned = ~usable | ((word & 88) != 0)
    else:
        condemned = ~(dqf == 0)
    was_finite = np.isfinite(values)
    out[condemned] = NAN
    counts = dict(total=int(values.size), primary_missing=int((~was_finite).sum()),
                  dqf_missing=int((~np.isfinite(dqf)).sum()), dqf_bad=int(condemned.sum()),
                  masked=int((condemned & was_finite).sum()), finite=int(np.isfinite(out).sum()))
    return out, counts


def cwp(cod, cps, phase):
    two_thirds = np.float32(2.0) / np.float32(3.0)
    k_liquid = two_thirds * np.float32(1.0)
    k_ice = np.float32(0.917) * two_thirds
    out = np.full(cod.shape, NAN, dtype=np.float32)
    with np.errstate(invalid="ignore", over="ignore"):
        valid = np.isfinite(phase) & (phase >= 0) & (phase <= 5) & (phase == np.trunc(phase))
        code = np.where(valid, phase, -1).astype(np.int64)
        usable = np.isfinite(cod) & (cod >= 0) & np.isfinite(cps) & (cps >= 0)
        k = np.where(code <= 2, k_liquid, k_ice).astype(np.float32)
        w = (cps * (cod * k).astype(np.float32)).astype(np.float32)
    counts = dict(clear_zero=0, liquid=0, supercooled=0, mixed=0, ice=0, unknown=0, phase_missing=0, input_missing=0)
    counts["phase_missing"] = int((~valid).sum())
    clear = code == 0
    out[clear] = np.float32(0.0)
    counts["clear_zero"] = int(clear.sum())
    counts["unknown"] = int((code == 5).sum())
    branch = (code >= 1) & (code <= 4)
    good = branch & usable & ~np.isnan(w)
    counts["input_missing"] = int((branch & ~good).sum())
    out[good] = w[good]
    for c, name in ((1, "liquid"), (2, "supercooled"), (3, "mixed"), (4, "ice")):
        counts[name] = int((good & (code == c)).sum())
    return out, counts


def main():
    data = np.fromfile(sys.argv[1], dtype="<f4")
    values, dqf, cod, cps, phase = data.reshape(5, -1)
    enumerated, e_counts = gate(values, dqf, False)
    bitfield, b_counts = gate(values, dqf, True)
    plane, c_counts = cwp(cod, cps, phase)
    with open(sys.argv[2], "wb") as f:
        for a in (enumerated, bitfield, plane):
            f.write(a.astype("<f4").tobytes())
        f.write(json.dumps(dict(enumerated=e_counts, bitfield=b_counts, cwp=c_counts)).encode())


if __name__ == "__main__":
    main()
