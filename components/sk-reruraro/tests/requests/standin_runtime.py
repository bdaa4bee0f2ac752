#!/usr/bin/python3
"""A stand-in for the runtime that drives the --process-request form.

It commits one single-time WRF frame cut from the bundled sample, writes
REQUEST.json, runs the program, and reads the result: the first run
processes, the second is a cache hit without the worker. The bundle files
are checked against sha256sum and stat, the result against the program's
own verification, and every refusal of the form is run as a table.

usage: standin_runtime.py TOOL SOURCE_DIR [CHECK_TOOL]

With CHECK_TOOL, TOOL is the sk_reruraro program itself and the result
verification runs through CHECK_TOOL (the form's own tool).
"""
import copy
import hashlib
import importlib.util
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
SOURCE_DIR = sys.argv[2]
CHECK_TOOL = sys.argv[3] if len(sys.argv) > 3 else None
SAMPLE = os.path.join(SOURCE_DIR, 'samples', 'wrfout_d01_small.nc')
SPLIT = os.path.join(SOURCE_DIR, 'components', 'sk-reruraro', 'tests', 'data', 'split_wrfout.py')
FAILURES = []
DEFAULT_PRODUCTS = ['composite_reflectivity', '1km_reflectivity', '2m_temperature', '2m_dewpoint',
                    '2m_relative_humidity', '10m_wind_speed_and_direction', 'mslp_10m_winds', 'total_qpf',
                    'precipitable_water', '850mb_temperature_height_winds', '850mb_height_winds',
                    '700mb_rh_height_winds', '500mb_height_winds', '300mb_height_winds', 'sbcape', 'mlcape', 'sbcin',
                    'bulk_shear_0_6km', 'srh_0_1km', 'uh_2to5km']


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print('FAIL:', what)


def sha256sum(path):
    out = subprocess.run(['sha256sum', path], stdout=subprocess.PIPE, check=True).stdout.decode()
    return out.split()[0]


