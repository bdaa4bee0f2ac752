#!/usr/bin/python3
"""The runtime's native store render, end to end.

A stand-in runtime commits one frame of the bundled sample into a compact
viewer store through the --process-request form, writes REQUEST.json from
its result and renders it with --render-store-request. RESULT.json is held
against Python's own JSON text, sha256sum, stat, pngcheck, PIL and pyproj;
every refusal of the request and the receipt runs as one table.

usage: native_render_test.py PROCESS_TOOL SK_RERURARO SOURCE_DIR
"""
import copy
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

PROCESS_TOOL, TOOL, SOURCE_DIR = (os.path.abspath(a) for a in sys.argv[1:4])
SAMPLE = os.path.join(SOURCE_DIR, 'samples', 'wrfout_d01_small.nc')
SPLIT = os.path.join(SOURCE_DIR, 'components', 'sk-reruraro', 'tests', 'data', 'split_wrfout.py')
FAILURES = []
REQUEST_SCHEMA = 'tessor.native-store-render-request.v1'
# Chosen out of work-list order: the pool draws direct products first, then
# derived ones, each kind in request order.
PRODUCTS = ['sbcape', '2m_temperature', 'bulk_shear_0_6km', 'mslp_10m_winds']
DIRECT = {'2m_temperature', 'mslp_10m_winds'}

NOT_VIEWER = 'Native plot rendering requires a compact viewer v2 receipt'
IDENTITY = 'Native plot request differs from the committed frame identity'
DIMENSIONS = 'Native plot dimensions or spacing are invalid'
PRODUCTS_TEXT = 'Native plot products must be distinct available products in this compact store'
NEW_PATHS = 'Native plots need new output paths; existing files are preserved'
PARENT = 'Native plots need a parent directory'
RECEIPT_BOUND = 'Native store receipt exceeds its metadata bound'


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print('FAIL:', what)


def sha256sum(path):
    out = subprocess.run(['sha256sum', path], stdout=subprocess.PIPE, check=True).stdout.decode()
    return out.split()[0]


def stat_size(path):
    return int(subprocess.run(['stat', '-c', '%s', path], stdout=subprocess.PIPE, check=True).stdout)


def run(args, cwd=None):
    p = subprocess.run([TOOL] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)
    return p.returncode, p.stdout.decode('utf-8', 'replace'), p.stderr.decode('utf-8', 'replace')


