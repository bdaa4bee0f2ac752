#!/usr/bin/python3
"""Crash and lock harness of the run publisher, driving publish_tool.

usage: harness.py TOOL MODE [ITERATIONS]

MODE kill    SIGKILL the publishing tool at random moments (ITERATIONS, default 20)
MODE strace  strace fault injection: SIGKILL at every renameat2 and fsync in
             turn, and EIO at every fsync in turn
MODE locks   the publish lock against util-linux flock(1), and two publisher
             processes of one run

After every interruption a recovery pass (the one a publication runs first)
must leave exactly the old run or exactly the new one (the same names and
bytes as reference trees written by the store writer; diff -r shows a
mismatch), accepted by the store reader (publish_tool check) and by the
independent reader below.
"""
import hashlib
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

MODEL = "wrf"
RUN = "local_science_v1"
HOURS = 3
# How long the lock mode's publication waits for a lock flock(1) holds.
LOCK_WAIT_S = 1.5


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


class Harness:
    def __init__(self, tool):
        self.tool = tool
        self.work = tempfile.mkdtemp(prefix="sk-publish-harness-")
        self.store = os.path.join(self.work, "store")
        self.refs = {}

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def run(self, *args, **kw):
        return subprocess.run([self.tool, *args], capture_output=True, text=True, **kw)

    def ref(self, seed):
        if seed not in self.refs:
            self.prestage([seed])
        return self.refs[seed]

    def prestage(self, seeds):
        """Stages the reference trees of the seeds with one run of the tool."""
        seeds = [s for s in seeds if s not in self.refs]
        if not seeds:
            return
        r = self.run("stage-refs", self.work, MODEL, RUN, str(HOURS), *[str(s) for s in seeds])
        if r.returncode != 0:
            fail("stage references %s: %s" % (seeds, r.stderr))
        for s in seeds:
            self.refs[s] = os.path.join(self.work, "ref-%d" % s, MODEL, RUN)

    def publish_args(self, seed, pause=None, lock_timeout=None):
        a = ["stage-publish", self.store, MODEL, RUN, str(seed), str(HOURS)]
        if pause is not None or lock_timeout is not None:
            a.append(str(pause or 0))
        if lock_timeout is not None:
            a.append(str(lock_timeout))
        return a

    def publish(self, seed):
        r = self.run(*self.publish_args(seed))
        if r.returncode != 0:
            fail("publish seed %d: %s" % (seed, r.stderr))

    def final(self):
        return os.path.join(self.store, MODEL, RUN)

    def same_tree(self, seed):
        return same_tree(self.ref(seed), self.final())

    def recover(self):
        r = self.run("recover", self.store, MODEL, RUN)
        if r.returncode != 0:
            fail("recovery failed: " + r.stderr)

    def expect_one_of(self, seeds, what):
        """The final run is exactly one of the given generations; returns it."""
        if not os.path.isdir(self.final()):
            fail("%s: final run is missing" % what)
        found = [s for s in seeds if self.same_tree(s)]
        if not found:
            subprocess.run(["diff", "-r", self.ref(seeds[0]), self.final()])
            fail("%s: final run matches none of the generations %s" % (what, seeds))
        r = self.run("check", self.store, MODEL, RUN)
        if r.returncode != 0:
            fail("%s: store reader refuses the run: %s" % (what, r.stderr))
        independent_check(self.final())
        return found[0]


def tree_files(root):
    out = {}
    for d, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(d, n)
            rel = os.path.relpath(p, root)
            if os.path.islink(p):
                out[rel] = ("link", os.readlink(p))
            elif os.path.isdir(p):
                out[rel] = ("dir", None)
            else:
                with open(p, "rb") as f:
                    out[rel] = ("file", f.read())
    return out


def same_tree(a, b):
    """Whether two trees hold the same names, kinds and bytes (as diff -r
    finds them; a failure shows diff -r's own listing)."""
    return tree_files(a) == tree_files(b)


