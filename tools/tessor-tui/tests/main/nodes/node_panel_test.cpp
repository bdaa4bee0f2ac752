// The Nodes panel inside the controller: keys, a paste and clicks through
// the controller's own dispatch, the profile saved to and removed from the
// node store on disk, and the controller's node records kept in step.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "../screen_support.hpp"
#include "json/value.hpp"
#include "tessor_tui/main/cli/command_line.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/main/nodes/nodes_screen.hpp"
#include "base/hash/sha256.hpp"
#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/main/targets/execution_target.hpp"
#include "tessor_tui/main/tick/tick.hpp"
#include "tessor_tui/node_ui/panel_input.hpp"
#include "tessor_tui/remote/node_store.hpp"
#include "test_support/files.hpp"
#include "../fakes.hpp"

namespace tessor_tui::main {
namespace {

using term::Key;
using term::KeyCode;

class NodePanelInController : public ::testing::Test {
 protected:
  void SetUp() override {
    NodeStore store;
    store.store_path = dir_ / "config/Tessor/nodes.json";
    app_ = tessor_tui::main::testing::test_controller_app(dir_.path(), std::move(store), "/usr/bin/python3",
                                                          dir_ / "runs");
    app_.services = tessor_tui::main::testing::placeholder_services();
    use_node_panel(app_.services);
    app_.frame_fits = true;
  }

  void key(Key k) { handle_key_event(app_, k); }
  void type(std::string_view text) {
    for (const char c : text) key(Key::character(static_cast<unsigned char>(c)));
  }
  std::string screen() { return testing::draw(app_, 120, 36).text(); }
  bool shows(std::string_view text) { return screen().find(text) != std::string::npos; }

  // Clicks the middle of the first place the screen shows `text`.
  bool click(std::string_view text) {
    const testing::Drawn d = testing::draw(app_, 120, 36);
    for (std::uint16_t y = 0; y < 36; ++y) {
      const int x = d.find(y, text);
      if (x < 0) continue;
      const auto col = static_cast<std::uint16_t>(x + 2);
      handle_mouse_event(app_, term::Mouse{term::MouseKind::Down, term::MouseButton::Left, col, y, 0});
      return true;
    }
    return false;
  }

  std::optional<json::Value> stored_nodes() {
    if (!std::filesystem::exists(dir_ / "config/Tessor/nodes.json")) return std::nullopt;
    auto doc = json::parse_value(test_support::read_text(dir_ / "config/Tessor/nodes.json"));
    if (!doc || doc->find("nodes") == nullptr) return std::nullopt;
    return *doc->find("nodes");
  }

