// The operations that keys, clicks and pastes run: the openers of this
// layer (help, quit, views, the Home menu, the small dialogs) and those of
// the command and setup areas that the key tables call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/main/input/overview_action.hpp"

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

}  // namespace tessor_tui::main
