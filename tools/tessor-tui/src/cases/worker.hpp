// Starting the case catalog worker and writing one request line to it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tessor_tui/cases/browser.hpp"

namespace tessor_tui::cases {

// Starts the child with its reply reader and error drain; the error is the
// system's text.
std::expected<CaseCatalogWorker, std::string> start_case_catalog_worker(const std::string& python,
                                                                        const std::filesystem::path& working_dir);
// Writes the whole line without blocking the caller for long; the error is
// the system's text.
std::expected<void, std::string> write_case_request(CaseCatalogWorker& w, std::string_view line);

}  // namespace tessor_tui::cases
