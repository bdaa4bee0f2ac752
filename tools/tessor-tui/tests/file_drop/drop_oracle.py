#!/usr/bin/python3
"""Reference cases for the dropped-path word splitter and percent decoding.

usage: drop_oracle.py words|percent COUNT SEED

words: COUNT random pastes of the plain subset (unquoted words of ordinary
characters, backslash escapes of a blank or a quote, double-quoted parts
with escaped double quotes, single-quoted parts never directly after one another, ASCII white
space), one
JSON line each: {"text": ..., "words": shlex.split(text)}.
percent: COUNT random URL path texts with well-formed escapes, one JSON line
each: {"text": ..., "hex": urllib.parse.unquote_to_bytes(text).hex()}.
"""
import json
import random
import shlex
import sys
import urllib.parse

PLAIN = "abcXYZ019/._-:,+=@~é日"
QUOTED = PLAIN + " ;|&$<>()`*?#!"


def piece(rng):
    kind = rng.randrange(6)
    if kind <= 2:
        return "".join(rng.choice(PLAIN) for _ in range(rng.randint(1, 6)))
    if kind == 3:
        return "\\" + rng.choice(" \"'")
    if kind == 4:
        body = "".join(rng.choice(QUOTED + "'") if rng.random() > 0.1 else '\\"' for _ in range(rng.randint(1, 6)))
        return '"' + body + '"'
    return "'" + "".join(rng.choice(QUOTED + '"') for _ in range(rng.randint(1, 6))) + "'"


def paste(rng):
    parts = []
    for _ in range(rng.randint(1, 6)):
        word = []
        for _ in range(rng.randint(1, 3)):
            p = piece(rng)
            # Two single-quoted parts in a row read as one quote in a drop.
            while word and word[-1].startswith("'") and p.startswith("'"):
                p = piece(rng)
            word.append(p)
        parts.append("".join(word))
        parts.append("".join(rng.choice(" \t\n\r") for _ in range(rng.randint(1, 3))))
    return "".join(parts)


def url_text(rng):
    out = []
    for _ in range(rng.randint(1, 12)):
        if rng.random() < 0.4:
            out.append("%" + rng.choice("0123456789abcdefABCDEF") + rng.choice("0123456789abcdefABCDEF"))
        else:
            out.append(rng.choice("abc/XYZ._-019 é"))
    return "".join(out)


def main():
    mode, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    for _ in range(count):
        if mode == "words":
            text = paste(rng)
            print(json.dumps({"text": text, "words": shlex.split(text)}, ensure_ascii=False))
        else:
            text = url_text(rng)
            print(json.dumps({"text": text, "hex": urllib.parse.unquote_to_bytes(text).hex()}, ensure_ascii=False))


main()
