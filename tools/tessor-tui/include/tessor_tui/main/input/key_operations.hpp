// The operations that keys, clicks and pastes run: the openers of this
// layer (help, quit, views, the Home menu, the small dialogs) and those of
// the command and setup areas that the key tables call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/main/input/overview_action.hpp"
#include "tessor_tui/main/overlay/overlay_keys.hpp"
#include "tessor_tui/term/event.hpp"

namespace tessor_tui::main {

// ---- openers of the key handling
// Runs the Home menu row `selected_row`: 0 modes, 1 open existing, 2
// continue, 3 guided setup, 4 and above the case catalogs.
void activate_home_row(ControllerApp& app);
// Closes any overlay and opens the modes browser empty.
void open_mode_browser(ControllerApp& app);
// Opens Domains at row 0 in place of any overlay.
void open_domains(ControllerApp& app);
// Opens the ERA5 provider chooser when the draft's initial state is ERA5.
void open_era5_provider(ControllerApp& app);
// Opens a PathPrompt with that label and text in place of any overlay.
void open_path_prompt(ControllerApp& app, std::string label, std::string text);
// CommandDetails at its top; an open overlay is kept on the stack beneath it.
void open_details_keeping_overlay(ControllerApp& app);
// Starts a read of the CDS settings when the panel's worker is idle, then
// opens CdsKey over the open overlay.
void open_cds_key_panel(ControllerApp& app);

// ---- the command area's operations
void open_plots_dialog(ControllerApp& app);
void open_nodes_overlay(ControllerApp& app);
void review_tile_streaming(ControllerApp& app);
void run_overview_action(ControllerApp& app, OverviewAction action);
void review_prepare_and_run(ControllerApp& app, OverviewAction action);
void prompt_save_draft_as(ControllerApp& app);
void open_file_browser(ControllerApp& app, const std::filesystem::path& folder);
// Copies the details text, or the whole saved log, to the clipboard; the
// status text to show.
std::string copy_command_details(ControllerApp& app, const std::string& details, bool whole_log);
// Saves the text as a plain-text log copy and opens it in the log viewer;
// the status text to show.
std::string open_log_in_notepad(const std::string& text, const std::filesystem::path& output_dir);

// ---- the setup area's operations
// True when a new guide was started.
bool open_setup_guide(ControllerApp& app, int workflow, std::optional<std::string> first_key,
                      std::optional<std::string> second_key);
void open_case_browser(ControllerApp& app, std::optional<std::filesystem::path> catalog);
void open_initial_state_editor(ControllerApp& app);
void fit_configuration_to_gpu(ControllerApp& app);

// ---- clicks and pastes that the other areas' overlays handle themselves.
// The mouse handling takes the overlay out of the slot for these, as the key
// dispatch does, and puts it back on Keep.
// Command area: modes browser row select (kind 0) or activate (kind 1);
// Plots item (kind 7); pasted text into the Plots dialog, the Nodes form
// and the modes browser's search.
AfterKey mode_browser_click(ControllerApp& app, overlay::ModeBrowser& o, bool activate, std::uint64_t row);
AfterKey plots_dialog_click(ControllerApp& app, overlay::PlotsDialog& o, std::uint64_t item);
void paste_plots_text(overlay::PlotsDialog& o, std::string_view text);
void paste_node_form_field(ControllerApp& app, std::string_view text);
void paste_mode_browser_text(overlay::ModeBrowser& o, std::string_view text);
// Any mouse event while the Nodes screen is open: the plot settings in force,
// the screen's own click handling and its result applied.
void nodes_mouse(ControllerApp& app, const term::Mouse& mouse);
// Setup area: any mouse event while the initial-state editor is open (the
// overlay is out of the slot; the edits decide what is open afterwards).
void scenario_editor_mouse(ControllerApp& app, overlay::ScenarioEditor o, const term::Mouse& mouse);
// Calendar day (at least 1; limited to the shown month by the calendar) and
// UTC hour (at most 23) clicks; a case browser row in its focused pane.
void calendar_click_day(overlay::DateCalendar& o, std::uint64_t day);
void calendar_click_hour(overlay::DateCalendar& o, std::uint64_t hour);
void select_case_row(overlay::CaseBrowser& o, std::uint64_t row);
// Domain form: focus a row (kind 9), choose an option of the focused choice
// row (kind 16), paste into the focused row (trailing line breaks removed
// by the caller).
void focus_domain_form_row(overlay::DomainForm& o, std::uint64_t row);
void choose_domain_form_option(overlay::DomainForm& o, std::uint64_t option);
void paste_domain_form_text(overlay::DomainForm& o, std::string_view text);
// Pasted text into the calendar's input, the case browser's input, the
// initial-state editor's focused number field and the CDS key (only when the
// panel can take a key).
void paste_calendar_text(overlay::DateCalendar& o, std::string_view text);
void paste_case_browser_text(overlay::CaseBrowser& o, std::string_view text);
void paste_scenario_number(overlay::ScenarioEditor& o, std::string_view text);
void paste_cds_key(ControllerApp& app, overlay::CdsKey& o, std::string_view text);

}  // namespace tessor_tui::main
