"""A new user adds, tests and removes a Linux node profile under tmux.

The controller starts with an empty node store in a private configuration
folder. R opens Nodes, N opens the form; the name and the host are typed,
and a save without a workspace is refused with the node checks' text over
the form. The workspace arrives as a bracketed paste with a tab inside and a
line break at its end (both dropped),
Ctrl+S saves (nodes.json holds the profile), P connects through the job
worker stand-in (its `remote probe` reply names the runtime) and the exact
remote argv is recorded. J lists the node's jobs, Enter shows one job's
progress lines (its log is read page by page until the end of a finished
job), G its raw log. L chooses the local computer, Enter on the node
chooses it again and connects to it. Delete reviews the removal, Enter removes it
(nodes.json keeps no profile), and Ctrl+Q quits with status 0.

Usage: nodes_check.py TESSOR_TUI STUBS_DIR
"""

import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen  # noqa: E402
from controller_check import Session, check, controller_env, FAILURES  # noqa: E402

PROBE_REPLY = {"schema": "nimbra.remote.result.v1", "action": "probe", "ok": True,
               "runtime": {"version": "2.7.5", "python": "3.11.2"},
               "capabilities": {"start_plan_v1": True}}
JOB = {"id": "j1", "state": "completed", "stage": "completed", "outdir": "/srv/ws/out/j1",
       "progress": {"schema": "tessor.forecast-progress.v1", "model_seconds": 21600, "run_seconds": 21600,
                    "outer_step": 3600, "wall_seconds": 5000, "speed_x": 4.32, "valid_time": "2024-05-01T12:00:00Z",
                    "checkpoint": {"interval_seconds": 0}}}
LIST_REPLY = {"schema": "nimbra.remote.result.v1", "action": "list", "ok": True, "jobs": [JOB]}
# An empty page at the end of the log: the job has finished and its log has
# been read, so the refresh stops after the second page.
LOGS_REPLY = {"schema": "nimbra.remote.result.v1", "action": "logs", "ok": True, "job": JOB, "text": "",
              "cursor": 0, "eof": True}
SCENARIO = {"tui_worker": {"remote": {"probe": ["connecting to alice@lab", json.dumps(PROBE_REPLY)],
                                      "list": [json.dumps(LIST_REPLY)], "logs": [json.dumps(LOGS_REPLY)]}}}


def wait_for(predicate, timeout=20.0):
    return screen.wait_for(predicate, timeout)


def screen_text(s):
    return "\n".join(s.tmux.text())


def paste(s, text):
    s.tmux.run("set-buffer", "-b", "nodes", "--", text)
    s.tmux.run("paste-buffer", "-p", "-d", "-b", "nodes", "-t", "main")


def stored_nodes(path):
    if not os.path.exists(path):
        return None
    return json.load(open(path, encoding="utf-8")).get("nodes")


def recorded_argv(path):
    if not os.path.exists(path):
        return []
    lines = [json.loads(line) for line in open(path, encoding="utf-8") if line.strip()]
    return [e["worker_argv"] for e in lines if "worker_argv" in e]


