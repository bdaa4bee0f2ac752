// Opening the setup guide (with the runtime's default source), the mode
// actions, the initial-state editor and the GPU fit.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>

#include "fakes.hpp"
#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/workflows/workflows.hpp"
#include "tessor_tui/toml/parse.hpp"
#include "test_support/files.hpp"
#include "test_support/processes.hpp"

namespace tessor_tui::main {
namespace {

// The controller with the runtime stand-in on the Python path.
struct WorkflowFixture {
  // Declared first and so destroyed last: the controller is gone before the folder it works in.
  test_support::TempDir dir{"tessor-workflows"};
  std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
  ControllerApp app;
  // The environment is set before the controller is built because the Python runs it starts
  // inherit it. PYTHONPATH entries are searched ahead of installed packages, so the stub package
  // is the one imported.
  WorkflowFixture() {
    ::setenv("PYTHONPATH", test_support::source_path("tools/tessor-tui/tests/stubs").c_str(), 1);
    ::unsetenv("TESSOR_NIMBRA_RECORD");
    scenario("{}");
    app = tessor_tui::main::testing::test_controller_app(dir.path(), NodeStore{}, "/usr/bin/python3", dir.path() / "tessor-runs");
    app.services = testing::fake_services(fakes);
    // Has to follow the assignment of services, which replaces the whole set and would drop this
    // override. Only the id "hurricane" is known here; any other id gives an error, which
    // ModeActions relies on.
    app.services.find_plot_preset = [](const std::string& id) -> std::expected<PlotSettings, std::string> {
      if (id == "hurricane") return PlotSettings{"Hurricane", "mslp,wind10"};
      return std::unexpected("Unknown plot preset: " + id);
    };
  }
  // The variable names a file inside dir, which disappears with the fixture, so a later test must
  // not inherit it.
  ~WorkflowFixture() { ::unsetenv("TESSOR_NIMBRA_SCENARIO"); }
  // The argument is spliced in unquoted and must itself be valid JSON: {"hang": true} becomes
  // {"domain_interactive": {"hang": true}}. Every call rewrites the same file, so a test can
  // change the behaviour of the next run without building a new controller.
  void scenario(std::string_view domain_interactive) {
    const auto file = dir.write("scenario.json", "{\"domain_interactive\": " + std::string(domain_interactive) + "}");
    ::setenv("TESSOR_NIMBRA_SCENARIO", file.c_str(), 1);
  }
  // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper, not the
  // calling test. The file name is fixed, so a second call in one test overwrites the first
  // draft's file.
  void open(const std::string& text) {
    open_configuration_file(app, dir.write("storm.toml", text).string());
    ASSERT_TRUE(app.draft) << app.message;
  }
  // The pointer refers into app.overlay and is stale once the overlay is reset or replaced, so
  // tests call this again after each opening. It is null when nothing is open or another kind of
  // overlay is shown.
  SetupGuide* guide() {
    auto* g = app.overlay ? std::get_if<overlay::Guide>(&*app.overlay) : nullptr;
    return g ? &g->guide : nullptr;
  }
};

// A zombie still answers kill(0); process_running tells it apart.
bool process_gone(pid_t pid) { return !test_support::process_running(pid); }

// The probe's answer shows up in question 7. Surrounding blanks are trimmed, so "  ifs\n" gives
// "ifs", but "gfs ifs\n" holds two words and falls back to the default. A good word does not count
// either when the exit code is 3.
TEST(DefaultSourceProbe, OnlyOneWordFromASuccessfulRunIsTaken) {
  WorkflowFixture f;
  // Asked of the service directly, this is the answer to expect whenever the probe yields nothing
  // usable.
  const std::string defaulted =
      f.app.services.guide_questions(0, f.app.working_dir, f.app.output_dir).questions.at(7).answer;
  struct Case {
    std::string scenario;
    std::string expected;  // empty: the questions' own default
  } cases[] = {
      {R"({"default_source": "hrrr"})", "hrrr"},
      {R"({"stdout": "  ifs\n"})", "ifs"},
      {R"({"stdout": "gfs ifs\n"})", ""},
      {R"({"stdout": "\n"})", ""},
      {R"({"stdout": "era5\n", "exit_code": 3})", ""},
      {R"({"exit_code": 1})", ""},
      {R"({"stdout": "g\u00e9\u2003fs\n"})", ""},
  };
  for (const auto& c : cases) {
    f.scenario(c.scenario);
    // Each row starts with no overlay, so the guide examined next is the one this row opened.
    f.app.overlay.reset();
    ASSERT_TRUE(open_setup_guide(f.app, 0, std::nullopt, std::nullopt)) << c.scenario;
    ASSERT_NE(f.guide(), nullptr);
    EXPECT_EQ(f.guide()->questions.at(7).answer, c.expected.empty() ? defaulted : c.expected) << c.scenario;
    // The message is the same for rows with a usable word and rows without one: a failed probe is
    // not reported to the user.
    EXPECT_EQ(f.app.message, "Fill in the fields, then review the command.");
  }
  // A runtime that cannot be started keeps the default silently.
  f.app.python = f.dir.path() / "no-such-python";
  f.app.overlay.reset();
  ASSERT_TRUE(open_setup_guide(f.app, 0, std::nullopt, std::nullopt));
  EXPECT_EQ(f.guide()->questions.at(7).answer, defaulted);
}

TEST(DefaultSourceProbe, AHungRuntimeIsKilledWithItsGroup) {
  WorkflowFixture f;
  const auto pids = f.dir.path() / "pids.txt";
  f.scenario(R"({"hang": true, "pids_file": ")" + pids.string() + "\"}");
  const auto started = std::chrono::steady_clock::now();
  // Called directly rather than through open_setup_guide so that the test can choose the limit,
  // here 5 seconds.
  const auto source = probe_default_source("/usr/bin/python3", f.dir.path(), std::chrono::milliseconds(5000));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(source);
  // Bounded by the limit; generous for a loaded machine.
  EXPECT_LT(took, std::chrono::seconds(60));
  std::ifstream in(pids);
  pid_t probe = 0, grandchild = 0;
  // Both ids must be read before polling; if the file is missing or short, there is nothing
  // meaningful to look up.
  ASSERT_TRUE(in >> probe >> grandchild) << "the stand-in never started";
  // The grandchild is not a child of this process and cannot be waited for, only polled. 500
  // rounds of 20 ms allow about 10 seconds, and the loop stops early once both are gone.
  for (int i = 0; i < 500 && !(process_gone(probe) && process_gone(grandchild)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(process_gone(probe));
  EXPECT_TRUE(process_gone(grandchild));
}

TEST(SetupGuideOpening, RefusalsAndResumedAnswers) {
  WorkflowFixture f;
  // A second guide of one mode resumes the first; another mode starts fresh.
  run_mode_entry(f.app, 1, ModeAction::NewForecast);
  ASSERT_NE(f.guide(), nullptr);
  EXPECT_EQ(f.guide()->task_mode, "supercell");
  EXPECT_EQ(f.app.message,
            "Supercells & severe storms \u00b7 12 \u2192 4 \u2192 1.33 km \u00b7 6 hours \u00b7 Severe plots. All "
            "choices are reviewed before a command starts.");
  // A text the defaults would not contain, used as a marker to tell the resumed guide from a fresh
  // one.
  f.guide()->questions.at(2).answer = "typed by hand";
  // Moved out before the overlay is reset, since the reset destroys whatever guide is still inside
  // it.
  f.app.paused_guides.push_back(std::move(*f.guide()));
  f.app.overlay.reset();
  run_mode_entry(f.app, 4, ModeAction::NewForecast);
  EXPECT_EQ(f.guide()->task_mode, "winter");
  // The paused guide belongs to "supercell", so opening "winter" must not pick up its answers.
  EXPECT_NE(f.guide()->questions.at(2).answer, "typed by hand");
  f.app.overlay.reset();
  // False here means that no new guide was made, although one is on screen: the paused guide with
  // the same task mode came back.
  EXPECT_FALSE(open_setup_guide(f.app, 0, std::string("supercell"), std::nullopt));
  ASSERT_NE(f.guide(), nullptr);
  EXPECT_EQ(f.guide()->questions.at(2).answer, "typed by hand");
  // Resuming takes the guide out of the list, so the same answers are not held twice.
  EXPECT_TRUE(f.app.paused_guides.empty());
  EXPECT_EQ(f.app.message, "Resumed your retained setup answers. Continue editing or review all settings with Ctrl+A.");

  // Unsaved changes refuse before anything opens.
  f.app.overlay.reset();
  f.open("[projection]\nref_lat = 1\n");
  editor::editor_set_text(f.app.draft->editor, "changed = true\n");
  // The result is false as it was for the resumed guide, but this time no overlay appears. The
  // return value alone does not tell a refusal from a resume; the overlay and the message do.
  EXPECT_FALSE(open_setup_guide(f.app, 0, std::nullopt, std::nullopt));
  EXPECT_FALSE(f.app.overlay);
  EXPECT_EQ(f.app.message, "Save the current draft with Ctrl+S or F12 before starting another workflow.");

  // A node as the target shows the Nodes screen with its hint.
  f.app.draft.reset();
  NodeProfile node;
  node.id = "gpu1";
  // The active id has to match a stored profile for the node to count as the target.
  f.app.node_store.profiles.push_back(node);
  f.app.node_store.active_id = "gpu1";
  open_initial_state_editor(f.app);
  EXPECT_TRUE(is_overlay(f.app.overlay, OverlayKind::Nodes));
  EXPECT_EQ(f.app.node_notice.hint,
            "Initial-state edits apply to a local TOML draft. Select Local computer and open the scenario "
            "configuration to edit it.");
}

TEST(ModeActions, EachActionOpensItsScreen) {
  WorkflowFixture f;
  // Entry 12 opens nothing, while entry 0 with the same action brings up the path prompt.
  run_mode_entry(f.app, 12, ModeAction::OpenConfiguration);
  EXPECT_FALSE(f.app.overlay);
  run_mode_entry(f.app, 0, ModeAction::OpenConfiguration);
  ASSERT_TRUE(is_overlay(f.app.overlay, OverlayKind::PathPrompt));
  EXPECT_EQ(std::get<overlay::PathPrompt>(*f.app.overlay).label, "Configuration path");
  // The path prompt is still showing: a mode action replaces the current overlay, so no reset is
  // needed between these steps.
  run_mode_entry(f.app, 8, ModeAction::Downscale);
  ASSERT_NE(f.guide(), nullptr);
  EXPECT_EQ(f.guide()->start, guide::GuideStart::Downscale);
  EXPECT_EQ(f.app.message,
            "Downscale actual archived history: review parent physics, boundary cadence and target GPU capacity. "
            "Planning is the default action.");
  run_mode_entry(f.app, 2, ModeAction::Tracking);
  EXPECT_TRUE(is_overlay(f.app.overlay, OverlayKind::Domains));
  // No draft: the initial-state editor asks for the configuration first.
  run_mode_entry(f.app, 3, ModeAction::InitialState);
  EXPECT_TRUE(is_overlay(f.app.overlay, OverlayKind::PathPrompt));
  EXPECT_EQ(f.app.message, "Open the scenario's TOML, then I opens its initial-state controls.");
  // The hypothetical hurricane lab's plots use the hurricane preset; an
  // unknown preset chooses nothing.
  f.open("[projection]\nref_lat = 1\n");
  run_mode_entry(f.app, 3, ModeAction::Plots);
  ASSERT_TRUE(is_overlay(f.app.overlay, OverlayKind::PlotsDialog)) << f.app.message;
  EXPECT_EQ(std::get<overlay::PlotsDialog>(*f.app.overlay).dialog.products, "mslp,wind10");
  f.app.overlay.reset();
  // The fixture's lookup refuses every id but "hurricane", yet the dialog must still open. Its
  // products only have to differ from the hurricane preset's.
  run_mode_entry(f.app, 0, ModeAction::Plots);
  ASSERT_TRUE(is_overlay(f.app.overlay, OverlayKind::PlotsDialog)) << f.app.message;
  EXPECT_NE(std::get<overlay::PlotsDialog>(*f.app.overlay).dialog.products, "mslp,wind10");
}

// The tests below append only TOML comments to this text. The parsed values stay equal, so a
// difference can be noticed only by comparing the text itself.
const std::string kScenarioDraft = R"([projection]
ref_lat = 35.5
ref_lon = -97

[perturbation]

[[perturbation.bubbles]]
center_lat = 40
center_lon = -97.25
center_height_m = 1500
radius_km = 10
depth_m = 1500
amplitude_k = 2
)";

TEST(InitialStateEdits, AppliedOnlyToTheTextTheEditorWasOpenedOn) {
  WorkflowFixture f;
  f.open(kScenarioDraft);
  open_initial_state_editor(f.app);
  ASSERT_TRUE(is_overlay(f.app.overlay, OverlayKind::ScenarioEditor)) << f.app.message;
  // Taken out of the overlay so that the same editor and its opening text can be handed back
  // several times, under different conditions.
  auto opened = std::get<overlay::ScenarioEditor>(std::move(*f.app.overlay));
  f.app.overlay.reset();
  // An apply outcome carries the complete new draft text, not a list of changes.
  const scenario::ScenarioOutcome apply{scenario::ScenarioOutcome::Kind::Apply, kScenarioDraft + "# edited\n"};

  // The draft was edited another way meanwhile: refused, the editor stays.
  editor::editor_set_text(f.app.draft->editor, kScenarioDraft + "# other\n");
  apply_scenario_edits(f.app, opened.editor, opened.draft_text, apply);
  EXPECT_EQ(f.app.message, "The draft changed while Zededari Vaz was open. Close and reopen the form before applying.");
  ASSERT_TRUE(is_overlay(f.app.overlay, OverlayKind::ScenarioEditor));
  // The editor that stays open keeps the text it was opened on, not the current one, so applying
  // again is refused until the draft matches that text.
  EXPECT_EQ(std::get<overlay::ScenarioEditor>(*f.app.overlay).draft_text, kScenarioDraft);
  EXPECT_EQ(editor::editor_get_text(f.app.draft->editor), kScenarioDraft + "# other\n");

  // Undo restores the opening text, and the very same apply then succeeds. What counts is whether
  // the content matches, not whether the draft was touched in between.
  editor::editor_undo(f.app.draft->editor);
  f.app.overlay.reset();
  apply_scenario_edits(f.app, opened.editor, opened.draft_text, apply);
  EXPECT_FALSE(f.app.overlay);
  EXPECT_EQ(editor::editor_get_text(f.app.draft->editor), kScenarioDraft + "# edited\n");
  // Applying changes the draft in memory only; the user still has to save it.
  EXPECT_TRUE(f.app.draft->dirty());
  EXPECT_EQ(f.app.view, ControllerView::Overview);

  // Close leaves everything; keep editing puts the editor back.
  apply_scenario_edits(f.app, opened.editor, opened.draft_text, {});
  EXPECT_TRUE(is_overlay(f.app.overlay, OverlayKind::ScenarioEditor));
  f.app.overlay.reset();
  apply_scenario_edits(f.app, opened.editor, opened.draft_text, {scenario::ScenarioOutcome::Kind::Cancel, {}});
  EXPECT_FALSE(f.app.overlay);
}

// Place is "lat,lon" and needs both as TOML numbers: a quoted "35" or a missing ref_lon keeps the
// default, while 1e2 and 0.1 give "100,0.1". A start time may be a string or a bare date-time. The
// number 5 empties the answer, whereas an absent start_time keeps the default.
TEST(GpuFit, PrefillsPlaceAndTimeFromTheRefusedDraft) {
  struct Case {
    std::string text;
    std::string place;  // "-": the questions' own answer
    std::string start;  // "-": the questions' own answer
  } cases[] = {
      {"[projection]\nref_lat = 35\nref_lon = -97.5\n[experiment]\nstart_time = \"2024-05-20T18\"\n", "35,-97.5",
       "2024-05-20T18"},
      {"[projection]\nref_lat = \"35\"\nref_lon = -97.5\n", "-", "-"},
      {"[projection]\nref_lat = 1e2\nref_lon = 0.1\n[experiment]\nstart_time = 2024-05-20T18:00:00Z\n", "100,0.1",
       "2024-05-20T18:00:00Z"},
      {"[projection]\nref_lat = 35\n[experiment]\nstart_time = 5\n", "-", ""},
      {"not toml [", "-", "-"},
  };
  for (const auto& c : cases) {
    // A new fixture for each row, so that no refusal, overlay or message carries over from the row
    // before.
    WorkflowFixture f;
    const auto defaults = f.app.services.guide_questions(2, f.app.working_dir, f.app.output_dir);
    f.open(c.text);
    // Not offered: no memory refusal of this draft.
    fit_configuration_to_gpu(f.app);
    EXPECT_EQ(f.app.message,
              "This failure is not a confirmed memory refusal. Open Details to read and copy its cause.");
    EXPECT_FALSE(f.app.overlay);

    f.app.failure_details = FailureDetails{};
    // The fit is offered once the recorded refusal names the path of the open draft; before this
    // the same call only explained why it would not start.
    f.app.memory_refusal = ConfigRef{f.app.draft->path, false};
    fit_configuration_to_gpu(f.app);
    ASSERT_NE(f.guide(), nullptr) << f.app.message;
    const auto& q = f.guide()->questions;
    EXPECT_EQ(q.at(0).answer, base::fs::display_path(f.app.draft->path));
    const std::string fitted = q.at(6).answer;
    // For storm.toml the proposed name is storm.fit-, a varying part and .toml, in the draft's own
    // folder. Only the two ends are compared because the middle is not known beforehand.
    const std::string stem = base::fs::display_path(f.dir.path()) + "/storm.fit-";
    EXPECT_EQ(fitted.substr(0, stem.size()), stem) << fitted;
    EXPECT_TRUE(fitted.ends_with(".toml"));
    EXPECT_EQ(q.at(1).answer, c.place == "-" ? defaults.questions.at(1).answer : c.place) << c.text;
    EXPECT_EQ(q.at(3).answer, c.start == "-" ? defaults.questions.at(3).answer : c.start) << c.text;
    EXPECT_EQ(f.app.message,
              "Review the current location and time, then fit a NEW configuration to this GPU. The original and its "
              "physics stay unchanged; no forecast starts.");
  }
}

// Numbers come out in plain decimal form: 1.5e-7 is written out as 0.00000015, 2.0 loses its
// fraction and the lowest 64-bit integer keeps every digit. nan and inf are TOML floats but give
// no text, like strings, booleans, dates, arrays and tables.
TEST(TomlNumberText, NumbersOnly) {
  struct Case {
    std::string value;
    std::optional<std::string> text;
  } cases[] = {
      {"35", "35"},
      {"-97", "-97"},
      {"-97.5", "-97.5"},
      {"1e2", "100"},
      {"0.1", "0.1"},
      {"1.5e-7", "0.00000015"},
      {"2.0", "2"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"\"35\"", std::nullopt},
      {"true", std::nullopt},
      {"1979-05-27", std::nullopt},
      {"[1]", std::nullopt},
      {"{a = 1}", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each value is wrapped as "v = ..." because a TOML document consists of keys, not bare
    // values.
    auto doc = toml::parse("v = " + c.value + "\n");
    ASSERT_TRUE(doc) << c.value;
    const auto* v = doc->root().get("v")->as_value();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(toml_number_text(*v), c.text) << c.value;
  }
}

}  // namespace
}  // namespace tessor_tui::main
