#!/usr/bin/python3
# Writes acceptance.json: every snippet of snippets.py and seeded mutations of
# each, with Python's tomllib verdict and, for accepted documents, tomllib's
# data in a tagged form:
#   table -> object, array -> list,
#   scalar -> {"type": T, "value": V} with T one of string, integer, float,
#   bool, datetime, datetime-local, date-local, time-local; V the string, the
#   decimal integer, repr() of the float, "true"/"false", or
#   "YYYY-MM-DDTHH:MM:SS.ffffff[+HH:MM]" (dates "YYYY-MM-DD", times
#   "HH:MM:SS.ffffff").
# "limit" marks documents tomllib accepts that hold integers outside the
# signed 64-bit range, which the reader refuses.
# Run: /usr/bin/python3 make_acceptance.py  (from this folder)
import datetime
import json
import random
import tomllib

from snippets import SNIPPETS

I64 = (-(2**63), 2**63 - 1)


def tagged(v):
    if isinstance(v, dict):
        return {k: tagged(x) for k, x in v.items()}
    if isinstance(v, list):
        return [tagged(x) for x in v]
    if isinstance(v, bool):
        return {"type": "bool", "value": "true" if v else "false"}
    if isinstance(v, int):
        return {"type": "integer", "value": str(v)}
    if isinstance(v, float):
        return {"type": "float", "value": repr(v)}
    if isinstance(v, str):
        return {"type": "string", "value": v}
    if isinstance(v, datetime.datetime):
        text = v.strftime("%Y-%m-%dT%H:%M:%S") + ".%06d" % v.microsecond
        if v.tzinfo is None:
            return {"type": "datetime-local", "value": text}
        off = int(v.utcoffset().total_seconds()) // 60
        sign = "-" if off < 0 else "+"
        off = abs(off)
        return {"type": "datetime", "value": text + "%s%02d:%02d" % (sign, off // 60, off % 60)}
    if isinstance(v, datetime.date):
        return {"type": "date-local", "value": "%04d-%02d-%02d" % (v.year, v.month, v.day)}
    if isinstance(v, datetime.time):
        return {"type": "time-local", "value": v.strftime("%H:%M:%S") + ".%06d" % v.microsecond}
    raise TypeError(type(v))


def outside_i64(v):
    if isinstance(v, dict):
        return any(outside_i64(x) for x in v.values())
    if isinstance(v, list):
        return any(outside_i64(x) for x in v)
    return isinstance(v, int) and not isinstance(v, bool) and not (I64[0] <= v <= I64[1])


CHARS = list("\"'=[]{}.,#\n \t\\x0_-:+eZT") + ["\r", "\r\n", "\x00", "\x7f", "é", "\"\"\""]


def mutations(text, rng, count):
    out = []
    for _ in range(count):
        if not text:
            out.append(rng.choice(CHARS))
            continue
        op = rng.randrange(6)
        i = rng.randrange(len(text))
        if op == 0:
            m = text[:i] + text[i + 1 :]
        elif op == 1:
            m = text[:i] + rng.choice(CHARS) + text[i:]
        elif op == 2:
            m = text[:i] + rng.choice(CHARS) + text[i + 1 :]
        elif op == 3:
            lines = text.split("\n")
            j = rng.randrange(len(lines))
            lines.insert(j, lines[j])
            m = "\n".join(lines)
        elif op == 4 and i + 1 < len(text):
            m = text[:i] + text[i + 1] + text[i] + text[i + 2 :]
        else:
            m = text[:i]
        out.append(m)
    return out


def main():
    rng = random.Random(20240605)
    texts = []
    seen = set()
    for s in SNIPPETS:
        for t in [s] + mutations(s, rng, 3):
            if t not in seen:
                seen.add(t)
                texts.append(t)
    cases = []
    for t in texts:
        try:
            data = tomllib.loads(t)
        except tomllib.TOMLDecodeError:
            cases.append({"text": t, "valid": False})
            continue
        except RecursionError:
            cases.append({"text": t, "valid": False})
            continue
        case = {"text": t, "valid": True, "data": tagged(data)}
        if outside_i64(data):
            case["limit"] = True
        cases.append(case)
    with open("acceptance.json", "w", encoding="utf-8") as f:
        json.dump(cases, f, ensure_ascii=False, indent=0, sort_keys=True)
        f.write("\n")
    print(len(cases), "cases,", sum(c["valid"] for c in cases), "valid")


if __name__ == "__main__":
    main()
