/*
 * Runs base::fs::remove_tree on real folders in a temporary directory and checks its three
 * outcomes: the tree is gone, the path is refused with EINVAL, or the system refuses an entry and
 * the error names it. The first test is a table whose build functions lay out files and return the
 * target, and one loop then checks every case the same way. A sibling folder reachable only
 * through links shows that removal stays inside the tree.
 */
#include "base/remove_tree.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support/files.hpp"

namespace fs = std::filesystem;

namespace {

// A build function may leave nothing in root but the target, because the loop expects root to be
// empty afterwards. The target itself need not exist: a missing path counts as removed.
struct TreeCase {
  const char* name;
  // Builds what is removed under `root` (and, beside it, what must survive
  // in `outside`); returns the path handed to remove_tree.
  std::function<fs::path(const fs::path& root, const fs::path& outside)> build;
};

TEST(RemoveTree, RemovesEverythingBelowAndNeverFollowsALink) {
  const std::vector<TreeCase> cases = {
      {"missing path", [](const fs::path& root, const fs::path&) { return root / "absent"; }},
      {"one file",
       [](const fs::path& root, const fs::path&) {
         test_support::write_text(root / "f", "x");
         return root / "f";
       }},
      {"empty folder",
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root / "d");
         return root / "d";
       }},
      {"nested folders with files",
       [](const fs::path& root, const fs::path&) {
         test_support::write_text(root / "d/a/b/c/job.log", "x");
         test_support::write_text(root / "d/a/job.json", "{}");
         fs::create_directories(root / "d/empty");
         return root / "d";
       }},
      {"trailing separator",
       [](const fs::path& root, const fs::path&) {
         test_support::write_text(root / "d/a", "x");
         // With the slash at its end the path has an empty filename(), so the name to remove is
         // the one before the separator.
         return fs::path((root / "d").string() + "/");
       }},
      {"the path is a link to a folder",
       [](const fs::path& root, const fs::path& outside) {
         fs::create_directory_symlink(outside, root / "link");
         return root / "link";
       }},
      {"links inside the tree",
       [](const fs::path& root, const fs::path& outside) {
         fs::create_directories(root / "d/sub");
         fs::create_directory_symlink(outside, root / "d/to-folder");
         fs::create_symlink(outside / "keep.txt", root / "d/sub/to-file");
         // A check that follows links would take this entry for a missing one, and d could then
         // not be removed because it is not empty.
         fs::create_symlink(root / "nowhere", root / "d/dangling");
         return root / "d";
       }},
  };
  for (const TreeCase& c : cases) {
    test_support::TempDir dir("tessor-remove-tree");
    const fs::path root = dir / "root";
    const fs::path outside = dir / "outside";
    fs::create_directories(root);
    test_support::write_text(outside / "keep.txt", "kept");
    test_support::write_text(outside / "inner/keep.txt", "kept");
    const fs::path target = c.build(root, outside);
    const auto removed = base::fs::remove_tree(target);
    ASSERT_TRUE(removed) << c.name << ": " << removed.error().text;
    std::error_code ec;
    // symlink_status looks at the entry itself. Plain status would follow a link left behind and
    // report a dangling one as not found.
    EXPECT_EQ(fs::symlink_status(target, ec).type(), fs::file_type::not_found) << c.name;
    EXPECT_TRUE(fs::is_empty(root)) << c.name;
    EXPECT_EQ(test_support::read_text(outside / "keep.txt"), "kept") << c.name;
    EXPECT_EQ(test_support::read_text(outside / "inner/keep.txt"), "kept") << c.name;
  }
}

TEST(RemoveTree, PathsWithoutAFinalNameAreRefused) {
  for (const char* path : {"/", "a/..", "."}) {
    const auto removed = base::fs::remove_tree(path);
    ASSERT_FALSE(removed) << path;
    EXPECT_EQ(removed.error().code, EINVAL) << path;
    EXPECT_TRUE(removed.error().located().starts_with(std::string("cannot remove ") + path + ": "))
        << removed.error().located();
  }
}

TEST(RemoveTree, AnEntryThatCannotBeRemovedIsNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root removes entries of read-only folders";
  test_support::TempDir dir("tessor-remove-tree");
  test_support::write_text(dir / "d/locked/job.log", "x");
  // Deleting a file needs write permission on its folder. Read and execute stay, so locked can
  // still be listed and entered, and the failure falls on job.log.
  fs::permissions(dir / "d/locked", fs::perms::owner_read | fs::perms::owner_exec);
  const auto removed = base::fs::remove_tree(dir / "d");
  // The permissions come back before the assertions, since a failing ASSERT_FALSE leaves the test
  // at once and the folder would stay locked.
  fs::permissions(dir / "d/locked", fs::perms::owner_all);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().code, EACCES);
  EXPECT_TRUE(removed.error().located().starts_with("cannot remove " + (dir / "d/locked/job.log").string() + ": "))
      << removed.error().located();
  EXPECT_TRUE(fs::exists(dir / "d/locked/job.log"));
}

}  // namespace
