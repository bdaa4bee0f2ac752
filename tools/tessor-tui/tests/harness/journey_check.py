"""A new user's path through the controller under tmux, end to end.

Opens a configuration, edits it in Settings, saves with Ctrl+S, starts the
configuration check with F5 through the runtime stand-in (whose job worker
records the argv it was given), reads the output in Logs, stops the check
with X and quits. Then mouse and paste input: SGR clicks on view tabs, the
wheel, a bracketed paste (paste-buffer -p) into the editor and a dropped
path (a pasted file path opens it), a click on a Home task and on the quit
button. Last, a nest added through the Domains
form and removed again, each saved with Ctrl+S: the file's exact bytes.
Then the setup guide for a new forecast with nested grids: defaults, a
point, the source calendar (the stand-in's availability replies, a clicked
day, a key for the cycle hour) and the review, ending in the exact `domain`
argv the job worker records. Last, the case browser: list, details,
preview and the exact `case-catalog create` argv, and 1,000 characters
typed into its search at once starting exactly one list query.

Usage: journey_check.py TESSOR_TUI STUBS_DIR
"""

import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_check  # noqa: E402
from controller_check import Session, check, controller_env, FAILURES, SAMPLE  # noqa: E402

# Quitting while a command runs asks to stop it; otherwise an open dialog asks to close.
STOP_OR_CLOSE = (("Y Stop and quit", 5.0), ("Close the terminal workspace?", 2.0))

SCENARIO = {
    "tui_worker": {"output": ["checking the stand-in configuration"], "hang": True},
    "domain_interactive": {"stdout": "gfs\n"},
    # The schedule: six-hourly cycles up to 2024-05-01T12; the latest check
    # settles on 2024-05-01T06.
    "source_availability": {
        "reply": {"schema": "nimbra.source-availability.v1", "display_name": "GFS", "hours": 6, "cycle_hours": [0, 6, 12, 18],
                  "cycle_grid": "6h", "earliest": "2021-01-01T00", "latest_candidate": "2024-05-01T12",
                  "probeable": True, "latest_supported": True},
        "latest": {"reply": {"schema": "nimbra.source-availability.v1", "display_name": "GFS", "hours": 6, "cycle_hours": [0, 6, 12, 18],
                             "cycle_grid": "6h", "earliest": "2021-01-01T00",
                             "latest_candidate": "2024-05-01T12", "selected_cycle": "2024-05-01T06",
                             "resolution": {"basis": "provider_object_probe"}, "probeable": True}},
    },
}


def recorded_argv(path):
    if not os.path.exists(path):
        return []
    # Other modules of the stand-in record their calls in the same file.
    lines = [json.loads(line) for line in open(path, encoding="utf-8") if line.strip()]
    return [e["worker_argv"] for e in lines if "worker_argv" in e]


def wait_for(predicate, timeout=20.0):
    return controller_check.screen.wait_for(predicate, timeout)


