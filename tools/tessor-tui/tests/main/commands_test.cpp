// Saving and opening the draft against the files' bytes, the Overview's
// actions with the exact argument lists the runtime stand-in receives, and
// the plot settings, log copies and details copies they rely on.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "../support/stub_worker.hpp"
#include "base/fs.hpp"
#include "json/reader.hpp"
#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/overlay/overlay_keys.hpp"
#include "tessor_tui/main/commands/log_copies.hpp"
#include "tessor_tui/main/commands/overview_actions.hpp"
#include "tessor_tui/main/commands/plot_choice.hpp"
#include "tessor_tui/main/services/local_jobs.hpp"
#include "tessor_tui/main/tick/tick.hpp"
#include "tessor_tui/plotsettings/sidecar.hpp"
#include "test_support/files.hpp"
#include "fakes.hpp"

namespace tessor_tui::main {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Tests that must leave the file alone compare it with these bytes, so the final newline counts
// too.
constexpr std::string_view kStorm = "[experiment]\nname = \"storm\"\n";

// GoogleTest builds a new fixture object for each test, so folder, files and app start fresh.
// Members are destroyed in reverse order of declaration: app_ comes after dir_, so the app goes
// first, while the folder object it works in still exists.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "work");
    // Many checks compare paths as text. Resolving the folder once keeps one spelling in use even
    // where the temporary folder is reached through a symlink.
    work_ = fs::canonical(dir_ / "work");
    test_support::write_text(work_ / "storm.toml", kStorm);
    // Bare names such as storm.toml resolve against work_, and the last argument comes back as the
    // --outdir value in the commands checked below.
    app_ = tessor_tui::main::testing::test_controller_app(work_, NodeStore{}, "/usr/bin/python3", dir_ / "out");
  }
  // Call this with no draft or an unchanged one, because opening is refused over unsaved edits. On
  // success app_.draft holds the file's text and path.
  void open_storm() {
    open_configuration_file(app_, "storm.toml");
    ASSERT_TRUE(app_.draft) << app_.message;
  }
  // Replaces the whole editor text and leaves the file on disk alone, so the draft becomes dirty
  // when the text differs. It dereferences app_.draft, so a draft must be open.
  void edit(std::string_view text) { editor::editor_set_text(app_.draft->editor, text); }
  // Asks the same service the app uses, so the expected argument lists follow the defaults instead
  // of repeating them.
  std::string products() const { return app_.services.default_plot_settings().products; }
  // An empty argument means the node has no prepared folder. The profile takes effect once it is
  // in node_store.profiles and active_id is set to its id, "n1".
  NodeProfile node(std::string prepared) const {
    NodeProfile p;
    p.id = "n1";
    p.name = "Node one";
    p.host = "user@host";
    p.prepared = std::move(prepared);
    return p;
  }

  test_support::TempDir dir_{"tessor-commands"};
  fs::path work_;
  ControllerApp app_;
};

// ---- saving ----------------------------------------------------------------

TEST_F(Commands, CtrlSWritesTheDraftUnlessNothingChangedOrTheRunningCommandUsesIt) {
  // Saving with no draft at all gives the same message as saving an unchanged one, so neither case
  // touches the disk.
  save_draft(app_);
  EXPECT_EQ(app_.message, "No unsaved changes.");
  open_storm();
  save_draft(app_);
  EXPECT_EQ(app_.message, "No unsaved changes.");

  edit("[experiment]\nname = \"edited\"\n");
  // The extra "." spells the same file differently from the draft's path. The guard has to see
  // through that, since a plain text comparison would let the save overwrite a file the command is
  // using.
  app_.memory_check_config = ConfigRef{work_ / "." / "storm.toml", false};
  save_draft(app_);
  EXPECT_EQ(app_.message,
            "This configuration is in use by the running command. Keep editing your draft, or F12 saves it as a "
            "separate file.");
  EXPECT_EQ(test_support::read_text(work_ / "storm.toml"), kStorm);
  // A refused save keeps the edits marked as unsaved, so a later save can still write them.
  EXPECT_TRUE(app_.draft->dirty());
  // Save As works meanwhile.
  EXPECT_TRUE(save_configuration_as(app_, "copy.toml"));
  EXPECT_EQ(test_support::read_text(work_ / "copy.toml"), "[experiment]\nname = \"edited\"\n");

  app_.memory_check_config.reset();
  // Save As has moved the draft to copy.toml, so draft->path names the copy here, and the next
  // save writes there rather than to storm.toml.
  app_.memory_refusal = ConfigRef{app_.draft->path, false};
  edit("[experiment]\nname = \"again\"\n");
  save_draft(app_);
  // The rest of the message after this prefix is the backup's path, which is read back below.
  const std::string prefix = "Saved. Next: F6 reviews the launch plan. Backup: ";
  ASSERT_TRUE(app_.message.starts_with(prefix)) << app_.message;
  EXPECT_EQ(test_support::read_text(work_ / "copy.toml"), "[experiment]\nname = \"again\"\n");
  // The backup holds the bytes the save replaced: "edited" was on disk, "again" is the new text.
  EXPECT_EQ(test_support::read_text(app_.message.substr(prefix.size())), "[experiment]\nname = \"edited\"\n");
  EXPECT_FALSE(app_.draft->dirty());
  // The refusal was recorded against the file just saved. Its contents have changed, so the old
  // verdict is dropped.
  EXPECT_FALSE(app_.memory_refusal);
}

