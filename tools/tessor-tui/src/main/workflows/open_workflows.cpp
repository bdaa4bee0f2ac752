// Opening the setup guide, the mode actions, the case browser and the
// initial-state editor.
#include <utility>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "tessor_tui/guide/prefill.hpp"
#include "tessor_tui/main/overlay/overlay_keys.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/main/services/research_services.hpp"
#include "tessor_tui/main/workflows/workflows.hpp"

namespace tessor_tui::main {

namespace {

// The Nodes screen in place of any open overlay, with its hint line saying
// why the local workflow was not opened.
void show_nodes_instead(ControllerApp& app, std::string hint) {
  target_picker_hint(app.node_notice, app.node_store);
  app.overlay = overlay::Nodes{};
  // Written last, so this reason stands over any hint target_picker_hint has set.
  app.node_notice.hint = std::move(hint);
}

bool same_keys(const SetupGuide& g, int workflow, const std::optional<std::string>& first,
               const std::optional<std::string>& second) {
  return retained_setup_key(g) == RetainedSetupKey{static_cast<std::uint8_t>(workflow), first, second};
}

}  // namespace

RetainedSetupKey retained_setup_key(const SetupGuide& guide) {
  return RetainedSetupKey{static_cast<std::uint8_t>(guide.start), guide.task_mode, guide.research_configuration};
}

guide::GuideCatalog guide_catalog(const ControllerApp& app) {
  guide::GuideCatalog c;
  add_research_lookups(c);
  if (app.services.find_plot_preset) {
    // The callable is copied into the lambda, so the lookup does not depend on app staying alive.
    c.find_plot_preset_products = [find = app.services.find_plot_preset](std::string_view id) {
      auto preset = find(std::string(id));
      return preset ? std::optional<std::string>(preset->products) : std::nullopt;
    };
  }
  return c;
}

// Returns whether the key was a scroll key, true even when the position could not change, so a
// caller can stop there. Movement ends at 0 and 65535.
bool scroll_review(std::uint16_t& scroll, term::KeyCode code) {
  constexpr std::uint16_t kMax = 65535;
  switch (code) {
    case term::KeyCode::Up:
      scroll = scroll > 0 ? static_cast<std::uint16_t>(scroll - 1) : 0;
      return true;
    case term::KeyCode::Down:
      scroll = scroll < kMax ? static_cast<std::uint16_t>(scroll + 1) : kMax;
      return true;
    case term::KeyCode::Home:
      scroll = 0;
      return true;
    case term::KeyCode::PageUp:
      scroll = scroll >= 8 ? static_cast<std::uint16_t>(scroll - 8) : 0;
      return true;
    case term::KeyCode::PageDown:
      // Tested before adding, because the cast back to 16 bits would wrap: 65530 + 8 would give 2,
      // whereas the test yields 65535.
      scroll = scroll <= kMax - 8 ? static_cast<std::uint16_t>(scroll + 8) : kMax;
      return true;
    default:
      return false;
  }
}

namespace {

SetupGuide* open_guide(ControllerApp& app) {
  if (!app.overlay) return nullptr;
  auto* g = std::get_if<overlay::Guide>(&*app.overlay);
  return g ? &g->guide : nullptr;
}

// Opens the guide of a mode action and prefills a new one from the entry.
bool open_mode_guide(ControllerApp& app, int workflow, const ModeEntry& entry) {
  // False also for a resumed guide, so its retained answers are not overwritten by the entry's
  // prefill. The result below still counts such a guide as open.
  const bool fresh = open_setup_guide(app, workflow, std::string(entry.id), std::nullopt);
  if (fresh) {
    if (auto* g = open_guide(app)) guide::apply_task_mode_to_guide(*g, entry, app.working_dir, guide_catalog(app));
  }
  return open_guide(app) != nullptr;
}

}  // namespace

// Returns true only when a new guide was built, which is the caller's sign to prefill it; a
// resumed guide and every refusal return false. The order matters: the node target and an unsaved
// draft are ruled out before a retained guide leaves app.paused_guides, so a refusal loses no
// answers.
bool open_setup_guide(ControllerApp& app, int workflow, std::optional<std::string> first_key,
                      std::optional<std::string> second_key) {
  if (node_target_active(app)) {
    show_nodes_instead(app,
                       "A Linux node is selected. Start uses its saved remote configuration; Jobs \u2192 Resume "
                       "continues a node job. Choose Local computer to create or run a local configuration.");
    return false;
  }
  if (app.draft && app.draft->dirty()) {
    app.message = "Save the current draft with Ctrl+S or F12 before starting another workflow.";
    return false;
  }
  for (auto it = app.paused_guides.begin(); it != app.paused_guides.end(); ++it) {
    if (!same_keys(*it, workflow, first_key, second_key)) continue;
    // Moved out before the erase, which destroys the element and invalidates the iterator. Taking
    // it off the list leaves the overlay as the holder of these answers.
    SetupGuide resumed = std::move(*it);
    app.paused_guides.erase(it);
    app.overlay = overlay::Guide{std::move(resumed)};
    app.message = "Resumed your retained setup answers. Continue editing or review all settings with Ctrl+A.";
    return false;
  }
  if (!app.services.guide_questions) return false;
  SetupGuide g = app.services.guide_questions(workflow, app.working_dir, app.output_dir);
  // Both keys become part of retained_setup_key, by which a later call can find this guide again.
  g.task_mode = std::move(first_key);
  g.research_configuration = std::move(second_key);
  // Index 7 needs at least eight questions. When the probe finds nothing, the answer from
  // guide_questions stays.
  if (workflow == 0 && g.questions.size() > 7) {
    if (auto source = probe_default_source(app.python, app.working_dir)) g.questions[7].answer = std::move(*source);
  }
  app.message = "Fill in the fields, then review the command.";
  app.overlay = overlay::Guide{std::move(g)};
  return true;
}

// An index without an entry does nothing. Where an action has its own message, it is set after the
// opening call, because opening sets one too.
void run_mode_entry(ControllerApp& app, std::size_t index, ModeAction action) {
  const ModeEntry* entry = task_mode_at(index);
  if (!entry) return;
  switch (action) {
    case ModeAction::NewForecast:
      if (open_mode_guide(app, 0, *entry))
        app.message = fmt::format("{} \u00b7 {}. All choices are reviewed before a command starts.", entry->title,
                                  entry->summary);
      break;
    case ModeAction::OpenConfiguration:
      app.overlay = overlay::PathPrompt{"", "Configuration path"};
      break;
    case ModeAction::Plots: {
      open_plots_dialog(app);
      auto* plots = app.overlay ? std::get_if<overlay::PlotsDialog>(&*app.overlay) : nullptr;
      const bool own_message =
          plots && app.services.plots_dialog_has_message && app.services.plots_dialog_has_message(plots->dialog);
      // The entry's preset replaces label and products only in a dialog without a message of its
      // own.
      if (plots && !own_message && app.services.find_plot_preset) {
        if (auto preset = app.services.find_plot_preset(std::string(entry->plot_preset))) {
          plots->dialog.label = preset->label;
          plots->dialog.products = preset->products;
        }
      }
      break;
    }
    case ModeAction::PlotHistory:
      open_mode_guide(app, 9, *entry);
      break;
    case ModeAction::Downscale:
      if (open_mode_guide(app, 8, *entry))
        app.message =
            "Downscale actual archived history: review parent physics, boundary cadence and target GPU capacity. "
            "Planning is the default action.";
      break;
    case ModeAction::Tracking:
      open_domains(app);
      app.message =
          "Select an existing child domain, then Follow a storm. Review the tracking field, search region, units "
          "and corridor before saving.";
      break;
    case ModeAction::InitialState:
      open_initial_state_editor(app);
      break;
  }
}

// A catalog named by the caller comes first, then the suspended browser, then one set up from the
// environment. The suspended browser is left in place when a catalog is given.
void open_case_browser(ControllerApp& app, std::optional<std::filesystem::path> catalog) {
  if (node_target_active(app)) {
    show_nodes_instead(app, "Choose Local computer to create a local configuration from a case catalog.");
    return;
  }
  if (app.draft && app.draft->dirty()) {
    app.message = "Save the current draft with Ctrl+S or F12 before creating a case configuration.";
    return;
  }
  // Dropped only after the refusals above, so a refused call keeps the suspended guide.
  app.suspended_guide.reset();
  CaseBrowserState state;
  if (catalog) {
    state.browser = std::make_shared<cases::CaseBrowser>(
        cases::new_case_browser(app.python.string(), app.working_dir, base::fs::display_path(*catalog)));
  } else if (app.suspended_case_browser && app.suspended_case_browser->browser) {
    state = std::move(*app.suspended_case_browser);
    app.suspended_case_browser.reset();
  } else {
    state.browser = std::make_shared<cases::CaseBrowser>(
        cases::new_case_browser_from_environment(app.python.string(), app.working_dir));
  }
  app.overlay = overlay::CaseBrowser{std::move(state)};
  app.message = "Browse case catalogs, inspect their source and physics choices, then create editable TOML.";
}

void open_initial_state_editor(ControllerApp& app) {
  if (node_target_active(app)) {
    show_nodes_instead(app,
                       "Initial-state edits apply to a local TOML draft. Select Local computer and open the scenario "
                       "configuration to edit it.");
    return;
  }
  if (!app.draft) {
    app.overlay = overlay::PathPrompt{"", "Configuration path"};
    app.message = "Open the scenario's TOML, then I opens its initial-state controls.";
    return;
  }
  // One reading of the draft, unsaved edits included, is both parsed and kept in the overlay.
  // apply_scenario_edits later compares the draft with it.
  std::string text = editor::editor_get_text(app.draft->editor);
  if (!app.services.read_perturbation_settings) return;
  auto editor = app.services.read_perturbation_settings(text);
  if (!editor) {
    app.message = "Cannot open initial-state controls: " + editor.error();
    return;
  }
  app.overlay = overlay::ScenarioEditor{std::move(*editor), std::move(text)};
}

// Shared by the key and mouse handlers, which give up the form's parts: Nothing puts the form back
// into app.overlay, Cancel leaves it out, and Apply writes to the draft.
void apply_scenario_edits(ControllerApp& app, ScenarioEditorState editor, std::string opened_on,
                          scenario::ScenarioOutcome outcome) {
  using Kind = scenario::ScenarioOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Nothing:
      app.overlay = overlay::ScenarioEditor{std::move(editor), std::move(opened_on)};
      return;
    case Kind::Cancel:
      return;
    case Kind::Apply:
      break;
  }
  if (!app.draft) return;
  // outcome.text replaces the whole draft, so an edit made since the form opened would be lost. On
  // a difference the form returns with its old base text, and applying is refused again until the
  // draft matches it.
  if (editor::editor_get_text(app.draft->editor) != opened_on) {
    app.message = "The draft changed while Zededari Vaz was open. Close and reopen the form before applying.";
    app.overlay = overlay::ScenarioEditor{std::move(editor), std::move(opened_on)};
    return;
  }
  editor::editor_set_text(app.draft->editor, outcome.text);
  app.message =
      "Initial-state changes applied to your draft. F12 saves a separate scenario; F5 checks it before any "
      "preparation or run.";
  app.view = ControllerView::Overview;
}

AfterKey scenario_editor_key(ControllerApp& app, overlay::ScenarioEditor& o, const term::Key& key) {
  auto outcome = scenario::handle_scenario_key(o.editor, key);
  apply_scenario_edits(app, std::move(o.editor), std::move(o.draft_text), std::move(outcome));
  // Close in every case: the form was moved out of o, and apply_scenario_edits has already opened
  // it again if it is to stay.
  return AfterKey::Close;
}

}  // namespace tessor_tui::main
