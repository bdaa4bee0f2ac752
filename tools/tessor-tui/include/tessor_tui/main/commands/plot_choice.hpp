// The plot settings in force: those saved on the active remote node, else
// those of the open configuration's sidecar, else the defaults.
#pragma once

#include <expected>
#include <string>

#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

// With a saved node active: its saved selection (labelled "Custom" when it
// has products but no label; the defaults when it has none), checked by the
// plot selection rules, whose refusal is the error. Without a node: the
// defaults when no configuration is open, else the configuration's sidecar
// settings or the text explaining why they cannot be read.
std::expected<PlotSettings, std::string> active_plot_settings(const ControllerApp& app);

}  // namespace tessor_tui::main