TEST_F(Commands, SaveAsProposesAndWritesNewFiles) {
  // With no draft the prompt does not open, and the number, which otherwise ends up in the
  // proposed name, goes unused.
  prompt_save_draft_as(app_, 7);
  EXPECT_EQ(app_.message, "Open a configuration first (O).");
  EXPECT_FALSE(app_.overlay);
  EXPECT_FALSE(save_configuration_as(app_, "x.toml"));
  EXPECT_FALSE(fs::exists(work_ / "x.toml"));

  open_storm();
  // An overlay that is already open gives way to the prompt.
  app_.overlay = overlay::Help{};
  prompt_save_draft_as(app_, 1234567890123);
  auto* prompt = std::get_if<overlay::PathPrompt>(&*app_.overlay);
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->label, "Save draft as");
  // The proposal keeps the draft's folder and stem and adds the number passed in: storm.toml with
  // 1234567890123 gives storm.draft-1234567890123.toml.
  EXPECT_EQ(prompt->text, (work_ / "storm.draft-1234567890123.toml").string());

  // A bare name lands beside the draft's file, not in the working folder.
  fs::create_directories(work_ / "cases");
  test_support::write_text(work_ / "cases/storm.toml", kStorm);
  // The plot sidecar goes with it, written anew in its canonical form.
  test_support::write_text(work_ / "cases/storm.toml.tessor-plots.json",
                           R"({"schema": "nimbra-tui-plots-v1", "label": "x", "products": "sbcape , mlcape"})");
  app_.draft.reset();
  open_configuration_file(app_, "cases/storm.toml");
  // The working folder now differs from the draft's folder. A copy resolved against the wrong one
  // would land in dir_ and the check on work_/cases/copy.toml would fail.
  app_.working_dir = dir_.path();
  edit("[experiment]\nname = \"copy\"\n");
  app_.memory_refusal = ConfigRef{app_.draft->path, false};
  ASSERT_TRUE(save_configuration_as(app_, "copy.toml"));
  const fs::path copy = work_ / "cases/copy.toml";
  EXPECT_EQ(app_.message, "Saved new configuration: " + copy.string() +
                              ". Check it before running. Relative data paths keep their original folder.");
  EXPECT_EQ(test_support::read_text(copy), "[experiment]\nname = \"copy\"\n");
  // The sidecar is parsed and written again, not copied byte for byte: "sbcape , mlcape" comes out
  // as "sbcape,mlcape", with the label kept.
  EXPECT_EQ(test_support::read_text(work_ / "cases/copy.toml.tessor-plots.json"),
            plotsettings::plot_settings_text({"x", "sbcape,mlcape"}));
  // Save As leaves the source file as it was and moves the draft to the copy, so later edits and
  // saves apply to the new path.
  EXPECT_EQ(test_support::read_text(work_ / "cases/storm.toml"), kStorm);
  EXPECT_EQ(app_.draft->path, copy);
  EXPECT_FALSE(app_.draft->dirty());
  EXPECT_FALSE(app_.memory_refusal);

  // Text that is no TOML is written too, with the correction hint; another
  // folder moves relative data paths.
  fs::create_directories(work_ / "other");
  edit("[experiment\n");
  // An absolute path is taken as given. The unclosed bracket does not stop the write; it changes
  // the message, as does leaving the draft's folder.
  ASSERT_TRUE(save_configuration_as(app_, (work_ / "other/broken.toml").string()));
  EXPECT_EQ(app_.message, "Saved syntactically invalid draft: " + (work_ / "other/broken.toml").string() +
                              ". Correct the TOML before running; Check will report the syntax error. Relative data "
                              "paths now resolve from this new folder; review them.");
  EXPECT_EQ(test_support::read_text(work_ / "other/broken.toml"), "[experiment\n");

  // An existing file is never replaced; the draft stays as it was.
  edit("[experiment]\nname = \"kept\"\n");
  // The name resolves from the draft's current folder, work_/other, so "../cases/storm.toml"
  // reaches the existing work_/cases/storm.toml.
  EXPECT_FALSE(save_configuration_as(app_, "../cases/storm.toml"));
  EXPECT_TRUE(app_.message.starts_with("Draft was not saved: ")) << app_.message;
  EXPECT_EQ(test_support::read_text(work_ / "cases/storm.toml"), kStorm);
  // After the refusal the draft still belongs to broken.toml and still counts as unsaved.
  EXPECT_EQ(app_.draft->path, work_ / "other/broken.toml");
  EXPECT_TRUE(app_.draft->dirty());
}

// ---- opening ---------------------------------------------------------------

