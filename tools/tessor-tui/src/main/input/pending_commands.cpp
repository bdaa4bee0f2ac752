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

AfterKey mode_browser_click(ControllerApp&, overlay::ModeBrowser&, bool, std::uint64_t) { return AfterKey::Keep; }
AfterKey plots_dialog_click(ControllerApp&, overlay::PlotsDialog&, std::uint64_t) { return AfterKey::Keep; }
void paste_plots_text(overlay::PlotsDialog&, std::string_view) {}
void paste_node_form_field(ControllerApp&, std::string_view) {}
void paste_mode_browser_text(overlay::ModeBrowser&, std::string_view) {}
void nodes_mouse(ControllerApp&, const term::Mouse&) {}

}  // namespace tessor_tui::main
