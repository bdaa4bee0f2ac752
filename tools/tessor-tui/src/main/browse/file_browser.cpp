// Listing a folder for the file browser.
#include "tessor_tui/main/browse/file_browser.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"

namespace tessor_tui::main {

namespace {

char fold_ascii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Orders names without regard to ASCII case. Names that fold to the same text fall back to a byte
// comparison, so README comes before readme and the order does not depend on how the folder was
// read.
bool name_before(const std::string& a, const std::string& b) {
  const auto cmp = [](char x, char y) { return fold_ascii(x) < fold_ascii(y); };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), cmp)) return true;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), cmp)) return false;
  return a < b;
}

// A normalised folder path: "a/b/.." becomes "a", a trailing separator goes.
std::filesystem::path tidy_folder(const std::filesystem::path& folder) {
  auto p = folder.lexically_normal();
  // After normalising, "a/b/" still ends in an empty filename, and its parent is "a/b". A bare
  // root has no relative part and is left alone.
  if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  return p.empty() ? std::filesystem::path(".") : p;
}

}  // namespace

// Folders come first, then files, each by name, with a ".." row on top except at a root. The limit
// applies in the order the system returns entries, before sorting, and does not count the ".."
// row.
std::expected<FolderListing, std::string> list_browser_folder(const std::filesystem::path& folder, std::size_t limit) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::none, ec);
  if (ec) return std::unexpected(base::fs::os_error_text(ec.value()));
  struct Named {
    std::string name;
    fs::path path;
    bool folder = false;
  };
  std::vector<Named> found;
  FolderListing out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(base::fs::os_error_text(ec.value()));
    // The walk goes on past the limit so that left_out is an exact count.
    if (found.size() >= limit) {
      ++out.left_out;
      continue;
    }
    std::error_code type_error;
    // Follows links; a loop, a dangling link or an entry we may not look at
    // counts as a file.
    const bool is_folder = it->is_directory(type_error) && !type_error;
    found.push_back({it->path().filename().string(), it->path(), is_folder});
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // has to be picked up here.
  if (ec) return std::unexpected(base::fs::os_error_text(ec.value()));
  std::sort(found.begin(), found.end(), [](const Named& a, const Named& b) {
    if (a.folder != b.folder) return a.folder;
    return name_before(a.name, b.name);
  });
  const auto tidy = tidy_folder(folder);
  const bool has_parent = tidy != tidy.root_path();
  out.entries.reserve(found.size() + 1);
  if (has_parent) out.entries.emplace_back(tidy / "..", true);
  for (auto& f : found) out.entries.emplace_back(std::move(f.path), f.folder);
  return out;
}

// The overlay is replaced only on success. The key handlers look at app.overlay afterwards to
// choose between closing and staying open, so a failure must leave it untouched.
void open_file_browser(ControllerApp& app, const std::filesystem::path& folder) {
  const auto tidy = tidy_folder(folder);
  auto listing = list_browser_folder(tidy);
  if (!listing) {
    app.message = "Could not read folder: " + listing.error();
    return;
  }
  if (listing->left_out > 0)
    app.message =
        fmt::format("This folder holds {} more entries than the {} shown.", listing->left_out, kFileBrowserEntryLimit);
  app.overlay = overlay::FileBrowser{tidy, std::move(listing->entries), 0};
}

std::vector<ListRow> file_browser_rows(const std::vector<FileBrowserEntry>& entries,
                                       const std::filesystem::path& folder, std::size_t first, std::size_t last) {
  // Clamping last before first keeps last - first from wrapping: with 10 entries, a request for 12
  // to 20 becomes 10 to 10 and gives no rows.
  last = std::min(last, entries.size());
  first = std::min(first, last);
  std::vector<std::filesystem::path> paths;
  paths.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) paths.push_back(entries[i].first);
  std::vector<ListRow> rows = folder_browser_rows(paths, folder, first);
  for (ListRow& row : rows) {
    for (term::Line& line : row.lines) {
      for (term::Span& span : line.spans) {
        // File names may hold control characters, which would disturb the terminal. This filter
        // leaves tabs in, so they are erased separately.
        span.content = strip_control_keep_tabs(span.content);
        std::erase(span.content, '\t');
      }
    }
  }
  return rows;
}

}  // namespace tessor_tui::main
