#!/usr/bin/python3
"""Case browse: the controller's file browser on a folder of 10,000 entries.

The real tessor_tui program runs in a private tmux server (120 x 36): O opens
"Open existing", Enter the configuration path prompt, the folder's path is
typed and F2 opens the file browser on it. 1,000 Down keys then go out in one
send-keys call, and the time runs until capture-pane shows the final
selection ("> " before the 1,000th row below ".."). The peer is less on a
10,000-line listing of the same folder, sent 1,000 j keys the same way, timed
until its screen shows the expected first and last lines. Each run starts
both programs afresh; ours and less alternate, best of RUNS each.

The bytes the program writes to the terminal during the burst are caught
with pipe-pane and divided by the key count, then compared with two rows'
worth: 2 x columns bare, and 2 x (columns + a cursor address and one 24-bit
colour change per row).

Goals: ours <= 1.5 x less; bytes per key under two rows.
  browse_run.py TESSOR_TUI DATA_DIR [RUNS]
"""

import os
import re
import subprocess
import sys
import time

ENTRIES = 10_000
KEYS = 1_000
COLUMNS = 120
ROWS = 36
# Per rewritten row: a cursor address ("\x1b[36;120H", at most 10 bytes) and
# one 24-bit foreground and background change ("\x1b[0;38;2;R;G;B;48;2;R;G;Bm",
# at most 40 bytes).
ROW_ESCAPE_OVERHEAD = 10 + 40
TIMEOUT_S = 120.0


class Tmux:
    def __init__(self, socket):
        self.socket = socket
        self.env = dict(os.environ)
        self.env.pop("TMUX", None)

    def __call__(self, *args, check=True):
        return subprocess.run(
            ["tmux", "-L", self.socket, "-f", "/dev/null", *args],
            env=self.env, check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        ).stdout

    def screen(self, target):
        return self("capture-pane", "-p", "-t", target).split("\n")

    def wait(self, target, shown, what, timeout=TIMEOUT_S):
        """Polls the pane until shown(lines) holds; the time it held."""
        deadline = time.perf_counter() + timeout
        while True:
            lines = self.screen(target)
            now = time.perf_counter()
            if shown(lines):
                return now
            if now > deadline:
                sys.exit(f"timed out waiting for {what} in {target}; screen:\n" + "\n".join(lines))
            time.sleep(0.002)


def has_text(text):
    return lambda lines: any(text in line for line in lines)


def make_folder(data):
    folder = os.path.join(data, "folder")
    names = [f"entry-{i:05d}.toml" for i in range(ENTRIES)]
    os.makedirs(folder, exist_ok=True)
    if len(os.listdir(folder)) != ENTRIES:
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        for name in names:
            open(os.path.join(folder, name), "wb").close()
    listing = os.path.join(data, "listing.txt")
    with open(listing, "w") as f:
        f.write("".join(n + "\n" for n in sorted(os.listdir(folder))))
    return folder, listing, names


def settled_size(path):
    """The file's size once it stopped growing for 200 ms."""
    last, since = -1, time.perf_counter()
    while True:
        size = os.path.getsize(path) if os.path.exists(path) else 0
        if size != last:
            last, since = size, time.perf_counter()
        elif time.perf_counter() - since > 0.2:
            return size
        time.sleep(0.02)


def burst(t, target, key, shown, what, bytes_file):
    t("pipe-pane", "-o", "-t", target, f"cat >> '{bytes_file}'")
    before = settled_size(bytes_file)
    start = time.perf_counter()
    t("send-keys", "-t", target, *([key] * KEYS))
    end = t.wait(target, shown, what)
    written = settled_size(bytes_file) - before
    t("pipe-pane", "-t", target)
    return end - start, written


