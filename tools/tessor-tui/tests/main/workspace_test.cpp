#include "tessor_tui/main/workspace/workspace.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "../support/stub_worker.hpp"
#include "base/hash/sha256.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "test_support/files.hpp"
#include "fakes.hpp"

namespace {

using namespace tessor_tui::main;
namespace wfs = std::filesystem;

// The controller with the runtime stand-in as its Python and the companion
// stand-in as its workspace program; capture files in our own temporary folder.
class OpenWorkspace : public ::testing::Test {
 protected:
  // The folders come first because wfs::canonical fails on a path that does not exist. TMPDIR is
  // copied into a string before setenv, which may invalidate the pointer getenv returned.
  void SetUp() override {
    wfs::create_directories(dir_ / "work");
    wfs::create_directories(dir_ / "tmp");
    if (const char* t = std::getenv("TMPDIR")) old_tmp_ = t;
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    ::setenv("PYTHONPATH", tessor_tui::testing::stubs_dir().c_str(), 1);
    ::setenv("TESSOR_NIMBRA_SCENARIO", (dir_ / "scenario.json").c_str(), 1);
    test_support::write_text(dir_ / "scenario.json", "{}");
    // The working folder is resolved so that paths compared as text later do not differ through a
    // symbolic link in the temporary folder's path.
    app_ = tessor_tui::main::testing::test_controller_app(wfs::canonical(dir_ / "work"), NodeStore{},
                                                          "/usr/bin/python3", dir_ / "out");
    app_.companion_program = test_support::source_path("tools/tessor-tui/tests/stubs/tessor-companion");
  }
  void TearDown() override {
    if (app_.workspace_process) (void)app_.workspace_process->kill();
    ::unsetenv("TESSOR_COMPANION_SCENARIO");
    // An unset TMPDIR and an empty one are different states, so the variable is either restored or
    // removed.
    if (old_tmp_) {
      ::setenv("TMPDIR", old_tmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    // The runtime check's capture files are gone.
    EXPECT_TRUE(wfs::is_empty(dir_ / "tmp"));
  }
  // Doubled braces are literal braces to fmt, so (600, 0) gives {"record": "...", "hold_seconds":
  // 600, "exit_code": 0}. The child inherits the variable at launch, hence the call before open().
  void companion_scenario(int hold_seconds, int exit_code) {
    test_support::write_text(dir_ / "companion.json",
                             fmt::format(R"({{"record": "{}", "hold_seconds": {}, "exit_code": {}}})",
                                         (dir_ / "record.jsonl").string(), hold_seconds, exit_code));
    ::setenv("TESSOR_COMPANION_SCENARIO", (dir_ / "companion.json").c_str(), 1);
  }
  // A generous limit: a loaded machine may start Python slowly.
  void open() { open_visual_workspace(app_, {.timeout = std::chrono::seconds(120)}); }
  // Waits (60 s at most) until the workspace has ended.
  std::optional<base::proc::ExitStatus> wait_for_exit() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto s = app_.workspace_process->try_wait()) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  test_support::TempDir dir_{"tessor-open-workspace"};
  std::optional<std::string> old_tmp_;
  ControllerApp app_;
};

TEST_F(OpenWorkspace, HandsTheContextOverAndKnowsWhenItIsOpen) {
  companion_scenario(600, 0);
  const wfs::path config = app_.working_dir / "storm.toml";
  test_support::write_text(config, "[run]\n");
  app_.draft = Draft{config, {}};
  // Setting the flag by hand stands for an unsaved edit; the text itself is not touched.
  app_.draft->editor.modified = true;
  open();
  EXPECT_EQ(app_.message, "Save or Save As before opening the visual workspace. Your draft is preserved.");
  EXPECT_FALSE(app_.workspace_process);

  app_.draft->editor.modified = false;
  open();
  ASSERT_TRUE(app_.workspace_process) << app_.message;
  ASSERT_TRUE(app_.companion_session);
  // Copied now to be compared after the second request, which must not move the session elsewhere.
  const wfs::path folder = app_.companion_session->folder;
  EXPECT_EQ(app_.message, "Visual workspace process started. Diagnostic log: " + (folder / "companion.log").string() +
                              ". Forecast jobs stay in this control center.");
  const auto handoff = json::read_json_document(folder / "handoff.json", 1 << 20);
  ASSERT_TRUE(handoff);
  // An absent key reads as a default value, so a missing member fails its comparison instead of
  // dereferencing a null pointer.
  const auto member = [&](std::string_view key) { return handoff->find(key) ? *handoff->find(key) : json::Value(); };
  EXPECT_EQ(member("schema"), json::Value("tessor.companion-handoff.v1"));
  EXPECT_EQ(member("session_id"), json::Value(app_.companion_session->id));
  EXPECT_EQ(member("control_dir"), json::Value(folder.string()));
  EXPECT_EQ(member("status_path"), json::Value((folder / "status.json").string()));
  // The controller runs inside the test program, so its process id is the test's own.
  EXPECT_EQ(member("tui_pid"), json::Value(static_cast<std::uint64_t>(::getpid())));
  EXPECT_EQ(member("engine_version"), json::Value("2.7.5+stub"));
  EXPECT_EQ(member("config_path"), json::Value(config.string()));
  // The hash covers the exact bytes written to storm.toml above, including the line end.
  EXPECT_EQ(member("config_sha256"), json::Value(base::sha256::hex(std::string_view("[run]\n"))));
  // The suffix is added to the full file name: storm.toml.tessor-plots.json.
  EXPECT_EQ(member("plot_preferences_path"), json::Value(config.string() + ".tessor-plots.json"));
  EXPECT_EQ(member("cwd"), json::Value(app_.working_dir.string()));
  EXPECT_EQ(member("output_root"), json::Value((dir_ / "out").string()));
  EXPECT_EQ(member("python"), json::Value("/usr/bin/python3"));
  EXPECT_TRUE(member("geog_root").is_null());
  EXPECT_TRUE(member("prepared_root").is_null());
  EXPECT_TRUE(member("current_job_dir").is_null());
  ASSERT_TRUE(member("render_products").as_string());
  EXPECT_NE(member("render_products").as_string()->find("2m_temperature"), std::string::npos);
  // Compared as text, so the order of the keys matters as well as their values.
  EXPECT_EQ(json::to_text(member("available_targets")), R"([{"kind":"local","name":"Local computer"}])");
  EXPECT_EQ(json::to_text(member("experimental_features")), R"({"local_da":false})");
  EXPECT_EQ(json::to_text(member("target")), R"({"kind":"local","name":"Local computer"})");

  // Asked again while it runs: nothing new starts, and the same session is kept.
  const pid_t first = app_.workspace_process->pid();
  open();
  EXPECT_EQ(app_.message, "Visual workspace is already open.");
  EXPECT_EQ(app_.workspace_process->pid(), first);
  EXPECT_EQ(app_.companion_session->folder, folder);
}

TEST_F(OpenWorkspace, ExitStatusIsKeptAndANewLaunchReusesTheSession) {
  // Hold for no time and exit with 3, a code that cannot be mistaken for a normal end.
  companion_scenario(0, 3);
  open();
  ASSERT_TRUE(app_.workspace_process) << app_.message;
  const auto ended = wait_for_exit();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 3);
  // Reaped once; every later look gives the same code.
  for (int i = 0; i < 3; ++i) {
    const auto again = app_.workspace_process->try_wait();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, 3);
  }
  const wfs::path folder = app_.companion_session->folder;
  // Rewrites the same scenario file, so the second launch stays alive where the first one ended at
  // once.
  companion_scenario(600, 0);
  // An ended process does not count as an open workspace, so this starts a new one instead of
  // answering "already open".
  open();
  // rfind with position 0 can match only at the start, which makes this a prefix test; the rest of
  // the message holds a path.
  EXPECT_EQ(app_.message.rfind("Visual workspace process started.", 0), 0u) << app_.message;
  EXPECT_FALSE(app_.workspace_process->try_wait());
  EXPECT_EQ(app_.companion_session->folder, folder);
  // Two launch lines in one diagnostic log.
  const std::string log = test_support::read_text(folder / "companion.log");
  std::size_t lines = 0;
  // Stepping one past each match keeps find from returning the same launch line for ever.
  for (std::size_t at = 0; (at = log.find("[Tessor TUI] Visual workspace launch at", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, 2u);
}

TEST_F(OpenWorkspace, Refusals) {
  // A program that does not exist: not installed, and nothing is opened.
  app_.companion_program = dir_ / "missing" / "tessor-companion";
  open();
  EXPECT_EQ(app_.message,
            "Visual workspace is not installed. Set --companion PATH or TESSOR_COMPANION to its application.");
  EXPECT_FALSE(app_.workspace_process);
  // The refusal comes before a session is made, so no folder is left for a workspace that cannot
  // start.
  EXPECT_FALSE(app_.companion_session);

  // A runtime that is not there: the version check's text, no process.
  app_.companion_program = test_support::source_path("tools/tessor-tui/tests/stubs/tessor-companion");
  // The companion is valid again at this point, which leaves the missing Python as the reason for
  // the refusal.
  app_.python = dir_ / "no-python";
  open();
  EXPECT_EQ(app_.message.rfind("Cannot start the selected Tessor runtime: ", 0), 0u) << app_.message;
  EXPECT_FALSE(app_.workspace_process);

  // Plot settings that cannot be had stop before anything is launched.
  app_.services.active_plot_settings = [](const ControllerApp&) -> std::expected<PlotSettings, std::string> {
    return std::unexpected(std::string("Unknown plot preset: x"));
  };
  open();
  EXPECT_EQ(app_.message, "Unknown plot preset: x");
}

}  // namespace
