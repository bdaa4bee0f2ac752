"""The controller under tmux and pyte.

- Screens: each of home, overview, settings, logs, help and a failed run's
  banner is drawn by --snapshot (its cells document) and reached in a live
  session in tmux at 120x36 with keys; tmux (capture-pane -p -e) and pyte (the
  bytes the program wrote) must show exactly the snapshot's cells (symbols,
  RGB colours, attributes; trailing halves of wide characters as blanks).
- Keys: views switch with h, v, f, l; a 64-column terminal shows the resize
  notice; Ctrl+Q quits with status 0 and the terminal modes as they were;
  SIGINT, SIGTERM and SIGHUP end the session by the normal path with 128 + the
  signal number.
- Crashes: SIGSEGV and an exception end with status 101, the 62-byte reset,
  and the controller.log line.
- Without a terminal the program refuses to start.

Usage: controller_check.py TESSOR_TUI FAKE_CONTROLLER
"""

import json
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen  # noqa: E402

FAILURES = []
WIDTH, HEIGHT = 120, 36
RESET = (b"\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?2004l\x1b[?1049l\x1b[?25h")
SAMPLE = """# A small forecast configuration for the screen checks.
[experiment]
name = "Plains supercells"
start_time = 2024-05-01T06:00:00
run_seconds = 21600

[fetch]
source = "gfs"
cycle = "2024-05-01T00"

[shared]
nz = 50
mp_physics = "thompson"

[[domain]]
grid_id = 1
nx = 220
ny = 180
dx = 3000
"""

_NAMES = {"Black": 0, "Red": 1, "Green": 2, "Yellow": 3, "Blue": 4, "Magenta": 5, "Cyan": 6, "Gray": 7,
          "DarkGray": 8, "LightRed": 9, "LightGreen": 10, "LightYellow": 11, "LightBlue": 12, "LightMagenta": 13,
          "LightCyan": 14, "White": 15}
_ATTRS = [(1, "bold"), (4, "italics"), (8, "underscore"), (64, "reverse"), (256, "strikethrough")]


def check(ok, what):
    if not ok:
        FAILURES.append(what)
    return ok


def colour(raw):
    if raw == "Reset":
        return "default"
    m = re.fullmatch(r"Rgb\((\d+), (\d+), (\d+)\)", raw)
    if m:
        return "rgb:%02x%02x%02x" % tuple(int(v) for v in m.groups())
    m = re.fullmatch(r"Indexed\((\d+)\)", raw)
    if m:
        return "i:" + m.group(1)
    return "n:%d" % _NAMES[raw]


def snapshot_grid(path):
    doc = json.load(open(path, encoding="utf-8"))
    grid = [[screen.BLANK] * doc["width"] for _ in range(doc["height"])]
    for c in doc["cells"]:
        attrs = frozenset(n for bit, n in _ATTRS if c["modifiers"] & bit)
        grid[c["y"]][c["x"]] = screen.Cell(c["symbol"], colour(c["fg_raw"]), colour(c["bg_raw"]), attrs)
    return grid


