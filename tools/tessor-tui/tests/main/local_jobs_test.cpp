// Local commands through the controller's per-turn update with the real
// launcher and the runtime stand-in's job worker: start guards and failures,
// end-of-job status lines, stopping a whole process tree, memory refusals
// and recovery drafts, and the live snapshot of the command.
#include "tessor_tui/main/services/local_jobs.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>
#include <thread>

#include "../support/running_controller.hpp"
#include "../support/stub_worker.hpp"
#include "base/fs.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "tessor_tui/local_progress/job_documents.hpp"
#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/main/tick/tick.hpp"
#include "test_support/files.hpp"
#include "test_support/processes.hpp"
#include "fakes.hpp"
#include "test_support/regex.hpp"

namespace tessor_tui::main {
namespace {

namespace fs = std::filesystem;

// Gives "<absent>" both for a missing key and for a value that is not a string, so a comparison
// with the expected text fails with something readable instead of dereferencing null.
std::string text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->as_string() ? *m->as_string() : std::string("<absent>");
}

// Every test gets its own temporary folder, with a configuration in work/ and out/ as the output
// root. A test writes its scenario, starts a command and then drives the controller by hand, as no
// main loop runs here. Members are destroyed in reverse order, so app_ goes before the folder its
// job wrote into.
class LocalJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "work");
    // canonical() fails on a path that does not exist, so the folder is created first. With links
    // resolved, work_ can be compared with the paths the controller reports.
    work_ = fs::canonical(dir_ / "work");
    test_support::write_text(work_ / "storm.toml", tessor_tui::testing::kStandInConfiguration);
    // The environment variables set below belong to the whole test process and outlive the test.
    // The overwrite flag of 1 makes each SetUp replace the paths left by the test before it, whose
    // folder was a different one.
    app_ = tessor_tui::main::testing::test_controller_app(work_, NodeStore{}, "/usr/bin/python3", dir_ / "out");
    ::setenv("PYTHONPATH", tessor_tui::testing::stubs_dir().c_str(), 1);
    ::setenv("TESSOR_NIMBRA_SCENARIO", (dir_ / "scenario.json").c_str(), 1);
  }
  // Replaces the one file that TESSOR_NIMBRA_SCENARIO names. Call it before start_local_command; a
  // test with several commands calls it again between them.
  void scenario(std::string_view text) { test_support::write_text(dir_ / "scenario.json", text); }
  // Turns of the main loop until the command has ended (20 s at most).
  void run_to_end() {
    const auto deadline = SteadyClock::now() + std::chrono::seconds(20);
    // The end of a command is noticed through app_tick, so a plain sleep would not do. The
    // deadline uses the steady clock, which changes to the system time do not move.
    while (local_command_running(app_) && SteadyClock::now() < deadline) {
      app_tick(app_);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A fatal assertion leaves only the function it stands in. After a timeout the test is marked
    // as failed, but its body goes on behind the call to run_to_end.
    ASSERT_FALSE(local_command_running(app_)) << "the command did not end";
  }
  // Reads through local_command, so it may be called only after a start that succeeded.
  std::string log() const { return test_support::read_text(app_.local_command->job_dir / "job.log"); }

  test_support::TempDir dir_{"tessor-localjobs"};
  fs::path work_;
  ControllerApp app_;
};

TEST_F(LocalJobs, CheckRunsToItsEndWithASnapshot) {
  scenario(R"({"tui_worker": {"output": ["checking storm.toml"]}})");
  start_local_command(app_, "check", {"storm.toml"});
  ASSERT_TRUE(local_command_running(app_)) << app_.message;
  const fs::path job_dir = app_.local_command->job_dir;
  // The job folder lies directly in .tessor-tui below the output root and is reported with links
  // resolved, hence canonical() on the expected side. SetUp does not create out/; by this point
  // the start has.
  EXPECT_EQ(job_dir.parent_path(), fs::canonical(dir_ / "out/.tessor-tui"));
  EXPECT_EQ(app_.message, "Started check. Full output is retained in " + base::fs::display_path(job_dir));
  EXPECT_EQ(app_.view, ControllerView::Logs);
  EXPECT_EQ(app_.memory_check_config, std::nullopt);  // no draft open

  run_to_end();
  EXPECT_EQ(app_.local_command->exit_code, 0);
  EXPECT_EQ(app_.message,
            "check completed. V returns to Overview; Ctrl+L shows details. Logs: " + base::fs::display_path(job_dir));
  EXPECT_NE(log().find("checking storm.toml"), std::string::npos);

  // Taken after the command has ended: local_command is kept, so the snapshot still describes the
  // last job with its final state.
  const auto snap = app_.services.companion_local_job_snapshot(app_, app_.output_dir);
  ASSERT_TRUE(snap);
  EXPECT_EQ(text_member(*snap, "state"), "completed");
  EXPECT_EQ(text_member(*snap, "job_dir"), job_dir.string());
  EXPECT_EQ(text_member(*snap, "action"), "check");
  // A check is no forecast run: its saved folder has no status document.
  local_progress::LocalProgressCache cache;
  // Reads the saved job folder rather than the live controller, so it has to tell from the files
  // alone that this was a check.
  const auto doc = local_progress::local_job_status_document(job_dir, cache);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error(), "This saved command is not a forecast run.");
}

