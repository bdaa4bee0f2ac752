#!/usr/bin/python3
"""Differentials of the process records against Python's json module.

bytes  TOOL: compact identities, options, selectors, case and frame-id
             inputs against json.dumps(x, separators=(',', ':'),
             ensure_ascii=False), digests against hashlib.
reader TOOL: random and mutated documents; accept/refuse of the strict
             reader against json.loads with duplicate, constant and range
             hooks, a UTF-8 decode without BOM and a nesting bound.
"""
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile

TEXTS = ['', 'c', 'a"b', 'back\\slash', 'tab\there', '\u0001x', 'del\u007f', 'a/b', 'Καλημέρα', '🌩️ storm',
         'line\nfeed', '\b\f\r', '\u001f', 'mixed "\\/\t\u0002Ω😀']
FIELDS = ['Temperature', 'GeopotentialHeight', 'RelativeHumidity', 'UpdraftHelicity', 'UWind', 'Dewpoint']


def compact(x):
    return json.dumps(x, separators=(',', ':'), ensure_ascii=False)


def run_tool(tool, mode, docs):
    text = ''.join(json.dumps(d) + '\n' for d in docs)
    out = subprocess.run([tool, mode], input=text.encode(), stdout=subprocess.PIPE, check=True).stdout
    lines = out.decode('utf-8').split('\n')[:-1]
    if len(lines) != len(docs):
        raise SystemExit('%s gave %d lines for %d documents' % (mode, len(lines), len(docs)))
    return lines


def random_selector(rng):
    vertical = rng.choice([
        'Surface', 'MeanSeaLevel', 'EntireAtmosphere', 'NominalTop',
        {'IsobaricHpa': rng.choice([0, 500, 850, 65535])},
        {'HeightAboveGroundMeters': rng.choice([2, 10])},
        {'AltitudeMeters': rng.randrange(65536)},
        {'HybridLevel': rng.randrange(65536)},
        {'HeightAboveGroundLayerMeters': {'bottom_m': 2000, 'top_m': 5000}},
    ])
    sel = {'field': rng.choice(FIELDS), 'vertical': vertical}
    product = rng.choice([None, None, 'ensemble_mean', 'ensemble_standard_deviation', 'ensemble_spread',
                          'ensemble_minimum', 'ensemble_maximum', {'percentile': rng.randrange(256)},
                          {'probability': {'probability_type': rng.choice([None, 0, 255]),
                                           'lower_limit_milli': rng.choice([None, -5, 0, 2 ** 63 - 1]),
                                           'upper_limit_milli': rng.choice([None, -(2 ** 63), 7])}}])
    if product is not None:
        sel['product'] = product
    return sel


def random_options(rng):
    return {
        'core_fields': rng.random() < 0.5, 'diagnostics': rng.random() < 0.5,
        'heavy_ecape': rng.random() < 0.5, 'raw_extras': rng.random() < 0.5,
        'stored_planes': rng.random() < 0.5,
        'only': rng.sample(TEXTS, rng.randrange(4)), 'skip': rng.sample(TEXTS, rng.randrange(3)),
        'viewer_2d': rng.random() < 0.5,
        'chart_selectors': [random_selector(rng) for _ in range(rng.randrange(4))],
    }


def random_identity(rng):
    return {'case_id': rng.choice(TEXTS), 'source': 'tessor', 'model': 'wrf-d%02d' % rng.randrange(1, 100),
            'member': rng.choice([None, 0, 65535]),
            'valid_unix': rng.choice([-5, 0, 1714568400, -(2 ** 63), 2 ** 63 - 1]),
            'lead_seconds': rng.choice([0, 3600, 2 ** 64 - 1]),
            'source_sha256': rng.choice(['ab', hashlib.sha256(b'x').hexdigest()])}


def check_bytes(tool):
    rng = random.Random(20240501)
    failures = 0
    identities = [random_identity(rng) for _ in range(200)]
    for want, got in zip(identities, run_tool(tool, '--emit-identity', identities)):
        if compact(want) != got:
            failures += 1
            print('identity differs:', compact(want), '|', got)
    options = [random_options(rng) for _ in range(300)]
    for want, got in zip(options, run_tool(tool, '--emit-options', options)):
        if compact(want) != got:
            failures += 1
            print('options differ:', compact(want), '|', got)
    cases = [[rng.choice(TEXTS), 'd%02d' % rng.randrange(1, 100)] for _ in range(100)]
    for (case_id, domain), got in zip(cases, run_tool(tool, '--emit-case', cases)):
        want = compact([case_id, domain])
        if got != want + '\t' + hashlib.sha256(want.encode()).hexdigest():
            failures += 1
            print('case differs:', want, '|', got)
    frames = []
    for i in range(100):
        f = {'word': rng.choice(['tessor-native-wrf-full-v1', 'tessor-native-wrf-viewer-2d-v1']),
             'revision': '%040x' % rng.getrandbits(160), 'fingerprint': '%064x' % rng.getrandbits(256),
             'identity': random_identity(rng), 'options': random_options(rng)}
        if i % 2:
            f['products'] = sorted(set(rng.sample(TEXTS, rng.randrange(4))))
        frames.append(f)
    for f, got in zip(frames, run_tool(tool, '--emit-frame-id', frames)):
        arr = [f['word'], f['revision'], f['fingerprint'], f['identity'], f['options']]
        if 'products' in f:
            arr.append(f['products'])
        want = compact(arr)
        if got != want + '\t' + hashlib.sha256(want.encode()).hexdigest():
            failures += 1
            print('frame id differs:', want, '|', got)
    print('bytes differential:', failures, 'failures')
    return failures == 0