def add_test_remove(program, env, tmp):
    store = os.path.join(env["XDG_CONFIG_HOME"], "Tessor", "nodes.json")
    record = env["TESSOR_NIMBRA_RECORD"]
    s = Session([program], tmp, env)
    try:
        if not check(s.shows("Choose a forecast mode", 60), "nodes: the controller did not start: " + s.stderr() + "\n" + screen_text(s)):
            return
        s.tmux.send_keys("r")
        if not check(s.shows("No Linux nodes are saved. N adds a connection", 20),
                     "nodes: R did not open the empty target list\n" + screen_text(s)):
            return
        check(s.shows("Local computer is selected. Add a Linux node to use existing SSH access."),
              "nodes: no local status line\n" + screen_text(s))
        s.tmux.send_keys("n")
        if not check(s.shows("SSH uses existing keys/agent and verified known hosts.", 20),
                     "nodes: N did not open the form\n" + screen_text(s)):
            return
        # Name: edit, clear, type, done.
        s.tmux.send_keys("Enter", "C-u")
        s.tmux.send_keys("Lab node", literal=True)
        s.tmux.send_keys("Enter")
        check(s.shows("> Name: Lab node", 20), "nodes: the name was not typed\n" + screen_text(s))
        # Host.
        s.tmux.send_keys("Tab", "Enter")
        s.tmux.send_keys("alice@lab", literal=True)
        s.tmux.send_keys("Enter")
        check(s.shows("> SSH host: alice@lab", 20), "nodes: the host was not typed\n" + screen_text(s))
        # Saving without a workspace is refused, shown over the form.
        s.tmux.send_keys("C-s")
        check(s.shows("Node workspace must be an absolute Linux path, such as /srv/weather.", 20),
              "nodes: the missing workspace was not reported\n" + screen_text(s))
        check(stored_nodes(store) is None, "nodes: a refused save wrote the store")
        s.tmux.send_keys("Escape")
        check(s.shows("> SSH host: alice@lab", 20), "nodes: Esc did not return to the form\n" + screen_text(s))
        # Workspace: a bracketed paste with a line break and a tab inside.
        s.tmux.send_keys("Tab", "Tab", "Enter")
        paste(s, "/srv/\tws\r\n")
        s.tmux.send_keys("Enter")
        check(s.shows("> Node workspace: /srv/ws", 20), "nodes: the workspace paste was not taken\n" + screen_text(s))
        s.tmux.send_keys("C-s")
        check(s.shows("Node saved and selected. Connect checks its Tessor installation", 20),
              "nodes: Ctrl+S did not save\n" + screen_text(s))
        check(wait_for(lambda: [(n.get("name"), n.get("host"), n.get("workspace")) for n in stored_nodes(store) or []]
                       == [("Lab node", "alice@lab", "/srv/ws")]),
              "nodes: nodes.json holds %r" % (stored_nodes(store),))
        check(s.shows("> \u25cf Lab node  alice@lab", 20), "nodes: the saved node is not active\n" + screen_text(s))
        check(s.shows("Nodes \u2014 target: Lab node \u00b7 alice@lab"), "nodes: the title does not name the node")
        # Connect: the probe runs through the job worker stand-in.
        s.tmux.send_keys("p")
        check(s.shows("Connected. This node can now be used to start and control Tessor jobs.", 30),
              "nodes: P did not connect\n" + screen_text(s))
        check(s.shows("Connected Tessor 2.7.5 \u00b7 3.11.2"), "nodes: no runtime row\n" + screen_text(s))
        check(recorded_argv(record) == [["remote", "probe", "--host", "alice@lab", "--python", "/usr/bin/python3",
                                         "--workspace", "/srv/ws", "--json"]],
              "nodes: the probe recorded %r" % recorded_argv(record))
        # Jobs: the list, then one job's progress lines and its raw log.
        s.tmux.send_keys("j")
        check(s.shows("Choose a job to reconnect and read its log.", 30), "nodes: J did not list\n" + screen_text(s))
        check(s.shows("> completed    j1"), "nodes: no job row\n" + screen_text(s))
        s.tmux.send_keys("Enter")
        check(s.shows("COMPLETED \u00b7 Finished", 30), "nodes: Enter did not show the job\n" + screen_text(s))
        check(s.shows("Steps 3600 \u00b7 Sim time 6h00m / 6h00m"), "nodes: no steps line\n" + screen_text(s))
        check(s.shows("Simulation [########################] 100.0%"), "nodes: no bar\n" + screen_text(s))
        check(s.shows("Forecast time: 2024-05-01 12:00:00 UTC"), "nodes: no valid time\n" + screen_text(s))
        check(wait_for(lambda: [a[:2] for a in recorded_argv(record)][1:] ==
                       [["remote", "list"], ["remote", "logs"], ["remote", "logs"]]),
              "nodes: the job requests recorded %r" % recorded_argv(record))
        # The second page is collected: no request is in flight any more (Esc
        # would close the panel during one).
        check(s.shows("Jobs continue on the node when this TUI closes.", 30),
              "nodes: the log refresh did not end\n" + screen_text(s))
        s.tmux.send_keys("g")
        check(s.shows("Last known state: completed", 20), "nodes: G did not show the raw log\n" + screen_text(s))
        check(s.shows("No log text received yet. R refreshes."), "nodes: no empty-log line\n" + screen_text(s))
        s.tmux.send_keys("Escape")
        check(s.shows("> completed    j1", 20), "nodes: Esc did not return to the jobs\n" + screen_text(s))
        s.tmux.send_keys("Escape")
        # Choosing targets: L takes the local computer; Enter on the saved
        # node makes it the target again and connects to it (a second probe).
        s.tmux.send_keys("l")
        check(s.shows("Target: Local computer.", 20), "nodes: L did not choose the local computer\n" + screen_text(s))
        s.tmux.send_keys("Down", "Enter")
        check(wait_for(lambda: [a[:2] for a in recorded_argv(record)].count(["remote", "probe"]) == 2),
              "nodes: choosing the node did not connect: %r" % recorded_argv(record))
        check(s.shows("Connecting to the selected node\u2026", 20),
              "nodes: no connecting line for the chosen node\n" + screen_text(s))
        # Once connected, the node's saved job is reconnected to: its details
        # show again and its log is read afresh.
        check(s.shows("COMPLETED \u00b7 Finished", 30),
              "nodes: the chosen node's saved job was not reconnected to\n" + screen_text(s))
        check(wait_for(lambda: [a[:2] for a in recorded_argv(record)][4:] ==
                       [["remote", "probe"], ["remote", "logs"], ["remote", "logs"]]),
              "nodes: the reconnect requests recorded %r" % recorded_argv(record))
        check(s.shows("Jobs continue on the node when this TUI closes.", 30),
              "nodes: the reconnect's log refresh did not end\n" + screen_text(s))
        # Esc goes to the node's jobs (not listed again by a reconnect), Esc
        # again to the targets.
        s.tmux.send_keys("Escape")
        check(s.shows("[Esc Nodes]", 20), "nodes: Esc did not return to the jobs\n" + screen_text(s))
        s.tmux.send_keys("Escape")
        check(s.shows("> \u25cf Lab node  alice@lab", 20), "nodes: the chosen node is not active\n" + screen_text(s))
        # Remove: review, then Enter.
        s.tmux.send_keys("DC")
        check(s.shows("Remove saved node Lab node?", 20), "nodes: Delete did not review\n" + screen_text(s))
        check(s.shows("Last linked job: j1"), "nodes: the review has no last-job line\n" + screen_text(s))
        s.tmux.send_keys("Enter")
        check(s.shows("Saved node removed. Remote jobs and files were not changed.", 20),
              "nodes: Enter did not remove\n" + screen_text(s))
        check(wait_for(lambda: stored_nodes(store) == []), "nodes: nodes.json holds %r" % (stored_nodes(store),))
        check(s.shows("> \u25cf Local computer"), "nodes: Local computer is not the target again\n" + screen_text(s))
        s.tmux.send_keys("Escape")
        s.quit("nodes")
    finally:
        s.close()


def main():
    program, stubs = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="tessor-nodes-") as tmp:
        tmp = os.path.realpath(tmp)
        scenario = os.path.join(tmp, "scenario.json")
        json.dump(SCENARIO, open(scenario, "w"))
        env = controller_env(tmp, stubs, HOME=tmp, TESSOR_NIMBRA_SCENARIO=scenario,
                             TESSOR_NIMBRA_RECORD=os.path.join(tmp, "record.jsonl"))
        add_test_remove(program, env, tmp)
    for f in FAILURES:
        print(f)
    print("%d failures" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