class Session:
    """A program in tmux with its output bytes captured from the start."""

    def __init__(self, argv, cwd, env, width=WIDTH, height=HEIGHT):
        self.tmux = screen.Tmux()
        self.dir = cwd
        self.bytes_path = os.path.join(cwd, "pane-%d.bytes" % time.monotonic_ns())
        go = self.bytes_path + ".go"
        self.status_path = self.bytes_path + ".status"
        exports = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in env.items())
        script = ("cd {cwd} && while [ ! -e {go} ]; do sleep 0.02; done; stty -g > {st}.before; "
                  "env {exports} {prog} 2> {st}.stderr; echo $? > {st}.tmp; stty -g > {st}.after; "
                  "mv {st}.tmp {st}; sleep 60").format(cwd=shlex.quote(cwd), go=shlex.quote(go),
                                                       st=shlex.quote(self.status_path), exports=exports,
                                                       prog=shlex.join(argv))
        self.tmux.start(["/bin/sh", "-c", script], width, height)
        self.tmux.run("pipe-pane", "-o", "-t", "main", "cat >> " + shlex.quote(self.bytes_path))
        open(go, "w").close()

    def close(self):
        self.tmux.close()

    def shows(self, text, timeout=5.0):
        return screen.wait_for(lambda: any(text in row for row in self.tmux.text()), timeout)

    def status(self, timeout=10.0):
        if not screen.wait_for(lambda: os.path.exists(self.status_path), timeout):
            return None
        return int(open(self.status_path).read())

    def quit(self, name, questions=(("Close the terminal workspace?", 2.0),), timeout=20):
        """Ctrl+Q, answering Y to the first of the questions that shows within
        its wait, and checks that the program ends with status 0."""
        self.tmux.send_keys("C-q")
        if any(self.shows(text, wait) for text, wait in questions):
            self.tmux.send_keys("y")
        check(self.status(timeout) == 0, "%s: Ctrl+Q did not end the program with status 0: %s" % (name, self.stderr()))

    def stderr(self):
        p = self.status_path + ".stderr"
        return open(p, encoding="utf-8", errors="replace").read() if os.path.exists(p) else ""

    def modes_restored(self):
        return open(self.status_path + ".before").read() == open(self.status_path + ".after").read()

    def output(self):
        return open(self.bytes_path, "rb").read() if os.path.exists(self.bytes_path) else b""

    def output_when(self, predicate, timeout=5.0):
        """The captured bytes once predicate(bytes) holds, or as they are when
        the wait ends: they reach their file through tmux's pipe, which may
        still be copying the last of them after the program has ended."""
        screen.wait_for(lambda: predicate(self.output()), timeout)
        return self.output()

    def pid(self):
        out = subprocess.run(["pgrep", "-P", str(self.tmux.pane_pid())], capture_output=True, text=True).stdout
        # The shell's child is env, which execs the program.
        return int(out.split()[0]) if out.split() else None


def compare_screen(name, program, env, args, keys, snapshot, tmp):
    html = os.path.join(tmp, name + ".html")
    r = subprocess.run([program] + args + ["--snapshot", html, "--snapshot-screen", snapshot], cwd=tmp, env=env,
                       capture_output=True, text=True)
    if not check(r.returncode == 0, "%s: snapshot failed: %s" % (name, r.stderr.strip())):
        return
    expected = snapshot_grid(os.path.join(tmp, name + ".cells.json"))
    s = Session([program] + args, tmp, env)
    try:
        if not check(s.shows("Tessor"), name + ": the program did not draw"):
            return
        for k in keys:
            s.tmux.send_keys(k)
        ok = screen.wait_for(lambda: not screen.differences(expected, s.tmux.capture()), 5.0)
        diff = screen.differences(expected, s.tmux.capture())
        check(ok and not diff, "%s: tmux differs from the snapshot:\n  %s" % (name, "\n  ".join(diff)))
        time.sleep(0.3)
        pyte_diff = screen.differences(screen.for_pyte(expected), screen.pyte_grid(s.output(), WIDTH, HEIGHT))
        check(not pyte_diff, "%s: pyte differs from the snapshot:\n  %s" % (name, "\n  ".join(pyte_diff)))
        # With a dialog open, quitting asks first.
        s.quit(name, (("Close the terminal workspace?", 1.0),), 10)
    finally:
        s.close()


def keys_and_quit(program, env, tmp):
    s = Session([program, "--config", "sample.toml"], tmp, env)
    try:
        if not check(s.shows("Opened "), "keys: no opening message"):
            return
        steps = [("h", "Click a task, or use Up/Down and Enter."), ("v", " Configuration "), ("f", " Complete TOML "),
                 ("Escape", " Session "), ("l", " Recent output "), ("Tab", "F6  Review launch plan"),
                 ("F1", "Tessor help"),
                 ("Escape", " Configuration ")]
        for key, text in steps:
            s.tmux.send_keys(key)
            check(s.shows(text), "keys: %s did not show %r" % (key, text))
        s.tmux.resize(64, 20)
        check(s.shows("resize to at least 65"), "keys: no resize notice at 64 columns")
        s.tmux.resize(WIDTH, HEIGHT)
        check(s.shows(" Session "), "keys: the frame did not come back at 120 columns")
        # Typing in Settings reaches the draft; Ctrl+Q then asks first.
        s.tmux.send_keys("f")
        s.tmux.send_keys("zz", literal=True)
        check(s.shows("UNSAVED DRAFT"), "keys: typing did not change the draft")
        s.tmux.send_keys("C-q")
        check(s.shows("Unsaved editor changes will be discarded when you close."), "keys: no quit confirmation")
        s.tmux.send_keys("y")
        check(s.status() == 0, "keys: the program did not end with status 0")
        check(s.modes_restored(), "keys: terminal modes not restored")
        check(not s.shows("Tessor", 0.3), "keys: still on the alternate screen")
        after = lambda out: out.rfind(RESET) > out.rfind(b"\x1b[?1049h")
        check(after(s.output_when(after)), "keys: no reset after the session")
    finally:
        s.close()