def independent_check(run_dir):
    """Reads the run from its byte layout: manifest identity, the grid hash
    over grid.skg, and the header of every listed hour file."""
    with open(os.path.join(run_dir, "run.json"), "rb") as f:
        m = json.load(f)
    if m["model"] != MODEL or m["run"] != RUN:
        fail("independent reader: identity %s/%s" % (m["model"], m["run"]))
    with open(os.path.join(run_dir, "grid.skg"), "rb") as f:
        grid = f.read()
    if hashlib.sha256(grid).hexdigest() != m["grid_hash"]:
        fail("independent reader: grid hash differs")
    if not m["hours"]:
        fail("independent reader: no hours")
    for slot, entry in m["hours"].items():
        path = os.path.join(run_dir, entry["file"])
        if os.path.islink(path) or not os.path.isfile(path):
            fail("independent reader: hour %s missing" % slot)
        with open(path, "rb") as f:
            head = f.read(64)
        magic, version = struct.unpack_from("<8sI", head)
        if magic != b"SKSTORE1" or version != 1:
            fail("independent reader: hour %s header %r" % (slot, head[:12]))


def mode_kill(h, iterations):
    h.publish(1)
    old = 1
    # Time one publication to spread the kills over staging and publishing.
    t0 = time.monotonic()
    h.publish(1000)
    total = time.monotonic() - t0
    h.prestage([1000] + [2 + i for i in range(iterations)] + [9999])
    old = h.expect_one_of([1000], "timing run")
    rng = random.Random(int(os.environ.get("PUBLISH_HARNESS_SEED", "29")))
    outcomes = {"old": 0, "new": 0}
    for i in range(iterations):
        new = 2 + i
        h.ref(new)
        p = subprocess.Popen([h.tool, *h.publish_args(new)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0.3 * total, 1.1 * total))
        p.send_signal(signal.SIGKILL)
        p.wait()
        h.recover()
        got = h.expect_one_of([old, new], "kill iteration %d" % i)
        outcomes["new" if got == new else "old"] += 1
        old = got
    # A last publication over whatever is left must succeed.
    h.publish(9999)
    h.expect_one_of([9999], "final publication")
    print("kill: %d iterations, kept old %d, installed new %d" % (iterations, outcomes["old"], outcomes["new"]))


# strace stops the tool only at the traced calls (--seccomp-bpf), not at every
# system call: the same calls are counted and injected at a third less cost.
def count_calls(h, syscall, seed):
    log = os.path.join(h.work, "count.log")
    r = subprocess.run(["strace", "-f", "--seccomp-bpf", "-qq", "-o", log, "-e", "trace=" + syscall, h.tool, *h.publish_args(seed)],
                       capture_output=True, text=True)
    if r.returncode != 0:
        fail("counting %s: %s" % (syscall, r.stderr))
    with open(log) as f:
        return sum(1 for line in f if (syscall + "(") in line)


def mode_strace(h):
    h.publish(1)
    old = 1
    seed = 100
    h.prestage([seed, seed + 1])
    n_rename = count_calls(h, "renameat2", seed)
    old = h.expect_one_of([seed], "counting run")
    n_fsync = count_calls(h, "fsync", seed + 1)
    old = h.expect_one_of([seed + 1], "counting run")
    print("strace: %d renameat2 and %d fsync calls per publication over an existing run" % (n_rename, n_fsync))
    cases = [("renameat2", "signal=SIGKILL", n) for n in range(1, n_rename + 1)]
    cases += [("fsync", "signal=SIGKILL", n) for n in range(1, n_fsync + 1)]
    cases += [("fsync", "error=EIO", n) for n in range(1, n_fsync + 1)]
    h.prestage([seed + 2 * (k + 1) for k in range(len(cases))] + [seed + 2 * len(cases) + 1])
    for call, action, n in cases:
        seed += 2
        h.ref(seed)
        inject = "inject=%s:%s:when=%d" % (call, action, n)
        r = subprocess.run(["strace", "-f", "--seccomp-bpf", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e", inject, h.tool,
                            *h.publish_args(seed)], capture_output=True, text=True)
        what = "%s at call %d" % (inject, n)
        if action == "error=EIO" and r.returncode == 0:
            # Only the cleanup flushes after the commit may fail without failing the call.
            got = h.expect_one_of([seed], what)
        else:
            if action == "error=EIO" and r.returncode != 1:
                fail("%s: exit status %d: %s" % (what, r.returncode, r.stderr))
            if action == "error=EIO":
                # The call reported failure: the store is as it was, before any recovery.
                h.expect_one_of([old], what + " (before recovery)")
            h.recover()
            got = h.expect_one_of([old, seed], what)
        old = got
    h.publish(seed + 1)
    h.expect_one_of([seed + 1], "publication after the injections")
    print("strace: %d injections passed" % len(cases))


