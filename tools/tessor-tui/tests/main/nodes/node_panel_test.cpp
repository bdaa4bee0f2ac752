// The Nodes panel inside the controller: keys, a paste and clicks through
// the controller's own dispatch, the profile saved to and removed from the
// node store on disk, and the controller's node records kept in step.
#include <gtest/gtest.h>

#include <string>

#include "../screen_support.hpp"
#include "json/value.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/main/nodes/nodes_screen.hpp"
#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/node_ui/panel_input.hpp"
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
    app_ = tessor_tui::main::testing::test_controller_app(dir_.path(), std::move(store), "/usr/bin/python3", dir_ / "runs");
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
  EXPECT_EQ(app_.message, "Node saved and selected. Connect checks its Tessor installation; Start reviews a new job.");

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

}  // namespace
}  // namespace tessor_tui::main
