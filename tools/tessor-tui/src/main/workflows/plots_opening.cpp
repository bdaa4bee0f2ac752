// Opening the Plots dialog for the open configuration or the active node.
#include "tessor_tui/main/workflows.hpp"

namespace tessor_tui::main {

// Settles whether the plots belong to the active node or the open draft, then builds the dialog
// from the settings that active_plot_settings returns for app; plots_for_node is set before that
// call, and a refusal leaves the overlay unchanged.
void open_plots_dialog(ControllerApp& app) {
  if (node_target_active(app)) {
    if (app.node_worker.busy) {
      app.message = "Wait for the node request before changing plots.";
      return;
    }
    app.plots_for_node = true;
  } else {
    app.plots_for_node = false;
    if (!app.draft) {
      app.message = "Create or open a configuration first, then choose Plots.";
      return;
    }
  }
  // Started before the settings are read, so failing settings do not hold the catalog query back.
  if (app.services.start_catalog_query_thread) app.services.start_catalog_query_thread(app.product_catalog);
  if (!app.services.active_plot_settings || !app.services.plots_dialog_from_settings) return;
  auto settings = app.services.active_plot_settings(app);
  if (!settings) {
    app.message = settings.error();
    return;
  }
  PlotsDialogState dialog = app.services.plots_dialog_from_settings(*settings);
  app.overlay = overlay::PlotsDialog{std::move(dialog)};
}

}  // namespace tessor_tui::main
