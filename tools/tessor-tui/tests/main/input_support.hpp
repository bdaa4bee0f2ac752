// Shared set-up of the key, mouse and paste handling tests: a controller
// with faked neighbours, a draft, a running command or an active node, and
// short ways to write key events.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fakes.hpp"
#include "tessor_tui/main/input/input.hpp"

namespace tessor_tui::main::input_test {

using term::Key;
using term::KeyCode;
using term::KeyKind;
namespace mod = term::key_mod;

// Puts a controller into a known starting state and sends it key events, so a test can compare the
// state before and after. The fixture builds the controller on fake services first, the set-up
// helpers then write a draft, command or node straight into it, and press() hands each key to the
// real handler. The fakes record service calls by name, which count() reads back.
inline constexpr const char* kOpenFirst =
    "Create or open a configuration first: choose New forecast or Open existing on Home.";

inline Key ch(char32_t c, std::uint8_t mods = 0) { return Key::character(c, mods); }
inline Key code(KeyCode c, std::uint8_t mods = 0) { return Key::of(c, mods); }
inline Key ctrl(char32_t c) { return Key::character(c, mod::kControl); }
inline Key repeat(Key k) {
  k.kind = KeyKind::Repeat;
  return k;
}
inline Key release(Key k) {
  k.kind = KeyKind::Release;
  return k;
}

inline std::optional<OverlayKind> kind_of(const ControllerApp& app) {
  if (!app.overlay) return std::nullopt;
  return overlay_kind(*app.overlay);
}

struct KeysFixture {
  // Shared with the controller's services, so a test can set an error here after construction and
  // still affect the next call.
  std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
  ControllerApp app;

  KeysFixture() {
    app = tessor_tui::main::testing::test_controller_app("/work", NodeStore{}, "python", "/work/tessor-runs");
    app.services = testing::fake_services(fakes);
    app.frame_fits = true;
    app.message.clear();
  }
  void press(const Key& k) { handle_key_event(app, k); }
  void with_draft(std::string text = "[run]\nhours = 6\n", bool dirty = false) {
    app.draft = Draft{"/work/c.toml", editor::editor_from_text("/work/c.toml", std::move(text))};
    app.draft->editor.modified = dirty;
  }
  // Writes the command into the controller without starting anything, so calls counted later come
  // from the keys.
  void running() {
    LocalCommand c;
    c.action = "go";
    c.job_dir = "/work/tessor-runs/.tessor-tui/job-1";
    app.local_command = c;
  }
  void node_active(std::optional<std::string> last_job = std::nullopt) {
    NodeProfile p;
    p.id = "n1";
    p.name = "Node one";
    p.host = "user@host";
    p.last_job = std::move(last_job);
    app.node_store.profiles.push_back(p);
    app.node_store.active_id = "n1";
  }
  // Counts exact name matches; a service that was not called gives 0.
  std::size_t count(std::string_view name) const {
    return static_cast<std::size_t>(std::count(fakes->calls.begin(), fakes->calls.end(), name));
  }
};

}  // namespace tessor_tui::main::input_test