def new_user_path(program, env, tmp):
    record = env["TESSOR_NIMBRA_RECORD"]
    config = os.path.join(tmp, "sample.toml")
    s = Session([program, "--config", "sample.toml"], tmp, env)
    try:
        s.tmux.run("set-option", "-s", "set-clipboard", "on")
        if not check(s.shows("Opened ", 20), "journey: no opening message"):
            return
        s.tmux.send_keys("f")
        check(s.shows(" Complete TOML ", 20), "journey: Settings did not open")
        s.tmux.send_keys("End")
        s.tmux.send_keys(" (edited)", literal=True)
        check(s.shows("UNSAVED DRAFT", 20), "journey: typing did not change the draft")
        s.tmux.send_keys("C-s")
        check(wait_for(lambda: "(edited)" in open(config, encoding="utf-8").read()),
              "journey: Ctrl+S did not write the edit")
        check(open(config, encoding="utf-8").read() ==
              SAMPLE.replace("screen checks.", "screen checks. (edited)", 1), "journey: saved bytes differ")
        s.tmux.send_keys("Escape")
        s.tmux.send_keys("F5")
        check(wait_for(lambda: recorded_argv(record) == [["check", config]]),
              "journey: F5 recorded %r" % recorded_argv(record))
        s.tmux.send_keys("l")
        check(s.shows("checking the stand-in configuration", 20), "journey: Logs do not show the check's output")
        s.tmux.send_keys("x")
        check(s.shows("Stop this run", 20), "journey: x did not ask to stop")
        s.tmux.send_keys("y")
        check(s.shows("STOPPED · check", 20), "journey: the check was not stopped")
        # Logs' Y copies through OSC 52; tmux keeps it as its newest buffer.
        s.tmux.send_keys("y")
        check(wait_for(lambda: "checking the stand-in configuration" in s.tmux.run("show-buffer", check=False)),
              "journey: the copied log did not reach the clipboard")
        s.quit("journey")
        check(s.modes_restored(), "journey: terminal modes not restored")
    finally:
        s.close()


def mouse(s, button, x, y, press=True):
    """An SGR mouse report at 0-based cell (x, y)."""
    seq = "\x1b[<%d;%d;%d%s" % (button, x + 1, y + 1, "M" if press else "m")
    s.tmux.send_keys("-H", *("%02x" % b for b in seq.encode()))


def click(s, x, y):
    mouse(s, 0, x, y)
    mouse(s, 0, x, y, press=False)


