// The command details of the last local command, the tile-streaming review's
// refusal, the Nodes screen's results and the dialogs whose keys their own
// areas handle (driven here by scripted outcomes).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/hash/sha256.hpp"
#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/commands/command_details.hpp"
#include "tessor_tui/main/commands/delegated_overlays.hpp"
#include "tessor_tui/main/commands/node_results.hpp"
#include "tessor_tui/main/input/key_operations.hpp"
#include "tessor_tui/main/overlay/overlay_keys.hpp"
#include "test_support/files.hpp"
#include "fakes.hpp"
#include "screen_support.hpp"

namespace tessor_tui::main {
namespace {

namespace fs = std::filesystem;

// Sets the fields that decide the status wording. The log folder and the note keep their defaults,
// and tests that need them fill them in afterwards.
LocalCommand local_command_of(std::string action, bool finished, int exit_code, bool stop_requested = false) {
  LocalCommand c;
  c.action = std::move(action);
  c.finished = finished;
  c.exit_code = exit_code;
  c.stop_requested = stop_requested;
  return c;
}

// Gives each test an application in a scratch folder whose outside effects are replaced by
// recorders. Copies land in clipboard_ and node requests in requests_, so a test can check what
// would have been sent without a clipboard or a node. Further services are replaced inside the
// tests that use them.
class CommandResults : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "work");
    // canonical needs an existing folder, so it follows create_directories. It resolves links,
    // which keeps later comparisons with paths below work_ from failing over a different spelling.
    work_ = fs::canonical(dir_ / "work");
    test_support::write_text(work_ / "storm.toml", "[experiment]\n");
    app_ = tessor_tui::main::testing::test_controller_app(work_, NodeStore{}, "/usr/bin/python3", dir_ / "out");
    // While clipboard_error_ is set, a copy fails with that text and is not recorded, so the size
    // of clipboard_ counts the successful copies.
    app_.services.copy_to_clipboard = [this](std::string_view text) -> std::expected<void, std::string> {
      if (clipboard_error_) return std::unexpected(*clipboard_error_);
      clipboard_.emplace_back(text);
      return {};
    };
    // The request is stored and never answered, so a test that needs a busy worker sets
    // node_worker.busy by hand.
    app_.services.start_node_request = [this](ControllerApp&, NodeRequest r) { requests_.push_back(std::move(r)); };
    app_.services.node_status_hint = [](ControllerApp& app, const std::string& text) {
      app.node_notice.hint = "status hint";
      app.node_notice.text = text;
    };
  }
  void open_storm() {
    open_configuration_file(app_, "storm.toml");
    // A failed ASSERT here leaves this helper only; the calling test goes on.
    ASSERT_TRUE(app_.draft) << app_.message;
  }
  // Adds the profile without selecting it. A test that needs an active node also sets active_id.
  void add_node(std::string id, std::string name) {
    NodeProfile p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.host = "user@host";
    app_.node_store.profiles.push_back(std::move(p));
  }

  test_support::TempDir dir_{"tessor-results"};
  fs::path work_;
  ControllerApp app_;
  std::vector<std::string> clipboard_;
  std::optional<std::string> clipboard_error_;
  std::vector<NodeRequest> requests_;
};

// ---- command details -------------------------------------------------------

TEST(CommandStatus, Words) {
  EXPECT_EQ(command_status_text(local_command_of("go", false, 0)), "RUNNING");
  // A requested stop does not change the wording until the command has finished.
  EXPECT_EQ(command_status_text(local_command_of("go", false, 0, true)), "RUNNING");
  EXPECT_EQ(command_status_text(local_command_of("go", true, 0)), "COMPLETED (exit 0)");
  // 130 counts as interrupted even without a requested stop; it is the usual shell status for
  // Ctrl+C, 128 + 2.
  EXPECT_EQ(command_status_text(local_command_of("go", true, 130)), "INTERRUPTED (exit 130)");
  // Exit 1 alone would be a failure, but the requested stop turns it into an interruption.
  EXPECT_EQ(command_status_text(local_command_of("go", true, 1, true)), "INTERRUPTED (exit 1)");
  EXPECT_EQ(command_status_text(local_command_of("go", true, -9)), "FAILED (exit -9)");
}