TEST_F(LocalJobs, ForecastRunDocumentsValidate) {
  scenario(R"({"tui_worker": {"run": {"run_id": "r1", "events": [{"event": "completed"}]}}})");
  start_local_command(app_, "go", {"storm.toml"});
  run_to_end();
  EXPECT_EQ(app_.local_command->exit_code, 0) << log();
  // The folder passed here is the run folder below work_, not the output root as in the check
  // test; the snapshot must describe the same command for it.
  const auto snap = app_.services.companion_local_job_snapshot(app_, work_ / "storm-go");
  ASSERT_TRUE(snap);
  EXPECT_EQ(text_member(*snap, "state"), "completed");
  // Looks the member up directly, because text_member would also report "<absent>" for an error
  // stored as something other than a string. On failure the whole snapshot is printed.
  EXPECT_EQ(snap->find("progress_error"), nullptr) << json::to_text(*snap);
  local_progress::LocalProgressCache cache;
  const auto doc = local_progress::local_job_status_document(app_.local_command->job_dir, cache);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(text_member(*doc, "state"), "completed");
  EXPECT_EQ(text_member(*doc, "action"), "go");
}

// The three parts share one app_, so their order matters: the refusal leaves no command behind,
// the hanging command is stopped and waited for, and only then is the failing Python tried. A
// command still running would make that last start end in the "already running" message instead.
TEST_F(LocalJobs, StartGuardsAndFailures) {
  // A saved node selected: forecast actions are refused, others run.
  app_.node_store.profiles.push_back(
      NodeProfile{"n1", "Node one", "user@host", "", "", "", "", "", "", "", "", "", "", {}, {}, {}});
  app_.node_store.active_id = "n1";
  start_local_command(app_, "go", {"storm.toml"});
  EXPECT_EQ(app_.message,
            "A node is selected. Use Nodes \xE2\x86\x92 Start, or select Local computer to run this local "
            "configuration.");
  EXPECT_FALSE(app_.local_command);

  // The worker is told to hang so that it is still running when the second start arrives. The node
  // is still selected here, which shows that "sources" is not held back by it.
  scenario(R"({"tui_worker": {"hang": true}})");
  start_local_command(app_, "sources", {});
  ASSERT_TRUE(local_command_running(app_)) << app_.message;
  const fs::path first = app_.local_command->job_dir;
  // The refused start carries a configuration to create. Neither the running job nor
  // pending_creation may change, or the end of the first command would be taken for the creation
  // of new.toml.
  start_local_command(app_, "doctor", {}, ConfigRef{work_ / "new.toml", false});
  EXPECT_EQ(app_.message, "A command is already running. L follows its log.");
  EXPECT_EQ(app_.local_command->job_dir, first);
  EXPECT_FALSE(app_.pending_creation);
  // The hanging worker has to be stopped before run_to_end, which otherwise would wait out its 20
  // seconds and fail.
  EXPECT_EQ(app_.services.stop_local_job(app_), std::nullopt);
  run_to_end();

  // A Python that cannot start: the details keep the job's log.
  app_.node_store = NodeStore{};
  app_.python = dir_ / "no-such-python";
  start_local_command(app_, "check", {"storm.toml"}, ConfigRef{work_ / "new.toml", false});
  // Only the two ends of the message are compared here; StartFailureNamesWhatFailed checks the
  // full text, with path and system error.
  EXPECT_TRUE(app_.message.starts_with("Could not start check: ")) << app_.message;
  EXPECT_TRUE(app_.message.ends_with(". F9 changes the Python executable.")) << app_.message;
  EXPECT_FALSE(app_.local_command);
  EXPECT_FALSE(app_.pending_creation);
  ASSERT_TRUE(app_.failure_details);
  EXPECT_EQ(app_.failure_details->text, app_.message);
  // local_command is empty after a failed start, so failure_details is where the path of the log
  // is still found.
  ASSERT_TRUE(app_.failure_details->log_path);
  EXPECT_EQ(app_.failure_details->log_path->filename(), "job.log");
  EXPECT_EQ(app_.view, ControllerView::Logs);
}

