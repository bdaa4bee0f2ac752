// Paths typed by the operator: the path prompt, the file browser, the
// dropped-file chooser, the ERA5 provider chooser and the CDS key panel.
#pragma once

#include <filesystem>

namespace tessor_tui::main {

// The path as it is when absolute, else joined to the working folder.
std::filesystem::path resolve_against_working_dir(const std::filesystem::path& path,
                                                  const std::filesystem::path& working_dir);

}  // namespace tessor_tui::main
