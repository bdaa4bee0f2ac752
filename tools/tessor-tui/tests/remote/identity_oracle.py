#!/usr/bin/python3
"""Random node connection fields with their connection text and digest.

usage: identity_oracle.py COUNT SEED

One JSON line per profile: {"id", "name", "fields": [host, python,
workspace, port, identity, ssh_config], "text": the compact JSON array,
"sha256": hashlib's SHA-256 of its UTF-8 bytes}. The texts mix ASCII,
quotes, reverse solidi, control characters, DEL, C1 controls, U+2028 and
characters beyond the Basic Multilingual Plane.
"""
import hashlib
import json
import random
import sys

POOL = ("abcxyz019/._-@: ", '"\\', "\t\n\r\b\f\x00\x01\x1f", "\x7f\x85\x9f", "é日\u2028\u00a0", "\U0001F600\U00010000")


def text(rng):
    out = []
    for _ in range(rng.randint(0, 12)):
        group = rng.choices(POOL, weights=(8, 2, 1, 1, 2, 1))[0]
        out.append(rng.choice(group))
    return "".join(out)


def main():
    count, seed = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    for n in range(count):
        fields = [text(rng) for _ in range(6)]
        joined = json.dumps(fields, separators=(",", ":"), ensure_ascii=False)
        record = {
            "id": "node-%d" % n,
            "name": text(rng),
            "fields": fields,
            "text": joined,
            "sha256": hashlib.sha256(joined.encode("utf-8")).hexdigest(),
        }
        print(json.dumps(record, ensure_ascii=False))


main()
