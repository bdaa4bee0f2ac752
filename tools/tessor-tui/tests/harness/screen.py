"""Screen harness for the terminal layer's tests.

Two independent readings of what a program draws, as grids of cells:
- a private tmux server (its own socket name, no user configuration): the
  program runs in a pane, keys go in with send-keys, and capture-pane -p -e
  is parsed back into cells;
- pyte, a terminal emulator in Python, fed the bytes the program wrote.

A cell is (symbol, fg, bg, attrs). Colours read "default", "n:K" (named,
SGR 30-37/90-97), "i:K" (256-colour palette) or "rgb:rrggbb"; attrs is a
frozenset of "bold", "italics", "underscore", "reverse", "strikethrough".
The trailing half of a wide character has the symbol "".
Run as /usr/bin/python3 -P (Debian's python3-pyte and python3-wcwidth).
"""

import os
import shlex
import subprocess
import tempfile
import time
import unicodedata
from collections import namedtuple

import pyte
import pyte.graphics
import wcwidth

Cell = namedtuple("Cell", "symbol fg bg attrs")
BLANK = Cell(" ", "default", "default", frozenset())

_ATTR_ON = {1: "bold", 3: "italics", 4: "underscore", 7: "reverse", 9: "strikethrough"}
_ATTR_OFF = {22: ("bold",), 23: ("italics",), 24: ("underscore",), 27: ("reverse",), 29: ("strikethrough",)}
_PYTE_NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]


def _split_params(text):
    """SGR parameters: ";" separates, ":" sub-parameters stay with theirs."""
    return [p for p in text.split(";")] if text else ["0"]


def apply_sgr(state, text):
    """Applies one SGR parameter string to state = [fg, bg, attrs(set)]."""
    params = _split_params(text)
    i = 0
    while i < len(params):
        p = params[i]
        if ":" in p:  # colon form (underline colour and friends): skipped whole
            i += 1
            continue
        n = int(p) if p else 0
        if n == 0:
            state[0], state[1], state[2] = "default", "default", set()
        elif n in _ATTR_ON:
            state[2].add(_ATTR_ON[n])
        elif n in _ATTR_OFF:
            state[2].difference_update(_ATTR_OFF[n])
        elif 30 <= n <= 37:
            state[0] = "n:%d" % (n - 30)
        elif 90 <= n <= 97:
            state[0] = "n:%d" % (n - 90 + 8)
        elif 40 <= n <= 47:
            state[1] = "n:%d" % (n - 40)
        elif 100 <= n <= 107:
            state[1] = "n:%d" % (n - 100 + 8)
        elif n == 39:
            state[0] = "default"
        elif n == 49:
            state[1] = "default"
        elif n in (38, 48):
            which = 0 if n == 38 else 1
            mode = int(params[i + 1])
            if mode == 5:
                state[which] = "i:%d" % int(params[i + 2])
                i += 2
            elif mode == 2:
                r, g, b = (int(x) for x in params[i + 2:i + 5])
                state[which] = "rgb:%02x%02x%02x" % (r, g, b)
                i += 4
        i += 1


def parse_capture(text, width, height):
    """The grid of `capture-pane -p -e -N` output; SGR state runs on across lines."""
    grid = [[BLANK] * width for _ in range(height)]
    state = ["default", "default", set()]
    lines = text.split("\n")
    for y in range(min(height, len(lines))):
        line = lines[y]
        x = 0
        i = 0
        while i < len(line):
            ch = line[i]
            if ch == "\x1b" and i + 1 < len(line) and line[i + 1] == "[":
                j = i + 2
                while j < len(line) and not ("\x40" <= line[j] <= "\x7e"):
                    j += 1
                if j < len(line) and line[j] == "m":
                    apply_sgr(state, line[i + 2:j])
                i = j + 1
                continue
            w = wcwidth.wcwidth(ch)
            if w == 0 and x > 0:
                prev = grid[y][x - 1] if grid[y][x - 1].symbol != "" else grid[y][x - 2]
                px = x - 1 if grid[y][x - 1].symbol != "" else x - 2
                grid[y][px] = prev._replace(symbol=prev.symbol + ch)
            elif w > 0 and x < width:
                cell = Cell(ch, state[0], state[1], frozenset(state[2]))
                grid[y][x] = cell
                if w == 2 and x + 1 < width:
                    grid[y][x + 1] = cell._replace(symbol="")
                x += w
            i += 1
    return grid


def pyte_grid(data, width, height):
    """The grid pyte shows after being fed `data` (bytes)."""
    screen = pyte.Screen(width, height)
    stream = pyte.ByteStream(screen)
    stream.feed(data)
    grid = []
    for y in range(height):
        row = []
        for x in range(width):
            c = screen.buffer[y][x]
            attrs = frozenset(a for a in ("bold", "italics", "underscore", "reverse", "strikethrough")
                              if getattr(c, a))
            row.append(Cell(c.data, _pyte_color(c.fg), _pyte_color(c.bg), attrs))
        grid.append(row)
    return grid


def _pyte_color(c):
    if c == "default":
        return "default"
    if c in _PYTE_NAMES:
        return "n:%d" % _PYTE_NAMES.index(c)
    return "rgb:" + c.lower()


