// The file browser's folder listing on awkward folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstdint>
#include <fstream>

#include "tessor_tui/main/browse/file_browser.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::main {
namespace {

namespace fs = std::filesystem;

// The rows of entries [first, last) of the folder as text.
std::vector<std::string> rows(const std::vector<FileBrowserEntry>& entries, const fs::path& folder,
                              std::size_t first = 0, std::size_t last = SIZE_MAX) {
  std::vector<std::string> out;
  for (const ListRow& row : file_browser_rows(entries, folder, first, last)) {
    std::string text;
    for (const term::Line& line : row.lines) {
      for (const term::Span& span : line.spans) text += span.content;
    }
    out.push_back(std::move(text));
  }
  return out;
}

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(FileBrowserListing, OddEntriesAreListedSafely) {
  test_support::TempDir dir{"tessor-browse"};
  const auto& d = dir.path();
  fs::create_directory(d / "Zeta");
  fs::create_directory(d / "alpha");
  touch(d / "b.toml");
  touch(d / "A.toml");
  touch(d / "esc\x1b[2Jname.toml");
  touch(d / "line\nfeed.toml");
  touch(d / "bad\xff.toml");
  fs::create_symlink("self", d / "self");  // a link to itself
  fs::create_symlink("ping", d / "pong");  // two links that loop
  fs::create_symlink("pong", d / "ping");
  fs::create_symlink("missing", d / "dangling");  // a link to nothing
  fs::create_symlink("alpha", d / "to-alpha");    // a link to a folder
  fs::create_directory(d / "locked");
  ::chmod((d / "locked").c_str(), 0);

  auto listing = list_browser_folder(d);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->left_out, 0u);
  const std::vector<std::string> expected = {
      "+ ..",     "+ alpha",          "+ locked",   "+ to-alpha",        "+ Zeta",          "  A.toml",
      "  b.toml", "  bad\ufffd.toml", "  dangling", "  esc[2Jname.toml", "  linefeed.toml", "  ping",
      "  pong",   "  self",
  };
  EXPECT_EQ(rows(listing->entries, d), expected);
  EXPECT_EQ(listing->entries.front().first.lexically_normal(), d.parent_path().lexically_normal() / "");

  // The locked folder is listed but cannot be opened (unless we are root,
  // whom permissions do not stop).
  ControllerApp app;
  open_file_browser(app, d / "locked");
  if (::geteuid() != 0) {
    EXPECT_FALSE(app.overlay);
    EXPECT_EQ(app.message, "Could not read folder: Permission denied (os error 13)");
  }
  ::chmod((d / "locked").c_str(), 0700);

  // A link loop as the folder itself, a missing folder and a file are
  // refused with the system's text.
  const struct {
    const char* name;
    const char* message;
  } refused[] = {
      {"self", "Could not read folder: Too many levels of symbolic links (os error 40)"},
      {"nowhere", "Could not read folder: No such file or directory (os error 2)"},
      {"b.toml", "Could not read folder: Not a directory (os error 20)"},
  };
  for (const auto& row : refused) {
    app.overlay.reset();
    open_file_browser(app, d / row.name);
    EXPECT_FALSE(app.overlay) << row.name;
    EXPECT_EQ(app.message, row.message) << row.name;
  }

  // The parent entry leads back up, normalised.
  open_file_browser(app, d / "alpha" / "..");
  ASSERT_TRUE(is_overlay(app.overlay, OverlayKind::FileBrowser));
  EXPECT_EQ(std::get<overlay::FileBrowser>(*app.overlay).folder, d.lexically_normal());
}

TEST(FileBrowserListing, LargeFoldersAndTheRoot) {
  test_support::TempDir dir{"tessor-browse-big"};
  for (int i = 0; i < 20'000; ++i) touch(dir.path() / ("f" + std::to_string(i)));
  auto all = list_browser_folder(dir.path());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->entries.size(), 20'001u);
  EXPECT_EQ(rows(all->entries, dir.path(), 1, 4), (std::vector<std::string>{"  f0", "  f1", "  f10"}));
  // The rows' click targets count from the first row shown.
  EXPECT_EQ(file_browser_rows(all->entries, dir.path(), 1, 4).back().target, (RowTarget{RowKind::PathRow, 3}));

  auto capped = list_browser_folder(dir.path(), 100);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->entries.size(), 101u);
  EXPECT_EQ(capped->left_out, 19'900u);

  auto root = list_browser_folder("/");
  ASSERT_TRUE(root);
  ASSERT_FALSE(root->entries.empty());
  EXPECT_NE(rows(root->entries, "/", 0, 1).front(), "+ ..");
}

}  // namespace
}  // namespace tessor_tui::main
