// The file browser's folder listing on awkward folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tessor_tui/main/browse/file_browser.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::main {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> rows(const std::vector<FileBrowserEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(file_browser_row(e));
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
  EXPECT_EQ(rows(listing->entries), expected);
  EXPECT_EQ(listing->entries.front().first.lexically_normal(), d.parent_path().lexically_normal() / "");

  // The locked folder is listed but cannot be opened (unless we are root,
  // whom permissions do not stop).
  ControllerApp app;
  open_file_browser(app, d / "locked");
  if (::geteuid() != 0) {
    EXPECT_FALSE(app.overlay);
    EXPECT_EQ(app.message, "Could not read folder: Permission denied");
  }
  ::chmod((d / "locked").c_str(), 0700);

  // A link loop as the folder itself, and a missing folder, are refused.
  app.overlay.reset();
  open_file_browser(app, d / "self");
  EXPECT_FALSE(app.overlay);
  EXPECT_TRUE(app.message.starts_with("Could not read folder: ")) << app.message;
  open_file_browser(app, d / "nowhere");
  EXPECT_FALSE(app.overlay);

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
  EXPECT_EQ(file_browser_row(all->entries[1]), "  f0");
  EXPECT_EQ(file_browser_row(all->entries[2]), "  f1");
  EXPECT_EQ(file_browser_row(all->entries[3]), "  f10");

  auto capped = list_browser_folder(dir.path(), 100);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->entries.size(), 101u);
  EXPECT_EQ(capped->left_out, 19'900u);

  auto root = list_browser_folder("/");
  ASSERT_TRUE(root);
  ASSERT_FALSE(root->entries.empty());
  EXPECT_NE(file_browser_row(root->entries.front()), "+ ..");
}

}  // namespace
}  // namespace tessor_tui::main