TEST_F(CommandResults, DetailsTextOfTheLastCommand) {
  // A failed start without a log: the status line and the failure only.
  app_.message = "Could not start go: no python. F9 changes the Python executable.";
  // The failure text equals the current message, so the details show it once. After the message
  // changes below, the failure gets a section of its own.
  app_.failure_details = FailureDetails{app_.message, std::nullopt};
  EXPECT_EQ(command_details_text(app_), app_.message);
  app_.message = "Something else";
  EXPECT_EQ(command_details_text(app_),
            "Something else\n\nLatest command FAILED to start:\nCould not start go: no python. F9 changes the Python "
            "executable.");

  // A running command with its log; the note is added once, control
  // characters go.
  app_.failure_details.reset();
  LocalCommand c = local_command_of("go", false, 0);
  c.job_dir = dir_ / "job";
  c.note = "worker note";
  app_.local_command = c;
  // The escape bytes in the log and the bell in the message are dropped, while the visible rest of
  // each sequence, such as [1m, stays in the expected text.
  test_support::write_text(dir_ / "job/job.log", "step 1\n\x1b[1mstep 2\x1b[0m\n");
  app_.message = "Started go.\x07";
  const std::string log = (dir_ / "job/job.log").string();
  EXPECT_EQ(command_details_text(app_),
            "Started go.\n\nLatest command: go \xE2\x80\x94 RUNNING\nworker note\n\nSaved log file:\n" + log +
                "\n\nRecent output (up to 1000 lines / 128 KiB):\nstep 1\n[1mstep 2[0m");
  app_.message = "go ended: worker note";
  const std::string text = command_details_text(app_);
  // The message already contains the note, so it is not listed again. The first and last positions
  // are equal only if the note does not occur twice.
  EXPECT_EQ(text.find("worker note"), text.rfind("worker note"));

  // Without a recovery on offer the details open at their end, replacing
  // the open overlay.
  app_.overlay = overlay::Help{};
  open_details_overlay(app_);
  auto* details = std::get_if<overlay::CommandDetails>(&*app_.overlay);
  ASSERT_TRUE(details);
  // The largest value stands for the end of the text, so the newest output is what the reader sees
  // first.
  EXPECT_EQ(details->scroll, UINT64_MAX);
  // Help was replaced rather than put aside, so closing the details does not bring it back.
  EXPECT_TRUE(app_.overlay_stack.empty());
  EXPECT_FALSE(details->notice);
}

