"""Command-line tests of a tool against obs-standin over TLS.

StandinTool(program, standin, root, work) starts obs-standin on the bucket
folder `root` (its certificate under work/work), and runs `program` with
NIMBRA_OBS_S3_ENDPOINT and NIMBRA_HTTPS_CA_FILE pointing at it and every
proxy variable removed. Failures collects the failed cases of a script:
check(name, got, want) and record(tool, *args) add to it, finish() prints
them and exits 1 when there are any.
"""
import json
import os
import subprocess
import sys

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