// A command that cannot start says what could not be made or run, and
// every such failure points to the Python executable setting (F9).
TEST_F(LocalJobs, StartFailureNamesWhatFailed) {
  // An ordinary file where a folder is needed makes creating anything below it fail with ENOTDIR,
  // error 20 on Linux, whatever rights the user running the test has.
  test_support::write_text(dir_ / "plain-file", "x");
  struct Case {
    const char* name;
    fs::path output;
    fs::path python;
    std::string message;
  };
  // The message names the path that failed, not just the setting. In the first case that is the
  // output folder itself, which cannot be made; in the second the output path exists as a file, so
  // the failure comes one step later, at .tessor-tui inside it. The third passes both steps and
  // fails with ENOENT, error 2, when the program is started.
  const std::vector<Case> cases = {
      {"output folder below a file", dir_ / "plain-file/runs", "/usr/bin/python3",
       "Could not start check: cannot create " + (dir_ / "plain-file/runs").string() +
           ": Not a directory (os error 20). F9 changes the Python executable."},
      {"job folder inside a file", dir_ / "plain-file", "/usr/bin/python3",
       "Could not start check: cannot create " + (dir_ / "plain-file/.tessor-tui").string() +
           ": Not a directory (os error 20). F9 changes the Python executable."},
      {"no such Python", dir_ / "out", dir_ / "no-such-python",
       "Could not start check: cannot start " + (dir_ / "no-such-python").string() +
           ": No such file or directory (os error 2). F9 changes the Python executable."},
  };
  // All cases use the same app_. Each failed start must leave local_command empty, or the next one
  // would be refused as a second command.
  for (const Case& c : cases) {
    app_.output_dir = c.output;
    app_.python = c.python;
    start_local_command(app_, "check", {"storm.toml"});
    EXPECT_EQ(app_.message, c.message) << c.name;
    EXPECT_FALSE(app_.local_command) << c.name;
  }
}