// C and Y in the details copy the details or the saved log; the result is
// the dialog's status line until the next copy.
TEST_F(CommandResults, DetailsShowTheResultOfTheirCopy) {
  app_.message = "go FAILED (exit 2). Click this summary or Ctrl+L for error details.";
  // Moves the dialog out of the application before the key is handled. If a dialog is open
  // afterwards, the key handler has put it back, and the next press relies on that.
  const auto press = [&](char32_t c) {
    ASSERT_TRUE(app_.overlay);
    ControllerOverlay o = std::move(*app_.overlay);
    app_.overlay.reset();
    handle_overlay_key(app_, std::move(o), term::Key::character(c));
  };
  // The result takes the place of the key hint on the status line, so the hint must be gone while
  // the result is shown.
  const auto shown = [&](const std::string& text) {
    const std::string screen = testing::draw(app_, 120, 40).text();
    EXPECT_NE(screen.find(text), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Up/Down or wheel scroll"), std::string::npos) << screen;
  };
  // The text is eight characters long, which is the byte count expected from Copy details below.
  app_.overlay = overlay::CommandDetails{"line one", std::nullopt, 0};
  // No local command is set yet, so there is no log to copy and the clipboard must stay empty.
  press(U'Y');
  shown("No saved log exists for this command. Use Copy details.");
  press(U'c');
  ASSERT_EQ(clipboard_.size(), 1u);
  shown("Copied details (8 bytes). Paste into another app.");
  clipboard_error_ = "no clipboard tool";
  press(U'C');
  shown("Copy failed: no clipboard tool");
  clipboard_error_.reset();
  LocalCommand c = local_command_of("go", true, 2);
  c.job_dir = dir_ / "job";
  app_.local_command = c;
  test_support::write_text(dir_ / "job/job.log", "step 1\n");
  press(U'y');
  shown("Copied complete saved log (7 bytes). Paste into another app.");
  // The failed attempt in between is not counted: one entry comes from the details and one from
  // the log.
  ASSERT_EQ(clipboard_.size(), 2u);
  EXPECT_EQ(clipboard_[1], "step 1\n");
}

TEST_F(CommandResults, MemoryRefusalDetailsOpenAtTheTopAndTileStreamingNeedsIt) {
  open_storm();
  app_.local_command = local_command_of("go", true, 1);
  app_.local_command->job_dir = dir_ / "job";
  app_.overlay = overlay::Help{};
  // An ordinary failure: no tile-streaming review; the open overlay closes.
  review_tile_streaming(app_, 1);
  // Without a recorded memory refusal the call opens nothing and explains why, even though the
  // last command did fail.
  EXPECT_EQ(app_.message, "This failure is not a confirmed memory refusal. Open Details to read and copy its cause.");
  EXPECT_FALSE(app_.overlay);
  // A refusal of another configuration is not one for this draft either.
  app_.memory_refusal = ConfigRef{work_ / "other.toml", false};
  app_.overlay = overlay::Help{};
  review_tile_streaming(app_, 1);
  EXPECT_FALSE(app_.overlay);

  // The extra dot spells the same file in another way, and the refusal still counts for the open
  // draft. The details then open at the top, not at the end as they do without a refusal.
  app_.memory_refusal = ConfigRef{work_ / "." / "storm.toml", false};
  open_details_overlay(app_);
  EXPECT_EQ(std::get<overlay::CommandDetails>(*app_.overlay).scroll, 0u);
}

// ---- Nodes screen results --------------------------------------------------

TEST_F(CommandResults, SelectingSavingAndRemovingNodes) {
  add_node("n1", "Node one");
  app_.overlay = overlay::Nodes{};
  // Records each target handed to the service, which also shows when the service was not called at
  // all.
  std::vector<std::optional<ExecutionTarget>> targets;
  app_.services.select_execution_target =
      [&](ControllerApp&, const std::optional<ExecutionTarget>& t) -> std::expected<std::string, std::string> {
    targets.push_back(t);
    return std::string("Target selected.");
  };

  apply_node_form_result(app_, nodes_result::SelectTarget{"gone"});
  EXPECT_EQ(app_.message, "The selected saved node no longer exists.");
  EXPECT_EQ(app_.node_notice.text, "The selected saved node no longer exists.");
  // The unknown ID is caught before the service is reached, so the current target cannot change.
  EXPECT_TRUE(targets.empty());

  apply_node_form_result(app_, nodes_result::SelectTarget{"n1"});
  ASSERT_EQ(targets.size(), 1u);
  ASSERT_TRUE(targets[0]);
  EXPECT_EQ(targets[0]->kind, ExecutionTarget::Kind::Ssh);
  EXPECT_EQ(targets[0]->node_id, "n1");
  // The target carries the SHA-256 of the node's connection JSON, so it depends on the connection
  // settings as well as on the node's ID.
  EXPECT_EQ(targets[0]->connection_sha256,
            base::sha256::hex(app_.services.node_connection_json(app_.node_store.profiles[0])));
  EXPECT_EQ(app_.message, "Target selected.");
  EXPECT_EQ(app_.node_notice.hint, "Target selected.");
  // A SelectTarget without an ID means this computer; the service still gets a target, of kind
  // Local.
  apply_node_form_result(app_, nodes_result::SelectTarget{});
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[1]->kind, ExecutionTarget::Kind::Local);
  // From here the service refuses. A refusal goes into the notice's text, whereas the success
  // above went into its hint; the main message shows either one.
  app_.services.select_execution_target =
      [](ControllerApp&, const std::optional<ExecutionTarget>&) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("Refused."));
  };
  apply_node_form_result(app_, nodes_result::SelectTarget{});
  EXPECT_EQ(app_.message, "Refused.");
  EXPECT_EQ(app_.node_notice.text, "Refused.");

  // Saving replaces the profile of that id and makes it active.
  app_.services.store_node_profile = [](ControllerApp& app, const NodeProfile& p) -> std::optional<std::string> {
    // Profiles are matched by ID, so storing an edited copy replaces the entry and the count stays
    // at one.
    auto it = std::ranges::find(app.node_store.profiles, p.id, &NodeProfile::id);
    if (it == app.node_store.profiles.end()) {
      app.node_store.profiles.push_back(p);
    } else {
      *it = p;
    }
    return std::nullopt;
  };
  app_.services.set_active_node = [](ControllerApp& app,
                                     const std::optional<std::string>& id) -> std::optional<std::string> {
    // Only the selection depends on the worker here. With the worker busy, the profile is still
    // stored and then the change of target is refused.
    if (app.node_worker.busy) return "Wait for the current node request before changing target.";
    app.node_store.active_id = id;
    return std::nullopt;
  };
  NodeProfile edited = app_.node_store.profiles[0];
  edited.name = "Node renamed";
  // A marker value: a successful save reports in the notice's hint and must leave the main message
  // alone.
  app_.message = "before";
  apply_node_form_result(app_, nodes_result::SaveProfile{edited});
  ASSERT_EQ(app_.node_store.profiles.size(), 1u);
  EXPECT_EQ(app_.node_store.profiles[0].name, "Node renamed");
  EXPECT_EQ(app_.node_store.active_id, "n1");
  EXPECT_EQ(app_.node_notice.hint,
            "Node saved and selected. Connect checks its Tessor installation; Start reviews a new job.");
  EXPECT_EQ(app_.message, "before");
  // Stays set through the first removal below, which has to be refused for the same reason.
  app_.node_worker.busy = true;
  apply_node_form_result(app_, nodes_result::SaveProfile{edited});
  EXPECT_EQ(app_.message, "Wait for the current node request before changing target.");
  EXPECT_EQ(app_.node_notice.text, app_.message);

  // Removing: refused while a request runs, else both lines say so.
  app_.services.remove_node_profile = [](ControllerApp& app, const std::string& id) -> std::optional<std::string> {
    if (app.node_worker.busy) return "Wait for the current node request before removing a node.";
    std::erase_if(app.node_store.profiles, [&](const NodeProfile& p) { return p.id == id; });
    return std::nullopt;
  };
  apply_node_form_result(app_, nodes_result::RemoveProfile{"n1"});
  EXPECT_EQ(app_.message, "Wait for the current node request before removing a node.");
  // The refused removal must leave the profile in place.
  EXPECT_EQ(app_.node_store.profiles.size(), 1u);
  app_.node_worker.busy = false;
  apply_node_form_result(app_, nodes_result::RemoveProfile{"n1"});
  EXPECT_EQ(app_.message, "Saved node removed. Remote jobs and files were not changed.");
  EXPECT_EQ(app_.node_notice.hint, app_.message);
  EXPECT_TRUE(app_.node_store.profiles.empty());
  // Only Close closes the screen.
  EXPECT_TRUE(is_overlay(app_.overlay, OverlayKind::Nodes));
}