TEST_F(Commands, OpeningRoutesCatalogsRefusesDirtyDraftsAndReportsFileErrors) {
  // The browser is replaced by a recorder. A path in this list was routed as a catalog; a path
  // that sets app_.draft was opened as a configuration.
  std::vector<fs::path> catalogs;
  app_.services.open_case_browser = [&](ControllerApp&, const fs::path& p) { catalogs.push_back(p); };
  // Two bytes are no complete archive, so the routing cannot depend on unpacking it. The
  // upper-case suffix must not matter either.
  test_support::write_text(work_ / "CASES.ZIP", "PK");
  test_support::write_text(work_ / "catalog.toml", "schema = \"tessor.case-catalog.v2\"\n");
  test_support::write_text(work_ / "notes.toml", "this is = = not toml\n");
  // This schema lacks the full catalog prefix, so the file must open as an ordinary draft further
  // down.
  test_support::write_text(work_ / "other.toml", "schema = \"tessor.cases\"\n");
  // Over the draft bound: neither a catalog nor a draft.
  {
    // The first line alone would mark this file as a catalog, so the size has to be what turns it
    // away. The enclosing braces close the stream, which puts the bytes on disk before the file is
    // opened.
    std::ofstream big(work_ / "big.toml");
    big << "schema = \"tessor.case-catalog.v1\"\n";
    // Seeking to offset kMaxDraftBytes and writing one byte makes the file kMaxDraftBytes + 1
    // bytes long, the smallest size over the bound. The gap reads back as zero bytes.
    big.seekp(static_cast<std::streamoff>(editor::kMaxDraftBytes));
    big << '\n';
  }

  open_configuration_file(app_, "CASES.ZIP");
  open_configuration_file(app_, work_ / "catalog.toml");
  // The bare name and the full path both reach the browser as full paths, in the order they were
  // opened.
  EXPECT_EQ(catalogs, (std::vector<fs::path>{work_ / "CASES.ZIP", work_ / "catalog.toml"}));
  EXPECT_FALSE(app_.draft);

  open_configuration_file(app_, "big.toml");
  // The count stays at two: the oversized file was not passed on as a catalog despite its schema
  // line.
  EXPECT_EQ(catalogs.size(), 2u);
  EXPECT_TRUE(app_.message.starts_with("Could not open configuration: ")) << app_.message;
  EXPECT_FALSE(app_.draft);

  // A file that is not TOML opens in the editor, where Check reports it.
  open_configuration_file(app_, "notes.toml");
  ASSERT_TRUE(app_.draft) << app_.message;
  EXPECT_EQ(app_.message, "Opened " + (work_ / "notes.toml").string() +
                              ". Next: Enter reviews the launch plan; E edits every setting.");
  EXPECT_EQ(app_.view, ControllerView::Overview);
  EXPECT_EQ(app_.selected_row, 1u);

  open_configuration_file(app_, "missing.toml");
  EXPECT_TRUE(app_.message.starts_with("Could not open configuration: ")) << app_.message;
  // A failed open leaves the draft that was there before in place.
  EXPECT_EQ(app_.draft->path, work_ / "notes.toml");

  // From here the draft has unsaved text, so opening another file is refused until that text is
  // stored somewhere. Saving it under a new name is enough, as the second attempt shows.
  edit("changed");
  app_.memory_refusal = ConfigRef{app_.draft->path, false};
  open_configuration_file(app_, "other.toml");
  EXPECT_EQ(app_.message, "Save with Ctrl+S, or export the draft with F12 before opening another configuration.");
  EXPECT_EQ(app_.draft->path, work_ / "notes.toml");
  ASSERT_TRUE(save_configuration_as(app_, "notes-2.toml"));
  open_configuration_file(app_, "other.toml");
  EXPECT_EQ(app_.draft->path, work_ / "other.toml");
  EXPECT_EQ(editor::editor_get_text(app_.draft->editor), "schema = \"tessor.cases\"\n");
  // The refusal belonged to the earlier configuration and must not carry over to the newly opened
  // one.
  EXPECT_FALSE(app_.memory_refusal);
  EXPECT_EQ(catalogs.size(), 2u);
}

// A configuration that cannot be opened gives the file system's error alone,
// as the system words it.
TEST_F(Commands, OpeningFailuresGiveTheFileSystemsError) {
  // A regular file used as a parent folder, and a folder bearing a configuration's name, bring out
  // two errors besides the plain missing file.
  test_support::write_text(work_ / "plain.txt", "a file\n");
  fs::create_directory(work_ / "folder.toml");
  // The messages are compared whole, so an added path or prefix would fail. A missing file and a
  // missing parent folder share error 2, a file in a folder's place gives 20, and reading a folder
  // gives 21.
  const struct {
    const char* path;
    const char* message;
  } rows[] = {
      {"nope.toml", "Could not open configuration: No such file or directory (os error 2)"},
      {"gone/nope.toml", "Could not open configuration: No such file or directory (os error 2)"},
      {"plain.txt/nope.toml", "Could not open configuration: Not a directory (os error 20)"},
      {"folder.toml", "Could not open configuration: Is a directory (os error 21)"},
  };
  for (const auto& row : rows) {
    open_configuration_file(app_, row.path);
    EXPECT_EQ(app_.message, row.message) << row.path;
    // No draft may appear after a failure, or the later rows would start from a different state.
    EXPECT_FALSE(app_.draft) << row.path;
  }
}

// The name has to start with the prefix: a version suffix such as ".v3" is accepted, a shorter
// name fails, and so does the prefix preceded by other text.
TEST(CaseCatalogSchema, PrefixOnly) {
  EXPECT_TRUE(is_case_catalog_schema("tessor.case-catalog"));
  EXPECT_TRUE(is_case_catalog_schema("tessor.case-catalog.v3"));
  EXPECT_FALSE(is_case_catalog_schema("tessor.case"));
  EXPECT_FALSE(is_case_catalog_schema("x.tessor.case-catalog"));
}

