// The plot settings' operations: the product catalogue query, the presets,
// the plot sidecar of a configuration and the Plots dialog.
#include "tessor_tui/main/services/services.hpp"

#include "tessor_tui/main/commands/plot_choice.hpp"
#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/plotsettings/sidecar.hpp"

namespace tessor_tui::main {

// Fills the plot entries of ControllerServices, which cover the product catalogue, the presets,
// the plot settings stored beside a configuration and the Plots dialog. The work is done in
// plotsettings, except that active_plot_settings goes to main because it depends on the app. The
// save and copy entries turn a std::expected into an optional error text, in which nullopt means
// success. The catalogue and the dialog state belong to the caller and are passed in on each call.
void set_plot_services(ControllerServices& s) {
  // Despite the entry's name this polls the catalogue; ensure_product_catalog below is the entry
  // that starts the query.
  s.start_catalog_query_thread = [](ProductCatalog& catalog) { plotsettings::poll_product_catalog(catalog); };
  s.find_plot_preset = [](const std::string& id) { return plotsettings::find_plot_preset(id); };
  s.save_plot_settings = [](const std::filesystem::path& config, const PlotSettings& settings,
                            const std::optional<std::string>& expected) -> std::optional<std::string> {
    // The expected value is handed through unchanged, and a refusal by the save comes back as its
    // error text.
    if (auto saved = plotsettings::save_plot_settings(config, settings, expected); !saved) return saved.error();
    return std::nullopt;
  };
  s.active_plot_settings = [](const ControllerApp& app) { return main::active_plot_settings(app); };
  s.default_plot_settings = plotsettings::default_plot_settings;
  s.validate_plot_selection = [](const std::string& products) {
    return plotsettings::validate_plot_selection(products);
  };
  s.load_plot_settings = [](const std::filesystem::path& config) { return plotsettings::load_plot_settings(config); };
  s.copy_plot_settings_sidecar = [](const std::filesystem::path& from,
                                    const std::filesystem::path& to) -> std::optional<std::string> {
    if (auto copied = plotsettings::copy_plot_settings(from, to); !copied) return copied.error();
    return std::nullopt;
  };
  s.handle_plots_dialog_key = [](PlotsDialogState& dialog, const term::Key& key, ProductCatalog& catalog) {
    // Callers receive a number in place of the outcome: 0 keeps the dialog open, 1 closes it and 2
    // asks for a save. The save itself is not done here.
    switch (plotsettings::handle_plots_dialog_key(dialog, key, catalog)) {
      case plotsettings::PlotsDialogOutcome::Stay:
        break;
      case plotsettings::PlotsDialogOutcome::Close:
        return 1;
      case plotsettings::PlotsDialogOutcome::Save:
        return 2;
    }
    return 0;
  };
  // Returns nothing, so unlike the key handler it cannot tell the caller to close or save.
  s.activate_plots_item = [](PlotsDialogState& dialog, std::size_t row, ProductCatalog& catalog) {
    plotsettings::activate_plots_dialog_row(dialog, row, catalog);
  };
  // The query uses the app's current Python executable and working directory, as local commands
  // do.
  s.ensure_product_catalog = [](ControllerApp& app) {
    plotsettings::start_product_catalog_query(app.product_catalog, app.python, app.working_dir);
  };
  s.load_plots_dialog = [](const std::filesystem::path& config) { return plotsettings::new_plots_dialog(config); };
  s.plots_dialog_has_message = [](const PlotsDialogState& d) { return plotsettings::plots_dialog_has_message(d); };
  s.plots_dialog_from_settings = [](const PlotSettings& p) { return plotsettings::plots_dialog_for_settings(p); };
}

}  // namespace tessor_tui::main
