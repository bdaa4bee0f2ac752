// The dialogs whose keys their own areas handle (the modes and research
// browser, the Plots dialog, the Nodes screen and the case catalog browser):
// passing them each key, Esc included, and carrying out the outcome they
// return; and the openers of the Plots dialog and the Nodes screen.
//
// Each key handler is called with the dialog taken out of the overlay slot
// (the slot is empty then) and leaves in the slot whatever stays open.
#pragma once

#include <optional>
#include <string>

#include "tessor_tui/main/app.hpp"
#include "tessor_tui/term/event.hpp"

namespace tessor_tui::main {

// Opens the Plots dialog in place of any open overlay: for the active remote
// node's plot selection (refused with "Wait for the node request before
// changing plots." while a node request runs), or for the open
// configuration's sidecar ("Create or open a configuration first, then
// choose Plots." without one).
void open_plots_dialog(ControllerApp& app);

// Renews the Nodes screen's target hint and opens it in place of any open
// overlay.
void open_nodes_overlay(ControllerApp& app);

// Stores the dialog's plot label and products on a copy of `profile`; the
// store's refusal, if any.
std::optional<std::string> save_plots_to_node_profile(ControllerApp& app, const PlotsDialogState& dialog,
                                                      const NodeProfile& profile);

void handle_mode_browser_key(ControllerApp& app, overlay::ModeBrowser browser, const term::Key& key);
void handle_plots_overlay_key(ControllerApp& app, overlay::PlotsDialog dialog, const term::Key& key);
void handle_nodes_overlay_key(ControllerApp& app, overlay::Nodes nodes, const term::Key& key);
void handle_case_browser_overlay_key(ControllerApp& app, overlay::CaseBrowser browser, const term::Key& key);

}  // namespace tessor_tui::main
