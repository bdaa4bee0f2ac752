// Which plot settings are in force.
#include "tessor_tui/main/commands/plot_choice.hpp"

namespace tessor_tui::main {

std::expected<PlotSettings, std::string> active_plot_settings(const ControllerApp& app) {
  const ControllerServices& s = app.services;
  if (const NodeProfile* node = active_node_profile(app.node_store)) {
    if (!node->plot_products) return s.default_plot_settings();
    // The text as saved: an empty entry in it is the checker's to refuse.
    auto checked = s.validate_plot_selection(*node->plot_products);
    if (!checked) return std::unexpected(std::move(checked.error()));
    return PlotSettings{node->plot_label.value_or("Custom"), std::move(*checked)};
  }
  if (!app.draft) return s.default_plot_settings();
  return s.load_plot_settings(app.draft->path);
}

}  // namespace tessor_tui::main