  test_support::TempDir dir_{"tessor-node-panel"};
  ControllerApp app_;
};

// A saved node on disk, read as the controller reads it at start.
class NodeServicesOnAStore : public NodePanelInController {
 protected:
  void SetUp() override {
    NodePanelInController::SetUp();
    remote::NodeStore store;
    remote::NodeProfile p;
    p.id = "n1";
    p.name = "Lab";
    p.host = "alice@lab";
    p.python = "/usr/bin/python3";
    p.workspace = "/srv/ws";
    p.port = "22";
    p.identity = "/home/alice/.ssh/id_lab";
    store.nodes.push_back(p);
    store.active = "n1";
    test_support::write_text(path(), remote::node_store_text(store));
    auto loaded = app_.services.load_node_store_file(path());
    ASSERT_TRUE(loaded) << loaded.error();
    app_.node_store = std::move(*loaded);
  }
  std::filesystem::path path() const { return dir_ / "config/Tessor/nodes.json"; }
  const NodeProfile& profile() const { return app_.node_store.profiles.at(0); }
  json::Value stored_node() {
    const auto nodes = stored_nodes();
    return nodes && nodes->as_array() && !nodes->as_array()->empty() ? nodes->as_array()->front() : json::Value();
  }
};

// The connection digest is made over host, python, workspace, port,
// identity and SSH configuration: a port edit changes the digest the
// controller publishes, and a request naming the new digest is the
// selected target.
TEST_F(NodeServicesOnAStore, TheConnectionDigestCoversTheSixConnectionFields) {
  EXPECT_EQ(profile().port, "22");
  EXPECT_EQ(profile().python, "/usr/bin/python3");
  const std::string text = R"(["alice@lab","/usr/bin/python3","/srv/ws","22","/home/alice/.ssh/id_lab",""])";
  EXPECT_EQ(app_.services.node_connection_json(profile()), text);
  const std::string before = base::sha256::hex(text);
  EXPECT_EQ(node_connection_sha256(app_, profile()), before);
  EXPECT_EQ(execution_target_document(app_).at_or_null("connection_sha256"), json::Value(before));

  NodeProfile edited = profile();
  edited.port = "2222";
  ASSERT_EQ(app_.services.store_node_profile(app_, edited), std::nullopt);
  EXPECT_EQ(stored_node().at_or_null("port"), json::Value("2222"));
  const std::string after = node_connection_sha256(app_, profile());
  EXPECT_NE(after, before);
  EXPECT_EQ(execution_target_document(app_).at_or_null("connection_sha256"), json::Value(after));
  const auto current = check_request_target(app_, ExecutionTarget{ExecutionTarget::Kind::Ssh, "n1", after});
  ASSERT_TRUE(current) << current.error();
  EXPECT_TRUE(current->has_value());
  const auto stale = check_request_target(app_, ExecutionTarget{ExecutionTarget::Kind::Ssh, "n1", before});
  EXPECT_FALSE(stale);
  // The name is no part of the identity.
  edited = profile();
  edited.name = "Lab two";
  ASSERT_EQ(app_.services.store_node_profile(app_, edited), std::nullopt);
  EXPECT_EQ(node_connection_sha256(app_, profile()), after);
}

// The node form's checks, the target choice, the job choice, the reload and
// the removal act on the saved store.
TEST_F(NodeServicesOnAStore, TheNodeOperationsAreTheStoresOwn) {
  struct Case {
    const char* name;
    void (*edit)(NodeProfile&);
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"as saved", [](NodeProfile&) {}, std::nullopt},
      {"port 0", [](NodeProfile& p) { p.port = "0"; }, "SSH port must be between 1 and 65535."},
      {"host with a space", [](NodeProfile& p) { p.host = "alice lab"; },
       "SSH host must be an SSH alias or user@host, without spaces or a leading dash."},
      {"relative python", [](NodeProfile& p) { p.python = "python3"; },
       "Python on node must be an absolute Linux path, such as /srv/weather."},
      {"relative identity", [](NodeProfile& p) { p.identity = "id_lab"; },
       "Identity file on this computer must be an absolute path. A relative path resolves against the folder the "
       "terminal was opened in, so that folder could supply an SSH configuration whose ProxyCommand runs a local "
       "program when you connect."},
  };
  for (const Case& c : cases) {
    NodeProfile p = profile();
    c.edit(p);
    EXPECT_EQ(app_.services.validate_node_form(p), c.refusal) << c.name;
  }

  ASSERT_EQ(app_.services.set_active_node(app_, std::nullopt), std::nullopt);
  EXPECT_FALSE(node_target_active(app_));
  ASSERT_EQ(app_.services.set_active_node(app_, std::string("n1")), std::nullopt);
  EXPECT_TRUE(node_target_active(app_));

  EXPECT_EQ(app_.services.select_remote_job(app_, "a.b"), "The job ID is not valid. Refresh the node's job list.");
  ASSERT_EQ(app_.services.select_remote_job(app_, "job-7"), std::nullopt);
  EXPECT_EQ(profile().last_job, "job-7");
  EXPECT_EQ(stored_node().at_or_null("last_job"), json::Value("job-7"));

  // Another program renamed the node: a reload shows it.
  auto on_disk = remote::read_node_store(path());
  ASSERT_TRUE(on_disk) << on_disk.error();
  on_disk->nodes[0].name = "Renamed";
  test_support::write_text(path(), remote::node_store_text(*on_disk));
  ASSERT_EQ(app_.services.reload_node_profiles(app_), std::nullopt);
  EXPECT_EQ(profile().name, "Renamed");

  ASSERT_EQ(app_.services.remove_node_profile(app_, "n1"), std::nullopt);
  EXPECT_TRUE(app_.node_store.profiles.empty());
  EXPECT_EQ(*stored_nodes(), json::Value(json::Value::Array{}));
}

// With a saved node active and a job of it chosen, l (Logs) opens the Nodes
// screen on that job's page and x (Stop) on its stop confirmation; without a
// chosen job, l asks for the node's jobs and x says to choose one.
TEST_F(NodeServicesOnAStore, LogsAndStopOpenTheChosenJobsPages) {
  ASSERT_EQ(app_.services.select_remote_job(app_, "job-7"), std::nullopt);
  struct Case {
    const char* name;
    ControllerView view;
    char32_t key;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"logs",
       ControllerView::Home,
       U'l',
       {"Output and checkpoint countdowns use simulation time.", "[X Stop]", "[C Resume]", "[Esc Jobs]"}},
      {"stop",
       ControllerView::Logs,
       U'x',
       {"Stop job job-7", "on Lab \xC2\xB7 alice@lab?", "[Enter Stop job]", "[Esc Cancel]"}},
  };
  for (const Case& c : cases) {
    app_.overlay.reset();
    app_.view = c.view;
    key(Key::character(c.key));
    ASSERT_TRUE(app_.overlay && std::holds_alternative<overlay::Nodes>(*app_.overlay)) << c.name;
    const std::string drawn = screen();
    for (const std::string& text : c.shown) EXPECT_NE(drawn.find(text), std::string::npos) << c.name << "\n" << drawn;
    // Asked once: the screen stays where the operator takes it.
    key(Key::of(KeyCode::Esc));
    EXPECT_EQ(screen().find(c.shown.front()), std::string::npos) << c.name;
  }
}

