#!/usr/bin/python3
"""Runs the examples of the manuals so that they cannot drift from the programs.

Every docs/*.md page is read for fenced blocks introduced by an HTML comment:

  <!-- example-file: NAME -->    the next block is written to NAME in the
                                 page's working folder (requests, mappings)
  <!-- example-run -->           the next ```sh block is run
  <!-- example-output -->        the next block is the exact standard output
                                 of the run block before it; "=N" stands for
                                 any decimal number (timings) and ":N" for
                                 any port (loopback servers)
  <!-- example-after: PAGE -->   the examples of PAGE run first, in the same
                                 working folder (their files are reused)

Every ```sh block must carry example-run, and a shell session (a line
starting with "$ ") may not hide in an indented or other fenced block: every
command a page shows runs. Each page runs in a scratch folder of its own
holding links to the source tree's samples/, components/, tools/ and libs/;
"/tmp/" in the commands and in the expected output stands for that folder's
tmp/. The run blocks of a page (after those of the pages it follows) run one
after another in one bash session under `set -e -o pipefail`, as a reader
types them: variables, exports and background servers carry over, and the
first failing command ends the page. Every process the session started is
killed when the page ends. The programs come first on PATH and the shared
libraries (NAME ending in .so) on LD_LIBRARY_PATH. A page whose commands name
a program or library this build lacks is skipped.

usage: run_examples.py SOURCE_DIR [--page=PAGE.md]... NAME=PATH...
"""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile

MARKER = re.compile(r'^<!--\s*(example-[a-z]+)\s*(?::\s*(.*?))?\s*-->\s*$')
FENCE = re.compile(r'^```(\S*)\s*$')
# A line of a shell session: a prompt and a command.
SESSION = re.compile(r'^\s*\$ \S')
KNOWN_PROGRAMS = ('sk_reruraro', 'nimbra_mapped_engine', 'sk_netcdf', 'grib2_lister', 'gdt101_regrid', 'sk_zarr',
                  'sk_mrms', 'sk_stage4', 'sk_opera', 'sk_nexrad', 'sk_odim', 'sk_goes', 'sk_asos', 'tessor_tui',
                  'liblandbase.so', 'libncsink.so', 'libnimbra_preprocess_cpu.so')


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
            if SESSION.match(line):
                page.errors.append('%s:%d: a shell session outside an example-run block' % (page.name, i + 1))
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
        elif lang == 'sh':
            page.errors.append('%s:%d: a ```sh block needs example-run' % (page.name, start))
        elif any(SESSION.match(b) for b in body):
            page.errors.append('%s:%d: a shell session outside an example-run block' % (page.name, start))
    return page


def output_matches(expected, got):
    """Compares standard output with the page's text, final line feeds aside."""
    pattern = re.sub(r'([=:])N(?![A-Za-z0-9_])', r'\1[0-9]+', re.escape(expected.rstrip('\n')))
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


class Session:
    """One bash session of a page, in a process group of its own."""

    def __init__(self, scratch, env):
        self.scratch = scratch
        self.proc = subprocess.Popen(['bash', '--noprofile', '--norc'], cwd=scratch, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self.count = 0
        self.send('set -e -o pipefail\n')

    def send(self, text):
        self.proc.stdin.write(text.encode('utf-8'))
        self.proc.stdin.flush()

    def run(self, cmd, timeout=300):
        """(exit status, standard output, standard error) of one block."""
        self.count += 1
        base = os.path.join(self.scratch, '.example-%d' % self.count)
        with open(base + '.sh', 'w', encoding='utf-8') as f:
            f.write(cmd)
        self.send('. "%s.sh" >"%s.out" 2>"%s.err" </dev/null; echo "example-done $?"\n' % (base, base, base))
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        line = self.proc.stdout.readline() if ready else b''
        if ready and line.startswith(b'example-done '):
            status = int(line.split()[1])
        elif not ready:
            self.stop()
            status = 'timed out after %d s' % timeout
        else:
            status = self.proc.wait()  # `set -e` ended the session
        read = lambda ext: open(base + ext, 'rb').read().decode('utf-8', 'replace') if os.path.exists(base + ext) \
            else ''
        return status, read('.out'), read('.err')

    def stop(self):
        """Ends the session and everything it started (background servers included)."""
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.proc.pid, sig)
            except ProcessLookupError:
                break
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                continue
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        self.proc.stdout.close()


def run_page(pages, name, source, env):
    steps = steps_of(pages, name, set())
    scratch = tempfile.mkdtemp(prefix='doc-examples-')
    failures = []
    session = None
    try:
        for entry in ('samples', 'components', 'tools', 'libs'):
            os.symlink(os.path.join(source, entry), os.path.join(scratch, entry))
        os.mkdir(os.path.join(scratch, 'tmp'))
        here = scratch + '/tmp/'
        session = Session(scratch, env)
        for step in steps:
            if step[0] == 'file':
                with open(os.path.join(scratch, step[1]), 'w', encoding='utf-8') as f:
                    f.write(step[2].replace('/tmp/', here))
                continue
            _, cmd, expected, at = step
            status, out, err = session.run(cmd.replace('/tmp/', here))
            out = out.replace(here, '/tmp/')
            where = '%s:%d' % (name, at)
            if status != 0:
                failures.append('%s: exit status %s\n%s\n%s' % (where, status, out[-2000:], err[-2000:]))
                break
            if expected is not None and not output_matches(expected, out):
                failures.append('%s: standard output differs\n--- expected\n%s--- got\n%s' % (where, expected, out))
    finally:
        if session is not None:
            session.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    return failures


def main():
    source = os.path.abspath(sys.argv[1])
    # --page=NAME.md (repeatable) runs only those pages.
    only = {a.split('=', 1)[1] for a in sys.argv[2:] if a.startswith('--page=')}
    programs = dict(a.split('=', 1) for a in sys.argv[2:] if not a.startswith('--page='))
    docs = os.path.join(source, 'docs')
    pages = {}
    for name in sorted(os.listdir(docs)):
        if name.endswith('.md'):
            pages[name] = parse_page(os.path.join(docs, name))
    failures = [e for p in pages.values() if not only or p.name in only for e in p.errors]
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
        # The examples reach loopback servers only: no proxy of the caller.
        for v in ('ALL_PROXY', 'all_proxy', 'HTTPS_PROXY', 'https_proxy', 'HTTP_PROXY', 'http_proxy'):
            env.pop(v, None)
        ran = 0
        for name in pages:
            if only and name not in only:
                continue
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
