// Clicks and pastes that the setup area's overlays take: the initial-state
// editor's mouse, calendar days and hours, case browser rows, the domain
// form's rows and options, and pasted text.
#include <limits>

#include "tessor_tui/calendar/calendar.hpp"
#include "tessor_tui/cases/browser.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/main/input/key_operations.hpp"
#include "tessor_tui/main/workflows/workflows.hpp"
#include "tessor_tui/scenario/editor.hpp"
#include "tessor_tui/term/widgets/text_input.hpp"

namespace tessor_tui::main {

namespace {

// Pasted text for a one-line field: no control characters at all.
std::string one_line(std::string_view text) {
  std::string out = strip_control_keep_tabs(text);
  // The filter above keeps tabs, so they go here: "a", tab, "b" becomes "ab".
  std::erase(out, '\t');
  return out;
}

}  // namespace

// Takes the overlay by value because its parts are moved on; apply_scenario_edits puts the form
// back into app.overlay when the mouse decided nothing.
void scenario_editor_mouse(ControllerApp& app, overlay::ScenarioEditor o, const term::Mouse& mouse) {
  auto outcome = scenario::handle_scenario_mouse(o.editor, mouse);
  apply_scenario_edits(app, std::move(o.editor), std::move(o.draft_text), std::move(outcome));
}

void calendar_click_day(overlay::DateCalendar& o, std::uint64_t day) {
  // Days count from 1, so 0 is refused along with 32 and above. The check comes before the
  // narrowing cast; a 31 in a shorter month still reaches select_day.
  if (!o.calendar.calendar || day == 0 || day > 31) return;
  calendar::select_day(*o.calendar.calendar, static_cast<unsigned>(day));
}

void calendar_click_hour(overlay::DateCalendar& o, std::uint64_t hour) {
  // Hour 0 is valid and 23 is the last.
  if (!o.calendar.calendar || hour > 23) return;
  calendar::select_hour(*o.calendar.calendar, static_cast<unsigned>(hour));
}

void select_case_row(overlay::CaseBrowser& o, std::uint64_t row) {
  // Guards the cast where size_t is narrower than 64 bits; whether the row exists is not checked
  // here.
  if (!o.browser.browser || row > std::numeric_limits<std::size_t>::max()) return;
  cases::select_case_browser_row(*o.browser.browser, static_cast<std::size_t>(row));
}

void focus_domain_form_row(overlay::DomainForm& o, std::uint64_t row) {
  if (row >= o.form.fields.size()) return;
  o.form.selected_field = static_cast<std::size_t>(row);
  // While a field is being edited, the edit moves along to the clicked row.
  if (o.editing) o.field = o.form.selected_field;
}

void choose_domain_form_option(overlay::DomainForm& o, std::uint64_t option) {
  if (o.form.selected_field >= o.form.fields.size()) return;
  auto& field = o.form.fields[o.form.selected_field];
  // Only a Choice field takes an option, and the index must exist: with three options, 2 is taken
  // and 3 ignored.
  if (field.kind != domains::NestFieldKind::Choice || option >= field.options.size()) return;
  field.text = field.options[static_cast<std::size_t>(option)];
}

void paste_domain_form_text(overlay::DomainForm& o, std::string_view text) {
  if (o.form.selected_field >= o.form.fields.size()) return;
  // The paste is added at the end of the existing text.
  o.form.fields[o.form.selected_field].text += one_line(text);
}

void paste_calendar_text(overlay::DateCalendar& o, std::string_view text) {
  if (o.calendar.calendar) calendar::paste_into_calendar(*o.calendar.calendar, text);
}

void paste_case_browser_text(overlay::CaseBrowser& o, std::string_view text) {
  if (o.browser.browser) cases::paste_into_case_browser(*o.browser.browser, text);
}

void paste_scenario_number(overlay::ScenarioEditor& o, std::string_view text) {
  scenario::parse_pasted_number(o.editor, text);
}

void paste_cds_key(ControllerApp& app, overlay::CdsKey& o, std::string_view text) {
  app.services.cds_panel_paste(app, text);
  // Read after the paste, which may change app.cds.typing, so that the overlay follows the panel.
  o.editing = app.cds.typing;
}

}  // namespace tessor_tui::main