TEST_F(CommandResults, ClosingRequestsLogsAndCopies) {
  add_node("n1", "Node one");
  app_.node_store.active_id = "n1";
  app_.node_store.profiles[0].last_job = "job-1";

  // Closing while a probe runs keeps its state visible on the status line.
  app_.overlay = overlay::Nodes{};
  // Marker text: closing while idle must not copy the notice's hint into the message.
  app_.message = "before";
  app_.node_notice.hint = "Probing Node one...";
  apply_node_form_result(app_, nodes_result::Close{});
  EXPECT_FALSE(app_.overlay);
  EXPECT_EQ(app_.message, "before");
  app_.overlay = overlay::Nodes{};
  // With a request running the hint is copied to the main message, because the notice itself
  // disappears with the screen.
  app_.node_worker.busy = true;
  apply_node_form_result(app_, nodes_result::Close{});
  EXPECT_EQ(app_.message, "Probing Node one...");
  app_.node_worker.busy = false;

  app_.overlay = overlay::Nodes{};
  apply_node_form_result(app_, nodes_result::Request{NodeRequest(NodeRequestVerb::Status, "job-1", false)});
  // Output left from an earlier job, which must be cleared when the logs of another job are asked
  // for, so that the two never mix.
  app_.node_store.retained_output = "old output";
  app_.node_store.retained_output_count = 10;
  std::vector<std::string> selected;
  app_.services.select_remote_job = [&](ControllerApp&, const std::string& id) -> std::optional<std::string> {
    // Stands in for the ID check: an ID with a slash is refused and is not recorded as selected.
    if (id.find('/') != std::string::npos) return "The job ID is not valid. Refresh the node's job list.";
    selected.push_back(id);
    return std::nullopt;
  };
  apply_node_form_result(app_, nodes_result::JobLogs{"job-2"});
  app_.message = "unchanged";
  // The refusal appears in the notice only, so the main message keeps its marker text.
  apply_node_form_result(app_, nodes_result::JobLogs{"../x/y"});
  EXPECT_EQ(app_.node_notice.text, "The job ID is not valid. Refresh the node's job list.");
  EXPECT_EQ(app_.message, "unchanged");
  EXPECT_EQ(selected, std::vector<std::string>{"job-2"});
  EXPECT_TRUE(app_.node_store.retained_output.empty());
  EXPECT_EQ(app_.node_store.retained_output_count, 0u);
  // One status request passed through and one log request for job-2. The refused job ID produced
  // no request.
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[0].verb, NodeRequestVerb::Status);
  EXPECT_EQ(requests_[1].verb, NodeRequestVerb::Logs);
  EXPECT_EQ(requests_[1].job_id, "job-2");

  app_.services.reload_node_profiles = [](ControllerApp&) -> std::optional<std::string> {
    return "Cannot read nodes.json";
  };
  // A failed reload is reported in the notice and, like the refused job ID, leaves the main
  // message untouched.
  apply_node_form_result(app_, nodes_result::ReloadProfiles{});
  EXPECT_EQ(app_.node_notice.text, "Cannot read nodes.json");
  EXPECT_EQ(app_.message, "unchanged");

  app_.node_store.retained_output = "line\n";
  apply_node_form_result(app_, nodes_result::CopyJobLog{});
  ASSERT_EQ(clipboard_.size(), 1u);
  EXPECT_EQ(clipboard_[0], node_job_details_text(app_));
  // The byte count is taken from the text that was really copied, so the check holds when the
  // wording of the job details changes.
  const std::string copied = fmt::format("Copied node logs ({} bytes). Paste into another app.", clipboard_[0].size());
  EXPECT_EQ(app_.node_notice.hint, copied);
  EXPECT_EQ(app_.message, copied);
  clipboard_error_ = "Cannot open terminal clipboard: No such device. Retry Copy or open the saved log (Home).";
  apply_node_form_result(app_, nodes_result::CopyJobLog{});
  EXPECT_EQ(app_.message, "Copy failed: " + *clipboard_error_ + ". O opens a plain-text log.");
  EXPECT_EQ(app_.node_notice.hint, app_.message);
  // Must change nothing: both the last message and the open screen stay.
  apply_node_form_result(app_, nodes_result::Nothing{});
  EXPECT_EQ(app_.message, "Copy failed: " + *clipboard_error_ + ". O opens a plain-text log.");
  EXPECT_TRUE(is_overlay(app_.overlay, OverlayKind::Nodes));
}

