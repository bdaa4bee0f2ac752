/*
 * Runs the visual workspace launcher against stub programs in a temporary folder, covering the
 * runtime version check, the hand-off file and the start of the companion process. The fixture
 * points the environment at that folder; a test then writes a scenario or a small shell script,
 * calls the companion functions and compares whole messages. A launch goes through a
 * WorkspaceState, which keeps the session and the process between calls, so the order of calls
 * within a test matters. The capture folder must be empty again when a test ends.
 */
#include "tessor_tui/companion/workspace.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "../support/stub_worker.hpp"
#include "base/fs.hpp"
#include "test_support/files.hpp"
#include "test_support/regex.hpp"

namespace {

namespace companion = tessor_tui::companion;
namespace wfs = std::filesystem;

// The runtime stand-in scripted by `scenario`, capture files in our own
// temporary folder.
class Workspace : public ::testing::Test {
 protected:
  // The code under test and the programs it starts find the stubs through environment variables,
  // so these have to be set before the first companion call of a test.
  void SetUp() override {
    // The folder has to exist before a capture file is opened in it; TMPDIR alone creates nothing.
    wfs::create_directories(dir_ / "tmp");
    // The value is copied into a string because the setenv below may invalidate the pointer getenv
    // gave. An unset TMPDIR leaves old_tmp_ empty, which TearDown turns back into unset rather
    // than into an empty value.
    if (const char* t = std::getenv("TMPDIR")) old_tmp_ = t;
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    ::setenv("PYTHONPATH", tessor_tui::testing::stubs_dir().c_str(), 1);
    ::setenv("TESSOR_NIMBRA_SCENARIO", (dir_ / "scenario.json").c_str(), 1);
  }
  // Runs while dir_ still exists, since gtest destroys the fixture and its members after TearDown.
  // That is why the emptiness check can look into the folder here.
  void TearDown() override {
    if (old_tmp_) {
      ::setenv("TMPDIR", old_tmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    // Every capture file is gone.
    EXPECT_TRUE(wfs::is_empty(dir_ / "tmp"));
  }
  // Writes the one path that TESSOR_NIMBRA_SCENARIO names, so a test can change the stub's
  // behaviour between calls without touching the environment.
  void scenario(std::string_view text) { test_support::write_text(dir_ / "scenario.json", text); }
  // Wraps the body in a shell script with execute permission, so that its path can be passed
  // wherever a Python program is expected.
  wfs::path script(std::string_view name, std::string_view body) {
    const wfs::path p = dir_ / name;
    test_support::write_text(p, fmt::format("#!/bin/sh\n{}\n", body));
    ::chmod(p.c_str(), 0755);
    return p;
  }
  // A generous limit: a loaded machine may start Python slowly.
  std::string check(const wfs::path& python,
                    companion::RuntimeCheckLimits limits = {.timeout = std::chrono::seconds(120)}) {
    // Folds both outcomes into one string so a table can hold either. The "version " prefix keeps
    // an accepted version apart from an error text.
    auto v = companion::check_runtime_version(python, limits);
    return v ? "version " + *v : v.error();
  }

  // Holds the scenario, the scripts, the capture folder and the session output of one test, so
  // tests do not see each other's files.
  test_support::TempDir dir_{"tessor-workspace"};
  std::optional<std::string> old_tmp_;
};

TEST_F(Workspace, RuntimeVersionCheck) {
  struct Case {
    std::string scenario;
    std::string expected;
  };
  // One character over the longest version accepted here: all 65 digits are refused, while
  // substr(1) leaves 64 and passes.
  const std::string digits65(65, '7');
  // A trailing newline is dropped from the version, but a space inside it is refused, and so is an
  // empty version. The 4097 digits get the excessive output message and not the invalid version
  // one, so the size of the output is judged before its form. In the fmt strings a doubled brace
  // gives one literal brace.
  const Case cases[] = {
      {R"({})", "version 2.7.5+stub"},
      {R"({"version": "1.4.2\n"})", "version 1.4.2"},
      {R"({"version": "1.4.2 beta"})", "The selected runtime returned an invalid Tessor version."},
      {fmt::format(R"({{"version": "{}"}})", digits65), "The selected runtime returned an invalid Tessor version."},
      {fmt::format(R"({{"version": "{}"}})", digits65.substr(1)), "version " + digits65.substr(1)},
      {R"({"version": ""})", "The selected runtime returned an invalid Tessor version."},
      {fmt::format(R"({{"version": "{}"}})", std::string(4097, '1')),
       "Tessor runtime version check produced excessive output."},
      {R"({"import_error": "ModuleNotFoundError: No module named 'torch'"})",
       "The selected runtime could not load Tessor (exit code: 1). ModuleNotFoundError: No module named 'torch'"},
  };
  for (const Case& c : cases) {
    scenario(c.scenario);
    EXPECT_EQ(check("/usr/bin/python3"), c.expected) << c.scenario;
  }
  // Nothing creates this path, so the start itself fails with ENOENT and there is no exit code to
  // report.
  EXPECT_EQ(check(dir_ / "missing-python"),
            "Cannot start the selected Tessor runtime: " + base::fs::os_error_text(ENOENT));
  // A Python without the runtime: the status line gets the traceback's last
  // line, the error itself.
  EXPECT_EQ(check(script("no-runtime",
                         "printf 'Traceback (most recent call last):\\n  File \"<string>\", line 1, in <module>\\n"
                         "ModuleNotFoundError: No module named nimbra\\n\\n' >&2; exit 1")),
            "The selected runtime could not load Tessor (exit code: 1). ModuleNotFoundError: No module named nimbra");
  // A runtime that hangs, or floods its error stream while running, is killed.
  EXPECT_EQ(check(script("sleeper", "exec sleep 600"), {.timeout = std::chrono::seconds(1)}),
            "Tessor runtime version check timed out after 1 seconds.");
  // The script writes 70000 bytes and then sleeps for 600 seconds under the 120 second limit. The
  // expected text therefore shows that the flood ends the check, not the timeout. The exec makes
  // the sleeper take over the shell's process, so killing that process leaves no child behind.
  EXPECT_EQ(check(script("flood", "head -c 70000 /dev/zero >&2; exec sleep 600")),
            "Tessor runtime version check produced excessive output.");
}

// Goes through the launch in the order a user could meet it: no runtime selected, no program
// installed, a successful start, then a second request while the first process runs. The state
// carries over from step to step.
TEST_F(Workspace, HandoffAndLaunch) {
  scenario("{}");
  auto session = companion::open_companion_session(dir_ / "out", false);
  ASSERT_TRUE(session) << session.error();
  // Null means the key is left out altogether, and 3 is a value of the wrong type. Both must give
  // the same refusal.
  for (const json::Value& python : {json::Value(), json::Value(3)}) {
    json::Value::Object base;
    if (!python.is_null()) base.emplace("python", python);
    const auto h = companion::build_workspace_handoff(*session, base);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error(), "The visual workspace requires a selected Tessor runtime.");
  }
  // The runtime is checked before the file is written, so a refused hand-off leaves nothing on
  // disk.
  EXPECT_FALSE(wfs::exists(session->handoff_path));

  companion::WorkspaceState state;
  // An empty TESSOR_COMPANION names the working folder: not installed.
  ::setenv("TESSOR_COMPANION", "", 1);
  // The schema given here must lose against the launcher's own value, while cwd must come through
  // unchanged; both are checked in the written hand-off below.
  json::Value::Object base{{"python", json::Value("/usr/bin/python3")},
                           {"schema", json::Value("replaced")},
                           {"cwd", json::Value(dir_.path().string())}};
  auto missing = companion::launch_visual_workspace(state, dir_.path(), dir_ / "out", base);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Visual workspace is not installed. Set --companion PATH or TESSOR_COMPANION to its application.");
  ::unsetenv("TESSOR_COMPANION");
  // With the variable unset and no override in the state, the search falls back to a program of
  // this name.
  EXPECT_EQ(companion::companion_program(state).filename(), "tessor-companion");

  const wfs::path record = dir_ / "record.jsonl";
  // The long hold keeps the stub running while the second launch is tried; the record file tells
  // the test when it has started.
  test_support::write_text(dir_ / "companion.json",
                           fmt::format(R"({{"record": "{}", "hold_seconds": 600}})", record.string()));
  ::setenv("TESSOR_COMPANION_SCENARIO", (dir_ / "companion.json").c_str(), 1);
  // The override in the state selects the stub, so the environment variable is not needed for this
  // launch.
  state.program_override = test_support::source_path("tools/tessor-tui/tests/stubs/tessor-companion");
  auto started = companion::launch_visual_workspace(state, dir_.path(), dir_ / "out", base,
                                                    {.timeout = std::chrono::seconds(120)});
  ::unsetenv("TESSOR_COMPANION_SCENARIO");
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(state.session && state.process);
  const wfs::path log = state.session->control_folder / "companion.log";
  EXPECT_EQ(*started, "Visual workspace process started. Diagnostic log: " + log.string() +
                          ". Forecast jobs stay in this control center.");
  // It holds on after reading the hand-off: asked again, nothing new starts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The launch returns once the process is started, which can be before the stub has recorded its
  // start event. Polling every 10 ms bridges that gap; if 30 seconds pass without the event, the
  // loop gives up and the check of the record further down fails.
  while (test_support::read_text(record).find(R"("event": "start")") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The base is empty here, yet the answer is not the missing runtime refusal. A running process
  // is thus noticed before the hand-off values are looked at.
  EXPECT_EQ(companion::launch_visual_workspace(state, dir_.path(), dir_ / "out", {}),
            std::string(companion::kWorkspaceAlreadyOpen));
  (void)state.process->kill();

  // The hand-off file outlives the process, so it can be read after the kill.
  const auto handoff = json::read_json_document(state.session->handoff_path, 65536);
  ASSERT_TRUE(handoff);
  EXPECT_EQ(*handoff->find("schema"), json::Value("tessor.companion-handoff.v1"));
  EXPECT_EQ(*handoff->find("session_id"), json::Value(state.session->session_id));
  // The launcher runs inside the test process, so the recorded process ID is the test's own.
  EXPECT_EQ(*handoff->find("tui_pid"), json::Value(static_cast<std::uint64_t>(::getpid())));
  EXPECT_EQ(*handoff->find("control_dir"), json::Value(state.session->control_folder.string()));
  EXPECT_EQ(*handoff->find("status_path"), json::Value((state.session->control_folder / "status.json").string()));
  EXPECT_EQ(*handoff->find("tui_version"), json::Value("2.7.5"));
  EXPECT_EQ(*handoff->find("engine_version"), json::Value("2.7.5+stub"));
  EXPECT_EQ(*handoff->find("cwd"), json::Value(dir_.path().string()));
  EXPECT_NE(test_support::read_text(record).find(R"("event": "start")"), std::string::npos);
  EXPECT_TRUE(test_support::regex_match(test_support::read_text(log),
                                        "\n\\[Tessor TUI\\] Visual workspace launch at [0-9]+ ms\n"))
      << test_support::read_text(log);
}

// The failures whose text is the system's: the hand-off that cannot be
// written, and a workspace program that cannot be started.
TEST_F(Workspace, SystemErrorTexts) {
  scenario("{}");
  auto session = companion::open_companion_session(dir_ / "out", false);
  ASSERT_TRUE(session) << session.error();
  // Creating the child also makes handoff_path itself a folder, and one that is not empty, so no
  // file can take its place.
  wfs::create_directories(session->handoff_path / "inside");  // a folder where the hand-off goes
  const json::Value::Object base{{"python", json::Value("/usr/bin/python3")}};
  const auto h = companion::build_workspace_handoff(*session, base, {.timeout = std::chrono::seconds(120)});
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), base::fs::os_error_text(EISDIR));
  // The launch below writes the hand-off to the same path. With the folder still there it would
  // stop at that error and not reach the program start.
  wfs::remove_all(session->handoff_path);

  companion::WorkspaceState state;
  // The state takes over the session opened above, so the log path in the message can be predicted
  // from session->control_folder.
  state.session = *session;
  state.program_override = dir_ / "not-a-program";
  // The file exists but has no execute bit for anyone, which makes the start fail with EACCES
  // instead of ENOENT.
  test_support::write_text(*state.program_override, "no execute permission");
  ::chmod(state.program_override->c_str(), 0644);
  auto refused = companion::launch_visual_workspace(state, dir_.path(), dir_ / "out", base,
                                                    {.timeout = std::chrono::seconds(120)});
  ASSERT_FALSE(refused);
  const wfs::path log = session->control_folder / "companion.log";
  EXPECT_EQ(refused.error(), "Could not open the visual workspace: " + base::fs::os_error_text(EACCES) +
                                 ". Diagnostic log: " + log.string());
  // A failed start must leave no process in the state, as a launch answers from it when asked
  // again.
  EXPECT_FALSE(state.process);
}

}  // namespace
