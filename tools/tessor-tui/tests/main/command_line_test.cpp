// The command line: every refusal with its exact text and status 1, the help
// and version texts, the start-up state and the option effects.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "base/fs.hpp"
#include "fakes.hpp"
#include "tessor_tui/main/cli/command_line.hpp"
#include "tessor_tui/main/state/controller_log.hpp"
#include "test_support/files.hpp"
#include "test_support/threadless_child.hpp"

namespace tessor_tui::main {
namespace {

// What a run gives back: tui_main returns the status and fills both strings, so nothing has to be
// captured from the real output streams.
struct Outcome {
  int status = 0;
  std::string out, err;
};

// Runs tui_main in a scratch working folder with the fakes.
struct CliFixture {
  test_support::TempDir dir{"tessor-cli"};
  std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
  // Read before the constructor body changes the folder. The destructor body goes back to it
  // before dir is destroyed, so the process has left the scratch folder by then.
  std::filesystem::path old_cwd = std::filesystem::current_path();
  CliFixture() { std::filesystem::current_path(dir.path()); }
  ~CliFixture() { std::filesystem::current_path(old_cwd); }
  // Each call builds its services over the same fakes, so what a test puts into them beforehand is
  // seen by its later runs. Relative paths in args resolve inside the scratch folder.
  Outcome run(const std::vector<std::string>& args) {
    Outcome r;
    r.status = tui_main(args, r.out, r.err, testing::fake_services(fakes));
    return r;
  }
};

// The form for plain messages, with the text in quotes. Number errors and system errors are
// printed without these outer quotes, so their tests spell the line out.
std::string error_line(const std::string& message) { return "Error: \"" + message + "\"\n"; }

TEST(CommandLine, RefusalsEndWithTheirTextAndStatusOne) {
  CliFixture f;
  const std::string abs_file = f.dir.write("nodes.json", "{}").string();
  // Only this path is known to the fakes as a node store. bad.json exists on disk too but is not
  // registered, so it passes the path check and fails when opened.
  f.fakes->node_files.emplace_back(abs_file, NodeStore{});
  const std::string bad_file = f.dir.write("bad.json", "{}").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The rows also pin the order of checks. A second --config is refused as a repeat although its
  // value is missing too. Options are read from left to right, so --bogus is refused before --help
  // is reached. A width of 70000 fails while being read as a number, whereas 401 is read and then
  // fails the 1..400 limit.
  const std::vector<Case> cases{
      {{"--config", "a.toml", "--config"}, error_line("--config may be supplied only once.")},
      {{"--config"}, error_line("--config needs a path")},
      {{"--python"}, error_line("--python needs an executable")},
      {{"--output"}, error_line("--output needs a folder")},
      {{"--saved-runs"}, error_line("--saved-runs needs a folder")},
      {{"--prepared"}, error_line("--prepared needs a folder")},
      {{"--geog-root"}, error_line("--geog-root needs a folder")},
      {{"--companion"}, error_line("--companion needs an executable")},
      {{"--nodes-file"}, error_line("--nodes-file needs an absolute profile JSON path")},
      {{"--nodes-file", "nodes.json"},
       error_line("--nodes-file requires an absolute existing node profile JSON file.")},
      {{"--nodes-file", "/no/such/file.json"},
       error_line("--nodes-file requires an absolute existing node profile JSON file.")},
      {{"--nodes-file", f.dir.path().string()},
       error_line("--nodes-file requires an absolute existing node profile JSON file.")},
      {{"--nodes-file", abs_file, "--nodes-file"}, error_line("--nodes-file may be supplied only once.")},
      {{"--nodes-file", bad_file},
       error_line("Cannot open the selected node profile file: the file is not a node profile store")},
      {{"--snapshot"}, error_line("--snapshot needs an HTML path")},
      {{"--snapshot-width"}, error_line("--snapshot-width needs columns")},
      {{"--snapshot-height"}, error_line("--snapshot-height needs rows")},
      {{"--snapshot-screen"}, error_line("--snapshot-screen needs a screen name")},
      {{"--snapshot", "s.html", "--snapshot-width", "0"},
       error_line("Snapshot dimensions must be 1..400 columns and 1..160 rows")},
      {{"--snapshot", "s.html", "--snapshot-width", "401"},
       error_line("Snapshot dimensions must be 1..400 columns and 1..160 rows")},
      {{"--snapshot", "s.html", "--snapshot-height", "161"},
       error_line("Snapshot dimensions must be 1..400 columns and 1..160 rows")},
      {{"--snapshot-width", "70000"}, "Error: --snapshot-width \"70000\": number too large to fit in target type\n"},
      {{"--snapshot-width", ""}, "Error: --snapshot-width \"\": cannot parse integer from empty string\n"},
      {{"--snapshot-height", "+"}, "Error: --snapshot-height \"+\": invalid digit found in string\n"},
      {{"--snapshot-height", "-5"}, "Error: --snapshot-height \"-5\": invalid digit found in string\n"},
      {{"--snapshot-height", "1 2"}, "Error: --snapshot-height \"1 2\": invalid digit found in string\n"},
      {{"--bogus", "--help"}, error_line("Unknown option --bogus; use --help")},
      {{"positional"}, error_line("Unknown option positional; use --help")},
      {{"--desktop-console"},
       error_line("--desktop-console needs --headless-companion: alone it would hide the terminal window that is this "
                  "program's only interface.")},
      {{"--desktop-console", "--headless-companion", "--snapshot", "s.html"},
       error_line("--headless-companion cannot be combined with a read-only snapshot.")},
      {{"--snapshot", "s.html", "--open-companion"},
       error_line("--open-companion cannot be combined with a read-only snapshot.")},
      {{"--connect-node", "--snapshot", "s.html"},
       error_line("--connect-node cannot be combined with a read-only snapshot.")},
      {{"--snapshot", "s.html", "--snapshot-screen", "mode:x"}, error_line("Unknown snapshot mode x")},
      {{"--output", "out", "--headless-companion", "--connect-node"},
       error_line("--connect-node requires an active saved node profile; choose its ID in the selected node profile "
                  "file.")},
  };
  for (const Case& c : cases) {
    std::string joined;
    // Brackets show where one argument ends, so that "1 2" appears as [1 2] and not as two
    // arguments.
    for (const auto& a : c.args) joined += "[" + a + "] ";
    SCOPED_TRACE(joined);
    const Outcome r = f.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Checked after the loop because all cases share one folder: no refused snapshot may have left
  // its file there.
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "s.html"));
  // A headless-mode refusal is logged; refusals of the command line are not.
  EXPECT_NE(test_support::read_text(controller_log_path(f.dir.path() / "out")).find("--connect-node requires"),
            std::string::npos);
  // This is the default output folder. Finding it absent shows that no refusal before the last
  // case, which names its own output, created it.
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "tessor-runs"));
}