// ---- Plots dialog ----------------------------------------------------------

TEST_F(CommandResults, PlotsForTheConfigurationOrTheNode) {
  // No draft and no active node exist yet, so the dialog has nothing to store its settings for and
  // does not open.
  open_plots_dialog(app_);
  EXPECT_EQ(app_.message, "Create or open a configuration first, then choose Plots.");
  EXPECT_FALSE(app_.overlay);
  open_storm();

  // Keys are answered by the scripted dialog: keep, close or save.
  int answer = 0;
  // Fills in a choice on every key and returns answer: 0 keeps the dialog open, 1 closes it and 2
  // saves. The test drives the dialog by changing answer between presses.
  app_.services.handle_plots_dialog_key = [&](PlotsDialogState& d, const term::Key&, ProductCatalog&) {
    d.label = "Storms";
    d.products = "sbcape,mlcape";
    return answer;
  };
  std::vector<std::pair<fs::path, std::optional<std::string>>> saved;
  std::optional<std::string> save_error;
  // Fails while save_error is set, without recording anything, so saved holds the successful saves
  // alone.
  app_.services.save_plot_settings = [&](const fs::path& config, const PlotSettings&,
                                         const std::optional<std::string>& seen) -> std::optional<std::string> {
    if (save_error) return save_error;
    saved.emplace_back(config, seen);
    return std::nullopt;
  };
  const term::Key key = term::Key::of(term::KeyCode::Enter);
  const auto press = [&] {
    ControllerOverlay o = std::move(*app_.overlay);
    app_.overlay.reset();
    handle_overlay_key(app_, std::move(o), key);
  };

  open_plots_dialog(app_);
  ASSERT_TRUE(is_overlay(app_.overlay, OverlayKind::PlotsDialog));
  EXPECT_FALSE(app_.plots_for_node);
  press();
  EXPECT_TRUE(is_overlay(app_.overlay, OverlayKind::PlotsDialog));
  answer = 2;
  // A failed save keeps the dialog open with the reason on its status line, so the choice is not
  // lost and the next press can try again.
  save_error = "Plot settings changed outside this dialog. Cancel and reopen Plots before saving.";
  press();
  ASSERT_TRUE(is_overlay(app_.overlay, OverlayKind::PlotsDialog));
  EXPECT_EQ(std::get<overlay::PlotsDialog>(*app_.overlay).dialog.status, *save_error);
  save_error.reset();
  press();
  EXPECT_FALSE(app_.overlay);
  ASSERT_EQ(saved.size(), 1u);
  // The save receives the configuration's path. The settings file named in the message is that
  // path with .tessor-plots.json appended.
  EXPECT_EQ(saved[0].first, work_ / "storm.toml");
  // The count comes from the product list: sbcape,mlcape has two entries.
  EXPECT_EQ(app_.message,
            "Saved Storms \xC2\xB7 2 selected. Plot settings: " + (work_ / "storm.toml.tessor-plots.json").string() +
                ". Future TUI Plan/Run launches use this request; no forecast or rendering started.");

  // For the active node: refused while a request runs, closing returns to
  // Nodes, saving stores the profile.
  add_node("n1", "Node one");
  // The draft is still open, but with an active node the dialog works on the node's plots instead.
  app_.node_store.active_id = "n1";
  app_.node_worker.busy = true;
  app_.message = "before";
  open_plots_dialog(app_);
  EXPECT_EQ(app_.message, "Wait for the node request before changing plots.");
  EXPECT_FALSE(app_.overlay);
  app_.node_worker.busy = false;
  // The Nodes screen's own result leads to the same dialog, and plots_for_node decides where a
  // save goes and which screen follows.
  apply_node_form_result(app_, nodes_result::OpenPlots{});
  ASSERT_TRUE(is_overlay(app_.overlay, OverlayKind::PlotsDialog));
  EXPECT_TRUE(app_.plots_for_node);
  EXPECT_EQ(std::get<overlay::PlotsDialog>(*app_.overlay).dialog.status,
            "Presets request plots only. Missing history fields or times are reported by the renderer.");
  answer = 1;
  press();
  EXPECT_TRUE(is_overlay(app_.overlay, OverlayKind::Nodes));

  std::vector<NodeProfile> stored;
  // Keeps the profile it was given without changing the node store, so the new label and products
  // are checked on the stored copy.
  app_.services.store_node_profile = [&](ControllerApp&, const NodeProfile& p) -> std::optional<std::string> {
    stored.push_back(p);
    return std::nullopt;
  };
  open_plots_dialog(app_);
  answer = 2;
  press();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].plot_label, "Storms");
  EXPECT_EQ(stored[0].plot_products, "sbcape,mlcape");
  EXPECT_EQ(app_.message, "Saved Storms \xC2\xB7 2 selected for the selected node.");
  EXPECT_EQ(app_.node_notice.hint, app_.message);
  EXPECT_TRUE(is_overlay(app_.overlay, OverlayKind::Nodes));

  // The node vanished while the dialog was open.
  open_plots_dialog(app_);
  // active_id still names n1, but no profile matches it any more. The save therefore has to look
  // the node up again, and it refuses while keeping the dialog open.
  app_.node_store.profiles.clear();
  press();
  ASSERT_TRUE(is_overlay(app_.overlay, OverlayKind::PlotsDialog));
  EXPECT_EQ(std::get<overlay::PlotsDialog>(*app_.overlay).dialog.status, "Choose a node first.");
}

