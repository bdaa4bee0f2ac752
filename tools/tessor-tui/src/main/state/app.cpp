// Building the controller state, and small questions about it.
#include "tessor_tui/main/state/app.hpp"

#include <system_error>

namespace tessor_tui::main {

ControllerApp::ControllerApp() = default;
ControllerApp::ControllerApp(ControllerApp&&) = default;
ControllerApp& ControllerApp::operator=(ControllerApp&&) = default;
ControllerApp::~ControllerApp() = default;

// Gives null both when no id is active and when no profile has that id. The pointer refers into
// the store, so it must not outlive it or a change to its profiles.
const NodeProfile* active_node_profile(const NodeStore& store) noexcept {
  if (!store.active_id) return nullptr;
  for (const NodeProfile& p : store.profiles) {
    if (p.id == *store.active_id) return &p;
  }
  return nullptr;
}

ControllerApp make_controller_app(std::filesystem::path working_dir, NodeStore store, std::filesystem::path python,
                                  std::filesystem::path output_dir) {
  ControllerApp app;
  app.working_dir = std::move(working_dir);
  app.node_store = std::move(store);
  app.python = std::move(python);
  app.output_dir = std::move(output_dir);
  return app;
}

// Paths need not exist: "a/../b" and "b" compare equal after normalising. If either one cannot be
// resolved, they count as different.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a == b) return true;
  std::error_code ea, eb;
  const auto ca = std::filesystem::weakly_canonical(a, ea);
  const auto cb = std::filesystem::weakly_canonical(b, eb);
  if (ea || eb) return false;
  return ca == cb;
}

// No value means that no draft is open; an open but empty draft gives an empty string.
std::optional<std::string> draft_text(const ControllerApp& app) {
  if (!app.draft) return std::nullopt;
  return editor::editor_get_text(app.draft->editor);
}

}  // namespace tessor_tui::main
