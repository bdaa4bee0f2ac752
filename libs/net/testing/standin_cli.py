"""Command-line tests of a tool against obs-standin over TLS.

StandinTool(program, standin, root, work) starts obs-standin on the bucket
folder `root` (its certificate under work/work), and runs `program` with
NIMBRA_OBS_S3_ENDPOINT and NIMBRA_HTTPS_CA_FILE pointing at it and every
proxy variable removed. Failures collects the failed cases of a script:
check(name, got, want) and record(tool, *args) add to it, finish() prints
them and exits 1 when there are any.

run_measured(args) runs any program once and also gives the most memory it
held (its peak resident set), optionally under an address-space limit, so
that a test can bound what a hostile input costs and provoke a failed
allocation.
"""
import json
import os
import resource
import subprocess
import sys
import tempfile

PROXY_VARIABLES = ("ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy")


class StandinTool:
    def __init__(self, program, standin, root, work):
        os.makedirs(os.path.join(work, "work"), exist_ok=True)
        self.program, self.work = program, work
        self.proc = subprocess.Popen([standin, "--root", root, "--work", os.path.join(work, "work")],
                                     stdout=subprocess.PIPE, text=True)
        lines = [self.proc.stdout.readline().strip() for _ in range(3)]
        self.endpoint = lines[1].split()[1]
        self.env = dict(os.environ, NIMBRA_OBS_S3_ENDPOINT=self.endpoint, NIMBRA_HTTPS_CA_FILE=lines[2].split()[1])
        for v in PROXY_VARIABLES:
            self.env.pop(v, None)

    # (exit status, stdout, stderr); `faults` routes every request through
    # the stand-in's /fault/NAMES/ prefix; `env` adds variables of this run.
    def run(self, *args, cwd=None, faults=None, env=None):
        e = dict(self.env, **(env or {}))
        if faults:
            e["NIMBRA_OBS_S3_ENDPOINT"] = self.endpoint + "/fault/" + faults
        p = subprocess.run([self.program, *args], capture_output=True, text=True, env=e, cwd=cwd or self.work)
        return p.returncode, p.stdout, p.stderr

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class Failures(list):
    def check(self, name, got, want):
        if got != want:
            self.append(f"{name}:\n  got  {got!r}\n  want {want!r}")

    # The JSON record of a successful run, or None (and a failure).
    def record(self, tool, *args, **kw):
        rc, out, err = tool.run(*args, **kw)
        if rc != 0 or err or not out.endswith("}\n"):
            self.append(f"{args}: exit {rc}, stderr {err!r}")
            return None
        return json.loads(out)

    def finish(self, prefix=""):
        for f in self:
            print(prefix + f)
        print(f"{len(self)} failure(s)")
        sys.exit(1 if self else 0)


def run_measured(args, address_space=None, env=None, cwd=None):
    """(exit status, stdout, stderr, peak resident bytes) of one run of args.
    With address_space (bytes) the program may map no more (RLIMIT_AS). The
    peak is the program's own, measured by /usr/bin/time when it is there:
    a child forked from this interpreter starts out with the interpreter's
    pages counted."""
    def limit():
        if address_space:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    timer = "/usr/bin/time"
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as peak:
        command = list(args)
        if os.access(timer, os.X_OK):
            command = [timer, "-q", "-f", "%M", "-o", peak.name] + command
        p = subprocess.Popen(command, stdout=out, stderr=err, env=env, cwd=cwd, preexec_fn=limit)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        measured = peak.read().split()
        kib = int(measured[-1]) if measured and measured[-1].isdigit() else usage.ru_maxrss
        return (p.returncode, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace"),
                kib * 1024)
