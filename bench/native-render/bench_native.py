#!/usr/bin/python3
"""Driver of bench/native-render/run_bench.sh: commits the frame, renders it
with several worker counts, checks the outputs agree and runs the peer.

bench_native.py PROCESS_TOOL SK_RERURARO WRFOUT WORK THREADS PEER COAST STATES"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

import netCDF4

process_tool, tool, wrfout, work, threads, peer, coast, states = sys.argv[1:9]
threads = int(threads)
with netCDF4.Dataset(wrfout) as ds:
    stamp = b''.join(ds['Times'][0].tolist()).decode()
source = os.path.join(work, 'wrfout_d01_' + stamp)
shutil.move(wrfout, source)
digest = hashlib.sha256(open(source, 'rb').read()).hexdigest()
valid = stamp.replace('_', 'T') + 'Z'
request = {'schema': 'tessor.wrf-process-request.v2', 'path': source, 'source_sha256': digest,
           'case_id': 'bench', 'domain': 'd01', 'valid_utc': valid, 'store_root': os.path.join(work, 'viewer'),
           'profile': 'viewer-2d-v1', 'products': []}
with open(os.path.join(work, 'PROCESS.json'), 'w') as f:
    json.dump(request, f)
receipt_path = os.path.join(work, 'processed.json')
t0 = time.perf_counter()
subprocess.run([process_tool, '--process-request', os.path.join(work, 'PROCESS.json'), '--process-result',
                receipt_path], check=True, stderr=subprocess.DEVNULL)
print(f'process the frame: {time.perf_counter() - t0:.2f} s')
receipt = json.load(open(receipt_path))
products = [p['slug'] for p in receipt['products'] if p['available']]


def render(workers):
    req = {'schema': 'tessor.native-store-render-request.v1', 'process_result': receipt_path,
           'expected_frame_id': receipt['frame']['id'],
           'expected_source_sha256': receipt['frame']['identity']['source_sha256'],
           'out_dir': os.path.join(work, 'plots-%d' % workers), 'products': products, 'width': 1200, 'height': 900}
    path = os.path.join(work, 'REQUEST-%d.json' % workers)
    with open(path, 'w') as f:
        json.dump(req, f)
    result = os.path.join(work, 'RESULT-%d.json' % workers)
    env = dict(os.environ, SKARVEL_BATCH_RENDER_THREADS=str(workers))
    t = time.perf_counter()
    subprocess.run([tool, '--render-store-request', path, '--render-store-result', result], check=True, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - t
    doc = json.load(open(result))
    return wall, doc


runs = {}
for w in sorted({1, 2, 4, threads}):
    runs[w] = render(w)
    print(f'{len(products)} products, {w} workers: {runs[w][0]:.2f} s (pool {runs[w][1]["elapsed_ms"]} ms)')
digests = {w: [(p['slug'], p['sha256']) for p in doc['panels']] for w, (_, doc) in runs.items()}
same = all(d == digests[1] for d in digests.values())
print('outputs byte-identical across worker counts:', same)
one = runs[1][0]
for w in sorted(runs):
    print(f'speedup {w} workers: {one / runs[w][0]:.2f} (goal >= {0.7 * w:.1f} up to 4)')
paths = [p['path'] for p in runs[threads][1]['panels']] + [f['path'] for f in receipt['files']]
t = time.perf_counter()
subprocess.run(['sha256sum'] + paths, check=True, stdout=subprocess.DEVNULL)
print(f'sha256sum of the panels and the bundle files: {time.perf_counter() - t:.3f} s')
os.makedirs(os.path.join(work, 'peer'))
theirs = float(subprocess.run(['/usr/bin/python3', peer, source, os.path.join(work, 'peer'), coast, states,
                               str(len(products))], check=True, stdout=subprocess.PIPE).stdout)
print(f'matplotlib + cartopy, {len(products)} panels: {theirs:.2f} s; ratio ours ({threads} workers) / theirs: '
      f'{runs[threads][0] / theirs:.2f} (goal <= 0.2)')