// ---- Overview actions ------------------------------------------------------

TEST_F(Commands, ActionCommandsAndRefusals) {
  // The installation check needs no configuration and takes no arguments, so it can be built
  // before anything is open.
  EXPECT_EQ(build_action_command(app_, OverviewAction::CheckInstallation), (ActionCommand{"doctor", {}}));
  // RunPrepared also lacks its prepared folder at this point, yet the missing configuration is
  // reported: that check comes first.
  for (const auto a : {OverviewAction::CheckConfiguration, OverviewAction::ReviewPlan, OverviewAction::RunPrepared}) {
    EXPECT_EQ(build_action_command(app_, a).error(), "Open a configuration first (O).");
  }
  open_storm();
  const std::string config = (work_ / "storm.toml").string();
  const std::string out = (dir_ / "out").string();
  const std::string list = products();
  EXPECT_EQ(build_action_command(app_, OverviewAction::RunPrepared).error(),
            "Choose the prepared folder with F4, then press F8.");
  app_.prepared_dir = dir_ / "prepared";
  app_.geog_root = dir_ / "geog";
  const std::string prepared = (dir_ / "prepared").string();
  const std::string geog = (dir_ / "geog").string();
  // Each row fixes the exact argument order. Without a geography folder the --geog-root pair is
  // left out altogether, not passed with an empty value. The sim command gets no geography even
  // when it is set, and names its plot list --render-products where go uses --products.
  const struct {
    OverviewAction action;
    bool geography;
    ActionCommand expected;
  } cases[] = {
      {OverviewAction::CheckConfiguration, true, {"check", {config}}},
      {OverviewAction::ReviewPlan,
       true,
       {"go", {config, "--outdir", out, "--dry-run", "--geog-root", geog, "--products", list}}},
      {OverviewAction::ReviewPlan, false, {"go", {config, "--outdir", out, "--dry-run", "--products", list}}},
      {OverviewAction::PrepareAndRun, true, {"go", {config, "--outdir", out, "--geog-root", geog, "--products", list}}},
      {OverviewAction::RunPrepared,
       true,
       {"sim", {prepared, "--experiment-config", config, "--outdir", out, "--render-products", list}}},
      {OverviewAction::CheckInstallation, true, {"doctor", {}}},
  };
  for (const auto& c : cases) {
    // An empty path stands for no geography folder chosen.
    app_.geog_root = c.geography ? fs::path(geog) : fs::path();
    const auto built = build_action_command(app_, c.action);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(*built, c.expected) << static_cast<int>(c.action);
  }
  // The plot settings' own refusal.
  test_support::write_text(work_ / "storm.toml.tessor-plots.json", "{}");
  // The "{}" sidecar exists but does not load, and that stops the build instead of falling back to
  // the defaults. The expected text comes from the same loader, so its wording is not repeated
  // here.
  const auto refused = build_action_command(app_, OverviewAction::ReviewPlan);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), app_.services.load_plot_settings(work_ / "storm.toml").error());
  // The check command carries no plot list, so the bad sidecar cannot stop it.
  EXPECT_TRUE(build_action_command(app_, OverviewAction::CheckConfiguration));

  // The bad sidecar is still in place, yet all four actions now ask for a save: the test for
  // unsaved edits comes before the plot settings are loaded.
  edit("[experiment]\n");
  for (const auto a : {OverviewAction::CheckConfiguration, OverviewAction::ReviewPlan, OverviewAction::PrepareAndRun,
                       OverviewAction::RunPrepared}) {
    EXPECT_EQ(build_action_command(app_, a).error(), "Save your draft with Ctrl+S before checking or launching it.");
  }
  // Running an action that cannot be built shows the builder's error as the message and starts
  // nothing.
  run_overview_action(app_, OverviewAction::CheckConfiguration);
  EXPECT_EQ(app_.message, "Save your draft with Ctrl+S before checking or launching it.");
  EXPECT_FALSE(app_.local_command);
}