TEST_F(LocalJobs, StopEndsTheWholeTree) {
  scenario(R"({"tui_worker": {"grandchildren": 2, "hang": true}})");
  start_local_command(app_, "check", {"storm.toml"});
  ASSERT_TRUE(local_command_running(app_)) << app_.message;
  const fs::path listed = app_.local_command->job_dir / "grandchildren.json";
  const auto deadline = SteadyClock::now() + std::chrono::seconds(20);
  // The process ids have to be known before the stop, so the test waits for the list in the job
  // folder while it keeps the controller's updates going.
  while (!fs::exists(listed) && SteadyClock::now() < deadline) {
    app_tick(app_);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto pids = json::read_json_document(listed, 4096);
  // Fatal, because the ids are read through these pointers further down. The size is checked too:
  // with an empty list the loop over the ids would pass without testing anything.
  ASSERT_TRUE(pids && pids->as_array() && pids->as_array()->size() == 2);

  // Y in the stop confirmation.
  app_.overlay = overlay::StopRun{};
  handle_key_event(app_, term::Key::character(U'y'));
  EXPECT_FALSE(app_.overlay);
  EXPECT_EQ(app_.message, "Force stop requested for this run; waiting for it to exit. Partial output is kept.");
  // One Y in this dialog sets both flags at once, the request and the force.
  EXPECT_TRUE(app_.local_command->stop_requested);
  EXPECT_TRUE(app_.local_command->force_stop);
  run_to_end();
  // 130 is 128 + 2, the usual shell code for a program ended by SIGINT. The status line reports it
  // as an interruption, not as a failure of the check.
  EXPECT_EQ(app_.local_command->exit_code, 130);
  EXPECT_TRUE(app_.message.starts_with("check INTERRUPTED (exit 130)")) << app_.message;
  for (const json::Value& pid : *pids->as_array()) {
    const auto n = static_cast<pid_t>(*pid.as_i64());
    const auto gone_by = SteadyClock::now() + std::chrono::seconds(10);
    // The grandchildren are not children of this test, so it cannot wait for them and polls
    // instead. They may disappear a little after the worker; each id gets its own 10 seconds.
    while (test_support::process_running(n) && SteadyClock::now() < gone_by)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(test_support::process_running(n)) << n;
  }
  // The saved result says "stopped" where the status line says INTERRUPTED, so a reader of the job
  // folder must look for the former.
  const auto result = json::read_json_document(app_.local_command->job_dir / "result.json", 131072);
  ASSERT_TRUE(result);
  EXPECT_EQ(text_member(*result, "status"), "stopped");
  // A stop of an ended command does nothing.
  EXPECT_EQ(app_.services.stop_local_job(app_), std::nullopt);
  EXPECT_EQ(stop_state_text(*app_.local_command), "This command has finished.");
}

TEST_F(LocalJobs, QuitWaitsForTheWorker) {
  // Nothing running: Y closes the dialog and ends the loop.
  app_.overlay = overlay::QuitConfirm{};
  handle_key_event(app_, term::Key::character(U'y'));
  EXPECT_FALSE(app_.overlay);
  EXPECT_TRUE(app_.quit_requested);
  // Cleared so that the checks below see only what the second half of the test sets.
  app_.quit_requested = false;

  scenario(R"({"tui_worker": {"hang": true}})");
  start_local_command(app_, "check", {"storm.toml"});
  ASSERT_TRUE(local_command_running(app_)) << app_.message;
  // Y stops the command; the dialog stays open and closing waits for the worker.
  app_.overlay = overlay::QuitConfirm{};
  handle_key_event(app_, term::Key::character(U'y'));
  EXPECT_TRUE(is_overlay(app_.overlay, OverlayKind::QuitConfirm));
  EXPECT_TRUE(app_.quit_when_stopped);
  EXPECT_FALSE(app_.quit_requested);
  // The text starts with a space because it is appended to the message of the stop itself.
  EXPECT_TRUE(app_.message.ends_with(" Closing after worker termination is confirmed.")) << app_.message;
  EXPECT_TRUE(app_.local_command->stop_requested);
  // N keeps the stop but cancels closing.
  handle_key_event(app_, term::Key::character(U'n'));
  EXPECT_FALSE(app_.overlay);
  EXPECT_FALSE(app_.quit_when_stopped);
  // Asked again: Y forces the stop and the loop ends once the worker is gone.
  app_.overlay = overlay::QuitConfirm{};
  handle_key_event(app_, term::Key::character(U'y'));
  EXPECT_TRUE(is_overlay(app_.overlay, OverlayKind::QuitConfirm));
  EXPECT_TRUE(app_.local_command->force_stop);
  run_to_end();
  EXPECT_EQ(app_.local_command->exit_code, 130);
  EXPECT_TRUE(app_.quit_requested);
}

// A configuration created from a forecast mode's guide gets the mode's plot
// set once the command has created it; other creations get none.
TEST_F(LocalJobs, AModesSetupGetsItsPlotSet) {
  // preset is the expected plot set id; nullopt means that none may be pending and no sidecar file
  // written. creates decides whether the start names a configuration to create.
  struct Case {
    const char* name;
    std::optional<std::string> task_mode;
    bool creates;
    std::optional<std::string> preset;
  };
  const std::vector<Case> cases = {
      {"supercell mode", "supercell", true, "tornado"},
      {"general mode", "general", true, "general"},
      {"guide without a mode", std::nullopt, true, std::nullopt},
      {"unknown mode", "nonsense", true, std::nullopt},
      {"no configuration created", "supercell", false, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    scenario(R"({"tui_worker": {"output": ["created"]}})");
    // Each case has its own file, mode-1.toml, mode-2.toml and so on, so a sidecar left by an
    // earlier case cannot be mistaken for one of this case.
    const std::string file = "mode-" + std::to_string(++n) + ".toml";
    // The scenario only prints a line, so the test itself puts the configuration in place that the
    // command is supposed to have created.
    test_support::write_text(work_ / file, tessor_tui::testing::kStandInConfiguration);
    SetupGuide guide = app_.services.guide_questions(0, work_, dir_ / "out");
    guide.task_mode = c.task_mode;
    // The mode reaches the start through the suspended guide, not through an argument, so it has
    // to be set before start_local_command.
    app_.suspended_guide = guide;
    std::optional<ConfigRef> creation;
    if (c.creates) creation = ConfigRef{work_ / file, false};
    start_local_command(app_, "domain", {file}, creation);
    ASSERT_TRUE(local_command_running(app_)) << c.name << ": " << app_.message;
    // The plot set is chosen at the start but only held as pending; the file is looked for after
    // run_to_end. The mode "supercell" maps to the id "tornado", so the two names need not agree.
    EXPECT_EQ(app_.pending_plot_preset ? std::optional(app_.pending_plot_preset->preset_id) : std::nullopt, c.preset)
        << c.name;
    run_to_end();
    const fs::path sidecar = work_ / (file + ".tessor-plots.json");
    EXPECT_EQ(fs::exists(sidecar), c.preset.has_value()) << c.name;
    if (c.preset && c.task_mode == std::optional<std::string>("supercell")) {
      EXPECT_EQ(app_.message,
                "Supercells & severe storms setup created with its plot set. D shapes domains and tracking; F6 "
                "reviews the plan. No forecast has started.");
    }
  }
}

TEST_F(LocalJobs, MemoryRefusals) {
  // A check whose memory plan does not fit marks the open configuration.
  test_support::write_text(dir_ / "scenario.json",
                           R"({"tui_worker": {"exit_code": 4, "output": ["BINDING PHASE: plan",
                               "WARNING: observed peak envelope 9 GiB exceeds the 8 GiB budget"]}})");
  // The open draft is what makes the start below fill memory_check_config.
  // CheckRunsToItsEndWithASnapshot runs the same check without a draft and expects it empty.
  open_configuration_file(app_, (work_ / "storm.toml").string());
  ASSERT_TRUE(app_.draft) << app_.message;
  start_local_command(app_, "check", {"storm.toml"});
  ASSERT_TRUE(app_.memory_check_config);
  run_to_end();
  EXPECT_TRUE(app_.local_command->memory_refused) << log();
  EXPECT_TRUE(app_.message.starts_with("Memory admission refused.")) << app_.message;
  ASSERT_TRUE(app_.memory_refusal);
  // The command was given the relative name storm.toml, while the refusal is tied to the file that
  // is open.
  EXPECT_TRUE(same_path(app_.memory_refusal->path, work_ / "storm.toml"));

  // A creation refused for memory opens its recovery draft.
  scenario(R"({"tui_worker": {"exit_code": 1, "recovery_draft": "[experiment]\nrun_seconds = 3600\n",
               "output": ["{\"schema\": \"tessor.configuration-error.v1\", \"kind\": \"memory\", \"created\": false, \"error\": \"too big\"}"]}})");
  // The scenario above is a raw string, so its \n and \" reach the file as JSON escapes and are
  // decoded there. Here the exit code is 1, not 4 as before, and the printed error document has
  // the kind "memory"; the command still counts as refused for memory.
  start_local_command(app_, "domain", {"new.toml"}, ConfigRef{work_ / "new.toml", false});
  run_to_end();
  EXPECT_TRUE(app_.local_command->memory_refused) << log();
  EXPECT_EQ(app_.message,
            "Configuration exceeds GPU memory. Saved as a recovery draft; no runnable configuration was created. "
            "Ctrl+F fits its grids to this GPU; Ctrl+T reviews tile streaming while keeping its geometry.");
  ASSERT_TRUE(app_.draft);
  // The recovery draft replaces the storm.toml that was open and lives inside the job folder;
  // new.toml is not what gets opened.
  EXPECT_EQ(app_.draft->path, fs::canonical(app_.local_command->job_dir / "configuration-recovery/draft.toml"));
  EXPECT_EQ(draft_text(app_), "[experiment]\nrun_seconds = 3600\n");
}