# ---------------------------------------------------------------- reader

class Refused(Exception):
    pass


def no_duplicates(pairs):
    seen = set()
    for k, _ in pairs:
        if k in seen:
            raise Refused('duplicate')
        seen.add(k)
    return dict(pairs)


def refuse_constant(name):
    raise Refused('constant ' + name)


def checked_float(text):
    v = float(text)
    if v in (float('inf'), float('-inf')):
        raise Refused('range')
    return v


def checked_int(text):
    v = int(text)
    if abs(v) >= 2 ** 64 and not abs(float(v)) < float('inf'):
        raise Refused('range')
    return v


def depth(x):
    stack, best = [(x, 1)], 0
    while stack:
        v, d = stack.pop()
        if isinstance(v, (list, dict)):
            best = max(best, d)
            stack.extend((c, d + 1) for c in (v.values() if isinstance(v, dict) else v))
    return best


def has_surrogate(x):
    stack = [x]
    while stack:
        v = stack.pop()
        if isinstance(v, str):
            if any(0xD800 <= ord(c) <= 0xDFFF for c in v):
                return True
        elif isinstance(v, dict):
            stack.extend(v.keys())
            stack.extend(v.values())
        elif isinstance(v, list):
            stack.extend(v)
    return False


def python_accepts(data):
    try:
        text = data.decode('utf-8')
    except UnicodeDecodeError:
        return False
    if text.startswith('\ufeff'):
        return False
    # Only JSON's four white-space characters may surround the value.
    if text.strip(' \t\n\r') != text.strip():
        return False
    try:
        v = json.loads(text, object_pairs_hook=no_duplicates, parse_constant=refuse_constant,
                       parse_float=checked_float, parse_int=checked_int)
    except (ValueError, Refused, RecursionError):
        return False
    if has_surrogate(v):
        return False
    return depth(v) < 128


def random_value(rng, d=0):
    r = rng.random()
    if d > 4 or r < 0.35:
        return rng.choice([None, True, False, 0, -1, 2 ** 64 - 1, 2 ** 64, -2 ** 63, 1.5, -0.0, 1e300,
                           'x', 'Ω', '😀', 'a\\"b', '\u007f'])
    if r < 0.65:
        return [random_value(rng, d + 1) for _ in range(rng.randrange(4))]
    return {rng.choice(['a', 'b', 'id', 'schema', 'é']): random_value(rng, d + 1) for _ in range(rng.randrange(4))}


MUTATIONS = [b'-0', b'1e400', b'-1e400', b'1e-400', b'01', b'1.', b'.5', b'+1', b'NaN', b'Infinity', b'\xef\xbb\xbf',
             b'\xff', b'\xc3', b'\xed\xa0\x80', b'"\\ud800"', b'"\\ud83d\\ude00"', b'"\\u00e9"', b',', b']', b'}',
             b'{"a":1,"a":2}', b'"\x01"', b'"\t"', b'\x0c', b' ', b'\n', b'tru', b'nul', b'[1,]', b'{"a":1,}',
             b'"\\x"', b'1E5', b'-', b'"', b'\\', b'123456789012345678901234567890']


def mutate(rng, data):
    op = rng.randrange(4)
    pos = rng.randrange(len(data) + 1)
    piece = rng.choice(MUTATIONS)
    if op == 0:
        return data[:pos] + piece + data[pos:]
    if op == 1:
        return data[:pos] + piece + data[pos + rng.randrange(1, 4):]
    if op == 2:
        return data[:pos] + data[pos + 1:]
    return piece


def nested(n, inner=b'0', kind='['):
    if kind == '[':
        return b'[' * n + inner + b']' * n
    return b'{"k":' * n + inner + b'}' * n


def check_reader(tool):
    rng = random.Random(7)
    docs = []
    for _ in range(1500):
        base = json.dumps(random_value(rng), ensure_ascii=rng.random() < 0.5).encode()
        docs.append(base)
        docs.append(mutate(rng, base))
        docs.append(mutate(rng, mutate(rng, base)))
    docs += [p for p in MUTATIONS]
    docs += [nested(n, kind=k) for n in (1, 126, 127, 128, 129, 200) for k in '[{']
    docs += [b'', b' ', b'\xef\xbb\xbf{}', b'{} ', b'{}\n\t\r', b'{}\x0c', b'{} x', b'[] []']
    mismatches = 0
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for i, d in enumerate(docs):
            p = os.path.join(tmp, '%05d.json' % i)
            with open(p, 'wb') as f:
                f.write(d)
            paths.append(p)
        lines = []
        for chunk in range(0, len(paths), 500):
            out = subprocess.run([tool, '--walk'] + paths[chunk:chunk + 500], stdout=subprocess.PIPE, check=True)
            lines += out.stdout.decode('utf-8').split('\n')[:-1]
    for d, line in zip(docs, lines):
        ours = line == 'ok'
        theirs = python_accepts(d)
        if ours != theirs or not (ours or ' at line ' in line):
            mismatches += 1
            if mismatches < 20:
                print('reader differs on', repr(d[:120]), 'ours:', line, 'python accepts:', theirs)
    print('reader differential:', len(docs), 'documents,', mismatches, 'mismatches')
    return mismatches == 0 and len(lines) == len(docs)


if __name__ == '__main__':
    sys.setrecursionlimit(10000)
    mode, tool = sys.argv[1], sys.argv[2]
    ok = check_bytes(tool) if mode == 'bytes' else check_reader(tool)
    sys.exit(0 if ok else 1)
