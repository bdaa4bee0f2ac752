"""The terminal demo in tmux: it draws, follows a resize, reads keys, mouse
and paste, and gives the terminal back on every way out (q, SIGTERM, an
uncaught exception, a crashed worker thread, SIGSEGV). The terminal modes
before and after (stty -g, taken by the shell in the pane) must be equal.

Usage: demo_check.py DEMO_PROGRAM
"""

import os
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen  # noqa: E402

FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
    return ok


def screen_has(tmux, text, timeout=5.0):
    return screen.wait_for(lambda: any(text in row for row in tmux.text()), timeout)


def run(program, name, action, expected_status, tmp):
    """Starts the demo under a shell that records the modes and the status."""
    d = os.path.join(tmp, name)
    os.makedirs(d)
    script = ('stty -g > {d}/before; {prog} --pid-file {d}/pid 2> {d}/stderr; echo $? > {d}/status.tmp; '
              'stty -g > {d}/after; mv {d}/status.tmp {d}/status; sleep 60').format(d=d, prog=program)
    with screen.Tmux() as tmux:
        tmux.start(["/bin/sh", "-c", script], 80, 24)
        if not check(screen.wait_for(lambda: os.path.exists(d + "/pid")), name + ": the demo did not start"):
            return
        check(screen_has(tmux, "Size: 80x24"), name + ": no size line")
        action(tmux, d)
        if not check(screen.wait_for(lambda: os.path.exists(d + "/status"), 10), name + ": the demo did not end"):
            return
        status = int(open(d + "/status").read())
        check(status == expected_status, "%s: status %d, expected %d (stderr: %s)" %
              (name, status, expected_status, open(d + "/stderr").read().strip()))
        check(open(d + "/before").read() == open(d + "/after").read(), name + ": terminal modes not restored")
        # Back on the main screen: the panel is gone.
        check(not screen_has(tmux, "Tessor terminal demo", 0.2), name + ": still on the alternate screen")
        return open(d + "/stderr").read()


def interact(tmux, d):
    tmux.send_keys("x")
    check(screen_has(tmux, "Last event: Key(x)"), "keys: x not shown")
    tmux.send_keys("Escape")
    check(screen_has(tmux, "Last event: Key(Esc)"), "keys: lone Esc not shown")
    tmux.send_keys("C-Right")
    check(screen_has(tmux, "Last event: Key(Ctrl+Right)"), "keys: Ctrl+Right not shown")
    tmux.send_keys("\x1b[<0;5;4M", literal=True)
    check(screen_has(tmux, "Last event: Mouse(Down Left 4,3)"), "mouse: click not shown")
    tmux.send_keys("\x1b[200~pasted text\x1b[201~", literal=True)
    check(screen_has(tmux, "Last event: Paste(11 bytes)"), "paste not shown")
    tmux.resize(100, 30)
    check(screen_has(tmux, "Size: 100x30"), "resize: new size not shown")
    check(screen_has(tmux, "Resize(100x30)"), "resize: no event")
    # The frame fills the new width: the border's right corner in the last column.
    check(screen.wait_for(lambda: tmux.text()[0].rstrip().endswith("\u256e") and len(tmux.text()[0].rstrip()) == 100),
          "resize: frame not redrawn at 100 columns")
    tmux.resize(60, 15)
    check(screen_has(tmux, "Size: 60x15"), "resize: smaller size not shown")
    tmux.send_keys("q")


def terminate(tmux, d):
    os.kill(int(open(d + "/pid").read()), signal.SIGTERM)


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="tessor-demo-") as tmp:
        run(program, "quit", interact, 0, tmp)
        run(program, "sigterm", terminate, 128 + signal.SIGTERM, tmp)
        err = run(program, "crash", lambda t, d: t.send_keys("c"), 101, tmp)
        check(err is not None and "demo crash requested" in err, "crash: no description on standard error")
        err = run(program, "worker", lambda t, d: t.send_keys("w"), 101, tmp)
        check(err is not None and "thread 'demo-worker' failed: demo worker crash requested" in err,
              "worker: no description on standard error")
        err = run(program, "segv", lambda t, d: t.send_keys("s"), 101, tmp)
        check(err is not None and "fatal signal 11" in err, "segv: no note on standard error")
    for f in FAILURES:
        print(f)
    print("%d failures" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