def read_expected(path):
    """The grid the frames program wrote: 'x y symbol-hex fg bg modifiers'."""
    with open(path, encoding="utf-8") as f:
        width, height = (int(v) for v in f.readline().split())
        grid = [[BLANK] * width for _ in range(height)]
        names = [(1, "bold"), (4, "italics"), (8, "underscore"), (64, "reverse"), (256, "strikethrough")]
        for line in f:
            x, y, sym, fg, bg, mods = line.split()
            symbol = "" if sym == "-" else bytes.fromhex(sym).decode("utf-8")
            attrs = frozenset(n for bit, n in names if int(mods) & bit)
            grid[int(y)][int(x)] = Cell(symbol, _expected_color(fg), _expected_color(bg), attrs)
    return grid


def _expected_color(c):
    return "default" if c == "reset" else c


def for_pyte(grid):
    """The expected grid as pyte records it: palette colours become RGB."""
    out = []
    for row in grid:
        new = []
        for c in row:
            fg, bg = c.fg, c.bg
            if fg.startswith("i:"):
                fg = "rgb:" + pyte.graphics.FG_BG_256[int(fg[2:])]
            if bg.startswith("i:"):
                bg = "rgb:" + pyte.graphics.FG_BG_256[int(bg[2:])]
            new.append(c._replace(fg=fg, bg=bg))
        out.append(new)
    return out


_SHOWS_ON_BLANK = frozenset(("underscore", "reverse", "strikethrough"))


def _plain_blank(c):
    """A space whose foreground does not show."""
    return c.symbol == " " and not (c.attrs & _SHOWS_ON_BLANK)


def differences(expected, actual, limit=10):
    """Cells that look different, as text lines: symbols compared in NFC; a
    wide character's trailing half by its symbol only; a plain blank by its
    background only (its foreground and bold or italic do not show)."""
    out = []
    for y, (erow, arow) in enumerate(zip(expected, actual)):
        for x, (e, a) in enumerate(zip(erow, arow)):
            es, as_ = unicodedata.normalize("NFC", e.symbol), unicodedata.normalize("NFC", a.symbol)
            if e.symbol == "":
                same = es == as_
            elif _plain_blank(e):
                same = _plain_blank(a) and e.bg == a.bg
            else:
                same = (es, e.fg, e.bg, e.attrs) == (as_, a.fg, a.bg, a.attrs)
            if not same:
                out.append("(%d,%d) expected %r got %r" % (x, y, e, a))
                if len(out) >= limit:
                    return out
    return out


class Tmux:
    """A private tmux server; close() (or the with-block's end) kills it."""

    def __init__(self):
        self.name = "tessor-test-%d-%d" % (os.getpid(), time.monotonic_ns())
        self.dir = tempfile.TemporaryDirectory(prefix="tessor-tmux-")
        self.conf = os.path.join(self.dir.name, "tmux.conf")
        with open(self.conf, "w") as f:
            f.write("set -g status off\nset -g remain-on-exit on\nset -g history-limit 0\n")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def run(self, *args, check=True):
        # The server, and so every program it starts, sees only the basics
        # of this process's environment: variables a caller left behind (a
        # PYTHONPATH, a stand-in's scenario) never reach the program, which
        # gets exactly what start() passes.
        env = {k: os.environ[k] for k in ("PATH", "HOME", "USER", "LOGNAME") if k in os.environ}
        env["TMUX_TMPDIR"] = self.dir.name
        r = subprocess.run(["tmux", "-L", self.name, "-f", self.conf] + list(args), env=env,
                           capture_output=True, text=True)
        if check and r.returncode != 0:
            raise RuntimeError("tmux %s: %s" % (" ".join(args), r.stderr.strip()))
        return r.stdout

    def start(self, argv, width, height, env=None):
        """Starts argv in a new window of width x height (TERM=xterm-256color)."""
        command = "exec env TERM=xterm-256color %s %s" % (
            " ".join(shlex.quote("%s=%s" % kv) for kv in (env or {}).items()), shlex.join(argv))
        self.width, self.height = width, height
        self.run("new-session", "-d", "-x", str(width), "-y", str(height), "-s", "main", command)

    def send_keys(self, *keys, literal=False):
        self.run("send-keys", "-t", "main", *(["-l"] if literal else []), *keys)

    def resize(self, width, height):
        self.width, self.height = width, height
        self.run("resize-window", "-t", "main", "-x", str(width), "-y", str(height))

    def capture(self):
        return parse_capture(self.run("capture-pane", "-p", "-e", "-N", "-t", "main"), self.width, self.height)

    def text(self):
        """The pane's rows as plain text."""
        return self.run("capture-pane", "-p", "-t", "main").split("\n")[: self.height]

    def pane_pid(self):
        return int(self.run("display-message", "-p", "-t", "main", "#{pane_pid}").strip())

    def pane_dead(self):
        return self.run("display-message", "-p", "-t", "main", "#{pane_dead}").strip() == "1"

    def pane_tty(self):
        return self.run("display-message", "-p", "-t", "main", "#{pane_tty}").strip()

    def close(self):
        self.run("kill-server", check=False)
        self.dir.cleanup()


def wait_for(predicate, timeout=5.0, step=0.02):
    """Polls predicate() until it is true or the time-out passes; returns its last value."""
    end = time.monotonic() + timeout
    while True:
        v = predicate()
        if v or time.monotonic() >= end:
            return v
        time.sleep(step)