def lock_file(h):
    key = hashlib.sha256(b"sk-run-publish-lock-v1\0" + MODEL.encode() + b"\0" + RUN.encode()).hexdigest()[:24]
    d = os.path.join(os.path.realpath(h.store), ".sk-staging", "publish-locks", "run-" + key)
    os.makedirs(d, exist_ok=True)
    return os.path.join(d, ".sk-lock")


def mode_locks(h):
    h.publish(1)
    lock = lock_file(h)
    # While we publish, flock -n fails.
    p = subprocess.Popen([h.tool, *h.publish_args(2, pause=1.5)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    if p.stdout.readline().strip() != "locked":
        fail("publisher did not report its lock")
    r = subprocess.run(["flock", "-n", lock, "true"])
    if r.returncode == 0:
        fail("flock -n took the lock while a publication held it")
    out, err = p.communicate()
    if p.returncode != 0:
        fail("publication under test: " + err)
    h.expect_one_of([2], "publication while flock probed")
    # Two publisher processes of one run serialise.
    t0 = time.monotonic()
    a = subprocess.Popen([h.tool, *h.publish_args(3, pause=1.5)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    b = subprocess.Popen([h.tool, *h.publish_args(4, pause=1.5)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if a.wait() != 0 or b.wait() != 0:
        fail("concurrent publishers: %s %s" % (a.stderr.read(), b.stderr.read()))
    if time.monotonic() - t0 < 3.0:
        fail("two publishers held the lock at the same time")
    h.expect_one_of([3, 4], "two publishers")
    # While flock(1) holds the lock, a publication waits out its lock timeout
    # and fails. The publisher's own 60 s (checked by the unit tests) is
    # shortened here to LOCK_WAIT_S: the wait is the same code either way.
    # flock(1) hands its locked descriptor to the sleep it runs, so the holder
    # is a session of its own and is ended whole: a sleep left behind would keep
    # the lock and this harness's output pipe open for its full two minutes.
    holder = subprocess.Popen(["flock", lock, "sleep", "120"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    time.sleep(0.5)
    t0 = time.monotonic()
    r = h.run(*h.publish_args(5, lock_timeout=LOCK_WAIT_S))
    waited = time.monotonic() - t0
    os.killpg(holder.pid, signal.SIGKILL)
    holder.wait()
    expected = ("acquire publish lock for %s/%s: run directory locked: %s held by another writer after waiting %.1fs "
                "(a competing hour encode finishing is the normal case; check for another sk-store writer on this "
                "run dir)\n" % (MODEL, RUN, lock, LOCK_WAIT_S))
    if r.returncode != 1 or r.stderr != expected:
        fail("lock timeout: status %d, stderr %r, expected %r" % (r.returncode, r.stderr, expected))
    if waited < LOCK_WAIT_S:
        fail("gave up after %.1f s" % waited)
    h.expect_one_of([3, 4], "after the lock timeout")
    print("locks: flock -n refused, publishers serialised, timeout after %.1f s" % waited)


def main():
    if len(sys.argv) < 3:
        fail(__doc__)
    h = Harness(sys.argv[1])
    try:
        mode = sys.argv[2]
        if mode == "kill":
            mode_kill(h, int(sys.argv[3]) if len(sys.argv) > 3 else 20)
        elif mode == "strace":
            mode_strace(h)
        elif mode == "locks":
            mode_locks(h)
        else:
            fail("unknown mode " + mode)
    finally:
        h.close()
    print("OK")


if __name__ == "__main__":
    main()
