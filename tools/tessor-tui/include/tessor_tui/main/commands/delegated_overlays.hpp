// The dialogs whose keys their own areas handle (the modes and research
// browser, the Plots dialog, the Nodes screen and the case catalog browser):
// passing them each key, Esc included, and carrying out the outcome they
// return; and the openers of the Plots dialog and the Nodes screen.
#pragma once

#include <optional>
#include <string>

#include "tessor_tui/main/state/app.hpp"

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

// The key handlers the overlay dispatch calls (Esc included), declared with
// the dispatch: mode_browser_key, plots_dialog_key, nodes_key and
// case_browser_key.

}  // namespace tessor_tui::main