// ---- modes browser, Nodes keys and case browser ----------------------------

TEST_F(CommandResults, ResearchConfigurationActions) {
  const json::Value configuration = json::parse_value(
                                        R"({"id": "r7", "title": "Rapid intensification",
                                            "diagnostics": ["mslp", "10m_wind"]})")
                                        .value();
  // Captured by reference in the lookup below, so assigning another value between presses changes
  // the family of the next configuration.
  std::string family = "hypothetical_tropical";
  app_.services.research_configuration = [&](std::size_t i) -> std::optional<json::Value> {
    // The catalogue has a single configuration, at index 0; any other index finds none.
    if (i == 0) return configuration;
    return std::nullopt;
  };
  app_.services.research_leaf_for_configuration = [&](const json::Value&) -> std::optional<std::string> {
    return family;
  };
  std::vector<std::pair<std::size_t, int>> modes;
  app_.services.run_mode_entry = [&](ControllerApp&, std::size_t entry, int action) {
    modes.emplace_back(entry, action);
  };
  ResearchBrowserOutcome next;
  app_.services.handle_research_browser_key = [&](ResearchBrowserState&, const term::Key&) { return next; };
  // The scripted outcome decides what happens, so the key sent is irrelevant. The overlay is
  // cleared first, so one that is open afterwards was opened by this press.
  const auto press = [&](ResearchBrowserOutcome outcome) {
    next = outcome;
    app_.overlay.reset();
    handle_overlay_key(app_, overlay::ModeBrowser{}, term::Key::of(term::KeyCode::Enter));
  };
  using Kind = ResearchBrowserOutcome::Kind;

  press({Kind::Keep, 0, 0});
  EXPECT_TRUE(is_overlay(app_.overlay, OverlayKind::ModeBrowser));
  press({Kind::Close, 0, 0});
  EXPECT_FALSE(app_.overlay);
  // A mode action names its entry directly: entry 4 is run with action 2.
  press({Kind::ModeAction, 4, 2});
  press({Kind::ConfigurationAction, 0, 7});  // the family's mode entry
  family = "tropical";
  press({Kind::ConfigurationAction, 0, 7});
  family = "unknown";
  press({Kind::ConfigurationAction, 0, 7});
  press({Kind::ConfigurationAction, 9, 7});  // past the catalogue's end
  // Five actions lead to three runs. The two tropical families map to entries 3 and 2 and pass on
  // action 7, while the unknown family and index 9 run nothing.
  EXPECT_EQ(modes, (std::vector<std::pair<std::size_t, int>>{{4, 2}, {3, 7}, {2, 7}}));
  EXPECT_FALSE(app_.overlay);

  // This family runs no mode entry. Without an open configuration, action 1 asks for a path and
  // explains what the experiment needs.
  family = "general";
  press({Kind::ConfigurationAction, 0, 1});
  auto* prompt = std::get_if<overlay::PathPrompt>(&*app_.overlay);
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->label, "Configuration path");
  EXPECT_EQ(prompt->text, "");
  EXPECT_EQ(app_.message,
            "Rapid intensification requires your supplied scenario state. Open its actual TOML, then review Domains, "
            "Tracking and the requested plots against this research question.");

  // Plots for the experiment: prefilled at the review step unless the dialog
  // opened with a message of its own.
  open_storm();
  press({Kind::ConfigurationAction, 0, 2});
  auto* plots = std::get_if<overlay::PlotsDialog>(&*app_.overlay);
  ASSERT_TRUE(plots);
  // The prefill takes the label from the title and joins the diagnostics with commas, then starts
  // at the review step so that the user can save or change it.
  EXPECT_EQ(plots->dialog.label, "Rapid intensification");
  EXPECT_EQ(plots->dialog.products, "mslp,10m_wind");
  EXPECT_EQ(plots->dialog.mode, plotsettings::PlotsDialogMode::Review);
  EXPECT_EQ(plots->dialog.cursor, 0u);
  // Settings that cannot be loaded make the dialog open with an error as its status. The prefill
  // is then held back, which leaves that error on view.
  test_support::write_text(work_ / "storm.toml.tessor-plots.json", "{}");
  press({Kind::ConfigurationAction, 0, 2});
  plots = std::get_if<overlay::PlotsDialog>(&*app_.overlay);
  ASSERT_TRUE(plots);
  EXPECT_NE(plots->dialog.label, "Rapid intensification");
  EXPECT_EQ(plots->dialog.status, app_.services.load_plot_settings(work_ / "storm.toml").error());
}