// The runtime stand-in's job worker records the command it was given.
TEST_F(Commands, TheRuntimeReceivesTheActionsArgumentsExactly) {
  ::setenv("PYTHONPATH", tessor_tui::testing::stubs_dir().c_str(), 1);
  ::setenv("TESSOR_NIMBRA_SCENARIO", (dir_ / "scenario.json").c_str(), 1);
  ::setenv("TESSOR_NIMBRA_RECORD", (dir_ / "record.jsonl").c_str(), 1);
  // The variables set above are inherited by the processes started below, so they and this file
  // have to be in place before the first launch.
  test_support::write_text(dir_ / "scenario.json", "{}");
  // Ticks the app until the current job has ended, because an action is refused while another
  // command runs. The 60 second deadline turns a hung job into a failed check rather than an
  // endless loop.
  const auto run_to_end = [&] {
    ASSERT_TRUE(local_command_running(app_)) << app_.message;
    const auto deadline = SteadyClock::now() + std::chrono::seconds(60);
    while (local_command_running(app_) && SteadyClock::now() < deadline) {
      app_tick(app_);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(local_command_running(app_));
  };

  run_overview_action(app_, OverviewAction::CheckInstallation);
  run_to_end();
  open_storm();
  app_.geog_root = dir_ / "geog";
  app_.prepared_dir = dir_ / "prepared";
  run_overview_action(app_, OverviewAction::CheckConfiguration);
  run_to_end();
  run_overview_action(app_, OverviewAction::ReviewPlan);
  run_to_end();
  // The two reviewed actions open the command review; starting from it runs
  // exactly the reviewed command.
  for (const auto a : {OverviewAction::PrepareAndRun, OverviewAction::RunPrepared}) {
    // Activating these two actions opens a review overlay; the job starts only with
    // start_local_command below.
    activate_overview_action(app_, a);
    auto* review = app_.overlay ? std::get_if<overlay::CommandReview>(&*app_.overlay) : nullptr;
    ASSERT_TRUE(review) << app_.message;
    // Both actions carry the same origin text, RunPrepared included, so origin does not tell them
    // apart.
    EXPECT_EQ(review->command.origin, "Prepare and run");
    EXPECT_FALSE(review->guide);
    EXPECT_FALSE(review->command.creates);
    // The command is copied because review points into app_.overlay, and the reset on the next
    // line destroys what it points to.
    ReviewedCommand command = review->command;
    app_.overlay.reset();
    start_local_command(app_, command.action, command.args);
    run_to_end();
  }
  ::unsetenv("TESSOR_NIMBRA_RECORD");
  // The scenario file goes with this test's folder; later stand-in runs use their defaults.
  ::unsetenv("TESSOR_NIMBRA_SCENARIO");

  const std::string c = (work_ / "storm.toml").string();
  const std::string o = (dir_ / "out").string();
  const std::string g = (dir_ / "geog").string();
  const std::string p = (dir_ / "prepared").string();
  const std::string l = products();
  // The rows follow the order in which the jobs were run above: each starts with the action,
  // followed by its arguments.
  const std::vector<Args> expected = {
      {"doctor"},
      {"check", c},
      {"go", c, "--outdir", o, "--dry-run", "--geog-root", g, "--products", l},
      {"go", c, "--outdir", o, "--geog-root", g, "--products", l},
      {"sim", p, "--experiment-config", c, "--outdir", o, "--render-products", l},
  };
  std::vector<Args> recorded;
  std::ifstream in(dir_ / "record.jsonl");
  // The record holds one JSON object per line, one for each job started.
  for (std::string line; std::getline(in, line);) {
    auto v = json::parse_value(line);
    ASSERT_TRUE(v) << line;
    const json::Value* argv = v->find("worker_argv");
    ASSERT_TRUE(argv && argv->as_array()) << line;
    Args args;
    for (const json::Value& a : *argv->as_array()) args.push_back(*a.as_string());
    recorded.push_back(std::move(args));
    // Every job must run in the work folder, including the first, which started before any
    // configuration was open.
    EXPECT_EQ(*v->find("cwd")->as_string(), work_.string());
  }
  // Comparing the whole lists also catches a missing, repeated or reordered job.
  EXPECT_EQ(recorded, expected);
}

TEST_F(Commands, RunningCommandsAndRemoteNodesRouteTheActions) {
  open_storm();
  // No process stands behind this value. A LocalCommand that is not marked finished is enough to
  // count as running.
  LocalCommand running;
  running.action = "go";
  app_.local_command = running;
  run_overview_action(app_, OverviewAction::CheckConfiguration);
  EXPECT_EQ(app_.message, "A command is already running. Follow it in Logs, or press X to stop this run.");
  // The review may open while a command runs, since it starts nothing by itself; running an action
  // directly is refused.
  activate_overview_action(app_, OverviewAction::PrepareAndRun);
  EXPECT_TRUE(is_overlay(app_.overlay, OverlayKind::CommandReview));
  app_.local_command.reset();
  app_.overlay.reset();

  std::vector<NodeRequest> requests;
  std::vector<Args> launched;
  app_.services.start_node_request = [&](ControllerApp&, NodeRequest r) { requests.push_back(std::move(r)); };
  // The launcher notes the command line and then reports failure. No process starts, and
  // app_.local_command stays empty, so the following actions are not blocked as already running.
  app_.services.launch_local_job = [&](const fs::path&, const std::string& action, const Args& args, const fs::path&,
                                       const fs::path&) -> std::expected<LocalCommand, std::string> {
    Args line = {action};
    line.insert(line.end(), args.begin(), args.end());
    launched.push_back(line);
    return std::unexpected(std::string("not started in this test"));
  };
  app_.node_store.profiles.push_back(node(""));
  // From here a node is active, which sends the configuration actions to the node instead of the
  // local launcher.
  app_.node_store.active_id = "n1";
  app_.message = "before";

  // Doctor still runs locally.
  run_overview_action(app_, OverviewAction::CheckInstallation);
  EXPECT_EQ(launched, (std::vector<Args>{{"doctor"}}));
  EXPECT_TRUE(requests.empty());

  app_.overlay = overlay::Help{};
  run_overview_action(app_, OverviewAction::CheckConfiguration);
  // The node action replaces the open Help overlay with the Nodes screen, where its progress and
  // hints appear.
  EXPECT_TRUE(is_overlay(app_.overlay, OverlayKind::Nodes));
  ASSERT_EQ(requests.size(), 1u);
  // Checking a configuration turns into a probe when a node is active.
  EXPECT_EQ(requests[0].verb, NodeRequestVerb::Probe);

  // No prepared folder on the node: only the hint.
  review_prepare_and_run(app_, OverviewAction::RunPrepared);
  EXPECT_EQ(app_.node_notice.hint,
            "Edit this node and set Prepared folder on node, then choose Start to review a run using those inputs.");
  // The count is unchanged, so the missing folder was noticed before a request was made.
  EXPECT_EQ(requests.size(), 1u);

  app_.node_store.profiles[0].prepared = "/srv/prepared";
  app_.node_store.profiles[0].plot_products = "sbcape,mlcape";
  run_overview_action(app_, OverviewAction::ReviewPlan);
  review_prepare_and_run(app_, OverviewAction::PrepareAndRun);
  review_prepare_and_run(app_, OverviewAction::RunPrepared);
  ASSERT_EQ(requests.size(), 4u);
  // Request 0 is the earlier probe. Requests 1 to 3 come from the three calls above, and each is
  // marked review_only with the node's own product list, whichever action asked for it.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(requests[i].verb, NodeRequestVerb::Start);
    EXPECT_TRUE(requests[i].review_only);
    EXPECT_EQ(requests[i].products, "sbcape,mlcape");
  }
  // A selection that fails its check is shown on the Nodes screen.
  app_.node_store.profiles[0].plot_products = "sbcape,";
  // "sbcape," splits into "sbcape" and an empty entry. The list is refused before a request is
  // made, so the count stays at 4.
  run_overview_action(app_, OverviewAction::ReviewPlan);
  EXPECT_EQ(app_.node_notice.hint, "Choose at least one product, or choose None. Empty list entries are not allowed.");
  EXPECT_EQ(requests.size(), 4u);
  EXPECT_EQ(launched.size(), 1u);
  // The message still tells of the failed doctor start: the node actions after it reported through
  // the Nodes screen and left app_.message alone.
  EXPECT_EQ(app_.message.find("Could not start doctor: not started in this test"), 0u);
}

