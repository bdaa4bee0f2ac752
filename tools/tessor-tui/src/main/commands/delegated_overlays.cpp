// Dialogs with key handlers of their own, and their outcomes.
#include "tessor_tui/main/commands/delegated_overlays.hpp"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/fs.hpp"
#include "tessor_tui/term/widgets/text_input.hpp"
#include "tessor_tui/main/commands/node_results.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/main/input/key_operations.hpp"
#include "tessor_tui/main/overlay/overlay_keys.hpp"
#include "tessor_tui/plotsettings/sidecar.hpp"
#include "tessor_tui/research/configuration.hpp"

namespace tessor_tui::main {

namespace {

// The research family of a configuration picks its mode entry.
constexpr std::array<std::string_view, 12> kResearchFamilies = {
    "general",  "supercell", "tropical", "hypothetical_tropical", "winter", "flood", "fire", "wind", "temperature",
    "aviation", "terrain",   "coastal"};

// The guided setup of a workflow opened for a research configuration.
void research_guided_setup(ControllerApp& app, int workflow, const json::Value& configuration) {
  // The recommendation is filled in when open_setup_guide returns true; on false the guide keeps
  // the answers it has, and just the message below is renewed.
  const bool fresh = open_setup_guide(app, workflow, std::nullopt, research::json_string_field(configuration, "id"));
  auto* opened = app.overlay ? std::get_if<overlay::Guide>(&*app.overlay) : nullptr;
  // If no guide is open after the call, app.message stays as open_setup_guide left it.
  if (!opened) return;
  if (fresh) app.services.guide_research_recommendation(opened->guide, configuration, app.working_dir);
  app.message = research::json_string_field(configuration, "title") + " \xC2\xB7 " +
                app.services.research_method_label(configuration) +
                ". Review the resource choices and exact command; creation does not start a forecast.";
}

// Resolves the index to a configuration, then to its family, then to a place in kResearchFamilies;
// a miss at any step ends quietly with nothing changed. Actions 0, 3 and 4 open guided workflows
// 1, 9 and 8, action 1 asks for a path, action 2 prepares plots, and other numbers go on to
// run_mode_entry.
void research_configuration_action(ControllerApp& app, std::size_t index, int action) {
  const auto configuration = app.services.research_configuration(index);
  if (!configuration) return;
  const auto family = app.services.research_leaf_for_configuration(*configuration);
  if (!family) return;
  const auto entry = std::ranges::find(kResearchFamilies, *family);
  if (entry == kResearchFamilies.end()) return;
  switch (action) {
    case 0:
      return research_guided_setup(app, 1, *configuration);
    case 1:
      app.overlay = overlay::PathPrompt{"", "Configuration path"};
      app.message = research::json_string_field(*configuration, "title") +
                    " requires your supplied scenario state. Open its actual TOML, then review Domains, Tracking and "
                    "the requested plots against this research question.";
      return;
    case 2: {
      open_plots_dialog(app);
      auto* plots = app.overlay ? std::get_if<overlay::PlotsDialog>(&*app.overlay) : nullptr;
      // open_plots_dialog may have refused and left the overlay as it was, or the dialog may
      // already carry a message. In both cases the research values are not put in, so that message
      // stays readable.
      if (!plots || app.services.plots_dialog_has_message(plots->dialog)) return;
      // These values change the open dialog alone. They reach storage when plots_dialog_key
      // handles a save.
      plots->dialog.label = research::json_string_field(*configuration, "title");
      // The diagnostics become one comma-separated text, the form the dialog holds its products
      // in: "a" and "b" give "a,b".
      plots->dialog.products =
          fmt::format("{}", fmt::join(research::research_config_list(*configuration, "diagnostics"), ","));
      plots->dialog.mode = plotsettings::PlotsDialogMode::Review;
      plots->dialog.cursor = 0;
      plots->dialog.status =
          "Review this experiment's requested diagnostics before saving. Missing history fields are reported by the "
          "native renderer.";
      return;
    }
    case 3:
      return research_guided_setup(app, 9, *configuration);
    case 4:
      return research_guided_setup(app, 8, *configuration);
    default:
      // The position in kResearchFamilies is itself the mode entry's index, so "tropical" passes
      // 2. Reordering that array would start a different entry.
      return app.services.run_mode_entry(app, static_cast<std::size_t>(entry - kResearchFamilies.begin()), action);
  }
}

}  // namespace

// Opens the dialog for the active node if there is one, otherwise for the open draft.
// plots_for_node records which route was taken, because plots_dialog_key later needs it to know
// where to save and which screen to return to.
void open_plots_dialog(ControllerApp& app) {
  if (active_node_profile(app.node_store)) {
    // Refused before plots_for_node changes, so the flag still matches a dialog opened earlier.
    if (app.node_worker.busy) {
      app.message = "Wait for the node request before changing plots.";
      return;
    }
    app.plots_for_node = true;
    app.services.ensure_product_catalog(app);
    auto settings = app.services.active_plot_settings(app);
    // On an error the reason goes to the status line and no dialog replaces the current overlay.
    if (!settings) {
      app.message = std::move(settings.error());
      return;
    }
    app.overlay = overlay::PlotsDialog{app.services.plots_dialog_from_settings(*settings)};
    return;
  }
  app.plots_for_node = false;
  if (!app.draft) {
    app.message = "Create or open a configuration first, then choose Plots.";
    return;
  }
  // The catalog is requested before the dialog is built, as the key and click handlers pass
  // app.product_catalog along with the dialog.
  app.services.ensure_product_catalog(app);
  app.overlay = overlay::PlotsDialog{app.services.load_plots_dialog(app.draft->path)};
}

void open_nodes_overlay(ControllerApp& app) {
  target_picker_hint(app.node_notice, app.node_store);
  app.overlay = overlay::Nodes{};
}

// Returns the error text, or nullopt once stored. The change is made on a copy, so a failed store
// leaves the caller's profile as it was, and fields other than the two plot fields are carried
// over.
std::optional<std::string> save_plots_to_node_profile(ControllerApp& app, const PlotsDialogState& dialog,
                                                      const NodeProfile& profile) {
  NodeProfile changed = profile;
  changed.plot_label = dialog.label;
  changed.plot_products = dialog.products;
  return app.services.store_node_profile(app, changed);
}

namespace {

// Carries out what a key or click in the modes browser asked for.
AfterKey apply_research_browser_outcome(ControllerApp& app, const ResearchBrowserOutcome& outcome) {
  // Keep leaves the browser open. The other kinds end in Close, including the actions, which may
  // have put an overlay of their own in app.overlay; Close gives up the browser that was passed
  // in, not that new overlay.
  switch (outcome.kind) {
    case ResearchBrowserOutcome::Kind::Keep:
      return AfterKey::Keep;
    case ResearchBrowserOutcome::Kind::Close:
      break;
    case ResearchBrowserOutcome::Kind::ModeAction:
      app.services.run_mode_entry(app, outcome.index, outcome.action);
      break;
    case ResearchBrowserOutcome::Kind::ConfigurationAction:
      research_configuration_action(app, outcome.index, outcome.action);
      break;
  }
  return AfterKey::Close;
}

}  // namespace

AfterKey mode_browser_key(ControllerApp& app, overlay::ModeBrowser& o, const term::Key& key) {
  // Keys and clicks both end in apply_research_browser_outcome, so an action behaves the same
  // whichever way it was chosen.
  return apply_research_browser_outcome(app, app.services.handle_research_browser_key(o.browser, key));
}

AfterKey mode_browser_click(ControllerApp& app, overlay::ModeBrowser& o, bool activate, std::uint64_t row) {
  return apply_research_browser_outcome(
      app, app.services.mode_browser_click(o.browser, activate, static_cast<std::size_t>(row)));
}

void paste_mode_browser_text(overlay::ModeBrowser& o, std::string_view text) {
  research_browser::append_research_filter(o.browser, text);
}

AfterKey plots_dialog_click(ControllerApp& app, overlay::PlotsDialog& o, std::uint64_t item) {
  app.services.activate_plots_item(o.dialog, static_cast<std::size_t>(item), app.product_catalog);
  // A click changes the dialog's state but does not save or close it here; that is left to
  // plots_dialog_key.
  return AfterKey::Keep;
}

void paste_plots_text(overlay::PlotsDialog& o, std::string_view text) {
  plotsettings::paste_into_plots_dialog(o.dialog, text);
}

void paste_node_form_field(ControllerApp& app, std::string_view text) { app.services.paste_node_form_field(app, text); }

void nodes_mouse(ControllerApp& app, const term::Mouse& mouse) {
  // The settings are passed on with their error still inside, whereas nodes_key reduces an error
  // to an empty optional. Both hand the result to apply_node_form_result.
  const auto plots = app.services.active_plot_settings(app);
  apply_node_form_result(app, app.services.handle_nodes_click(app, mouse, plots));
}

// The service answers with a number: 0 keeps the dialog open, 1 leaves without saving, and any
// other value saves. A save that fails writes its reason to dialog.status and returns Keep, so the
// user's entries are still there to correct.
AfterKey plots_dialog_key(ControllerApp& app, overlay::PlotsDialog& o, const term::Key& key) {
  PlotsDialogState& dialog = o.dialog;
  const int outcome = app.services.handle_plots_dialog_key(dialog, key, app.product_catalog);
  if (outcome == 0) return AfterKey::Keep;
  if (outcome == 1) {
    // A dialog opened for a node goes back to the Nodes screen; one opened for a draft simply
    // closes.
    if (app.plots_for_node) app.overlay = overlay::Nodes{};
    return AfterKey::Close;
  }
  const PlotSettings chosen{dialog.label, dialog.products};
  if (!app.plots_for_node) {
    // The draft is tested again here, at the moment of saving, since its path decides where the
    // settings go.
    if (!app.draft) {
      dialog.status = "No configuration is open.";
      return AfterKey::Keep;
    }
    if (auto failed = app.services.save_plot_settings(app.draft->path, chosen, dialog.baseline)) {
      dialog.status = std::move(*failed);
      return AfterKey::Keep;
    }
    app.message = "Saved " + plot_selection_label(chosen) +
                  ". Plot settings: " + base::fs::display_path(plotsettings::plot_sidecar_path(app.draft->path)) +
                  ". Future TUI Plan/Run launches use this request; no forecast or rendering started.";
    return AfterKey::Close;
  }
  // The active node is looked up at save time, not remembered from when the dialog opened, so the
  // settings go to the node that is active now. The save can also find none.
  const NodeProfile* node = active_node_profile(app.node_store);
  if (!node) {
    dialog.status = "Choose a node first.";
    return AfterKey::Keep;
  }
  if (auto failed = save_plots_to_node_profile(app, dialog, *node)) {
    dialog.status = std::move(*failed);
    return AfterKey::Keep;
  }
  app.message = "Saved " + plot_selection_label(chosen) + " for the selected node.";
  // The same text goes to the hint because the Nodes screen opens next and shows it there.
  app.node_notice.hint = app.message;
  app.overlay = overlay::Nodes{};
  return AfterKey::Close;
}

AfterKey nodes_key(ControllerApp& app, overlay::Nodes& o, const term::Key& key) {
  // The screen stays open: only the result it returns may close or replace it.
  app.overlay = std::move(o);
  auto plots = app.services.active_plot_settings(app);
  // A failure to read the settings becomes nullopt, which tells the handler that no settings are
  // known; the error text is not passed on.
  const std::optional<PlotSettings> in_force = plots ? std::optional<PlotSettings>(std::move(*plots)) : std::nullopt;
  apply_node_form_result(app, app.services.handle_nodes_action(app, key, in_force));
  // By now o has been moved into app.overlay and is an empty shell. Close keeps the caller from
  // putting it back over the screen or over whatever the result opened.
  return AfterKey::Close;
}

AfterKey case_browser_key(ControllerApp& app, overlay::CaseBrowser& o, const term::Key& key) {
  CaseBrowserOutcome outcome = app.services.handle_case_browser_key(o.browser, key);
  switch (outcome.kind) {
    case CaseBrowserOutcome::Kind::Keep:
      return AfterKey::Keep;
    case CaseBrowserOutcome::Kind::Close:
      break;
    case CaseBrowserOutcome::Kind::Review:
      // The browser is set aside before the review takes its place, which keeps its state for a
      // later return. After this move o.browser must not be read again, and Close below matches
      // that.
      app.suspended_case_browser = std::move(o.browser);
      app.overlay = overlay::CommandReview{std::move(outcome.command), std::nullopt, 0};
      break;
  }
  return AfterKey::Close;
}

}  // namespace tessor_tui::main