def run_ours(t, tui, data, folder, names, n):
    s = f"tui{n}"
    t("new-session", "-d", "-s", s, "-x", str(COLUMNS), "-y", str(ROWS),
      f"cd '{data}' && NIMBRA_TUI_PYTHON=/usr/bin/python3 exec '{tui}'")
    t.wait(s, has_text("Open existing"), "the Home view")
    t("send-keys", "-t", s, "O")
    t.wait(s, has_text("Use WRF real.exe inputs"), "the Open existing dialog")
    t("send-keys", "-t", s, "Enter")
    t.wait(s, has_text("Type or paste the path"), "the path prompt")
    t("send-keys", "-t", s, "-l", folder)
    t.wait(s, has_text("> " + folder), "the typed path")
    t("send-keys", "-t", s, "F2")
    t.wait(s, lambda ls: has_text("Open - ")(ls) and has_text(names[0])(ls), "the file browser")
    # Row 0 is "..": after KEYS Downs the selection is on names[KEYS - 1].
    final = re.compile(r">\s+" + re.escape(names[KEYS - 1]) + r"\s")
    result = burst(t, s, "Down", lambda ls: any(final.search(l) for l in ls), "the final selection",
                   os.path.join(data, f"tui{n}.bytes"))
    t("kill-session", "-t", s)
    return result


def run_less(t, listing, data, names, n):
    s = f"less{n}"
    t("new-session", "-d", "-s", s, "-x", str(COLUMNS), "-y", str(ROWS), f"exec less '{listing}'")
    t.wait(s, lambda ls: ls[0] == names[0], "the listing")
    # less shows ROWS - 1 lines above its prompt; KEYS j put line KEYS on top.
    first, last = names[KEYS], names[KEYS + ROWS - 2]
    result = burst(t, s, "j", lambda ls: ls[0] == first and ls[ROWS - 2] == last, "the last line",
                   os.path.join(data, f"less{n}.bytes"))
    t("kill-session", "-t", s)
    return result


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    tui, data = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) == 4 else 3
    os.makedirs(data, exist_ok=True)
    for name in os.listdir(data):
        if name.endswith(".bytes"):
            os.remove(os.path.join(data, name))
    folder, listing, names = make_folder(data)
    t = Tmux(f"tessor-bench-browse-{os.getpid()}")
    try:
        ours, peer = [], []
        for n in range(runs):
            ours.append(run_ours(t, tui, data, folder, names, n))
            peer.append(run_less(t, listing, data, names, n))
            print(f"run {n + 1}: tessor_tui {ours[-1][0] * 1e3:.0f} ms {ours[-1][1]} bytes, "
                  f"less {peer[-1][0] * 1e3:.0f} ms {peer[-1][1]} bytes", flush=True)
    finally:
        t("kill-server", check=False)
    best_ours = min(s for s, _ in ours)
    best_peer = min(s for s, _ in peer)
    ratio = best_ours / best_peer
    per_key = max(b for _, b in ours) / KEYS
    less_per_key = max(b for _, b in peer) / KEYS
    bare = 2 * COLUMNS
    allowed = 2 * (COLUMNS + ROW_ESCAPE_OVERHEAD)
    print(f"browse  {ENTRIES:,} entries, {KEYS:,} Down at {COLUMNS} x {ROWS}: tessor_tui {best_ours * 1e3:.0f} ms, "
          f"less ({KEYS:,} j) {best_peer * 1e3:.0f} ms, ratio {ratio:.2f} (goal <= 1.5: "
          f"{'met' if ratio <= 1.5 else 'NOT met'}; best of {runs})")
    print(f"bytes   per key: tessor_tui {per_key:.1f} (less {less_per_key:.1f}); two rows {bare} bare "
          f"({'met' if per_key < bare else 'NOT met'}), {allowed} with {ROW_ESCAPE_OVERHEAD} bytes of escapes per "
          f"row ({'met' if per_key < allowed else 'NOT met'})")
    print("load: " + subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True).stdout.strip())


if __name__ == "__main__":
    main()