// ---- plot settings in force ------------------------------------------------

TEST_F(Commands, PlotSettingsInForce) {
  // With neither a draft nor an active node, the defaults are in force.
  const PlotSettings defaults = app_.services.default_plot_settings();
  EXPECT_EQ(active_plot_settings(app_)->products, defaults.products);
  open_storm();
  EXPECT_EQ(active_plot_settings(app_)->label, defaults.label);
  test_support::write_text(work_ / "storm.toml.tessor-plots.json", "{}");
  // A sidecar that is present but does not load is an error; the defaults apply when there is no
  // sidecar.
  EXPECT_FALSE(active_plot_settings(app_));

  app_.node_store.profiles.push_back(node(""));
  // An active node takes precedence over the open configuration. The bad sidecar is still on disk,
  // yet the next call succeeds because the node's own selection is used.
  app_.node_store.active_id = "n1";
  EXPECT_EQ(active_plot_settings(app_)->products, defaults.products);  // no saved selection
  app_.node_store.profiles[0].plot_products = "sbcape,mlcape";
  const auto custom = active_plot_settings(app_);
  ASSERT_TRUE(custom);
  // A saved product list without a label is shown as "Custom"; a label on the profile replaces
  // that.
  EXPECT_EQ(custom->label, "Custom");
  EXPECT_EQ(custom->products, "sbcape,mlcape");
  app_.node_store.profiles[0].plot_label = "Storms";
  EXPECT_EQ(active_plot_settings(app_)->label, "Storms");
  // "all" already covers the whole list, so combining it with a single product is refused rather
  // than reduced.
  app_.node_store.profiles[0].plot_products = "all,sbcape";
  EXPECT_EQ(active_plot_settings(app_).error(),
            "All and None must stand alone. Choose individual products to customize the list.");
  // The saved text is checked as it stands: an empty entry is refused.
  app_.node_store.profiles[0].plot_products = "sbcape,,mlcape";
  EXPECT_EQ(active_plot_settings(app_).error(),
            "Choose at least one product, or choose None. Empty list entries are not allowed.");
}

