// Carrying out what the Nodes screen's key and mouse handling asks the
// controller to do next (NodesActionResult) against the controller state: saving, selecting or removing profiles, choosing the execution
// target, starting node requests, copying or opening a job's text, closing.
#pragma once

#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

// Carries out one result while the Nodes screen is open. Failures go to the
// status line and to the Nodes screen's error page (those of JobLogs and
// ReloadProfiles to the Nodes screen only). Texts:
//   "The selected saved node no longer exists."
//   "Node saved and selected. Connect checks its Tessor installation; Start reviews a new job."
//   "Saved node removed. Remote jobs and files were not changed."
//   "Copied node logs ({n} bytes). Paste into another app." / "Copy failed: {error}. O opens a plain-text log."
// Only Close closes the screen (OpenPlots replaces it by the Plots dialog).
void apply_node_form_result(ControllerApp& app, NodesActionResult result);

}  // namespace tessor_tui::main
