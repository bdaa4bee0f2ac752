// The setup screens' operations: the ERA5 provider choice, the source date
// calendar, the case browser, the setup guide, the initial-state editor, the
// screens that draw themselves and the dialogs drawn into the dialog frame,
// and the forecast modes.
#include "tessor_tui/main/services/services.hpp"

#include "tessor_tui/calendar/calendar.hpp"
#include "tessor_tui/cases/browser.hpp"
#include "tessor_tui/main/services/research_services.hpp"
#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/main/targets/era5_provider.hpp"
#include "tessor_tui/main/workflows/guide_dialogs.hpp"
#include "tessor_tui/main/workflows/workflows.hpp"
#include "tessor_tui/scenario/editor.hpp"
#include "tessor_tui/term/terminal.hpp"

namespace tessor_tui::main {

// Installs the setup screens' operations into a ControllerServices table, replacing what those
// entries held before. The lambdas capture nothing: the state they work on arrives as arguments,
// so the table can outlive this call. Several are thin adapters that first check that a calendar,
// browser or overlay is present, or that a number lies in an enum's range, and then call the
// area's own function. Results in an area's own types are turned into the controller's types on
// the way back.
void set_setup_screen_services(ControllerServices& s) {
  s.choose_era5_provider = [](ControllerApp& app, std::string_view provider,
                              const std::string& opened_on) -> std::optional<std::string> {
    return main::choose_era5_provider(app, provider, opened_on);
  };
  s.apply_source_availability = [](DateCalendarState& state) {
    // A state without a calendar is left as it is.
    if (state.calendar) calendar::apply_source_availability(*state.calendar);
  };
  s.poll_case_catalog_query = [](CaseBrowserState& state) {
    if (state.browser) cases::poll_case_catalog_query(*state.browser);
  };
  s.guide_questions = [](int workflow, const std::filesystem::path& working_dir,
                         const std::filesystem::path& output_dir) {
    // Any number outside the list of starts, such as -1 or kGuideStartCount itself, opens the
    // questions for a new forecast.
    const auto start = workflow >= 0 && static_cast<std::size_t>(workflow) < guide::kGuideStartCount
                           ? static_cast<guide::GuideStart>(workflow)
                           : guide::GuideStart::NewForecast;
    return guide::guide_questions(start, working_dir, output_dir);
  };
  s.read_perturbation_settings = [](const std::string& text) -> std::expected<ScenarioEditorState, std::string> {
    return scenario::read_perturbation_settings(text);
  };
  s.open_case_browser = [](ControllerApp& app, const std::filesystem::path& path) {
    main::open_case_browser(app, path);
  };
  // The initial-state editor and the modes and research browser draw over
  // the whole body; no other overlay comes here.
  s.draw_own_overlay = [](ControllerApp& app, term::Frame& f, term::Rect body) {
    // get_if needs a variant to point to, so the optional overlay is tested first.
    if (auto* editor = app.overlay ? std::get_if<overlay::ScenarioEditor>(&*app.overlay) : nullptr) {
      // The cursor is placed only when the editor reports a position for it.
      if (const auto cursor = scenario::draw_scenario_editor(editor->editor, f.buffer(), body))
        f.set_cursor_position(*cursor);
      return;
    }
    if (is_overlay(app.overlay, OverlayKind::ModeBrowser)) draw_research_browser_overlay(app, f, body);
  };
  s.draw_dialog_content = [](ControllerApp& app, term::Frame& f, term::Rect content, term::Rect buttons) {
    draw_setup_dialog(app, f, content, buttons);
  };
  s.handle_case_browser_key = [](CaseBrowserState& state, const term::Key& key) {
    if (!state.browser)
      return CaseBrowserOutcome{
          // Without a browser there is nothing to steer, so Esc closes the screen and other keys
          // leave it open.
          key.code == term::KeyCode::Esc ? CaseBrowserOutcome::Kind::Close : CaseBrowserOutcome::Kind::Keep, {}};
    auto result = cases::handle_case_browser_key(*state.browser, key);
    if (std::holds_alternative<cases::CloseBrowser>(result))
      return CaseBrowserOutcome{CaseBrowserOutcome::Kind::Close, {}};
    if (auto* command = std::get_if<guide::GuideCommand>(&result)) {
      // The command is local to this call, so its parts are moved out rather than copied.
      return CaseBrowserOutcome{CaseBrowserOutcome::Kind::Review,
                                ReviewedCommand{std::move(command->subcommand), std::move(command->arguments),
                                                std::move(command->configuration_path), std::move(command->title)}};
    }
    return CaseBrowserOutcome{CaseBrowserOutcome::Kind::Keep, {}};
  };
  s.run_mode_entry = [](ControllerApp& app, std::size_t entry, int action) {
    // The cast follows the range check, so no number outside the enum reaches run_mode_entry.
    // InitialState has to stay the last ModeAction for this bound to cover them all.
    if (action >= 0 && action <= static_cast<int>(ModeAction::InitialState))
      run_mode_entry(app, entry, static_cast<ModeAction>(action));
  };
}

}  // namespace tessor_tui::main
