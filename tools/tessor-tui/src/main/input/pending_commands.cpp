// Placeholders for the command area's overlay handlers and operations until
// that area provides them: each leaves the state as it is (a key is "not
// handled": the overlay stays as it was). Remove a placeholder when its
// real definition lands.
#include "tessor_tui/main/input/key_operations.hpp"
#include "tessor_tui/main/overlay/overlay_keys.hpp"

namespace tessor_tui::main {

AfterKey scenario_editor_key(ControllerApp&, overlay::ScenarioEditor&, const term::Key& key) {
  return key.code == term::KeyCode::Esc ? AfterKey::Close : AfterKey::Keep;
}

}  // namespace tessor_tui::main
