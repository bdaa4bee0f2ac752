// The file browser's folder listing: what F2 and the browser's own
// navigation show, bounded for huge folders and safe with odd names.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tessor_tui/main/rows/rows.hpp"
#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

// One listed entry: its path and whether it is a folder (links followed).
using FileBrowserEntry = std::pair<std::filesystem::path, bool>;

// The most entries one folder shows; a larger folder lists the first ones
// read, sorted, and says so in the status line.
inline constexpr std::size_t kFileBrowserEntryLimit = 50'000;

struct FolderListing {
  std::vector<FileBrowserEntry> entries;
  // Entries beyond the limit that were not listed.
  std::size_t left_out = 0;
};

// The folder's entries, folders first, each group by name (ASCII letters
// compared without case, then byte for byte), with ".." first when the
// folder has a parent. An entry whose type cannot be read (no permission, a
// link loop, a dangling link) is listed as a file. The error text when the
// folder cannot be read.
std::expected<FolderListing, std::string> list_browser_folder(const std::filesystem::path& folder,
                                                              std::size_t limit = kFileBrowserEntryLimit);

// F2 and the browser's navigation: the FileBrowser on `folder` in place of
// any open overlay, or "Could not read folder: {}" in the status line.
void open_file_browser(ControllerApp& app, const std::filesystem::path& folder);

// The rows of entries [first, last) of a browsed folder, as the browser
// shows them: the folder rows ("+" for a folder, a blank otherwise, then the
// name; ".." for the parent), names without control characters, tabs and
// line breaks included. Click targets count from `first`.
std::vector<ListRow> file_browser_rows(const std::vector<FileBrowserEntry>& entries,
                                       const std::filesystem::path& folder, std::size_t first, std::size_t last);

}  // namespace tessor_tui::main