TEST_F(Commands, PlotsDialogLoadsTheCatalogueAndSavesTheSidecar) {
  // The runtime's product module is the stand-in's.
  ::setenv("PYTHONPATH", tessor_tui::testing::stubs_dir().c_str(), 1);
  open_storm();
  // Hands one key to the open overlay. The overlay is moved out and the slot cleared first,
  // because a moved-from optional still counts as holding a value. The handler puts the dialog
  // back if it is to stay open, so an empty slot afterwards means it closed. An overlay must be
  // open when this is called.
  const auto press = [&](term::Key key) {
    ControllerOverlay o = std::move(*app_.overlay);
    app_.overlay.reset();
    handle_overlay_key(app_, std::move(o), key);
  };
  open_plots_dialog(app_);
  ASSERT_TRUE(is_overlay(app_.overlay, OverlayKind::PlotsDialog));
  EXPECT_TRUE(app_.product_catalog.loading);
  for (int i = 0; i < 3000 && app_.product_catalog.loading; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app_.services.start_catalog_query_thread(app_.product_catalog);
  }
  ::unsetenv("PYTHONPATH");
  // The vectors are compared in order, so the catalogue has to arrive sorted as well as complete.
  EXPECT_EQ(app_.product_catalog.products,
            (std::vector<std::string>{"composite_reflectivity", "mlcape", "sbcape", "srh_0_1km"}));

  // None, reviewed, then saved beside the configuration.
  press(term::Key::of(term::KeyCode::End));
  // Saving takes two presses: this one moves from the selection to the review, and the next writes
  // the file and closes the dialog.
  press(term::Key::of(term::KeyCode::Enter));
  press(term::Key::of(term::KeyCode::Enter));
  EXPECT_FALSE(app_.overlay);
  const fs::path sidecar = work_ / "storm.toml.tessor-plots.json";
  // Choosing no plots is stored as an explicit "none". A missing sidecar would mean the defaults
  // instead.
  EXPECT_EQ(test_support::read_text(sidecar), plotsettings::plot_settings_text({"None", "none"}));
  EXPECT_TRUE(app_.message.starts_with("Saved No plots. Plot settings: " + sidecar.string() + ".")) << app_.message;

  // A change made elsewhere while the dialog is open is not overwritten.
  open_plots_dialog(app_);
  EXPECT_FALSE(app_.product_catalog.loading);  // loaded for this interpreter already
  press(term::Key::of(term::KeyCode::Enter));  // General, reviewed
  // The file changes after the review and before the confirming key, the gap in which a plain
  // write would lose the other edit.
  test_support::write_text(sidecar, "edited elsewhere");
  press(term::Key::of(term::KeyCode::Enter));
  // The dialog stays open to show its status, and the outside edit is left on disk.
  ASSERT_TRUE(is_overlay(app_.overlay, OverlayKind::PlotsDialog));
  EXPECT_EQ(std::get<overlay::PlotsDialog>(*app_.overlay).dialog.status,
            "Plot settings changed outside this dialog. Cancel and reopen Plots before saving.");
  EXPECT_EQ(test_support::read_text(sidecar), "edited elsewhere");
}

// ---- copies of details and logs --------------------------------------------

TEST_F(Commands, CopyingDetailsOrTheWholeLog) {
  // The fake clipboard keeps each text it accepts. Once clipboard_error is set it refuses with
  // that text, so one lambda serves both outcomes.
  std::vector<std::string> clipboard;
  std::optional<std::string> clipboard_error;
  app_.services.copy_to_clipboard = [&](std::string_view text) -> std::expected<void, std::string> {
    if (clipboard_error) return std::unexpected(*clipboard_error);
    clipboard.emplace_back(text);
    return {};
  };
  // The last argument asks for the whole saved log instead of the text passed in. With no command
  // there is no log, and the given text is not copied in its place.
  EXPECT_EQ(copy_command_details(app_, "details", true), "No saved log exists for this command. Use Copy details.");
  // The size counts bytes, not characters: "détails" has 7 letters, but é takes two bytes in
  // UTF-8, which makes 8.
  EXPECT_EQ(copy_command_details(app_, "détails", false), "Copied details (8 bytes). Paste into another app.");

  LocalCommand done;
  done.finished = true;
  done.job_dir = dir_ / "job";
  app_.local_command = done;
  // The job folder is known but job.log does not exist yet. Just the start of the message is
  // compared, since the system's error text follows it.
  EXPECT_EQ(copy_command_details(app_, "x", true).rfind("Copy failed: Cannot read saved log: ", 0), 0u);
  test_support::write_text(dir_ / "job/job.log", "line 1\nline 2\n");
  // Two lines of six characters plus a newline each make 14 bytes.
  EXPECT_EQ(copy_command_details(app_, "x", true), "Copied complete saved log (14 bytes). Paste into another app.");
  // A failed start names its own log, or none.
  app_.failure_details = FailureDetails{"Could not start go", std::nullopt};
  // The finished command's job.log is still there, yet it is not offered: details of a failed
  // start take precedence, even when they name no log.
  EXPECT_EQ(copy_command_details(app_, "x", true), "No saved log exists for this command. Use Copy details.");
  test_support::write_text(dir_ / "failed.log", "launcher failed\n");
  app_.failure_details->log_path = dir_ / "failed.log";
  EXPECT_EQ(copy_command_details(app_, "x", true), "Copied complete saved log (16 bytes). Paste into another app.");
  // Attempts that failed left nothing on the clipboard, and the "x" passed along with the log
  // requests was not copied.
  EXPECT_EQ(clipboard, (std::vector<std::string>{"détails", "line 1\nline 2\n", "launcher failed\n"}));

  clipboard_error = "Text contains a NUL character. Open the saved log instead.";
  EXPECT_EQ(copy_command_details(app_, "x", false),
            "Copy failed: Text contains a NUL character. Open the saved log instead.");
}