TEST_F(CommandResults, NodesAndCaseBrowserKeys) {
  add_node("n1", "Node one");
  app_.node_store.active_id = "n1";
  // The outer optional tells whether the service was called, the inner one whether it was given
  // settings. Both are needed to tell no call from a call without settings.
  std::optional<std::optional<PlotSettings>> seen;
  NodesActionResult next = nodes_result::Nothing{};
  app_.services.handle_nodes_action = [&](ControllerApp&, const term::Key&, const std::optional<PlotSettings>& p) {
    seen = p;
    return next;
  };
  handle_overlay_key(app_, overlay::Nodes{}, term::Key::of(term::KeyCode::Esc));
  EXPECT_TRUE(is_overlay(app_.overlay, OverlayKind::Nodes));  // keys never close it by themselves
  ASSERT_TRUE(seen && *seen);
  EXPECT_EQ((*seen)->products, app_.services.default_plot_settings().products);
  app_.node_store.profiles[0].plot_products = "";
  next = nodes_result::Close{};
  app_.overlay.reset();
  handle_overlay_key(app_, overlay::Nodes{}, term::Key::of(term::KeyCode::Esc));
  EXPECT_FALSE(*seen);  // settings that cannot be read are passed as none
  EXPECT_FALSE(app_.overlay);

  CaseBrowserOutcome outcome;
  // One shared browser that the fake puts into the state, so the test can tell by its pointer
  // whether that very state was kept.
  const auto seen_browser = std::make_shared<cases::CaseBrowser>();
  app_.services.handle_case_browser_key = [&](CaseBrowserState& s, const term::Key&) {
    s.browser = seen_browser;
    return outcome;
  };
  // The default outcome leaves the browser open.
  handle_overlay_key(app_, overlay::CaseBrowser{}, term::Key::of(term::KeyCode::Down));
  ASSERT_TRUE(is_overlay(app_.overlay, OverlayKind::CaseBrowser));
  outcome = {CaseBrowserOutcome::Kind::Review, ReviewedCommand{"case-catalog", {"show", "c1"}, std::nullopt, "Cases"}};
  // Hands back the state the last key left behind, as the browser now holds seen_browser.
  ControllerOverlay browser = std::move(*app_.overlay);
  app_.overlay.reset();
  handle_overlay_key(app_, std::move(browser), term::Key::of(term::KeyCode::Enter));
  auto* review = std::get_if<overlay::CommandReview>(&*app_.overlay);
  ASSERT_TRUE(review);
  EXPECT_EQ(review->command.action, "case-catalog");
  EXPECT_EQ(review->command.args, (std::vector<std::string>{"show", "c1"}));
  EXPECT_FALSE(review->guide);
  // Opening the command review sets the browser aside in the application; the same pointer proves
  // that it is the old state and not a new browser.
  ASSERT_TRUE(app_.suspended_case_browser);
  EXPECT_EQ(app_.suspended_case_browser->browser, seen_browser);
  outcome = {CaseBrowserOutcome::Kind::Close, {}};
  app_.overlay.reset();
  handle_overlay_key(app_, overlay::CaseBrowser{}, term::Key::of(term::KeyCode::Esc));
  EXPECT_FALSE(app_.overlay);
}

