#!/usr/bin/python3
"""Reads every manual page the way man-db and its users read it.

    check_man_pages.py --docs DOCS --programs a,b,... PAGE.md=MANPAGE.gz ...

For each page made from docs/PAGE.md:
- `MANWIDTH=80 man --warnings -l PAGE` renders it without a warning from
  groff, tbl or man itself, and so does the typeset, paginated form lintian
  checks (`MANWIDTH=120 man --warnings -l -Tutf8 -Z PAGE`);
- `lexgrog PAGE` finds its whatis entry, "NAME - summary" as the first line
  of the Markdown page states them;
- no rendered line is wider than 80 columns, except a verbatim line of a
  code block of the page (they are not filled);
- every word of the Markdown page's text (pandoc's plain form, markers
  aside) is on the rendered page as often as in the Markdown, so nothing was
  read as a request and dropped;
- no backslash shows on the rendered page that the text does not hold, and
  every control line of the page is one of the requests the page writer
  uses (no line of text starts with "." or "'").
Every installed program (--programs) has a page in section 1.
"""
import argparse
import collections
import gzip
import os
import re
import subprocess
import sys

TITLE = re.compile(r"^# (?P<name>[A-Za-z0-9_.+-]+)\((?P<section>[1-9])\): (?P<summary>\S.*)$")
WORD = re.compile(r"[A-Za-z0-9]+")
# The requests and macros the page writer uses, and its two comment forms.
REQUEST = re.compile(r"^(\.(TH|SH|SS|PP|IP|TP|RS|RE|nf|fi|br|TS|TE|nh|ad)( .*)?|'\\\" t|\.\\\" .*)$")


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def plain_text(md_path):
    p = run(["pandoc", "-f", "gfm", "-t", "plain", "--wrap=none", md_path])
    if p.returncode != 0:
        raise RuntimeError("pandoc -t plain %s: %s" % (md_path, p.stderr))
    # HTML comments (the examples' markers) are not text.
    return re.sub(r"<!--.*?-->", "", p.stdout, flags=re.S)


def code_lines(md_text):
    """The lines of the page's code blocks (fenced and indented), stripped."""
    lines = set()
    fenced = False
    for line in md_text.split("\n"):
        if re.match(r"^\s*```", line):
            fenced = not fenced
            continue
        if fenced or line.startswith("    "):
            lines.add(" ".join(line.split()))
    return lines


def check_page(md_path, man_path, failures):
    name = os.path.basename(md_path)
    with open(md_path, encoding="utf-8") as f:
        md = f.read()
    m = TITLE.match(md.split("\n", 1)[0])
    if not m:
        failures.append("%s: the first line does not read \"# NAME(SECTION): summary\"" % name)
        return
    if not os.path.isfile(man_path):
        failures.append("%s: no manual page %s" % (name, man_path))
        return
    env = dict(os.environ, MANWIDTH="80", LANG="C.UTF-8", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
    env.pop("MANPAGER", None)
    env.pop("PAGER", None)
    shown = run(["man", "--warnings", "-E", "UTF-8", "-l", man_path], env=env)
    if shown.returncode != 0 or shown.stderr.strip():
        failures.append("%s: man --warnings (exit status %d):\n%s" % (name, shown.returncode, shown.stderr))
    page = re.sub(r".\x08", "", shown.stdout)
    # As lintian formats it: typeset for a 120-column page, paginated.
    lint_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8", "MANROFFSEQ": "",
                "MANWIDTH": "120"}
    typeset = run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", man_path], env=lint_env)
    if typeset.returncode != 0 or typeset.stderr.strip():
        failures.append("%s: man --warnings -Tutf8 -Z (exit status %d):\n%s" %
                        (name, typeset.returncode, typeset.stderr))

    summary = re.sub(r"`([^`]*)`", r"\1", m.group("summary"))
    want = '%s: "%s - %s"' % (man_path, m.group("name"), " ".join(summary.split()))
    got = run(["lexgrog", man_path])
    if got.returncode != 0 or got.stdout.strip() != want:
        failures.append("%s: lexgrog (exit status %d):\n  got  %s\n  want %s" %
                        (name, got.returncode, got.stdout.strip() or got.stderr.strip(), want))

    # Every control line is a request the page means: no line of text was
    # left starting with "." or "'" for roff to read as one.
    with gzip.open(man_path, "rt", encoding="utf-8") as f:
        source = f.read().split("\n")
    for n, line in enumerate(source, start=1):
        if line.startswith((".", "'")) and not REQUEST.match(line):
            failures.append("%s: line %d of the page is read as a request: %s" % (name, n, line))

    verbatim = code_lines(md)
    for line in page.split("\n"):
        if len(line) > 80 and " ".join(line.split()) not in verbatim:
            failures.append("%s: a line of %d columns: %s" % (name, len(line), line))

    text = plain_text(md_path)
    have = collections.Counter(w.lower() for w in WORD.findall(page))
    need = collections.Counter(w.lower() for w in WORD.findall(text))
    lost = sorted(w for w, n in need.items() if have[w] < n)
    if lost:
        failures.append("%s: words of the page missing from the manual page: %s" % (name, ", ".join(lost[:20])))
    if page.count("\\") > text.count("\\"):
        shown_lines = [line for line in page.split("\n") if "\\" in line]
        failures.append("%s: %d backslashes shown, the text has %d:\n%s" %
                        (name, page.count("\\"), text.count("\\"), "\n".join(shown_lines[:10])))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--docs", required=True)
    ap.add_argument("--programs", default="")
    ap.add_argument("pages", nargs="+")
    a = ap.parse_args()
    pages = dict(p.split("=", 1) for p in a.pages)
    failures = []
    for doc in sorted(pages):
        before = len(failures)
        check_page(os.path.join(a.docs, doc), pages[doc], failures)
        print("%s %s" % ("FAIL" if len(failures) > before else "ok  ", doc))
    section1 = {os.path.basename(p)[:-len(".1.gz")] for p in pages.values() if re.search(r"/man1/[^/]+\.1\.gz$", p)}
    for program in filter(None, a.programs.split(",")):
        if program not in section1:
            failures.append("%s: no manual page in section 1" % program)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
