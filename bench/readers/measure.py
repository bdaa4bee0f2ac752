#!/usr/bin/python3
"""Runs a command under /usr/bin/time -v and prints one line: wall, user and
system CPU, busy CPUs ((user + sys) / wall) and peak RSS.
Usage: measure.py LABEL COMMAND...   (prints "LABEL wall=... user=... ...")"""
import re
import subprocess
import sys

label, cmd = sys.argv[1], sys.argv[2:]
r = subprocess.run(["/usr/bin/time", "-v"] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
if r.returncode != 0:
    sys.stderr.write(r.stderr)
    sys.exit(r.returncode)


def field(name):
    m = re.search(r"^\s*" + re.escape(name) + r": (.*)$", r.stderr, re.M)
    return m.group(1).strip() if m else "0"


def seconds(text):
    parts = [float(p) for p in text.split(":")]
    s = 0.0
    for p in parts:
        s = s * 60 + p
    return s


wall = seconds(field("Elapsed (wall clock) time (h:mm:ss or m:ss)"))
user = float(field("User time (seconds)"))
sys_ = float(field("System time (seconds)"))
rss = int(field("Maximum resident set size (kbytes)"))
busy = (user + sys_) / wall if wall > 0 else 0.0
print("%s wall=%.2f user=%.2f sys=%.2f busy_cpus=%.2f peak_rss_mib=%.1f" % (label, wall, user, sys_, busy, rss / 1024))
