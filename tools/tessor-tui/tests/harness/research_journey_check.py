"""A new user's way through the research workspaces under tmux.

With a configuration open: W opens the research browser; typed words
narrow the families and Ctrl+U clears them; a click opens a family; Enter
walks a submode and a leaf to a configuration, Esc comes back to it; Enter
sets it up in the setup guide, prefilled from the configuration, whose
review ends in the exact `research create` argv that the runtime
stand-in's job worker records. Then P on a configuration of the browser
opens the Plots review of its diagnostics and saves them, and B picks the
Tornado / severe preset and saves it; each time the sidecar's exact bytes.

Usage: research_journey_check.py TESSOR_TUI STUBS_DIR
"""

import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_check  # noqa: E402
from controller_check import Session, check, controller_env, FAILURES, SAMPLE  # noqa: E402
from journey_check import click_text, recorded_argv, screen_text, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "..", "src")


def catalogue_configuration(cid):
    with open(os.path.join(SOURCE, "research", "catalogue", "research_workspaces.json"), encoding="utf-8") as f:
        return next(c for c in json.load(f)["configurations"] if c["id"] == cid)


def preset(pid):
    with open(os.path.join(SOURCE, "plotsettings", "plot_presets.json"), encoding="utf-8") as f:
        return next(p for p in json.load(f)["presets"] if p["id"] == pid)


def sidecar_bytes(label, products):
    doc = {"label": label, "products": ",".join(products), "schema": "nimbra-tui-plots-v1"}
    return json.dumps(doc, indent=2, sort_keys=True, ensure_ascii=False) + "\n"


def read(path):
    return open(path, encoding="utf-8").read() if os.path.exists(path) else ""


def browse_and_set_up(program, env, tmp):
    record = env["TESSOR_NIMBRA_RECORD"]
    before = recorded_argv(record)
    s = Session([program, "--config", "sample.toml"], tmp, env)
    try:
        if not check(s.shows("Opened ", 20), "research: no opening message\n" + screen_text(s)):
            return
        s.tmux.send_keys("w")
        if not check(s.shows("Choose a weather family", 20), "research: W did not open the browser\n" + screen_text(s)):
            return
        check(s.shows("> Everyday forecast", 20), "research: the families are not listed\n" + screen_text(s))
        s.tmux.send_keys("hail super", literal=True)
        check(s.shows("Search: hail super", 20), "research: typing did not filter\n" + screen_text(s))
        check(s.shows("> Supercells & severe storms", 20) and not s.shows("Everyday forecast", 1.0),
              "research: the filter kept other families\n" + screen_text(s))
        s.tmux.send_keys("C-u")
        check(s.shows("Search: type to filter", 20), "research: Ctrl+U did not clear\n" + screen_text(s))
        # A click on a family row opens that family.
        click_text(s, "Everyday forecast")
        check(s.shows("> Regional learning  \u203a", 20), "research: the click did not open the family\n" +
              screen_text(s))
        s.tmux.send_keys("Enter")
        check(s.shows("Everyday forecast \u203a Regional learning", 20), "research: no breadcrumb\n" + screen_text(s))
        check(s.shows("> Regional weather evolution  \u00b7 3 setups \u203a", 20), "research: no leaf row\n" +
              screen_text(s))
        s.tmux.send_keys("Enter")
        check(s.shows("> Regional reference  \u00b7 Regional coverage", 20), "research: no configuration row\n" +
              screen_text(s))
        s.tmux.send_keys("Enter")
        check(s.shows("How does the regional pressure and rainfall pattern evolve?", 20),
              "research: the configuration view is not shown\n" + screen_text(s))
        check(s.shows("[ Enter Set up ]", 5) and s.shows("[ P Plot set ]", 5),
              "research: the configuration buttons are missing\n" + screen_text(s))
        s.tmux.send_keys("Escape")
        check(s.shows("> Regional reference  \u00b7 Regional coverage", 20), "research: Esc did not return to the row\n"
              + screen_text(s))
        s.tmux.send_keys("Enter")
        s.tmux.send_keys("Enter")
        if not check(s.shows("Location: latitude,longitude OR GeoJSON file", 20),
                     "research: Enter did not open the setup guide\n" + screen_text(s)):
            return
        check(s.shows("Regional reference \u00b7 Regional coverage. Review the resource choices", 20),
              "research: the guide's status line is missing\n" + screen_text(s))
        s.tmux.send_keys("35.2,-97.4", literal=True)
        s.tmux.send_keys("Enter")
        check(s.shows("Input source", 20), "research: no source question\n" + screen_text(s))
        s.tmux.send_keys("Enter")
        check(s.shows("Start cycle (UTC)", 20), "research: no cycle question\n" + screen_text(s))
        s.tmux.send_keys("2024-05-01T06", literal=True)
        s.tmux.send_keys("Enter")
        s.tmux.send_keys("C-a")
        check(s.shows("Forecast duration (hours): 12", 20), "research: the duration was not prefilled\n" +
              screen_text(s))
        check(s.shows("Experiment name (optional): Regional reference", 20), "research: the name was not prefilled\n" +
              screen_text(s))
        s.tmux.send_keys("C-n")
        check(s.shows("Create configuration (Enter)", 20), "research: no command review\n" + screen_text(s))
        s.tmux.send_keys("Enter")
        expected = ["research", "create", "regional-evolution.reference", "--point=35.2,-97.4", "--source=gfs",
                    "--cycle=2024-05-01T06", "--hours=12", "--hardware-class=auto", "--out",
                    os.path.join(tmp, "regional-evolution.reference.toml"), "--name=Regional reference"]
        check(wait_for(lambda: recorded_argv(record)[len(before):] == [expected]),
              "research: the worker recorded %r" % recorded_argv(record)[len(before):])
        check(s.shows("Research configuration created.", 20), "research: no completion message\n" + screen_text(s))
        s.quit("research", (("Close the terminal workspace?", 3.0), ("Y Stop and quit", 1.0)), 30)
    finally:
        s.close()


