// Opening a configuration as the draft: the command line's --config, the
// per-turn update's created configurations and the path prompts.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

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

}  // namespace tessor_tui::main