def run(args):
    # The tool's own modes (--verify-result) run through the check tool.
    tool = CHECK_TOOL if CHECK_TOOL and args[:1] == ['--verify-result'] else TOOL
    p = subprocess.run([tool] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout.decode('utf-8', 'replace'), p.stderr.decode('utf-8', 'replace')


def load_split_wrfout():
    """The sample splitter, loaded into this interpreter (netCDF4 is needed
    here anyway, and a second interpreter costs about a second)."""
    spec = importlib.util.spec_from_file_location('split_wrfout', SPLIT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def write_request(path, request, raw=None):
    with open(path, 'wb') as f:
        f.write(raw if raw is not None else json.dumps(request, ensure_ascii=False).encode())


def main():
    tmp = tempfile.mkdtemp(prefix='sk-process-')
    try:
        source = os.path.join(tmp, 'wrfout_d01_2024-05-01_13:00:00')
        split_wrfout = load_split_wrfout()
        split_wrfout.split(SAMPLE, source, 1, 1)
        two_times = os.path.join(tmp, 'wrfout_d01_two')
        split_wrfout.split(SAMPLE, two_times, 1, 2)
        store = os.path.join(tmp, 'bundles')
        sha = sha256sum(source)
        request = {
            'schema': 'tessor.wrf-process-request.v1', 'path': source, 'source_sha256': sha,
            'case_id': 'storm case Ω', 'domain': 'd01', 'valid_utc': '2024-05-01T13:00:00Z', 'store_root': store,
        }
        req_path = os.path.join(tmp, 'REQUEST.json')
        result_path = os.path.join(tmp, 'out', 'RESULT.json')
        write_request(req_path, request)

        # First run: the worker processes the frame.
        rc, out, err = run(['--process-request', req_path, '--process-result', result_path])
        check(rc == 0, 'first run succeeds: ' + err[-400:])
        check(out == '', 'nothing on standard output')
        lines = err.splitlines()
        check(all(l.startswith('PROCESS ') for l in lines), 'only PROCESS lines on standard error')
        check(lines and lines[0] == 'PROCESS Verifying committed WRF source checksum and native time axis',
              'first progress text')
        check(lines and lines[-1].startswith('PROCESS Native WRF store ready: '), 'last progress text')
        with open(result_path, 'rb') as f:
            first_bytes = f.read()
        first = json.loads(first_bytes)
        check(first['cache_hit'] is False, 'first result is not a cache hit')
        frame = first['frame']
        bundle = os.path.join(os.path.realpath(store), frame['id'])
        with open(os.path.join(bundle, 'processed-result.json'), 'rb') as f:
            check(f.read() == first_bytes, 'the answered result equals the cached result')
        check(not first_bytes.endswith(b'\n'), 'no newline after the closing brace')
        check(list(first.keys()) == ['schema', 'frame', 'domain', 'grid_path', 'run_json_path', 'receipt_path',
                                     'cache_hit', 'notes', 'files'], 'version 1 result keys')
        check(frame['identity'] == {'case_id': 'storm case Ω', 'source': 'tessor', 'model': 'wrf-d01',
                                    'member': None, 'valid_unix': 1714568400, 'lead_seconds': 3600,
                                    'source_sha256': sha}, 'frame identity')
        check(len(first['files']) == 4, 'four bundle files')
        names = [os.path.basename(f['path']) for f in first['files']]
        check(names == ['f000.sks', 'grid.skg', 'run.json', 'companion-frame.json'], 'bundle file order')
        for f in first['files']:
            check(f['sha256'] == sha256sum(f['path']), 'sha256sum of ' + f['path'])
            check(f['bytes'] == os.stat(f['path']).st_size, 'stat size of ' + f['path'])
        check(frame['sks_sha256'] == sha256sum(frame['hour_path']), 'frame sks_sha256')
        check(frame['sks_bytes'] == os.stat(frame['hour_path']).st_size, 'frame sks_bytes')
        check(frame['levels_hpa'] == sorted(set(frame['levels_hpa']), reverse=True), 'levels highest first')
        with open(first['receipt_path'], 'rb') as f:
            check(json.loads(f.read()) == frame, 'the receipt is the result frame')
        check(frame['store_root'] == os.path.join(bundle, 'sk-store'), 'bundle store root')
        rc, out, _ = run(['--verify-result', result_path])
        check(rc == 0 and out.strip() == 'verified', 'the result passes verify_result: ' + out)

        def snapshot():
            out = {}
            for root, _, files in os.walk(store):
                for n in files:
                    p = os.path.join(root, n)
                    st = os.stat(p)
                    out[p] = (st.st_size, st.st_mtime_ns, st.st_ino)
            return out

        before = snapshot()
        # Second run, the checksum in upper case: a cache hit, no worker.
        upper = dict(request, source_sha256=sha.upper())
        write_request(req_path, upper)
        second_path = os.path.join(tmp, 'out', 'RESULT2.json')
        rc, out, err = run(['--process-request', req_path, '--process-result', second_path])
        check(rc == 0, 'second run succeeds: ' + err[-400:])
        check(err.splitlines() == ['PROCESS Verifying committed WRF source checksum and native time axis',
                                   'PROCESS Using the verified native full WRF store'], 'cache-hit progress: ' + err)
        second = json.load(open(second_path, 'rb'))
        check(second['cache_hit'] is True, 'second result is a cache hit')
        check(second['frame'] == frame, 'same frame id and receipt')
        check(snapshot() == before, 'a cache hit writes no store files')
        check(json.load(open(os.path.join(bundle, 'processed-result.json')))['cache_hit'] is False,
              'the stored result still says false')

        refusals(tmp, request, req_path, result_path, source, two_times, first, sha)
        inspection(tmp, request, source)
        viewer(tmp, request)
        concurrent(tmp, request)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print('stand-in runtime:', len(FAILURES), 'failures')
    return 1 if FAILURES else 0


def refusals(tmp, request, req_path, result_path, source, two_times, first, sha):
    out_path = os.path.join(tmp, 'refused', 'RESULT.json')
    # Command-line refusals.
    link = os.path.join(tmp, 'request-link.json')
    os.symlink(req_path, link)
    write_request(req_path, request)
    cli = [
        (['--process-result'], 'Each process-request option requires a file path'),
        (['--process-request', 'a'], '--process-result RESULT.json is required'),
        (['--process-result', 'b'], '--process-request REQUEST.json is required'),
        (['--process-request', 'a', '--products', 'all'], 'Unknown process-request argument --products'),
        (['--process-request', 'a', '--process-request', 'b'], 'Duplicate --process-request'),
        (['--process-request', '--process-result', 'x'], 'Each process-request option requires a file path'),
        (['x', '--process-request', 'a', '--process-result', 'b'], 'Unknown process-request argument x'),
        (['--process-request', req_path, '--process-result', req_path],
         'Result path must differ from request and source paths'),
        (['--process-request', req_path, '--process-result', source],
         'Result path must differ from request and source paths'),
        (['--process-request', link, '--process-result', req_path],
         'Result path must differ from request and source paths'),
        (['--process-request', req_path, '--process-result', os.path.join(tmp, '.', 'REQUEST.json')],
         'Result path must differ from request and source paths'),
        (['--process-request', os.path.join(tmp, 'missing.json'), '--process-result', out_path],
         'No such file or directory (os error 2)'),
        (['--process-request', tmp, '--process-result', out_path], tmp + ' is not a regular file'),
    ]
    for args, want in cli:
        rc, out, err = run(args)
        check(rc == 1 and err == want + '\n' and out == '', 'cli %r: %r' % (args, err))
    rc, out, err = run(['--abi'])
    if CHECK_TOOL:
        # The program answers what the process-request form declines.
        check(rc == 0 and out.startswith('nimbra-sk-reruraro-catalog-v1\t'), 'a lone --abi goes to the batch form')
    else:
        check(rc == 2 and err == 'declined\n', 'a lone --abi is declined')

    # Request contents (after parsing) and the source.
    def with_(**kw):
        r = dict(request)
        for k, v in kw.items():
            if v is None:
                r.pop(k, None)
            else:
                r[k] = v
        return r
    v1 = 'tessor.wrf-process-request.v1'
    source_fifo = os.path.join(tmp, 'source.fifo')
    os.mkfifo(source_fifo)
    v2 = 'tessor.wrf-process-request.v2'
    schema_msg = 'Expected an unchanged %s request or explicit %s viewer profile' % (v1, v2)
    table = [
        (with_(schema='other'), schema_msg),
        (with_(products=['sbcape']), schema_msg),
        (with_(profile='viewer-2d-v1'), schema_msg),
        (with_(schema=v2, profile='viewer-2d-v1', heavy_ecape=True),
         'The v2 request requires profile "viewer-2d-v1" and no heavy ECAPE'),
        (with_(schema=v2), 'The v2 request requires profile "viewer-2d-v1" and no heavy ECAPE'),
        (with_(case_id='   '), 'A nonempty case identity of at most 512 bytes is required'),
        (with_(case_id='x' * 513), 'A nonempty case identity of at most 512 bytes is required'),
        (with_(source_sha256=sha[:63]), 'source_sha256 must contain 64 hexadecimal digits'),
        (with_(source_sha256=sha[:63] + 'g'), 'source_sha256 must contain 64 hexadecimal digits'),
        (with_(valid_utc='2024-05-01T13:00:00.5Z'), 'WRF valid time must use whole seconds'),
        (with_(valid_utc='yesterday'), 'valid_utc must be RFC3339: input contains invalid characters'),
        (with_(valid_utc='2024-05-01T13:00:00'), 'valid_utc must be RFC3339: premature end of input'),
        (with_(store_root=''), 'A store root is required'),
        (with_(source_sha256='0' * 64), 'WRF source SHA-256 differs from the committed frame request'),
        (with_(valid_utc='2024-05-01T14:00:00Z'),
         'Committed WRF frame must contain exactly the requested native valid time'),
        (with_(domain='d02'), 'WRF source domain d01 differs from requested d02'),
        (with_(lead_seconds=7200), 'WRF source lead time differs from requested lead_seconds'),
        (with_(path=two_times, source_sha256=sha256sum(two_times)),
         'Committed WRF frame must contain exactly the requested native valid time'),
        (with_(path=os.path.join(tmp, 'nothing.nc')), 'No such file or directory (os error 2)'),
        (with_(path=source_fifo), source_fifo + ' is not a regular file'),
    ]
    for d in ['d0', 'd100', 'D01', 'd', 'd-1', 'd01x', 'd 1', '']:
        table.append((with_(domain=d), 'domain must identify one WRF nest, d01 through d99'))
    for req, want in table:
        write_request(req_path, req)
        rc, out, err = run(['--process-request', req_path, '--process-result', out_path])
        check(rc == 1 and err.splitlines()[-1:] == [want], 'request %r: %r' % (want, err[-300:]))
        check(not os.path.exists(out_path), 'no result written for %r' % want)

    # Accepted spellings give the same frame (served from the cache).
    for req in [with_(domain='d+1'), with_(domain='d001'), with_(valid_utc='2024-05-01T15:00:00+02:00'),
                with_(valid_utc='2024-05-01T13:00:00.000Z'), with_(lead_seconds=3600), with_(profile=None)]:
        write_request(req_path, req)
        rc, _, err = run(['--process-request', req_path, '--process-result', out_path])
        check(rc == 0 and json.load(open(out_path))['frame']['id'] == first['frame']['id'], 'accepted %r' % req)
        os.remove(out_path)

    # Documents the strict reader refuses, with its text and position.
    body = json.dumps(request)
    deep = '[' * 200 + ']' * 200
    docs = [
        (json.dumps(dict(request, priority=1)), 'unknown field `priority`, expected one of `schema`, `path`, '
         '`source_sha256`, `case_id`, `domain`, `valid_utc`, `store_root`, `lead_seconds`, `heavy_ecape`, '
         '`profile`, `products`'),
        (body[:-1] + ', "domain": "d01"}', 'duplicate field `domain`'),
        (json.dumps(dict(request, lead_seconds=None)).replace('null', '-0'),
         'invalid type: floating point `-0.0`, expected u64'),
        (json.dumps(dict(request, lead_seconds=None)).replace('null', '1e400'), 'number out of range'),
        (json.dumps(dict(request, heavy_ecape=None)), 'invalid type: null, expected a boolean'),
        (json.dumps(dict(request, lead_seconds=-1)), 'invalid value: integer `-1`, expected u64'),
        (json.dumps(dict(request, products='sbcape')), 'invalid type: string "sbcape", expected a sequence'),
        (json.dumps({k: v for k, v in request.items() if k != 'case_id'}), 'missing field `case_id`'),
        ('\ufeff' + body, 'expected value'),
        (body + ' x', 'trailing characters'),
        (body[:-1] + ', "products": ' + deep + '}', 'invalid type: sequence, expected a string'),
        ('', 'EOF while parsing a value'),
    ]
    for text, want in docs:
        write_request(req_path, None, raw=text.encode())
        rc, _, err = run(['--process-request', req_path, '--process-result', out_path])
        line = err.rstrip('\n')
        check(rc == 1 and line.startswith(want + ' at line ') and '\n' not in line, 'document %r: %r' % (want, err))
    raw = json.dumps(request, ensure_ascii=False).encode().replace('storm'.encode(), b'st\xffrm')
    write_request(req_path, None, raw=raw)
    rc, _, err = run(['--process-request', req_path, '--process-result', out_path])
    check(rc == 1 and err.startswith('invalid unicode code point at line 1 column '), 'invalid UTF-8: ' + err)
    with open(req_path, 'wb') as f:
        f.write(b' ' * (16 * 1024 * 1024) + body.encode())
    rc, _, err = run(['--process-request', req_path, '--process-result', out_path])
    check(rc == 1 and err == req_path + ' is larger than 16777216 bytes\n', 'oversized request: ' + err)
    fifo = os.path.join(tmp, 'fifo.json')
    os.mkfifo(fifo)
    rc, _, err = run(['--process-request', fifo, '--process-result', out_path])
    check(rc == 1 and err == fifo + ' is not a regular file\n', 'fifo request: ' + err)

    # A cached bundle whose files changed is refused, never repaired.
    write_request(req_path, request)
    hour = first['frame']['hour_path']
    receipt = first['receipt_path']
    cached = os.path.join(os.path.dirname(os.path.dirname(first['frame']['store_root'])),
                          first['frame']['id'], 'processed-result.json')

    def tamper(path, change, want):
        with open(path, 'rb') as f:
            original = f.read()
        with open(path, 'wb') as f:
            f.write(change(original))
        rc, _, err = run(['--process-request', req_path, '--process-result', out_path])
        check(rc == 1 and err.splitlines()[-1:] == [want], 'tampered %s: %r' % (os.path.basename(path), err))
        with open(path, 'rb') as f:
            check(f.read() == change(original), 'a refused bundle is left as it was')
        with open(path, 'wb') as f:
            f.write(original)

    flip = lambda b: b[:-1] + bytes([b[-1] ^ 1])
    tamper(hour, flip, 'Native WRF hour, grid, time, or source receipt verification failed')
    tamper(receipt, lambda b: b.replace(b'"processing_ms": ', b'"processing_ms": 1'),
           'Cached native WRF bundle checksum changed')
    doc = json.load(open(cached))
    swapped = copy.deepcopy(doc)
    swapped['files'][1], swapped['files'][2] = swapped['files'][2], swapped['files'][1]
    tamper(cached, lambda b: json.dumps(swapped).encode(), 'Cached native WRF bundle checksum changed')
    five = copy.deepcopy(doc)
    five['files'].append(five['files'][0])
    tamper(cached, lambda b: json.dumps(five).encode(), 'Cached native WRF bundle file list disagrees')
    other = copy.deepcopy(doc)
    other['domain'] = 'd02'
    tamper(cached, lambda b: json.dumps(other).encode(), 'Cached WRF conversion identity disagrees with its request')
    viewer = copy.deepcopy(doc)
    viewer['profile'] = 'viewer-2d-v1'
    tamper(cached, lambda b: json.dumps(viewer).encode(), 'Full-science cache unexpectedly carries a viewer profile')
    # A second exact-time hour in the manifest.
    def second_hour(b):
        m = json.loads(b)
        h = dict(m['hours']['0'])
        h['file'] = 'f001.sks'
        h['valid_unix'] += 3600
        h['lead_seconds'] += 3600
        m['hours']['1'] = h
        return (json.dumps(m, indent=2) + '\n').encode()
    tamper(first['run_json_path'], second_hour, 'Native WRF hour, grid, time, or source receipt verification failed')

    # A receipt naming another frame, pinned again in the file list.
    with open(receipt, 'rb') as f:
        receipt_bytes = f.read()
    other_receipt = receipt_bytes.replace(first['frame']['id'].encode(), b'0' * 64)
    with open(receipt, 'wb') as f:
        f.write(other_receipt)
    repinned = copy.deepcopy(doc)
    repinned['files'][3]['sha256'] = hashlib.sha256(other_receipt).hexdigest()
    repinned['files'][3]['bytes'] = len(other_receipt)
    tamper(cached, lambda b: json.dumps(repinned).encode(), 'Committed WRF frame receipt changed')
    with open(receipt, 'wb') as f:
        f.write(receipt_bytes)

    # A missing grid file: the store error's display text alone, the system's
    # message after "i/o error: ".
    grid = first['grid_path']
    os.rename(grid, grid + '.away')
    rc, _, err = run(['--process-request', req_path, '--process-result', out_path])
    check(rc == 1 and err.splitlines()[-1] == 'i/o error: No such file or directory (os error 2)',
          'missing grid: ' + err[-200:])
    os.rename(grid + '.away', grid)

    extra = copy.deepcopy(doc)
    extra['comment'] = {'any': [1, 2, {'deep': None}]}
    with open(cached, 'rb') as f:
        original = f.read()
    with open(cached, 'w') as f:
        json.dump(extra, f)
    rc, _, err = run(['--process-request', req_path, '--process-result', out_path])
    check(rc == 0, 'an unknown key in the cached result is ignored: ' + err)
    with open(cached, 'wb') as f:
        f.write(original)
    tamper(cached, lambda b: b[:-1], 'EOF while parsing an object at line %d column 0' % (original.count(b'\n') + 1))
    rc, _, err = run(['--process-request', req_path, '--process-result', out_path])
    check(rc == 0 and json.load(open(out_path))['cache_hit'] is True, 'the restored bundle is served: ' + err[-200:])


def inspection(tmp, request, source):
    """Which nest and lead a source holds: GRID_ID, else the file name."""
    import netCDF4
    import numpy
    out_path = os.path.join(tmp, 'inspect', 'RESULT.json')
    req_path = os.path.join(tmp, 'INSPECT.json')

    def variant(name, grid_id):
        path = os.path.join(tmp, name)
        shutil.copyfile(source, path)
        with netCDF4.Dataset(path, 'a') as d:
            if grid_id is None:
                d.delncattr('GRID_ID')
            else:
                d.setncattr('GRID_ID', numpy.int32(grid_id))
        return path

    cases = [
        (variant('wrfout_grid2', 2), 'd01', 'WRF source domain d02 differs from requested d01'),
        (variant('wrfout_d03_2024-06-01_00:00:00', None), 'd01', 'WRF source domain d03 differs from requested d01'),
        (variant('wrfout_dx_d04_2024', None), 'd01', 'WRF source domain d04 differs from requested d01'),
        (variant('d03.nc', None), 'd03', 'WRF source provides neither GRID_ID nor a domain-bearing filename'),
        (variant('wrfout_d-1_x', None), 'd01', 'WRF source domain d-1 differs from requested d01'),
    ]

    def with_start(name, start):
        path = variant(name, 1)
        with netCDF4.Dataset(path, 'a') as d:
            d.setncattr('START_DATE', start)
            d.setncattr('SIMULATION_START_DATE', start)
        return path

    def cf_file(name, grid_id):
        # Not a wrfout file (no T): read through the NetCDF route.
        path = os.path.join(tmp, name)
        with netCDF4.Dataset(path, 'w') as d:
            d.createDimension('time', 1)
            t = d.createVariable('time', 'f8', ('time',))
            t.units = 'hours since 2024-05-01 12:00:00'
            t[:] = [1.0]
            if grid_id is not None:
                d.setncattr('GRID_ID', grid_id)
        return path

    cases += [
        (with_start('wrfout_late', '2024-05-01_13:00:01'), 'd01', 'WRF source valid time precedes initialization'),
        (cf_file('wrfout_d02_cf.nc', 2.5), 'd01', 'WRF source domain d02 differs from requested d01'),
        (cf_file('plain_cf.nc', 2.0), 'd01', 'WRF source domain d02 differs from requested d01'),
        (cf_file('plain2_cf.nc', None), 'd01', 'WRF source provides neither GRID_ID nor a domain-bearing filename'),
        (cf_file('plain3_cf.nc', 2.0), 'd02', 'WRF source has no authoritative initialization time'),
    ]
    for path, domain, want in cases:
        write_request(req_path, dict(request, path=path, source_sha256=sha256sum(path), domain=domain))
        rc, _, err = run(['--process-request', req_path, '--process-result', out_path])
        check(rc == 1 and err.splitlines()[-1:] == [want], 'inspection %s: %r' % (os.path.basename(path), err[-200:]))
    # GRID_ID 2 requested as d02 is processed with the lead of its own axis.
    path = cases[0][0]
    write_request(req_path, dict(request, path=path, source_sha256=sha256sum(path), domain='d02',
                                 store_root=os.path.join(tmp, 'inspect-store')))
    rc, _, err = run(['--process-request', req_path, '--process-result', out_path])
    check(rc == 0, 'GRID_ID 2 as d02: ' + err[-300:])
    if rc == 0:
        identity = json.load(open(out_path))['frame']['identity']
        check(identity['model'] == 'wrf-d02' and identity['lead_seconds'] == 3600, 'd02 identity %r' % identity)
    # A valid time equal to the initialization time is lead 0.
    path = with_start('wrfout_start', '2024-05-01_13:00:00')
    write_request(req_path, dict(request, path=path, source_sha256=sha256sum(path),
                                 store_root=os.path.join(tmp, 'inspect-store')))
    rc, _, err = run(['--process-request', req_path, '--process-result', out_path])
    check(rc == 0 and json.load(open(out_path))['frame']['identity']['lead_seconds'] == 0, 'lead 0: ' + err[-200:])


def viewer(tmp, request):
    """A version 2 request: compact viewer store, availability and members.
    The viewer bundle is made in the store of the first (full-science) run."""
    store = request['store_root']
    req_path = os.path.join(tmp, 'VIEWER.json')
    out_path = os.path.join(tmp, 'viewer-out', 'RESULT.json')
    v2 = dict(request, schema='tessor.wrf-process-request.v2', profile='viewer-2d-v1', store_root=store,
              products=['850mb_temperature_height_winds', ' 2M_Temperature ', '10m_wind_speed_and_direction'])
    write_request(req_path, v2)
    rc, _, err = run(['--process-request', req_path, '--process-result', out_path])
    check(rc == 0, 'viewer request: ' + err[-300:])
    if rc != 0:
        return
    result = json.load(open(out_path))
    check(list(result.keys())[-4:] == ['profile', 'initialization_unix', 'products', 'members'], 'viewer keys')
    check(result['schema'] == 'tessor.wrf-process-result.v2', 'viewer schema')
    check(result['initialization_unix'] == 1714564800, 'initialization time')
    check([p['slug'] for p in result['products']] ==
          ['10m_wind_speed_and_direction', '2m_temperature', '850mb_temperature_height_winds'], 'product order')
    check(all(p['available'] for p in result['products']), 'products available: %r' % result['products'])
    root = result['frame']['store_root']
    keys = [(m['key'], m['kind']) for m in result['members']]
    check(keys == [('fields', 'sks_2d'), ('grid', 'skg'), ('run', 'metadata'), ('frame', 'metadata')], 'members')
    for m, f in zip(result['members'], result['files']):
        check(os.path.join(root, *m['relative_path'].split('/')) == m['path'] == f['path'], 'member path')
        check(m['sha256'] == sha256sum(m['path']) and m['bytes'] == os.stat(m['path']).st_size, 'member digest')
        check(m['grid_sha256'] == result['frame']['grid_sha256'], 'member grid hash')
    check(result['frame']['levels_hpa'] == [], 'a viewer store holds no pressure volumes')
    rc, _, err = run(['--process-request', req_path, '--process-result', out_path])
    check(rc == 0 and err.splitlines()[-1] == 'PROCESS Using the verified native 2-D viewer store', 'viewer hit')
    cached = os.path.join(os.path.dirname(os.path.dirname(root)), os.path.basename(os.path.dirname(root)),
                          'processed-result.json')
    with open(cached, 'rb') as f:
        original = f.read()
    doc = json.loads(original)
    doc['products'][0]['missing_reasons'] = ['Missing stored selector x']
    with open(cached, 'w') as f:
        json.dump(doc, f)
    rc, _, err = run(['--process-request', req_path, '--process-result', out_path])
    check(rc == 1 and err.splitlines()[-1:] == ['Cached viewer profile, product availability, or member index changed'],
          'changed availability: ' + err[-200:])
    with open(cached, 'wb') as f:
        f.write(original)
    # No products: the profile's twenty defaults, reported in byte order.
    write_request(req_path, dict(v2, products=[], store_root=os.path.join(tmp, 'viewer-defaults')))
    rc, _, err = run(['--process-request', req_path, '--process-result', out_path])
    check(rc == 0, 'default viewer request: ' + err[-300:])
    if rc == 0:
        slugs = [p['slug'] for p in json.load(open(out_path))['products']]
        check(slugs == sorted(DEFAULT_PRODUCTS, key=lambda x: x.encode()) and len(slugs) == 20, 'defaults %r' % slugs)
    # The same frame as a full-science request is another bundle: the store
    # holds the first run's full-science bundle beside the viewer one, and
    # the full-science request is served from its own.
    write_request(req_path, request)
    rc, _, err = run(['--process-request', req_path, '--process-result', out_path])
    check(err.splitlines()[-1:] == ['PROCESS Using the verified native full WRF store'], 'full-science hit: ' + err)
    check(rc == 0 and json.load(open(out_path))['frame']['id'] != result['frame']['id'], 'profiles differ in id')


def concurrent(tmp, request):
    """Two requests for one frame id at once: one processes, one is served."""
    store = os.path.join(tmp, 'concurrent')
    procs = []
    for i in range(2):
        req_path = os.path.join(tmp, 'CONCURRENT%d.json' % i)
        write_request(req_path, dict(request, store_root=store))
        procs.append(subprocess.Popen([TOOL, '--process-request', req_path, '--process-result',
                                       os.path.join(tmp, 'concurrent-out', '%d.json' % i)],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE))
    codes = [p.wait() for p in procs]
    check(codes == [0, 0], 'both concurrent requests succeed: %r' % codes)
    if codes == [0, 0]:
        hits = sorted(json.load(open(os.path.join(tmp, 'concurrent-out', '%d.json' % i)))['cache_hit']
                      for i in range(2))
        check(hits == [False, True], 'one concurrent request processes, the other is served: %r' % hits)
        result = os.path.join(tmp, 'concurrent-out', '0.json')
        rc, out, _ = run(['--verify-result', result])
        check(rc == 0, 'the concurrently built bundle verifies: ' + out)


if __name__ == '__main__':
    sys.exit(main())