def plot_sets(program, env, tmp):
    sidecar = os.path.join(tmp, "sample.toml.tessor-plots.json")
    s = Session([program, "--config", "sample.toml"], tmp, env)
    try:
        if not check(s.shows("Opened ", 20), "plots: no opening message"):
            return
        # The research plot set of a configuration: P in the browser.
        s.tmux.send_keys("w")
        check(s.shows("Choose a weather family", 20), "plots: W did not open the browser")
        s.tmux.send_keys("Down")
        s.tmux.send_keys("Enter")
        check(s.shows("> Hail  \u203a", 20), "plots: the supercell family did not open\n" + screen_text(s))
        s.tmux.send_keys("Down")
        s.tmux.send_keys("Enter")
        s.tmux.send_keys("Enter")
        check(s.shows("> Shear and buoyancy context", 20), "plots: no rotation configurations\n" + screen_text(s))
        s.tmux.send_keys("End")
        s.tmux.send_keys("Enter")
        check(s.shows("[ T Tracking ]", 20), "plots: the moving nest has no Tracking button\n" + screen_text(s))
        s.tmux.send_keys("p")
        check(s.shows("Review this experiment's requested diagnostics before saving.", 20),
              "plots: P did not open the review\n" + screen_text(s))
        s.tmux.send_keys("Enter")
        follow = catalogue_configuration("rotation.follow")
        want = sidecar_bytes(follow["title"], follow["diagnostics"])
        check(wait_for(lambda: read(sidecar) == want), "plots: research sidecar bytes %r" % read(sidecar))
        # A preset picked in the Plots dialog.
        s.tmux.send_keys("b")
        check(s.shows("Tornado / severe (25 plots)", 20), "plots: B did not list the presets\n" + screen_text(s))
        for _ in range(20):
            if s.shows("> Tornado / severe (25 plots)", 0.5):
                break
            s.tmux.send_keys("Down")
        s.tmux.send_keys("Enter")
        check(s.shows("Tornado / severe \u00b7 25 selected", 20), "plots: the preset was not chosen\n" + screen_text(s))
        s.tmux.send_keys("Enter")
        tornado = preset("tornado")
        want = sidecar_bytes(tornado["label"], tornado["products"])
        check(wait_for(lambda: read(sidecar) == want), "plots: preset sidecar bytes %r" % read(sidecar))
        check(s.shows("Saved Tornado / severe \u00b7 25", 20), "plots: no saved message\n" +
              screen_text(s))
        s.quit("plots", (("Close the terminal workspace?", 3.0),), 30)
    finally:
        s.close()


def main():
    program, stubs = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="tessor-research-journey-") as tmp:
        tmp = os.path.realpath(tmp)
        open(os.path.join(tmp, "sample.toml"), "w").write(SAMPLE)
        # The worker writes the configuration that "research create" makes.
        scenario = os.path.join(tmp, "scenario.json")
        json.dump({"tui_worker": {"writes_out": SAMPLE}}, open(scenario, "w"))
        env = controller_env(tmp, stubs, TESSOR_NIMBRA_RECORD=os.path.join(tmp, "record.jsonl"),
                             TESSOR_NIMBRA_SCENARIO=scenario)
        browse_and_set_up(program, env, tmp)
        plot_sets(program, env, tmp)
    for f in FAILURES:
        print(f)
    print("%d failures" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