TEST(CommandLine, HelpAndVersion) {
  CliFixture f;
  const std::string help = test_support::read_text(test_support::data_path("main/help.txt"));
  // Help ends the reading of arguments where it stands. The unknown option or repeated --config
  // behind it is never looked at, and the missing configuration before it does not stop it either.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--help", "--bogus"}, {"--config", "missing.toml", "-h", "--config"}}) {
    const Outcome r = f.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, help);
    EXPECT_EQ(r.err, "");
  }
  // The version stays out of the help text, so the stored help.txt does not depend on it.
  EXPECT_EQ(help_text().find("tessor-tui 2.7.5"), std::string::npos);
  const Outcome v = f.run({"--version", "--bogus"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "tessor-tui 2.7.5\n");
}

TEST(CommandLine, SnapshotWritesBothFilesAndPrintsNothing) {
  CliFixture f;
  f.dir.write("sample.toml", "[experiment]\nname = \"demo\"\n");
  // The cells file takes the snapshot's name with its extension replaced: out.html gives
  // out.cells.json. A leading plus is accepted in numbers, so +100 is read as 100.
  Outcome r = f.run({"--config", "sample.toml", "--snapshot", "out.html", "--snapshot-screen", "overview",
                     "--show-progress", "--snapshot-width", "+100"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  const std::string doc = test_support::read_text(f.dir.path() / "out.cells.json");
  EXPECT_NE(doc.find("\"width\": 100"), std::string::npos);
  EXPECT_NE(doc.find("\"screen\": \"overview\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(f.dir.path() / "out.html"));
  // A name without an extension gets .cells.json appended. This run gives no size or screen, so it
  // shows the defaults of 120 by 36 and the current screen.
  r = f.run({"--snapshot", "plain"});
  EXPECT_EQ(r.status, 0);
  const std::string plain = test_support::read_text(f.dir.path() / "plain.cells.json");
  EXPECT_NE(plain.find("\"width\": 120"), std::string::npos);
  EXPECT_NE(plain.find("\"height\": 36"), std::string::npos);
  EXPECT_NE(plain.find("\"screen\": \"current\""), std::string::npos);
}

// Memory that cannot be had ends the run with status 1 and one error line
// naming what it was doing; nothing is printed on standard output.
TEST(CommandLine, MemoryThatCannotBeHadEndsTheRunWithOneLine) {
  // An ordinary run of the suite skips this test. Its body is meant for the child process that the
  // next test starts, where memory is limited.
  if (!test_support::in_threadless_child() || !test_support::child_address_room())
    GTEST_SKIP() << "runs in a child held to its address space";
  // The child's user of its own works below the system's temporary folder.
  const auto dir = std::filesystem::temp_directory_path() / ("tessor-cli-memory-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  auto fakes = std::make_shared<testing::Fakes>();
  ASSERT_TRUE(test_support::child_limit_holds());
  Outcome r;
  // 400 by 160 is the largest size the option check lets through, 64,000 cells, so the run gets
  // past the arguments and fails on memory instead.
  r.status = tui_main({"--snapshot", "out.html", "--snapshot-width", "400", "--snapshot-height", "160"}, r.out, r.err,
                      testing::fake_services(fakes));
  // The old folder is restored before the checks and before the scratch folder is removed, so the
  // process does not stand in a folder that is being deleted.
  std::filesystem::current_path(old_cwd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, error_line("out of memory while running the controller"));
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.html"));
  std::filesystem::remove_all(dir);
}

TEST(CommandLine, MemoryThatCannotBeHadEndsTheRunWithOneLineInAChild) {
  // The child is picked by the full name of the test above, given as a string. Renaming that test
  // or its suite means changing this string as well.
  EXPECT_TRUE(test_support::limited_run_passed("CommandLine.MemoryThatCannotBeHadEndsTheRunWithOneLine",
                                               test_support::ChildLimit{0, std::size_t{256} << 10}));
}

// The snapshot and its cells file are written into a folder that is there:
// a missing one, or a file where it goes, ends the run with the system's
// error and nothing is made.
TEST(CommandLine, SnapshotMakesNoFolder) {
  CliFixture f;
  f.dir.write("afile", "x");
  // A path through a missing folder gives ENOENT; a path that uses the regular file afile as a
  // folder gives ENOTDIR.
  const struct {
    std::string path;
    int code;
  } cases[] = {{"nodir/s.html", ENOENT}, {"nodir/deeper/s.html", ENOENT}, {"afile/s.html", ENOTDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Outcome r = f.run({"--snapshot", c.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The system's own text follows "Error: " without quotes, so error_line does not fit here.
    EXPECT_EQ(r.err, "Error: " + base::fs::os_error_text(c.code) + "\n");
    // Must hold after both nodir cases: neither the folder nor its parent may be created as a side
    // effect of the attempt.
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "nodir"));
    EXPECT_EQ(test_support::read_text(f.dir.path() / "afile"), "x");
  }
}

TEST(CommandLine, OptionsWriteIntoTheState) {
  CliFixture f;
  // start_up builds the state with its defaults before any option is read, so the output folder is
  // already an absolute path below the working folder.
  auto app = start_up(testing::fake_services(f.fakes));
  ASSERT_TRUE(app);
  EXPECT_EQ(app->output_dir, f.dir.path() / "tessor-runs");
  EXPECT_EQ(app->message, kDefaultMessage);
  LaunchOptions o;
  // read_arguments works on this state directly. The two --saved-runs add up to two folders, while
  // a relative --output or --companion is joined to the working folder. The --python value is kept
  // exactly as given.
  const auto r = read_arguments({"--output", "out", "--prepared", "/abs/prep", "--geog-root", "g", "--geog-root", "",
                                 "--python", "py3", "--saved-runs", "a", "--saved-runs", "b", "--companion", "c",
                                 "--enable-local-da", "--show-progress", "--connect-node"},
                                o, *app);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->output);
  EXPECT_EQ(app->output_dir, f.dir.path() / "out");
  EXPECT_EQ(app->prepared_dir, "/abs/prep");
  EXPECT_TRUE(app->geog_root.empty());
  EXPECT_EQ(app->python, "py3");
  EXPECT_EQ(app->run_browser.saved_run_dirs.size(), 2u);
  EXPECT_EQ(app->companion_program, f.dir.path() / "c");
  EXPECT_TRUE(app->enable_local_da);
  // These two flags are kept in the launch options, not in the application state.
  EXPECT_TRUE(o.show_progress && o.connect_node);
  // Two --config: the first is opened before the second is refused.
  f.dir.write("a.toml", "x = 1\n");
  LaunchOptions o2;
  EXPECT_FALSE(read_arguments({"--config", "a.toml", "--config", "b.toml"}, o2, *app));
  // A refusal does not undo the options read before it, so the draft opened by the first --config
  // is still there.
  ASSERT_TRUE(app->draft);
  EXPECT_EQ(app->draft->path.filename(), "a.toml");
}

// The runtime's Python: NIMBRA_TUI_PYTHON when set, else "python3" (a stock
// Debian has no "python"); --python replaces either.
TEST(CommandLine, PythonExecutableDefaultAndOverrides) {
  CliFixture f;
  const char* saved = std::getenv("NIMBRA_TUI_PYTHON");
  // The value is copied into a string at once, because the pointer from getenv may stop being
  // valid after setenv. An empty optional records that the variable was not set at all.
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    std::optional<std::string> env;
    std::vector<std::string> args;
    std::filesystem::path python;
  };
  const Case cases[] = {
      {std::nullopt, {}, "python3"},
      {"/opt/venv/bin/python", {}, "/opt/venv/bin/python"},
      {std::nullopt, {"--python", "py3"}, "py3"},
      {"/opt/venv/bin/python", {"--python", "rel/py"}, "rel/py"},
  };
  // The variable has to be set before start_up, which takes the default from it. read_arguments
  // runs afterwards, so --python wins in the last two cases.
  for (const Case& c : cases) {
    if (c.env) {
      ::setenv("NIMBRA_TUI_PYTHON", c.env->c_str(), 1);
    } else {
      ::unsetenv("NIMBRA_TUI_PYTHON");
    }
    auto app = start_up(testing::fake_services(f.fakes));
    ASSERT_TRUE(app);
    LaunchOptions o;
    ASSERT_TRUE(read_arguments(c.args, o, *app));
    EXPECT_EQ(app->python, c.python) << c.python;
  }
  // Puts the environment back as it was, including the unset state, since later tests in the same
  // process would see the change.
  if (before) {
    ::setenv("NIMBRA_TUI_PYTHON", before->c_str(), 1);
  } else {
    ::unsetenv("NIMBRA_TUI_PYTHON");
  }
}

TEST(CommandLine, StartUpWithTheNodeStore) {
  CliFixture f;
  ControllerServices s = testing::fake_services(f.fakes);
  // A store that could not be loaded opens the Nodes screen by itself. The error goes into that
  // screen's notice together with the file's path, while the main message keeps its default.
  s.load_node_store = [](const std::filesystem::path&) {
    NodeStore st;
    st.load_error = "nodes.json is not valid JSON";
    st.store_path = "/home/u/.tessor/nodes.json";
    return st;
  };
  auto app = start_up(s);
  ASSERT_TRUE(app);
  EXPECT_TRUE(is_overlay(app->overlay, OverlayKind::Nodes));
  EXPECT_EQ(app->message, kDefaultMessage);
  EXPECT_EQ(
      app->node_notice.text,
      "nodes.json is not valid JSON\n\nNode preferences: /home/u/.tessor/nodes.json\nCorrect the file, then return "
      "to Nodes and choose Reload.");
  EXPECT_EQ(app->node_notice.hint,
            "No Linux nodes are saved. N adds a connection using your existing SSH access. L uses Local computer.");
  // Here active_id matches a stored profile, so the Nodes screen opens and the main message
  // reports the selected node.
  s.load_node_store = [](const std::filesystem::path&) {
    NodeStore st;
    st.profiles.emplace_back();
    st.profiles.back().id = "n1";
    st.active_id = "n1";
    return st;
  };
  app = start_up(s);
  EXPECT_TRUE(is_overlay(app->overlay, OverlayKind::Nodes));
  EXPECT_EQ(app->message, "Saved node selected. Jobs reconnects to its runs; Start reviews a new one.");
  s.load_node_store = [](const std::filesystem::path&) {
    NodeStore st;
    st.profiles.emplace_back();
    st.profiles.back().id = "n1";
    // No profile has this ID, so start-up treats the store as having no selection: no screen opens
    // and the default message stays.
    st.active_id = "ghost";
    return st;
  };
  app = start_up(s);
  EXPECT_FALSE(app->overlay);
  EXPECT_EQ(app->message, kDefaultMessage);
}

TEST(CommandLine, ExitLines) {
  // Without a local command and without a node there is nothing to report, so the text is empty.
  ControllerApp app = tessor_tui::main::testing::test_controller_app("/w", NodeStore{}, "python", "/w/tessor-runs");
  EXPECT_EQ(exit_lines(app), "");
  LocalCommand c;
  c.action = "go";
  c.job_dir = "/w/tessor-runs/.tessor-tui/job-1";
  app.local_command = c;
  NodeProfile p;
  p.id = "n";
  // The escape byte must not reach the terminal when the host is printed, so the expected line
  // reads me@gpu.
  p.host = "me@\x1bgpu";
  // The second line of the exit text comes from this job of the active node; the first comes from
  // the local command.
  p.last_job = "job-9";
  app.node_store.profiles.push_back(p);
  app.node_store.active_id = "n";
  EXPECT_EQ(exit_lines(app),
            "Tessor go: worker termination was not confirmed; check the saved log. Logs: "
            "/w/tessor-runs/.tessor-tui/job-1\nNode me@gpu: job job-9. Reopen Nodes \xE2\x86\x92 Jobs to reconnect.\n");
  // Once the command is marked finished, the warning about unconfirmed termination gives way to
  // the plain finished form.
  app.local_command->finished = true;
  EXPECT_EQ(exit_lines(app).substr(0, 24), "Tessor go: finished. Log");
}

TEST(CommandLine, HeadlessWithoutAWorkspaceFails) {
  CliFixture f;
  // Both headless options are accepted together here, so the run gets past the command line and
  // fails later, because no companion program exists at that path.
  const Outcome r = f.run({"--headless-companion", "--desktop-console", "--output", "o", "--companion",
                           (f.dir.path() / "missing" / "tessor-companion").string()});
  constexpr const char* kNotInstalled =
      "Visual workspace is not installed. Set --companion PATH or TESSOR_COMPANION to its application.";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, error_line(kNotInstalled));
  const std::string log = test_support::read_text(controller_log_path(f.dir.path() / "o"));
  // The search text starts with the space that follows the time stamp, so the message is compared
  // without depending on the clock.
  EXPECT_NE(log.find(" --desktop-console: no console window is attached to this process; the controller runs without a "
                     "terminal window.\n"),
            std::string::npos);
  EXPECT_NE(log.find(std::string(" ") + kNotInstalled + "\n"), std::string::npos);
}

TEST(ControllerLog, LineForm) {
  // Trailing spaces and newlines are removed and one newline is added, so a message cannot leave
  // blank lines in the log.
  EXPECT_EQ(controller_log_line(0, "hello  \n"), "1970-01-01T00:00:00Z hello\n");
  EXPECT_EQ(controller_log_line(1'700'000'000'123, "x"), "2023-11-14T22:13:20.123Z x\n");
  // One millisecond before year 1 cannot be formatted as a time. The stamp is then left out but
  // the message is still kept, which is why the line begins with a space.
  EXPECT_EQ(controller_log_line(-62'135'596'800'001, "old"), " old\n");
}

}  // namespace
}  // namespace tessor_tui::main
