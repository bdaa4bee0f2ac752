// The controller's research workspace services: the research browser over
// the built-in catalogue, and the configuration look-ups of the dispatcher,
// the snapshot view and the setup guide.
#include "tessor_tui/main/services/research_services.hpp"

#include "tessor_tui/guide/prefill.hpp"
#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/main/workflows/workflows.hpp"
#include "tessor_tui/research/configuration.hpp"
#include "tessor_tui/research_browser/screen.hpp"
#include "tessor_tui/term/terminal.hpp"

namespace tessor_tui::main {

namespace {

namespace rb = research_browser;

// Connects the research browser and the research configuration look-ups to the controller.
// set_research_services installs callbacks that bring in the built-in index and the shared
// documents themselves, so a caller passes only its state and a key, row, index or id. Browser
// outcomes are translated into the dispatcher's own type, with the action flattened to a plain
// integer. The setup guide gets its look-ups through a catalogue filled by add_research_lookups.
// Drawing uses the same index as the key and click handlers, so a row on screen is the row they
// act on.
ResearchBrowserOutcome outcome_for_dispatcher(const rb::BrowserOutcome& o) {
  switch (o.kind) {
    case rb::BrowserOutcome::Kind::Stay:
      break;
    case rb::BrowserOutcome::Kind::Leave:
      return {ResearchBrowserOutcome::Kind::Close, 0, 0};
    case rb::BrowserOutcome::Kind::FamilyAction:
      return {ResearchBrowserOutcome::Kind::ModeAction, static_cast<std::size_t>(o.index), static_cast<int>(o.action)};
    case rb::BrowserOutcome::Kind::ConfigurationAction:
      return {ResearchBrowserOutcome::Kind::ConfigurationAction, static_cast<std::size_t>(o.index),
              static_cast<int>(o.action)};
  }
  // Stay breaks out of the switch and ends here with a default outcome.
  return {};
}

// One function serves both the guide catalogue and the controller services, so both name the same
// family for a configuration.
std::optional<std::string> family_of(const json::Value& configuration) {
  return research::research_family_for_configuration(research::research_documents(), configuration);
}

}  // namespace

void add_research_lookups(guide::GuideCatalog& catalog) {
  catalog.find_research_configuration = [](std::string_view id) -> std::optional<json::Value> {
    const json::Value* c = research::research_configuration_by_id(research::research_documents(), id);
    // The optional holds a copy, so the caller's value does not depend on the shared documents; a
    // null pointer becomes nullopt.
    return c ? std::optional<json::Value>(*c) : std::nullopt;
  };
  catalog.research_leaf_for_configuration = family_of;
}

void set_research_services(ControllerServices& s) {
  s.handle_research_browser_key = [](ResearchBrowserState& state, const term::Key& key) {
    return outcome_for_dispatcher(rb::handle_research_browser_key(rb::builtin_research_index(), state, key));
  };
  // A root row selects its family; a row below the root opens.
  s.mode_browser_click = [](ResearchBrowserState& state, bool activate, std::size_t row) {
    if (activate) {
      rb::open_research_row(rb::builtin_research_index(), state, row);
    } else {
      rb::select_research_family(state, row);
    }
    // A click hands back the default outcome in both cases: its whole effect is the change made to
    // the browser state.
    return ResearchBrowserOutcome{};
  };
  s.research_configuration = [](std::size_t index) -> std::optional<json::Value> {
    const json::Value* c = research::research_configuration_at(research::research_documents(), index);
    return c ? std::optional<json::Value>(*c) : std::nullopt;
  };
  s.research_leaf_for_configuration = family_of;
  s.research_method_label = [](const json::Value& c) { return research::research_method_label(c); };
  // Reads the same documents as research_configuration above, so an index found here by id can be
  // passed there.
  s.research_configuration_index = [](const std::string& id) {
    return research::research_configuration_index(research::research_documents(), id);
  };
  s.guide_research_recommendation = [](SetupGuide& guide, const json::Value& configuration,
                                       const std::filesystem::path& working_dir) {
    // Holds nothing but the research look-ups, which must be filled in before the guide is called
    // with it.
    guide::GuideCatalog catalog;
    add_research_lookups(catalog);
    guide::guide_research_recommendation(guide, configuration, working_dir, catalog);
  };
}

void draw_research_browser_overlay(ControllerApp& app, term::Frame& frame, term::Rect body) {
  auto* modes = app.overlay ? std::get_if<overlay::ModeBrowser>(&*app.overlay) : nullptr;
  // With no overlay, or a different one, nothing is drawn.
  if (!modes) return;
  // Plots, tracking and initial-state settings need an open configuration or a saved active node.
  const bool can_apply = app.draft.has_value() || active_node_profile(app.node_store) != nullptr;
  rb::draw_research_browser(rb::builtin_research_index(), modes->browser, frame.buffer(), body, app.click_targets,
                            can_apply);
}

}  // namespace tessor_tui::main