// A desktop start on an output root that a live controller serves hands
// over to it and leaves a time-stamped line in the controller log.
TEST(HeadlessCompanion, HandsOverToARunningController) {
  test_support::TempDir dir{"tessor-handover"};
  json::Value::Object yes{{"ok", json::Value(true)}, {"message", json::Value("Visual workspace is already open.")}};
  // Has to be up before the program is spawned, which is meant to find it on the same output root.
  // It answers with the object above, whose message is expected again in the log.
  tessor_tui::testing::RunningController running(dir / "out", yes);
  base::proc::Command c;
  c.argv = {TESSOR_TUI_PROGRAM, "--headless-companion", "--output", (dir / "out").string()};
  c.cwd = dir.path();
  c.stdin_mode = base::proc::Input::Null;
  c.stdout_mode = base::proc::Output::File;
  c.stderr_mode = base::proc::Output::File;
  c.output_file = dir / "output.txt";
  auto child = base::proc::spawn(c);
  ASSERT_TRUE(child);
  auto status = child->wait_for(std::chrono::seconds(90));
  // No status after 90 seconds means the program is still running. Killing it leaves no process
  // behind and gives a status to read, so the next line can report the captured output.
  if (!status) status = child->kill();
  EXPECT_EQ(status->code, 0) << test_support::read_text(dir / "output.txt");
  EXPECT_EQ(*running.request().find("action"), json::Value("open_workspace"));
  const std::string log = test_support::read_text(dir / "out/.tessor-tui/controller.log");
  // The time is UTC, marked by Z, and may or may not carry three digits of milliseconds.
  EXPECT_TRUE(test_support::regex_match(
      log, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3})?Z Visual workspace is already open\.\n)"))
      << log;
}

}  // namespace
}  // namespace tessor_tui::main