TEST_F(Commands, PlainTextLogCopiesOpenInTheViewer) {
  // Copied into a string at once, because the pointer from getenv may no longer be valid after
  // setenv replaces the value.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const std::string stubs = test_support::source_path("tools/tessor-tui/tests/stubs/bin").string();
  ::setenv("PATH", (stubs + ":" + old_path).c_str(), 1);
  ::setenv("TESSOR_XDG_OPEN_RECORD", (dir_ / "opened.jsonl").c_str(), 1);
  // The colour codes are there to show that the file receives the text unchanged, escape bytes
  // included.
  const std::string text = "Node: n\n\x1b[31mred\x1b[0m\n";
  const std::string shown = open_log_in_notepad(text, dir_.path(), 42);
  // The number passed in sits between two copies of the process id: process 900 with 42 gives
  // tessor-log-900-42-900.txt. A repeated number within one process therefore repeats the name.
  const fs::path file = dir_ / fmt::format(".tessor-tui/logs/tessor-log-{}-42-{}.txt", ::getpid(), ::getpid());
  EXPECT_EQ(shown, "Opened plain-text log: " + file.string());
  EXPECT_EQ(test_support::read_text(file), text);
  // The viewer is not waited for: wait for its whole record line here.
  const auto deadline = SteadyClock::now() + std::chrono::seconds(60);
  // The closing newline marks a complete record. Stopping as soon as some text appears could read
  // half a line.
  while (!test_support::read_text(dir_ / "opened.jsonl").ends_with('\n') && SteadyClock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One line with one array entry shows that the viewer was started once, with the file's path as
  // its sole argument.
  EXPECT_EQ(test_support::read_text(dir_ / "opened.jsonl"), "[\"" + file.string() + "\"]\n");

  // The same name again: the file exists, nothing is replaced or opened.
  const std::string again = open_log_in_notepad("other", dir_.path(), 42);
  EXPECT_EQ(again.find("Opened"), std::string::npos) << again;
  EXPECT_EQ(test_support::read_text(file), text);

  // No viewer on PATH: the file is kept and named.
  ::setenv("PATH", (dir_ / "empty").c_str(), 1);
  // A new number gives a new file name; with 42 the existing file would end the call before a
  // viewer was looked for.
  const std::string failed = open_log_in_notepad(text, dir_.path(), 43);
  ::setenv("PATH", old_path.c_str(), 1);
  ::unsetenv("TESSOR_XDG_OPEN_RECORD");
  const fs::path second = dir_ / fmt::format(".tessor-tui/logs/tessor-log-{}-43-{}.txt", ::getpid(), ::getpid());
  // The tail is the system's own error text, so just the part up to it is compared.
  EXPECT_EQ(failed.rfind("Saved " + second.string() + ". Could not open the text editor: ", 0), 0u) << failed;
  EXPECT_TRUE(fs::exists(second));
}

// A log copy that cannot be made is the error text alone, and no viewer is
// started.
TEST_F(Commands, LogCopyFailuresGiveTheErrorTextAlone) {
  const fs::path logs = dir_ / ".tessor-tui" / "logs";
  // Builds the name open_log_in_notepad will choose for a given number, so an obstacle can be put
  // exactly there.
  const auto name = [&](int ns) { return logs / fmt::format("tessor-log-{}-{}-{}.txt", ::getpid(), ns, ::getpid()); };
  // Each obstacle is planted just before its call. The last row has to stay last: it replaces the
  // whole logs folder, including what the first two planted, with a file. A folder in the file's
  // place gives EEXIST, the same as an existing file.
  const struct {
    const char* what;
    std::function<void()> plant;
    int ns;
    int code;
  } cases[] = {
      {"the file exists", [&] { test_support::write_text(name(50), "kept"); }, 50, EEXIST},
      {"a folder of the file's name", [&] { fs::create_directories(name(51)); }, 51, EEXIST},
      {"a file where the logs folder goes",
       [&] {
         fs::remove_all(logs);
         test_support::write_text(logs, "x");
       },
       52, ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    // The whole result is compared, so an added prefix or file name would fail the check.
    EXPECT_EQ(open_log_in_notepad("text", dir_.path(), c.ns), base::fs::os_error_text(c.code));
  }
  // The file standing in the folder's place is neither removed nor overwritten to make room for
  // the logs.
  EXPECT_EQ(test_support::read_text(logs), "x");
}

TEST_F(Commands, NodeJobSummary) {
  // Without an active node each field shows a placeholder, and the output heading still appears
  // with nothing beneath it.
  EXPECT_EQ(node_job_details_text(app_),
            "Node: No node selected\nJob: No job selected\nState: Unknown\n\nRecent retained node output (up to 128 "
            "KiB):\n");
  NodeProfile p = node("");
  // The escape character must not reach the summary: "Node\x1b one" is shown as "Node one".
  p.name = "Node\x1b one";
  p.last_job = "job-7";
  app_.node_store.profiles.push_back(p);
  app_.node_store.active_id = "n1";
  // Tabs are kept and "\r\n" becomes "\n", so "step 1\tok\r\n" is shown as "step 1\tok\n".
  app_.node_store.retained_output = "step 1\tok\r\nstep 2\n";
  app_.node_store.last_status = json::parse_value(R"({"state": "failed", "error": "out of \u0007memory"})").value();
  EXPECT_EQ(node_job_details_text(app_),
            "Node: Node one\nJob: job-7\nState: failed\n\nRecent retained node output (up to 128 KiB):\nstep 1\tok\n"
            "step 2\n\n\nNative failure: out of memory\n");
}

}  // namespace
}  // namespace tessor_tui::main