def crash(program, env, tmp, name, action, expected_line):
    out_dir = os.path.join(tmp, "out-" + name)
    s = Session([program, "--output", out_dir], tmp, env)
    try:
        if not check(s.shows("Tessor"), name + ": the program did not draw"):
            return
        action(s)
        check(s.status() == 101, "%s: status %s, expected 101" % (name, s.status()))
        check(s.modes_restored(), name + ": terminal modes not restored")
        check(RESET in s.output_when(lambda out: RESET in out), name + ": the 62-byte reset was not written")
        log = os.path.join(out_dir, ".tessor-tui", "controller.log")
        text = open(log, encoding="utf-8").read() if os.path.exists(log) else ""
        check(re.search(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3})?Z " + re.escape(expected_line) + "$", text, re.M),
              "%s: controller.log lacks the line (%r)" % (name, text))
        check("Tessor recorded this in " + log in s.stderr(), name + ": no note on standard error: " + s.stderr())
    finally:
        s.close()


def terminate(program, env, tmp, signo):
    name = signal.Signals(signo).name.lower()
    s = Session([program, "--config", "sample.toml"], tmp, env)
    try:
        if not check(s.shows(" Session "), name + ": the program did not draw"):
            return
        os.kill(s.pid(), signo)
        check(s.status() == 128 + signo, "%s: status %s" % (name, s.status()))
        check(s.modes_restored(), name + ": terminal modes not restored")
        check(RESET in s.output_when(lambda out: RESET in out), name + ": the reset was not written")
    finally:
        s.close()


def controller_env(tmp, stubs=None, **extra):
    """The program's environment in the checks: the runtime's Python, a
    UTF-8 terminal, the stand-ins on PYTHONPATH when given, and saved node
    profiles of this run only, never the user's own."""
    env = {"NIMBRA_TUI_PYTHON": "/usr/bin/python3", "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
           "LANG": "C.UTF-8", "TERM": "xterm-256color", "XDG_CONFIG_HOME": os.path.join(tmp, "config")}
    if stubs:
        env["PYTHONPATH"] = stubs
    env.update(extra)
    return env


def main():
    program, fake = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="tessor-controller-") as tmp:
        tmp = os.path.realpath(tmp)
        env = controller_env(tmp)
        open(os.path.join(tmp, "sample.toml"), "w").write(SAMPLE)
        screens = [("home", ["h"], "home"), ("overview", [], "overview"), ("settings", ["f"], "settings"),
                   ("logs", ["l"], "logs"), ("help", ["F1"], "help")]
        for name, keys, snap in screens:
            compare_screen(name, program, env, ["--config", "sample.toml"], keys, snap, tmp)
        compare_screen("failed-run", fake, dict(env, TESSOR_TUI_FAKE="failed-run"), [], [], "current", tmp)
        keys_and_quit(program, env, tmp)
        for signo in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            terminate(program, env, tmp, signo)
        crash(program, env, tmp, "segv", lambda s: os.kill(s.pid(), signal.SIGSEGV),
              "The Tessor terminal stopped unexpectedly: fatal signal 11")
        crash(fake, dict(env, TESSOR_TUI_FAKE="crash"), tmp, "exception", lambda s: None,
              "The Tessor terminal stopped unexpectedly: forced crash for the screen check")
        r = subprocess.run([program], cwd=tmp, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        check(r.returncode == 1 and r.stderr == 'Error: "Open Tessor TUI in an interactive terminal; use --help for '
              'launch options."\n', "no terminal: %d %r" % (r.returncode, r.stderr))
    for f in FAILURES:
        print(f)
    print("%d failures" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
