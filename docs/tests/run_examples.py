#!/usr/bin/python3
"""Runs the examples of the manuals so that they cannot drift from the programs.

Every docs/*.md page is read for fenced blocks introduced by an HTML comment:

  <!-- example-file: NAME -->    the next block is written to NAME in the
                                 page's working folder (requests, mappings)
  <!-- example-run -->           the next ```sh block is run by bash -e
  <!-- example-output -->        the next block is the exact standard output
                                 of the run block before it; "=N" stands for
                                 any decimal number (timings)
  <!-- example-after: PAGE -->   the examples of PAGE run first, in the same
                                 working folder (their files are reused)
  <!-- example-skip: REASON -->  the next ```sh block is not run

Every ```sh block must carry example-run or example-skip. Each page runs in a
scratch folder of its own holding links to the source tree's samples/,
components/ and tools/; "/tmp/" in the commands and in the expected output
stands for that folder's tmp/. The programs come first on PATH and the shared
libraries (NAME ending in .so) on LD_LIBRARY_PATH. A page whose commands name
a program or library this build lacks is skipped.

usage: run_examples.py SOURCE_DIR NAME=PATH...
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARKER = re.compile(r'^<!--\s*(example-[a-z]+)\s*(?::\s*(.*?))?\s*-->\s*$')
FENCE = re.compile(r'^```(\S*)\s*$')
KNOWN_PROGRAMS = ('sk_reruraro', 'nimbra_mapped_engine', 'sk_netcdf', 'grib2_lister', 'gdt101_regrid', 'sk_zarr',
                  'sk_mrms', 'sk_stage4', 'sk_nexrad', 'sk_odim', 'sk_goes', 'tessor_tui', 'liblandbase.so')


class Page:
    def __init__(self, name):
        self.name = name
        self.steps = []  # ('file', name, text) | ('run', text, expected or None, line)
        self.after = []
        self.errors = []


def parse_page(path):
    page = Page(os.path.basename(path))
    lines = open(path, encoding='utf-8').read().split('\n')
    pending = None  # (kind, argument, line number) of the last marker
    i = 0
    while i < len(lines):
        line = lines[i]
        m = MARKER.match(line)
        if m:
            kind, arg = m.group(1), m.group(2)
            if kind == 'example-after':
                page.after.append(arg)
            else:
                pending = (kind, arg, i + 1)
            i += 1
            continue
        f = FENCE.match(line)
        if not f:
            if line.strip():
                pending = None
            i += 1
            continue
        lang, start = f.group(1), i + 1
        i += 1
        body = []
        while i < len(lines) and not lines[i].startswith('```'):
            body.append(lines[i])
            i += 1
        i += 1
        text = '\n'.join(body) + '\n'
        kind, arg = (pending[0], pending[1]) if pending else (None, None)
        pending = None
        if kind == 'example-file':
            page.steps.append(('file', arg, text))
        elif kind == 'example-run':
            if lang != 'sh':
                page.errors.append('%s:%d: example-run needs a ```sh block' % (page.name, start))
            page.steps.append(('run', text, None, start))
        elif kind == 'example-output':
            if not page.steps or page.steps[-1][0] != 'run' or page.steps[-1][2] is not None:
                page.errors.append('%s:%d: example-output follows no example-run' % (page.name, start))
            else:
                _, cmd, _, at = page.steps[-1]
                page.steps[-1] = ('run', cmd, text, at)
        elif kind == 'example-skip':
            pass
        elif lang == 'sh':
            page.errors.append('%s:%d: a ```sh block needs example-run or example-skip' % (page.name, start))
    return page


def output_matches(expected, got):
    """Compares standard output with the page's text, final line feeds aside."""
    pattern = re.sub(r'=N(?![A-Za-z0-9_])', '=[0-9]+', re.escape(expected.rstrip('\n')))
    return re.fullmatch(pattern, got.rstrip('\n')) is not None


def programs_named(text):
    return {p for p in KNOWN_PROGRAMS if re.search(r'(?<![\w/.-])%s(?![\w.-])' % re.escape(p), text)}


def steps_of(pages, name, seen):
    if name in seen:
        return []
    seen.add(name)
    page = pages[name]
    out = []
    for dep in page.after:
        out += steps_of(pages, dep, seen)
    return out + page.steps


def run_page(pages, name, source, env):
    steps = steps_of(pages, name, set())
    scratch = tempfile.mkdtemp(prefix='doc-examples-')
    failures = []
    try:
        for entry in ('samples', 'components', 'tools'):
            os.symlink(os.path.join(source, entry), os.path.join(scratch, entry))
        os.mkdir(os.path.join(scratch, 'tmp'))
        here = scratch + '/tmp/'
        for step in steps:
            if step[0] == 'file':
                with open(os.path.join(scratch, step[1]), 'w', encoding='utf-8') as f:
                    f.write(step[2].replace('/tmp/', here))
                continue
            _, cmd, expected, at = step
            p = subprocess.run(['bash', '-e', '-o', 'pipefail', '-c', cmd.replace('/tmp/', here)], cwd=scratch,
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
            out = p.stdout.decode('utf-8', 'replace').replace(here, '/tmp/')
            where = '%s:%d' % (name, at)
            if p.returncode != 0:
                failures.append('%s: exit status %d\n%s\n%s' % (where, p.returncode, out[-2000:],
                                                                p.stderr.decode('utf-8', 'replace')[-2000:]))
                break
            if expected is not None and not output_matches(expected, out):
                failures.append('%s: standard output differs\n--- expected\n%s--- got\n%s' % (where, expected, out))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return failures


def main():
    source = os.path.abspath(sys.argv[1])
    programs = dict(a.split('=', 1) for a in sys.argv[2:])
    docs = os.path.join(source, 'docs')
    pages = {}
    for name in sorted(os.listdir(docs)):
        if name.endswith('.md'):
            pages[name] = parse_page(os.path.join(docs, name))
    failures = [e for p in pages.values() for e in p.errors]
    for p in pages.values():
        failures += ['%s: example-after names no page %s' % (p.name, d) for d in p.after if d not in pages]
    if failures:
        print('\n'.join(failures))
        return 1

    bindir = tempfile.mkdtemp(prefix='doc-programs-')
    try:
        for name, path in programs.items():
            os.symlink(os.path.abspath(path), os.path.join(bindir, name))
        env = dict(os.environ)
        env['PATH'] = bindir + os.pathsep + env.get('PATH', '/usr/bin:/bin')
        env['LD_LIBRARY_PATH'] = os.pathsep.join(p for p in (bindir, env.get('LD_LIBRARY_PATH')) if p)
        ran = 0
        for name in pages:
            steps = steps_of(pages, name, set())
            if not any(s[0] == 'run' for s in pages[name].steps):
                continue
            needed = set()
            for s in steps:
                if s[0] == 'run':
                    needed |= programs_named(s[1])
            missing = needed - set(programs)
            if missing:
                print('skip %s: not built here: %s' % (name, ', '.join(sorted(missing))))
                continue
            got = run_page(pages, name, source, env)
            print('%s %s' % ('FAIL' if got else 'ok  ', name))
            failures += got
            ran += 1
    finally:
        shutil.rmtree(bindir, ignore_errors=True)
    for f in failures:
        print(f)
    if ran == 0:
        print('no page ran')
        return 1
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