def click_text(s, text):
    """Clicks the middle of the first place the screen shows text."""
    for y, row in enumerate(s.tmux.text()):
        x = row.find(text)
        if x >= 0:
            click(s, x + len(text) // 2, y)
            return True
    return check(False, "pointer: %r is not on the screen" % text)


def paste(s, text):
    s.tmux.run("set-buffer", "-b", "journey", "--", text)
    s.tmux.run("paste-buffer", "-p", "-d", "-b", "journey", "-t", "main")


def pointer_and_paste(program, env, tmp):
    other = os.path.join(tmp, "other.toml")
    open(other, "w").write(SAMPLE.replace("Plains supercells", "Other storm"))
    s = Session([program, "--config", "sample.toml"], tmp, env)
    try:
        if not check(s.shows("Opened ", 20), "pointer: no opening message"):
            return
        for tab, text in [("H Home", "Click a task, or use Up/Down and Enter."), ("F Settings", " Complete TOML "),
                          ("L Logs", " Recent output "), ("V Overview", " Configuration ")]:
            click_text(s, tab)
            check(s.shows(text, 20), "pointer: clicking %r did not show %r" % (tab, text))
        # A path pasted outside an editor is a dropped file: it opens.
        paste(s, other)
        check(s.shows("Other storm", 20), "pointer: the dropped path did not open")
        s.tmux.send_keys("f")
        check(s.shows(" Complete TOML ", 20), "pointer: Settings did not open")
        lines = "".join("# pasted line %02d\n" % i for i in range(1, 61))
        paste(s, lines)
        check(s.shows("# pasted line 60", 20), "pointer: the bracketed paste did not reach the editor")
        check(s.shows("UNSAVED DRAFT", 20), "pointer: the paste did not change the draft")
        for _ in range(70):
            mouse(s, 64, 20, 15)
        check(s.shows("# pasted line 01", 20), "pointer: the wheel did not scroll up")
        for _ in range(70):
            mouse(s, 65, 20, 15)
        check(s.shows("Other storm", 20), "pointer: the wheel did not scroll down")
        s.tmux.send_keys("C-q")
        check(s.shows("Unsaved editor changes will be discarded when you close.", 20), "pointer: no quit question")
        s.tmux.send_keys("y")
        check(s.status(20) == 0, "pointer: Ctrl+Q did not end the program with status 0: " + s.stderr())
        check(open(other, encoding="utf-8").read() == SAMPLE.replace("Plains supercells", "Other storm"),
              "pointer: the unsaved paste reached the file")
    finally:
        s.close()


NESTED = SAMPLE.replace("grid_id = 1\n", "grid_id = 1\nparent_id = 0\n")
CHILD = """
[[domain]]
grid_id = 2
parent_id = 1
specified = false
nested = true
nx = 101
ny = 81
parent_grid_ratio = 3
parent_time_step_ratio = 3
i_parent_start = 40
j_parent_start = 40
history_interval_s = 3600
"""


def nest_forms(program, env, tmp):
    """A nest added through the Domains form, saved, then removed and saved.
    The removal keeps the blank line that separated the tables."""
    path = os.path.join(tmp, "nested.toml")
    open(path, "w").write(NESTED)
    s = Session([program, "--config", "nested.toml"], tmp, env)
    try:
        if not check(s.shows("Opened ", 20), "nests: no opening message"):
            return
        s.tmux.send_keys("d")
        check(s.shows(" Domains ", 20), "nests: Domains did not open")
        s.tmux.send_keys("a")
        check(s.shows("d01 - Add child", 20), "nests: A did not open the Add child form")
        for i, value in enumerate(["101", "81", "3", "3", "40", "40", "3600"]):
            if i:
                s.tmux.send_keys("Down")
            s.tmux.send_keys("Enter")
            s.tmux.send_keys(value, literal=True)
            s.tmux.send_keys("Enter")
        check(s.shows("History interval (seconds): 3600", 20), "nests: the form did not take the values")
        s.tmux.send_keys("F2")
        check(s.shows("101 x 81 cells", 20), "nests: F2 did not add d02")
        s.tmux.send_keys("C-s")
        check(wait_for(lambda: open(path, encoding="utf-8").read() == NESTED + CHILD),
              "nests: saved bytes after adding:\n" + open(path, encoding="utf-8").read())
        s.tmux.send_keys("DC")
        check(s.shows("F2", 20), "nests: Delete did not open the removal")
        s.tmux.send_keys("F2")
        check(wait_for(lambda: not any("101 x 81 cells" in r for r in s.tmux.text())),
              "nests: d02 was not removed:\n" + "\n".join(s.tmux.text()))
        s.tmux.send_keys("C-s")
        check(wait_for(lambda: open(path, encoding="utf-8").read() == NESTED + "\n"),
              "nests: saved bytes after removing: %r" % open(path, encoding="utf-8").read())
        s.quit("nests")
    finally:
        s.close()


def screen_text(s):
    return "\n".join(s.tmux.text())


def recorded_then_quit(s, record, before, expected, name):
    """Checks that the worker recorded exactly one new argv, then quits,
    stopping the command that is still running."""
    check(wait_for(lambda: recorded_argv(record)[len(before):] == [expected]),
          "%s: the worker recorded %r" % (name, recorded_argv(record)[len(before):]))
    s.quit(name, STOP_OR_CLOSE, 30)


def guide_through_calendar(program, env, tmp):
    """Domains -> the guide's new forecast with nested grids: the point, the
    defaults, the cycle through the source calendar, the review and Enter on
    the command review. The stand-in worker records the argv."""
    record = env["TESSOR_NIMBRA_RECORD"]
    before = recorded_argv(record)
    calendar = "Choose source date and cycle - UTC"
    s = Session([program, "--config", "sample.toml"], tmp, env)
    try:
        if not check(s.shows("Opened ", 20), "guide: no opening message"):
            return
        s.tmux.send_keys("d")
        check(s.shows("  New forecast with nested grids", 20), "guide: Domains does not offer the guide")
        s.tmux.send_keys("Down")
        check(s.shows("> New forecast with nested grids", 20), "guide: Down did not select the guide row")
        s.tmux.send_keys("Enter")
        if not check(s.shows("Location: latitude,longitude", 20), "guide: Enter did not ask for the location\n" +
                     screen_text(s)):
            return
        s.tmux.send_keys("29.87,-90.07", literal=True)
        check(s.shows("> 29.87,-90.07", 20), "guide: the point was not typed")
        # Defaults up to the cycle question, whose "latest" opens the calendar
        # with the newest-period check.
        for _ in range(12):
            s.tmux.send_keys("Enter")
            if s.shows(calendar, 3.0):
                break
        if not check(s.shows(calendar, 20), "guide: the calendar did not open\n" + screen_text(s)):
            return
        check(s.shows("Latest complete: 2024-05-01T06 UTC.", 20),
              "guide: the latest check's reply is not shown\n" + screen_text(s))
        check(s.shows("> 2024-05-01T06", 20), "guide: the calendar does not show the latest period\n" +
              screen_text(s))
        check(s.shows("GFS · UTC · 6 h period", 20), "guide: the calendar header is not drawn\n" + screen_text(s))
        # PgUp to April, a click on its day 30, then Tab to the next cycle.
        s.tmux.send_keys("PPage")
        check(s.shows("April [2024]", 20), "guide: PgUp did not show April\n" + screen_text(s))
        rows = s.tmux.text()
        clicked = False
        for y, row in enumerate(rows):
            x = row.find(" 30 ")
            if x >= 0:
                click(s, x + 2, y)
                clicked = True
                break
        check(clicked, "guide: day 30 is not on the calendar\n" + screen_text(s))
        check(s.shows("> 2024-04-30T06", 20), "guide: clicking day 30 did not select it\n" + screen_text(s))
        s.tmux.send_keys("Tab")
        check(s.shows("> 2024-04-30T12", 20), "guide: Tab did not move to the next cycle\n" + screen_text(s))
        s.tmux.send_keys("Enter")
        check(s.shows("Selected the exact UTC period.", 20), "guide: Enter did not return the period\n" +
              screen_text(s))
        for _ in range(12):
            if s.shows("Settings are ready to review.", 3.0):
                break
            s.tmux.send_keys("Enter")
        if not check(s.shows("Settings are ready to review.", 20), "guide: no settings review\n" + screen_text(s)):
            return
        check(s.shows("2024-04-30T12", 20), "guide: the review does not show the chosen cycle\n" + screen_text(s))
        s.tmux.send_keys("C-n")
        check(s.shows("Review before starting", 20), "guide: Ctrl+N did not open the command review\n" +
              screen_text(s))
        s.tmux.send_keys("Enter")
        expected = ["domain", "--name=My forecast", "--point=29.87,-90.07", "--root-dx=12", "--source=gfs",
                    "--cycle=2024-04-30T12", "--hours=6", "--out", os.path.join(tmp, "forecast.toml")]
        recorded_then_quit(s, record, before, expected, "guide")
    finally:
        s.close()


def case_browser_create(program, env, tmp):
    """K opens the case browser on the stand-in's catalog: Enter shows the
    first case, F3 previews it, Enter reviews and Enter on the command review
    starts the creation. The stand-in worker records the argv."""
    record = env["TESSOR_NIMBRA_RECORD"]
    before = recorded_argv(record)
    s = Session([program, "--config", "sample.toml"], tmp, env)
    try:
        if not check(s.shows("Opened ", 20), "cases: no opening message"):
            return
        s.tmux.send_keys("k")
        if not check(s.shows("> Derecho over Iowa · C1", 20), "cases: K did not list the cases\n" + screen_text(s)):
            return
        s.tmux.send_keys("Enter")
        check(s.shows("Tier: recommended  (Left/Right)", 20), "cases: Enter did not show the case\n" + screen_text(s))
        s.tmux.send_keys("F3")
        check(s.shows("Original sha256: " + "ab" * 32, 20), "cases: F3 did not preview\n" + screen_text(s))
        s.tmux.send_keys("Enter")
        check(s.shows("Review before starting", 20), "cases: Enter did not open the command review\n" +
              screen_text(s))
        s.tmux.send_keys("Enter")
        expected = ["case-catalog", "create", "C1", "--tier", "recommended", "--source-option", "era5-00",
                    "--catalog", "", "--out", os.path.join(tmp, "C1-recommended.toml"),
                    "--expected-catalog-sha256", "ab" * 32, "--geometry-only", "--json"]
        recorded_then_quit(s, record, before, expected, "cases")
    finally:
        s.close()


def task_and_quit_clicks(program, env, tmp):
    """SGR clicks on a Home task (it opens the Open existing dialog) and on
    the header's quit button (nothing unsaved: the program ends)."""
    s = Session([program, "--config", "sample.toml"], tmp, env)
    try:
        if not check(s.shows("Opened ", 20), "clicks: no opening message"):
            return
        s.tmux.send_keys("h")
        check(s.shows("Click a task, or use Up/Down and Enter.", 20), "clicks: H did not show Home")
        click_text(s, "Open existing")
        check(s.shows("Use WRF real.exe inputs", 20), "clicks: the Open existing task did not open its dialog\n" +
              screen_text(s))
        s.tmux.send_keys("Escape")
        check(wait_for(lambda: not any("Use WRF real.exe inputs" in r for r in s.tmux.text())),
              "clicks: Esc did not close the dialog")
        click_text(s, "Quit (Ctrl+Q)")
        check(s.status(20) == 0, "clicks: the quit button did not end the program with status 0: " + s.stderr())
    finally:
        s.close()


def recorded_list_queries(path):
    if not os.path.exists(path):
        return []
    lines = [json.loads(line) for line in open(path, encoding="utf-8") if line.strip()]
    return [e["request"] for e in lines if e.get("request", [None])[0] == "list"]


def case_search_typing(program, env, tmp):
    """1,000 characters typed into the case browser's search in one burst
    start exactly one list query, for the whole text, once the typing ends."""
    record = env["TESSOR_NIMBRA_RECORD"]
    s = Session([program, "--config", "sample.toml"], tmp, env)
    try:
        if not check(s.shows("Opened ", 20), "search: no opening message"):
            return
        s.tmux.send_keys("k")
        if not check(s.shows("> Derecho over Iowa · C1", 20), "search: K did not list the cases\n" + screen_text(s)):
            return
        before = len(recorded_list_queries(record))
        typed = ("derecho " * 125)[:1000]
        s.tmux.send_keys(typed, literal=True)
        # Once a query for the whole text went out every character was
        # handled, and nothing more is typed: what was sent by then is all.
        whole = lambda: any(q[:3] == ["list", "--query", typed] for q in recorded_list_queries(record)[before:])
        check(wait_for(whole, 60), "search: no list query for the whole typed text\n" + screen_text(s))
        queries = recorded_list_queries(record)[before:]
        check(len(queries) == 1, "search: %d list queries for one burst of typing: %r" %
              (len(queries), [q[2][-12:] for q in queries]))
        s.quit("search", STOP_OR_CLOSE, 30)
    finally:
        s.close()


def main():
    program, stubs = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="tessor-journey-") as tmp:
        tmp = os.path.realpath(tmp)
        open(os.path.join(tmp, "sample.toml"), "w").write(SAMPLE)
        scenario = os.path.join(tmp, "scenario.json")
        json.dump(SCENARIO, open(scenario, "w"))
        env = controller_env(tmp, stubs, TESSOR_NIMBRA_SCENARIO=scenario,
                             TESSOR_NIMBRA_RECORD=os.path.join(tmp, "record.jsonl"))
        new_user_path(program, env, tmp)
        pointer_and_paste(program, env, tmp)
        task_and_quit_clicks(program, env, tmp)
        nest_forms(program, env, tmp)
        guide_through_calendar(program, env, tmp)
        case_browser_create(program, env, tmp)
        case_search_typing(program, env, tmp)
    for f in FAILURES:
        print(f)
    print("%d failures" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
