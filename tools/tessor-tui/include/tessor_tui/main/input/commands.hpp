// Opening a configuration as the draft (the command line's --config, the
// per-turn update's created configurations, the path prompts, dropped files
// and the file browser), and saving the draft back or under a new name.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

// The file as a new draft (its canonical path, read as UTF-8 text of at most
// 16 MiB), or the file error's text.
std::expected<Draft, std::string> load_configuration_draft(const std::filesystem::path& path);

// Opens a configuration (a relative path is joined to the working folder):
// refused while the draft has unsaved changes; a ".json" or ".zip" file, or
// a ".toml" file whose top-level "schema" begins with "tessor.case-catalog",
// goes to the case browser; otherwise the file becomes the draft, the view
// the Overview with its "F6  Review launch plan" row selected. The outcome
// is the status message.
void open_configuration_file(ControllerApp& app, std::string path_text);

// Ctrl+S: writes the draft back to its file (with a backup), unless nothing
// changed or the running command uses that file. The outcome is the status
// message.
void save_draft(ControllerApp& app);

// F12: the "Save draft as" prompt in place of any open overlay, prefilled
// with "{stem}.draft-{ns}.toml" beside the draft's file; without a draft
// only the message "Open a configuration first (O)." changes.
void prompt_save_draft_as(ControllerApp& app);
void prompt_save_draft_as(ControllerApp& app, std::uint64_t now_ns);

// The confirmed "Save draft as" prompt: writes the draft to a new file (a
// relative name is taken beside the draft's file) which the draft then
// names, and copies the plot settings sidecar along. True when the file was
// written; false without a draft or when the export failed (its error text
// is the message and the draft stays as it was).
bool save_configuration_as(ControllerApp& app, std::string path_text);

// The schema of a case catalog: it begins with "tessor.case-catalog".
bool is_case_catalog_schema(std::string_view schema);

}  // namespace tessor_tui::main
