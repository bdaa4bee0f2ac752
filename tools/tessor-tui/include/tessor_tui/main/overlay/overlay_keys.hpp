// The key dispatch of the open overlay.
//
// While an overlay is open it owns the keyboard: handle_key_event takes it
// out of the `overlay` slot (the slot reads none while the key is handled)
// and gives it to handle_overlay_key with the key. The dispatch calls the
// kind's key handler, or, for Esc on the framed dialogs, the Esc table.
//
// Every kind's key handler is a free function of the form
//
//   AfterKey NAME_key(ControllerApp& app, overlay::KIND& o, const term::Key& key);
//
// It changes `o` in place and tells the dispatch what to do with it. Code it
// calls may itself put an overlay into the slot (open_plots_dialog,
// open_file_browser, open_setup_guide, close_overlay); the dispatch never
// overwrites that. A key the handler's table does not list returns Keep with
// `o` unchanged. Release events never reach a handler; repeats do (a
// "press only" key checks key_is_press).
#pragma once

#include <cstdint>
#include <optional>

#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/term/event.hpp"

namespace tessor_tui::main {

enum class AfterKey : std::uint8_t {
  // `o`, as the handler left it, goes back into the slot, unless the
  // handler or an operation it called put an overlay there.
  Keep,
  // `o` is dropped: the slot holds whatever the handler or its operations
  // put there (another overlay, the covered one brought back by
  // close_overlay) or stays empty.
  Close,
};

// Handles one key for the overlay taken out of the slot.
void handle_overlay_key(ControllerApp& app, ControllerOverlay o, const term::Key& key);

// Esc on a framed dialog (every kind but ModeBrowser, ScenarioEditor,
// PlotsDialog, Nodes and CaseBrowser, which take Esc themselves).
void escape_overlay(ControllerApp& app, ControllerOverlay o);

// The small dialogs of this layer.
AfterKey command_details_key(ControllerApp& app, overlay::CommandDetails& o, const term::Key& key);
AfterKey help_key(ControllerApp& app, overlay::Help& o, const term::Key& key);
AfterKey stop_run_key(ControllerApp& app, overlay::StopRun& o, const term::Key& key);
AfterKey quit_confirm_key(ControllerApp& app, overlay::QuitConfirm& o, const term::Key& key);

// Keeps a guide for this session: drops paused guides of the same task
// (same start, task mode and research configuration), appends this one and
// says so in the status line.
void pause_setup_guide(ControllerApp& app, SetupGuide guide);

// Where Esc and BackTab leave a command review: the guide's review at row 0
// when the review came from a guide; the suspended case browser for a
// "case-catalog" command; otherwise nothing.
std::optional<ControllerOverlay> review_back_target(ControllerApp& app, overlay::CommandReview& review);

// ---- key handlers of the other overlays (each defined in its own area's file)
// Overlays that take every key, Esc included.
AfterKey mode_browser_key(ControllerApp& app, overlay::ModeBrowser& o, const term::Key& key);
AfterKey scenario_editor_key(ControllerApp& app, overlay::ScenarioEditor& o, const term::Key& key);
AfterKey plots_dialog_key(ControllerApp& app, overlay::PlotsDialog& o, const term::Key& key);
AfterKey nodes_key(ControllerApp& app, overlay::Nodes& o, const term::Key& key);
AfterKey case_browser_key(ControllerApp& app, overlay::CaseBrowser& o, const term::Key& key);
// Framed dialogs: every key but Esc.
AfterKey domains_key(ControllerApp& app, overlay::Domains& o, const term::Key& key);
AfterKey domain_settings_key(ControllerApp& app, overlay::DomainSettings& o, const term::Key& key);
AfterKey domain_form_key(ControllerApp& app, overlay::DomainForm& o, const term::Key& key);
AfterKey remove_domains_key(ControllerApp& app, overlay::RemoveDomains& o, const term::Key& key);
AfterKey era5_provider_key(ControllerApp& app, overlay::Era5Provider& o, const term::Key& key);
AfterKey cds_key_panel_key(ControllerApp& app, overlay::CdsKey& o, const term::Key& key);
AfterKey open_or_continue_key(ControllerApp& app, overlay::OpenOrContinue& o, const term::Key& key);
AfterKey setup_guide_key(ControllerApp& app, overlay::Guide& o, const term::Key& key);
AfterKey date_calendar_key(ControllerApp& app, overlay::DateCalendar& o, const term::Key& key);
AfterKey guide_review_key(ControllerApp& app, overlay::GuideReview& o, const term::Key& key);
AfterKey command_review_key(ControllerApp& app, overlay::CommandReview& o, const term::Key& key);
AfterKey path_prompt_key(ControllerApp& app, overlay::PathPrompt& o, const term::Key& key);
AfterKey file_browser_key(ControllerApp& app, overlay::FileBrowser& o, const term::Key& key);
AfterKey dropped_files_key(ControllerApp& app, overlay::DroppedFiles& o, const term::Key& key);

}  // namespace tessor_tui::main