// The Logs view's progress panel shows the local forecast job's progress
// lines.
TEST_F(NodePanelInController, TheLogsViewShowsTheLocalJobsProgressLines) {
  LocalCommand c;
  c.action = "go";
  c.args = {"storm.toml"};
  c.job_dir = dir_ / "runs/.tessor-tui/1-1";
  std::filesystem::create_directories(c.job_dir);
  app_.local_command = c;
  app_.view = ControllerView::Logs;
  const std::string drawn = screen();
  EXPECT_NE(drawn.find(" Forecast progress "), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("Waiting for forecast progress"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("Detailed timing is waiting for the next forecast progress report."), std::string::npos)
      << drawn;
}

TEST_F(NodePanelInController, AddAndRemoveAProfile) {
  key(Key::character(U'r'));
  ASSERT_TRUE(is_overlay(app_.overlay, OverlayKind::Nodes));
  EXPECT_TRUE(shows(node_ui::kNoNodesHint)) << screen();
  // Connecting needs a saved node first.
  key(Key::character(U'p'));
  EXPECT_TRUE(shows(node_ui::kNoNodeSaved)) << screen();

  key(Key::character(U'n'));
  key(Key::of(KeyCode::Enter));
  key(Key::character(U'u', term::key_mod::kControl));
  type("Lab");
  key(Key::of(KeyCode::Enter));
  key(Key::of(KeyCode::Tab));
  // A click on the host row focuses it and starts editing.
  ASSERT_TRUE(click("SSH host: (empty)")) << screen();
  type("alice@lab");
  key(Key::of(KeyCode::Enter));
  key(Key::of(KeyCode::Down));
  key(Key::of(KeyCode::Down));
  key(Key::of(KeyCode::Enter));
  handle_paste_event(app_, "/srv/ws\r\n");
  key(Key::of(KeyCode::Enter));
  EXPECT_TRUE(shows("> Node workspace: /srv/ws")) << screen();
  // The save button saves, as Ctrl+S does.
  ASSERT_TRUE(click("[Ctrl+S Save]")) << screen();
  EXPECT_TRUE(shows("Node saved and selected. Connect checks its Tessor installation")) << screen();
  const auto nodes = stored_nodes();
  ASSERT_TRUE(nodes && nodes->as_array() && nodes->as_array()->size() == 1) << screen();
  const json::Value& saved = nodes->as_array()->front();
  EXPECT_EQ(saved.at_or_null("name"), json::Value("Lab"));
  EXPECT_EQ(saved.at_or_null("host"), json::Value("alice@lab"));
  EXPECT_EQ(saved.at_or_null("workspace"), json::Value("/srv/ws"));
  // The controller's own records follow.
  ASSERT_EQ(app_.node_store.profiles.size(), 1u);
  EXPECT_TRUE(node_target_active(app_));
  EXPECT_EQ(app_.node_notice.hint,
            "Node saved and selected. Connect checks its Tessor installation; Start reviews a new job.");

  ASSERT_TRUE(click("[Delete Remove]")) << screen();
  EXPECT_TRUE(shows("Remove saved node Lab?")) << screen();
  key(Key::of(KeyCode::Enter));
  EXPECT_TRUE(shows("Saved node removed. Remote jobs and files were not changed.")) << screen();
  ASSERT_TRUE(stored_nodes());
  EXPECT_EQ(*stored_nodes(), json::Value(json::Value::Array{}));
  EXPECT_TRUE(app_.node_store.profiles.empty());
  key(Key::of(KeyCode::Esc));
  EXPECT_FALSE(app_.overlay);
}

// A node store that cannot be read opens Nodes at start with its report
// over the target list and the target list's own hint; closing the report
// leaves that hint.
TEST_F(NodePanelInController, ClosingTheStartUpLoadReportLeavesThePickerHint) {
  const std::filesystem::path store = dir_ / "config/Tessor/nodes.json";
  test_support::write_text(store, "{not json");
  ControllerServices services = tessor_tui::main::testing::placeholder_services();
  use_node_panel(services);
  services.load_node_store = [&](const std::filesystem::path&) {
    NodeStore st;
    st.load_error = "Node preferences are not valid JSON.";
    st.store_path = store;
    return st;
  };
  auto started = start_up(std::move(services));
  ASSERT_TRUE(started);
  app_ = std::move(*started);
  app_.frame_fits = true;
  const std::string picker =
      "No Linux nodes are saved. N adds a connection using your existing SSH access. L uses Local computer.";
  std::string shown = screen();
  EXPECT_NE(shown.find("Correct the file, then return to Nodes and choose Reload."), std::string::npos) << shown;
  key(Key::of(KeyCode::Esc));
  ASSERT_TRUE(std::holds_alternative<node_ui::view::Targets>(app_.nodes.ui.view)) << screen();
  shown = screen();
  EXPECT_NE(shown.find(picker.substr(0, 60)), std::string::npos) << shown;
  EXPECT_EQ(shown.find("refresh Jobs before starting another run"), std::string::npos) << shown;
  EXPECT_EQ(app_.nodes.ui.message, picker);
}

TEST_F(NodePanelInController, RefusedSaveIsReportedOverTheForm) {
  key(Key::character(U'r'));
  key(Key::character(U'n'));
  key(Key::character(U's', term::key_mod::kControl));
  EXPECT_TRUE(std::holds_alternative<node_ui::view::Overlay>(app_.nodes.ui.view)) << screen();
  EXPECT_TRUE(shows("Node request needs attention")) << screen();
  EXPECT_FALSE(stored_nodes());
  EXPECT_EQ(app_.message, std::get<node_ui::view::Overlay>(app_.nodes.ui.view).report);
  key(Key::of(KeyCode::Esc));
  EXPECT_TRUE(std::holds_alternative<node_ui::view::Form>(app_.nodes.ui.view));
}

// Choosing a target on the Nodes screen selects it as the controller does
// everywhere: a saved node is connected to at once (a probe), and reviews
// made on the previous target are dropped; the local computer needs no probe.
TEST_F(NodePanelInController, ChoosingATargetConnectsAndDropsReviewsOfTheLastOne) {
  remote::NodeStore saved;
  remote::NodeProfile lab = remote::new_node_profile();
  lab.id = "lab";
  lab.name = "Lab";
  lab.host = "alice@lab";
  lab.port = "2222";
  lab.workspace = "/srv/ws";
  saved.nodes = {lab};
  ASSERT_TRUE(remote::save_node_profiles(saved, dir_ / "config/Tessor/nodes.json"));
  const auto reviewed = [this] {
    app_.pending_review = ReviewRequest{};
    app_.current_map_review = ReviewRequest{};
  };

  key(Key::character(U'r'));
  EXPECT_TRUE(shows("> \u25cf Local computer")) << screen();
  reviewed();
  key(Key::of(KeyCode::Down));
  key(Key::of(KeyCode::Enter));
  EXPECT_EQ(app_.message, "Connecting to the selected node\u2026");
  EXPECT_EQ(app_.node_notice.hint, app_.message);
  EXPECT_TRUE(shows("Connecting to the selected node\u2026")) << screen();
  EXPECT_TRUE(app_.node_worker.busy && app_.node_worker.verb == NodeRequestVerb::Probe);
  EXPECT_EQ(app_.nodes.remote.store.active, "lab");
  EXPECT_FALSE(app_.pending_review);
  EXPECT_FALSE(app_.current_map_review);

  // The probe cannot reach a runtime here; once it has ended, L chooses the
  // local computer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (app_.node_worker.busy && std::chrono::steady_clock::now() < deadline) {
    app_tick(app_);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(app_.node_worker.busy);
  // The probe's folder is kept for inspection in the working folder's
  // ".tessor-tui"; none goes into the output folder.
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / ".tessor-tui/remote-last-lab"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "runs/.tessor-tui"));
  reviewed();
  key(Key::character(U'l'));
  EXPECT_EQ(app_.message, "Target: Local computer.");
  EXPECT_EQ(app_.node_notice.hint, app_.message);
  EXPECT_FALSE(app_.node_worker.busy);
  EXPECT_EQ(app_.nodes.remote.store.active, std::nullopt);
  EXPECT_FALSE(app_.pending_review);
  EXPECT_FALSE(app_.current_map_review);
}

}  // namespace
}  // namespace tessor_tui::main
