// Placeholders for the command area's overlay handlers and operations until
// that area provides them: each leaves the state as it is (a key is "not
// handled": the overlay stays as it was). Remove a placeholder when its
// real definition lands.
#include "tessor_tui/main/input/key_operations.hpp"
#include "tessor_tui/main/overlay/overlay_keys.hpp"

namespace tessor_tui::main {

AfterKey mode_browser_key(ControllerApp&, overlay::ModeBrowser&, const term::Key& key) {
  return key.code == term::KeyCode::Esc ? AfterKey::Close : AfterKey::Keep;
}
AfterKey scenario_editor_key(ControllerApp&, overlay::ScenarioEditor&, const term::Key& key) {
  return key.code == term::KeyCode::Esc ? AfterKey::Close : AfterKey::Keep;
}
AfterKey plots_dialog_key(ControllerApp&, overlay::PlotsDialog&, const term::Key& key) {
  return key.code == term::KeyCode::Esc ? AfterKey::Close : AfterKey::Keep;
}
AfterKey nodes_key(ControllerApp&, overlay::Nodes&, const term::Key& key) {
  return key.code == term::KeyCode::Esc ? AfterKey::Close : AfterKey::Keep;
}
AfterKey case_browser_key(ControllerApp&, overlay::CaseBrowser&, const term::Key& key) {
  return key.code == term::KeyCode::Esc ? AfterKey::Close : AfterKey::Keep;
}

void open_plots_dialog(ControllerApp& app) { app.message = "Plots are not available in this build of the controller."; }
void open_nodes_overlay(ControllerApp& app) {
  target_picker_hint(app.node_notice, app.node_store);
  app.overlay = overlay::Nodes{};
}
void review_tile_streaming(ControllerApp&) {}
void run_overview_action(ControllerApp&, OverviewAction) {}
void review_prepare_and_run(ControllerApp&, OverviewAction) {}
void prompt_save_draft_as(ControllerApp& app) { open_path_prompt(app, "Save draft as", ""); }
std::string copy_command_details(ControllerApp&, const std::string&, bool) { return "Copy is not available."; }
std::string open_log_in_notepad(const std::string&, const std::filesystem::path&) {
  return "The log viewer is not available.";
}

}  // namespace tessor_tui::main