TEST_F(CommandResults, ClicksAndPastesOfTheDelegatedDialogs) {
  // Search fields take printable text only, at most 4,096 bytes of it (the
  // research filter 160 characters).
  overlay::ModeBrowser modes;
  // The escape byte and the newline are dropped, which leaves eight characters. That is why 160 -
  // 8 = 152 more fit below.
  paste_mode_browser_text(modes, "sto\x1b[2Jrm\n");
  EXPECT_EQ(modes.browser.filter, "sto[2Jrm");
  // The research filter holds at most 160 characters.
  paste_mode_browser_text(modes, std::string(1000, 'x'));
  EXPECT_EQ(modes.browser.filter, "sto[2Jrm" + std::string(152, 'x'));
  overlay::PlotsDialog plots;
  plots.dialog.mode = plotsettings::PlotsDialogMode::Picker;
  // A 16 MiB paste is cut to the field's 4,096 bytes, and a further paste into the full field adds
  // nothing.
  paste_plots_text(plots, std::string(16 * 1024 * 1024, 'x'));
  EXPECT_EQ(plots.dialog.search.size(), 4096u);
  paste_plots_text(plots, "more");
  EXPECT_EQ(plots.dialog.search.size(), 4096u);

  // A click that opens a mode is carried out as its key would be.
  std::vector<std::pair<std::size_t, int>> modes_run;
  app_.services.run_mode_entry = [&](ControllerApp&, std::size_t entry, int action) {
    modes_run.emplace_back(entry, action);
  };
  // Selects the row in either case, but asks for a mode to be run only when the click activates.
  app_.services.mode_browser_click = [](ResearchBrowserState& b, bool activate, std::size_t row) {
    b.selected = row;
    return activate ? ResearchBrowserOutcome{ResearchBrowserOutcome::Kind::ModeAction, row, 0}
                    : ResearchBrowserOutcome{};
  };
  // Selecting keeps the browser open; activating runs the mode and tells the caller to close it.
  EXPECT_EQ(mode_browser_click(app_, modes, false, 5), AfterKey::Keep);
  EXPECT_EQ(modes.browser.selected, 5u);
  EXPECT_EQ(mode_browser_click(app_, modes, true, 6), AfterKey::Close);
  // The first click only moved the selection, so a single run is recorded.
  EXPECT_EQ(modes_run, (std::vector<std::pair<std::size_t, int>>{{6, 0}}));

  // The Nodes screen's clicks are applied as its keys are.
  add_node("n1", "Node one");
  app_.overlay = overlay::Nodes{};
  std::optional<std::expected<PlotSettings, std::string>> seen;
  app_.services.handle_nodes_click = [&](ControllerApp&, const term::Mouse&,
                                         const std::expected<PlotSettings, std::string>& p) -> NodesActionResult {
    seen = p;
    return nodes_result::Close{};
  };
  nodes_mouse(app_, term::Mouse{});
  // Checks that the service was called before looking at the settings it was given.
  ASSERT_TRUE(seen);
  EXPECT_TRUE(*seen);
  // The click handler's Close result was applied, just as one from a key would be.
  EXPECT_FALSE(app_.overlay);
}

}  // namespace
}  // namespace tessor_tui::main
