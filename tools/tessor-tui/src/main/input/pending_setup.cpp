// Placeholders for the setup and domain areas' overlay handlers and
// operations until those areas provide them: each leaves the state as it
// is (a key is "not handled": the overlay stays as it was). Remove a
// placeholder when its real definition lands.
#include "base/utf8.hpp"
#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/input/key_operations.hpp"
#include "tessor_tui/main/input/keys.hpp"
#include "tessor_tui/main/overlay/overlay_keys.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::main {

// Answers keys, clicks and pastes for the setup and domain overlays, mostly by changing nothing. A
// key handler returns Keep to leave its overlay open or Close to end it, and only path_prompt_key
// here edits its overlay, building up the path text and handing it on at Enter. The click and
// paste functions have no result to return; those given a reference work on an overlay still in
// its slot, so an empty body leaves it open and unchanged.
AfterKey domains_key(ControllerApp&, overlay::Domains&, const term::Key&) { return AfterKey::Keep; }
AfterKey domain_settings_key(ControllerApp&, overlay::DomainSettings&, const term::Key&) { return AfterKey::Keep; }
AfterKey domain_form_key(ControllerApp&, overlay::DomainForm&, const term::Key&) { return AfterKey::Keep; }
AfterKey remove_domains_key(ControllerApp&, overlay::RemoveDomains&, const term::Key&) { return AfterKey::Keep; }
AfterKey era5_provider_key(ControllerApp&, overlay::Era5Provider&, const term::Key&) { return AfterKey::Keep; }
AfterKey cds_key_panel_key(ControllerApp&, overlay::CdsKey&, const term::Key&) { return AfterKey::Keep; }
AfterKey open_or_continue_key(ControllerApp&, overlay::OpenOrContinue&, const term::Key&) { return AfterKey::Keep; }
AfterKey setup_guide_key(ControllerApp&, overlay::Guide&, const term::Key&) { return AfterKey::Keep; }
AfterKey date_calendar_key(ControllerApp&, overlay::DateCalendar&, const term::Key&) { return AfterKey::Keep; }
AfterKey guide_review_key(ControllerApp&, overlay::GuideReview&, const term::Key&) { return AfterKey::Keep; }
AfterKey command_review_key(ControllerApp&, overlay::CommandReview&, const term::Key&) { return AfterKey::Keep; }
AfterKey file_browser_key(ControllerApp&, overlay::FileBrowser&, const term::Key&) { return AfterKey::Keep; }
AfterKey dropped_files_key(ControllerApp&, overlay::DroppedFiles&, const term::Key&) { return AfterKey::Keep; }

// Typing, Backspace, Ctrl+U and Enter; Enter on "Configuration path" opens
// the file.
AfterKey path_prompt_key(ControllerApp& app, overlay::PathPrompt& o, const term::Key& key) {
  // Enter closes the prompt whatever its label; the text is used only when the label matches this
  // exact string, and can be moved out because the prompt is ending.
  if (key.code == term::KeyCode::Enter) {
    if (o.label == "Configuration path") open_configuration_file(app, std::move(o.text));
    return AfterKey::Close;
  }
  if (key.code == term::KeyCode::Backspace && !o.text.empty()) {
    // Removes a whole grapheme, not a byte: for "ab" followed by e and a combining acute accent,
    // the last grapheme starts at offset 2, so five bytes shrink to two. The emptiness test above
    // keeps back() valid.
    const auto starts = term::unicode::graphemes(o.text);
    o.text.resize(starts.back().offset);
  } else if (key_is_ctrl_letter(key, U'u')) {
    o.text.clear();
  } else if (key.code == term::KeyCode::Char && !key_has_ctrl(key) && !term::unicode::is_control(key.ch)) {
    // The key holds a code point while the text is UTF-8, so one key can add several bytes.
    base::utf8::append(o.text, key.ch);
  }
  return AfterKey::Keep;
}

void scenario_editor_mouse(ControllerApp& app, overlay::ScenarioEditor o, const term::Mouse&) {
  // handle_mouse_event has moved the editor out and cleared the slot, so it must be put back here,
  // or any mouse event would close it.
  app.overlay = std::move(o);
}
void calendar_click_day(overlay::DateCalendar&, std::uint64_t) {}
void calendar_click_hour(overlay::DateCalendar&, std::uint64_t) {}
void select_case_row(overlay::CaseBrowser&, std::uint64_t) {}
void focus_domain_form_row(overlay::DomainForm&, std::uint64_t) {}
void choose_domain_form_option(overlay::DomainForm&, std::uint64_t) {}
void paste_domain_form_text(overlay::DomainForm&, std::string_view) {}
void paste_calendar_text(overlay::DateCalendar&, std::string_view) {}
void paste_case_browser_text(overlay::CaseBrowser&, std::string_view) {}
void paste_scenario_number(overlay::ScenarioEditor&, std::string_view) {}
// handle_paste_event returns straight after this call, so text pasted while this panel is open
// reaches neither the dropped-file check nor the draft editor.
void paste_cds_key(ControllerApp&, overlay::CdsKey&, std::string_view) {}

}  // namespace tessor_tui::main