def write_bytes(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def commit_frame(tmp):
    """Processes the sample's first hour into a compact viewer store."""
    source = os.path.join(tmp, 'wrfout_d01_2024-05-01_13:00:00')
    subprocess.run(['/usr/bin/python3', SPLIT, SAMPLE, source, '1', '1'], check=True)
    request = {
        'schema': 'tessor.wrf-process-request.v2', 'path': source, 'source_sha256': sha256sum(source),
        'case_id': 'native case', 'domain': 'd01', 'valid_utc': '2024-05-01T13:00:00Z',
        'store_root': os.path.join(tmp, 'viewer'), 'profile': 'viewer-2d-v1', 'products': [],
    }
    req_path = os.path.join(tmp, 'PROCESS.json')
    result_path = os.path.join(tmp, 'processed', 'RESULT.json')
    write_bytes(req_path, json.dumps(request).encode())
    p = subprocess.run([PROCESS_TOOL, '--process-request', req_path, '--process-result', result_path],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise SystemExit('processing the sample failed: ' + p.stderr.decode()[-400:])
    return result_path


def render_request(receipt_path, receipt, out, **overrides):
    req = {
        'schema': REQUEST_SCHEMA, 'process_result': receipt_path, 'expected_frame_id': receipt['frame']['id'],
        'expected_source_sha256': receipt['frame']['identity']['source_sha256'], 'out_dir': out,
        'products': list(PRODUCTS), 'spacing_m': 3000, 'width': 640, 'height': 480,
    }
    for k, v in overrides.items():
        if v is None:
            req.pop(k, None)
        else:
            req[k] = v
    return req


def success(tmp, receipt_path, receipt):
    out_dir = os.path.join(tmp, 'plots', 'first')
    result = os.path.join(tmp, 'RESULT.json')
    req_path = os.path.join(tmp, 'REQUEST.json')
    write_bytes(req_path, json.dumps(render_request(receipt_path, receipt, out_dir)).encode())
    rc, out, err = run(['--render-store-request', req_path, '--render-store-result', result])
    check(rc == 0, 'the render succeeds: ' + err[-600:])
    if rc != 0:
        return None
    raw = open(result, 'rb').read()
    doc = json.loads(raw)
    text = json.dumps(doc, indent=2, sort_keys=True, ensure_ascii=False).encode()
    check(raw == text, 'RESULT.json is Python\'s sorted indented text of itself')
    check(list(doc.keys()) == ['domain', 'elapsed_ms', 'frame_id', 'grid_sha256', 'height', 'identity', 'panels',
                               'processing', 'schema', 'source_store_sha256', 'volume_store_created', 'width',
                               'wrf_imported'], 'result keys')
    frame = receipt['frame']
    check(doc['schema'] == 'tessor.native-store-render-result.v1', 'result schema')
    check(doc['processing'] == 'existing_compact_store' and doc['wrf_imported'] is False
          and doc['volume_store_created'] is False, 'result constants')
    check(doc['frame_id'] == frame['id'] and doc['grid_sha256'] == frame['grid_sha256']
          and doc['source_store_sha256'] == frame['sks_sha256'] and doc['domain'] == receipt['domain'],
          'result copies the receipt')
    check(doc['source_store_sha256'] == sha256sum(frame['hour_path']), 'store digest against sha256sum')
    check(doc['identity'] == frame['identity'], 'result identity')
    check((doc['width'], doc['height']) == (640, 480), 'result size')
    expected_order = [p for p in PRODUCTS if p in DIRECT] + [p for p in PRODUCTS if p not in DIRECT]
    slugs = [p['slug'] for p in doc['panels']]
    check(slugs == expected_order, 'panels in work-list order: %r' % slugs)
    lines = err.splitlines()
    want = ['NATIVE_PLOTS %d/%d %s' % (i + 1, len(PRODUCTS), s) for i, s in enumerate(expected_order)]
    check([l for l in lines if l.startswith('NATIVE_PLOTS')] == want, 'NATIVE_PLOTS lines: %r' % lines)
    real_out = os.path.realpath(out_dir)
    check(out.splitlines() == ['GEOREF %s panels=%d without=0' % (os.path.join(real_out, 'render-georef.json'),
                                                                    len(PRODUCTS))], 'one GEOREF line: %r' % out)
    from PIL import Image
    for p in doc['panels']:
        path = p['path']
        check(os.path.dirname(path) == real_out, 'panel under the canonical directory: ' + path)
        check(p['sha256'] == sha256sum(path), 'sha256sum of ' + path)
        check(p['bytes'] == stat_size(path), 'stat size of ' + path)
        pc = subprocess.run(['pngcheck', path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(pc.returncode == 0, 'pngcheck ' + pc.stdout.decode()[-200:])
        with Image.open(path) as im:
            im.load()
            check(im.size == (640, 480), 'PIL size of %s: %r' % (path, im.size))
    georef(real_out, doc['panels'])
    # A repeat with the same paths is refused and touches nothing.
    before = open(result, 'rb').read()
    rc, out, err = run(['--render-store-request', req_path, '--render-store-result', result])
    check((rc, out, err) == (1, '', NEW_PATHS + '\n'), 'a repeat fails at the new-paths check: %r' % err)
    check(open(result, 'rb').read() == before, 'the repeat leaves RESULT.json')
    return doc


def georef(out_dir, panels):
    """The projected box of each panel's geographic bounds against pyproj:
    inside the extent and centred in it, within 1e-6 of the span."""
    import numpy as np
    import pyproj
    doc = json.load(open(os.path.join(out_dir, 'render-georef.json')))
    check(doc['schema'] == 'skarvel.render-georef/v1', 'georeference schema')
    check(sorted(doc['panels']) == sorted(os.path.basename(p['path']) for p in panels),
          'one georeference per rendered panel')
    for key, g in doc['panels'].items():
        check((g['image_width_px'], g['image_height_px']) == (640, 480), 'georeference image size')
        p = g['projection']
        check(p['kind'] == 'lambert_conformal', 'the sample is Lambert conformal')
        crs = pyproj.CRS.from_proj4(
            f"+proj=lcc +lat_1={p['standard_parallel_1_deg']} +lat_2={p['standard_parallel_2_deg']} "
            f"+lon_0={p['central_meridian_deg']} +lat_0={p['reference_latitude_deg']} +R=6370000 +units=m +no_defs")
        fwd = pyproj.Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True)
        w, e, s, n = g['geographic_bounds']
        k = 2000
        lon = np.concatenate([np.linspace(w, e, k), np.full(k, e), np.linspace(e, w, k), np.full(k, w)])
        lat = np.concatenate([np.full(k, s), np.linspace(s, n, k), np.full(k, n), np.linspace(n, s, k)])
        x, y = fwd.transform(lon, lat)
        ex = g['extent']
        tx, ty = 1e-6 * (ex['x_max'] - ex['x_min']), 1e-6 * (ex['y_max'] - ex['y_min'])
        check(x.min() >= ex['x_min'] - tx and x.max() <= ex['x_max'] + tx, 'x inside the extent: ' + key)
        check(y.min() >= ex['y_min'] - ty and y.max() <= ex['y_max'] + ty, 'y inside the extent: ' + key)
        check(abs((x.min() + x.max()) / 2 - (ex['x_min'] + ex['x_max']) / 2) <= tx, 'x centred: ' + key)
        check(abs((y.min() + y.max()) / 2 - (ex['y_min'] + ex['y_max']) / 2) <= ty, 'y centred: ' + key)


def refusals(tmp, receipt_path, receipt, verify_text):
    raw_receipt = open(receipt_path, 'rb').read()
    n = [0]

    def fresh():
        n[0] += 1
        return os.path.join(tmp, 'refused', 'out%d' % n[0])

    def receipt_file(doc=None, raw=None):
        n[0] += 1
        path = os.path.join(tmp, 'receipts', 'r%d.json' % n[0])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write_bytes(path, raw if raw is not None else json.dumps(doc).encode())
        return path

    def mutated(fn):
        doc = copy.deepcopy(receipt)
        fn(doc)
        return receipt_file(doc)

    def setp(path, value):
        def fn(doc):
            d = doc
            for k in path[:-1]:
                d = d[k]
            d[path[-1]] = value
        return fn

    compact = json.dumps(receipt, separators=(',', ':'))
    positional = json.dumps([receipt[k] for k in ['schema', 'frame', 'domain', 'grid_path', 'run_json_path',
                                                   'receipt_path', 'cache_hit', 'notes', 'files']])
    padded = raw_receipt + b' ' * (524288 - len(raw_receipt))
    over = raw_receipt + b' ' * (524289 - len(raw_receipt))
    existing_dir = os.path.join(tmp, 'exists')
    os.makedirs(existing_dir)
    existing_result = os.path.join(tmp, 'EXISTING.json')
    write_bytes(existing_result, b'keep')
    a_file = os.path.join(tmp, 'a-file')
    write_bytes(a_file, b'x')
    available = [p['slug'] for p in receipt['products'] if p['available']]
    unavailable = [p['slug'] for p in receipt['products'] if not p['available']]
    dup_col = len(compact) - 1 + len(',"domain"')

    R = {}  # request overrides
    table = [
        # (request overrides, receipt path or None, result path or None, expected text)
        (dict(process_result=os.path.join(tmp, 'missing.json')), None, None, 'No such file or directory (os error 2)'),
        (dict(process_result=os.path.join(tmp, 'missing.json'), schema='x'), None, None,
         'No such file or directory (os error 2)'),
        (dict(process_result=tmp), None, None, 'Is a directory (os error 21)'),
        (R, receipt_file(raw=over), None, RECEIPT_BOUND),
        (dict(schema='y'), receipt_file(raw=padded), None, NOT_VIEWER),
        (R, receipt_file(raw=(compact[:-1] + ',"domain":"d01"}').encode()), None,
         'duplicate field `domain` at line 1 column %d' % dup_col),
        (R, receipt_file(raw=b'7'), None, 'invalid type: integer `7`, expected struct ProcessResult at line 1 column 1'),
        # A receipt is one object, never the array of its values.
        (R, receipt_file(raw=b'["a"]'), None, 'invalid type: sequence, expected struct ProcessResult at line 1 column 0'),
        (dict(schema='y'), receipt_file(raw=(compact[:-1] + ',"extra":{"k":[1]}}').encode()), None, NOT_VIEWER),
        (R, receipt_file(raw=positional.encode()), None,
         'invalid type: sequence, expected struct ProcessResult at line 1 column 0'),
        (dict(schema=REQUEST_SCHEMA[:-1] + '2'), None, None, NOT_VIEWER),
        (dict(schema=REQUEST_SCHEMA + ' '), None, None, NOT_VIEWER),
        (R, mutated(setp(['schema'], 'tessor.wrf-process-result.v1')), None, NOT_VIEWER),
        (R, mutated(setp(['profile'], 'viewer-2d-v2')), None, NOT_VIEWER),
        (R, mutated(setp(['profile'], None)), None, NOT_VIEWER),
        (dict(expected_frame_id='0' * 64), None, None, IDENTITY),
        (dict(expected_source_sha256=receipt['frame']['identity']['source_sha256'].upper()), None, None, IDENTITY),
        (R, mutated(setp(['domain'], 'd1')), None, IDENTITY),
        (R, mutated(setp(['frame', 'identity', 'source'], 'other')), None, IDENTITY),
        (R, mutated(setp(['frame', 'identity', 'model'], 'wrf-d02')), None, IDENTITY),
        (dict(width=255), None, None, DIMENSIONS),
        (dict(width=4097), None, None, DIMENSIONS),
        (dict(height=255), None, None, DIMENSIONS),
        (dict(height=4097), None, None, DIMENSIONS),
        (dict(spacing_m=0), None, None, DIMENSIONS),
        (dict(spacing_m=-0.0), None, None, DIMENSIONS),
        (dict(spacing_m=-1), None, None, DIMENSIONS),
        (dict(products=[]), None, None, PRODUCTS_TEXT),
        (dict(products=[available[0], available[0]]), None, None, PRODUCTS_TEXT),
        (dict(products=[available[0].upper()]), None, None, PRODUCTS_TEXT),
        (dict(products=['no_such_product']), None, None, PRODUCTS_TEXT),
        (dict(products=['p%d' % i for i in range(97)]), None, None, PRODUCTS_TEXT),
        (dict(products=[available[0]]), mutated(lambda d: d['products'][[p['slug'] for p in d['products']].index(
            available[0])].update(available=False)), None, PRODUCTS_TEXT),
        (R, mutated(lambda d: d['files'][0].update(sha256='0' * 64)), None, None),  # verify_result's own text
        (dict(out_dir=existing_dir), None, None, NEW_PATHS),
        (R, None, existing_result, NEW_PATHS),
        (dict(out_dir=''), None, None, PARENT),
        (dict(out_dir=os.path.join(a_file, 'plots')), None, None, 'Not a directory (os error 20)'),
    ]
    if unavailable:
        table.append((dict(products=[unavailable[0]]), None, None, PRODUCTS_TEXT))
    req_path = os.path.join(tmp, 'REFUSED.json')
    for overrides, rpath, result, want in table:
        out_dir = fresh()
        req = render_request(rpath or receipt_path, receipt, out_dir, **overrides)
        if 'process_result' in overrides:
            req['process_result'] = overrides['process_result']
        write_bytes(req_path, json.dumps(req).encode())
        result = result or os.path.join(tmp, 'refused', 'RESULT%d.json' % n[0])
        rc, out, err = run(['--render-store-request', req_path, '--render-store-result', result])
        if want is None:
            # The same text as the verification of that receipt on its own.
            vr = subprocess.run([PROCESS_TOOL, '--verify-result', rpath], stdout=subprocess.PIPE)
            want = vr.stdout.decode().rstrip('\n')[len('error '):]
            check(vr.returncode == 1 and want, 'the changed receipt fails verification')
        check((rc, out, err) == (1, '', want + '\n'), 'refusal %r: %r' % (want, err))
        if req['out_dir'] != existing_dir:
            check(not os.path.lexists(req['out_dir']) or req['out_dir'] == '', 'no output directory for %r' % want)
        if result == existing_result:
            check(open(existing_result, 'rb').read() == b'keep', 'an existing RESULT.json is untouched')
        elif os.path.exists(result):
            check(False, 'no RESULT.json for %r' % want)
    check(os.listdir(existing_dir) == [], 'an existing output directory is untouched')

    # Documents the request reader refuses, with its text and position.
    base = render_request(receipt_path, receipt, fresh())
    body = json.dumps(base, separators=(',', ':'))
    names = '`schema`, `process_result`, `expected_frame_id`, `expected_source_sha256`, `out_dir`, `products`, ' \
            '`spacing_m`, `width`, `height`'
    six = [base[k] for k in ['schema', 'process_result', 'expected_frame_id', 'expected_source_sha256',
                             'out_dir', 'products']]
    docs = [
        (b'', 'EOF while parsing a value at line 1 column 0'),
        (b'{}', 'missing field `schema` at line 1 column 2'),
        (b'null', 'invalid type: null, expected struct Request at line 1 column 4'),
        ((body[:-1] + ',"Width":1}').encode(), 'unknown field `Width`, expected one of %s at line 1 column %d'
         % (names, len(body) - 1 + len(',"Width"'))),
        ((body[:-1] + ',"width":640}').encode(), 'duplicate field `width` at line 1 column %d'
         % (len(body) - 1 + len(',"width"'))),
        (json.dumps(six[:5], separators=(',', ':')).encode(),
         'invalid length 5, expected struct Request with 9 elements at line 1 column %d'
         % len(json.dumps(six[:5], separators=(',', ':')))),
        (json.dumps(six + [None, 1, 2, 3], separators=(',', ':')).encode(), 'trailing characters at line 1 column %d'
         % (len(json.dumps(six + [None, 1, 2], separators=(',', ':'))) + 1)),
        (b'\xef\xbb\xbf' + body.encode(), 'expected value at line 1 column 1'),
        (body.replace('"width":640', '"width":1200.0').encode(),
         'invalid type: floating point `1200.0`, expected u32 at line 1 column %d'
         % (body.index('"width":640') + len('"width":1200.0'))),
        (body.replace('"width":640', '"width":4294967296').encode(),
         'invalid value: integer `4294967296`, expected u32 at line 1 column %d'
         % (body.index('"width":640') + len('"width":4294967296'))),
        (body.replace('"spacing_m":3000', '"spacing_m":1e400').encode(), 'number out of range at line 1 column %d'
         % (body.index('"spacing_m":3000') + len('"spacing_m":1e400'))),
    ]
    for data, want in docs:
        write_bytes(req_path, data)
        result = os.path.join(tmp, 'refused', 'DOC.json')
        rc, out, err = run(['--render-store-request', req_path, '--render-store-result', result])
        check((rc, out, err) == (1, '', want + '\n'), 'document %r: %r' % (want, err))
        check(not os.path.exists(result), 'no RESULT.json for %r' % want)


def incomplete(tmp, receipt_path, receipt):
    """Products the receipt claims but the store cannot draw: the others
    stay rendered, no georeference and no RESULT.json are written, and a
    repeat fails at the new-paths check. Windowed products need the window
    pass over several hours, which a one-hour compact store never has."""
    for claimed in ['uh_2to5km', 'qpf_1h']:
        doc = copy.deepcopy(receipt)
        entry = {'slug': claimed, 'available': True, 'source_fields': [], 'missing_reasons': []}
        doc['products'] = [p for p in doc['products'] if p['slug'] != claimed] + [entry]
        path = os.path.join(tmp, 'claimed-%s.json' % claimed)
        write_bytes(path, json.dumps(doc).encode())
        out_dir = os.path.join(tmp, 'incomplete-' + claimed)
        result = os.path.join(tmp, 'INCOMPLETE-%s.json' % claimed)
        req_path = os.path.join(tmp, 'INCOMPLETE.json')
        write_bytes(req_path, json.dumps(render_request(path, receipt, out_dir,
                                                        products=[claimed, '2m_temperature'])).encode())
        rc, out, err = run(['--render-store-request', req_path, '--render-store-result', result])
        # Besides the pool's own notices: the one progress line, then the failure.
        lines = err.splitlines()
        plots = [l for l in lines if l.startswith('NATIVE_PLOTS')]
        check(rc == 1 and out == '' and err.endswith('\n'), 'incomplete %s: %r' % (claimed, err))
        check(plots in (['NATIVE_PLOTS 1/2 2m_temperature'], ['NATIVE_PLOTS 2/2 2m_temperature']),
              'the drawable product is reported: %r' % lines)
        check(lines[-1:] and lines[-1].startswith('Native plots incomplete (1/2): %s: ' % claimed),
              'incomplete text for %s: %r' % (claimed, lines))
        names = os.listdir(out_dir) if os.path.isdir(out_dir) else []
        check(len(names) == 1 and '2m_temperature' in names[0] and names[0].endswith('.png'),
              'the rendered PNG stays, nothing else: %r' % names)
        check(not os.path.exists(result), 'no RESULT.json after an incomplete run')
        rc, out, err = run(['--render-store-request', req_path, '--render-store-result', result])
        check((rc, err) == (1, NEW_PATHS + '\n'), 'a repeat of an incomplete run: %r' % err)


def relative_and_verification(tmp, receipt_path, receipt, doc):
    """A bare relative out_dir lands in the working directory; a changed
    store fails the second proof of the receipt before the first."""
    work = os.path.join(tmp, 'cwd')
    os.makedirs(work)
    req_path = os.path.join(tmp, 'RELATIVE.json')
    write_bytes(req_path, json.dumps(render_request(receipt_path, receipt, 'plots', products=['2m_temperature'],
                                                    spacing_m=None, width=None, height=None)).encode())
    rc, out, err = run(['--render-store-request', req_path, '--render-store-result', 'R.json'], cwd=work)
    check(rc == 0, 'a bare relative out_dir renders: ' + err[-300:])
    if rc == 0:
        res = json.load(open(os.path.join(work, 'R.json')))
        check((res['width'], res['height']) == (1200, 900), 'the reader defaults render at 1200x900')
        check(os.path.dirname(res['panels'][0]['path']) == os.path.realpath(os.path.join(work, 'plots')),
              'relative out_dir made canonical')
        from PIL import Image
        with Image.open(res['panels'][0]['path']) as im:
            check(im.size == (1200, 900), 'default size image')
    # The committed hour file changes: the receipt no longer proves it.
    hour = receipt['frame']['hour_path']
    original = open(hour, 'rb').read()
    try:
        write_bytes(hour, original + b'\0')
        vr = subprocess.run([PROCESS_TOOL, '--verify-result', receipt_path], stdout=subprocess.PIPE)
        want = vr.stdout.decode().rstrip('\n')[len('error '):]
        out_dir = os.path.join(tmp, 'changed')
        write_bytes(req_path, json.dumps(render_request(receipt_path, receipt, out_dir)).encode())
        rc, out, err = run(['--render-store-request', req_path, '--render-store-result', os.path.join(tmp, 'C.json')])
        check(vr.returncode == 1 and (rc, err) == (1, want + '\n'), 'changed store: %r vs %r' % (err, want))
        check(not os.path.exists(out_dir), 'nothing created for a changed store')
    finally:
        write_bytes(hour, original)


def main():
    tmp = tempfile.mkdtemp(prefix='sk-native-')
    try:
        receipt_path = commit_frame(tmp)
        receipt = json.load(open(receipt_path))
        doc = success(tmp, receipt_path, receipt)
        refusals(tmp, receipt_path, receipt, None)
        incomplete(tmp, receipt_path, receipt)
        relative_and_verification(tmp, receipt_path, receipt, doc)
        if len(sys.argv) > 4:
            shutil.copytree(os.path.join(tmp, 'plots', 'first'), sys.argv[4], dirs_exist_ok=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print('native store render:', len(FAILURES), 'failures')
    return 1 if FAILURES else 0


if __name__ == '__main__':
    sys.exit(main())
