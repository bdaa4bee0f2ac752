#include "base/folder_below.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/files.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::files_below;

std::span<const std::byte> bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

}  // namespace

// A folder below a root is reached one name at a time and never through a
// link, whatever depth the link stands at; the file written there is
// published in the folder reached.
TEST(FolderBelow, WalksDownWithoutFollowingALink) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& root, const fs::path& outside)> build;
    const char* relative;
    base::fs::MissingFolder missing;
    int code;             // 0: the folder opens
    std::string message;  // with {root} for the root's path
  };
  using M = base::fs::MissingFolder;
  const auto nothing = [](const fs::path&, const fs::path&) {};
  const std::vector<Case> cases{
      {"present folders", [](const fs::path& r, const fs::path&) { fs::create_directories(r / "a/b"); }, "a/b", M::Fail,
       0, ""},
      {"missing, made", nothing, "a/b/c", M::Create, 0, ""},
      {"missing, not made", nothing, "a/b", M::Fail, ENOENT, "cannot open {root}/a: No such file or directory"},
      {"empty and dot pieces", [](const fs::path& r, const fs::path&) { fs::create_directories(r / "a"); }, "./a//",
       M::Fail, 0, ""},
      {"a link first", [](const fs::path& r, const fs::path& o) { fs::create_directory_symlink(o, r / "a"); }, "a/b",
       M::Create, ELOOP, "{root}/a is a symbolic link, and no folder below {root} is reached through one"},
      {"a link deeper",
       [](const fs::path& r, const fs::path& o) {
         fs::create_directories(r / "a");
         fs::create_directory_symlink(o, r / "a/b");
       },
       "a/b/c", M::Create, ELOOP, "{root}/a/b is a symbolic link, and no folder below {root} is reached through one"},
      {"a link last",
       [](const fs::path& r, const fs::path& o) {
         fs::create_directories(r / "a");
         fs::create_directory_symlink(o, r / "a/b");
       },
       "a/b", M::Fail, ELOOP, "{root}/a/b is a symbolic link, and no folder below {root} is reached through one"},
      {"a dangling link", [](const fs::path& r, const fs::path& o) { fs::create_symlink(o / "none", r / "a"); }, "a",
       M::Create, ELOOP, "{root}/a is a symbolic link, and no folder below {root} is reached through one"},
      {"a file where a folder goes", [](const fs::path& r, const fs::path&) { test_support::write_text(r / "a", "x"); },
       "a/b", M::Create, ENOTDIR, "cannot open {root}/a: Not a directory"},
      {"a way back up", nothing, "a/../b", M::Create, EINVAL, "cannot open {root}/a/../b: Invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const test_support::TempDir root("folder-below"), outside("folder-below-outside");
    c.build(root.path(), outside.path());
    auto folder = base::fs::open_folder_below(root.path(), c.relative, c.missing);
    if (c.code == 0) {
      ASSERT_TRUE(folder) << folder.error().located();
      auto w = base::fs::AtomicFileWriter::open_in(*folder, root / c.relative, "f");
      ASSERT_TRUE(w) << w.error().located();
      ASSERT_TRUE(w->write(bytes("data")));
      ASSERT_TRUE(w->commit());
      EXPECT_EQ(test_support::read_text(fs::path(root / c.relative) / "f"), "data");
      auto back = base::fs::read_bounded_in(*folder, root / c.relative, "f", 100);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->size(), 4u);
    } else {
      ASSERT_FALSE(folder);
      EXPECT_EQ(folder.error().code, c.code);
      std::string want = c.message;
      for (std::size_t at; (at = want.find("{root}")) != std::string::npos;) want.replace(at, 6, root.path().string());
      EXPECT_EQ(folder.error().located().rfind(want, 0), 0u) << folder.error().located();
    }
    EXPECT_EQ(files_below(outside.path()), std::vector<std::string>{}) << "written through a link";
  }
}

// The writer works on the folder it was given, not on its path: a folder
// moved away and replaced by a link while a file is written still receives
// the file, and the link's target never does.
TEST(FolderBelow, AWriterPublishesInTheFolderItWasGiven) {
  const test_support::TempDir root("folder-below-moved"), outside("folder-below-moved-outside");
  auto folder = base::fs::open_folder_below(root.path(), "a/b", base::fs::MissingFolder::Create);
  ASSERT_TRUE(folder) << folder.error().located();
  auto w = base::fs::AtomicFileWriter::open_in(*folder, root / "a/b", "f");
  ASSERT_TRUE(w) << w.error().located();
  ASSERT_TRUE(w->write(bytes("data")));
  fs::rename(root / "a", root / "moved");
  fs::create_directory_symlink(outside.path(), root / "a");
  fs::create_directories(outside / "b");
  ASSERT_TRUE(w->commit());
  EXPECT_EQ(test_support::read_text(root / "moved/b/f"), "data");
  EXPECT_EQ(files_below(outside.path()), std::vector<std::string>{});
  // A writer given up leaves nothing in its folder.
  {
    auto dropped = base::fs::AtomicFileWriter::open_in(*folder, root / "a/b", "g");
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->write(bytes("x")));
  }
  EXPECT_EQ(files_below(root / "moved"), std::vector<std::string>{"b/f"});
}

// A file below a root: written in the folder the walk reaches, under a new
// temporary of the naming asked for, and found (or not) the same way.
TEST(FolderBelow, FilesAreWrittenAndFoundInTheFolderReached) {
  const test_support::TempDir root("file-below"), outside("file-below-outside");
  ASSERT_TRUE(base::fs::write_file_below(root.path(), "a/b/x.grib2.gz", bytes("data")));
  ASSERT_TRUE(base::fs::write_file_below(root.path(), "a/y", bytes("more"), base::fs::TempName::PidSibling));
  EXPECT_EQ(files_below(root.path()), (std::vector<std::string>{"a/b/x.grib2.gz", "a/y"}));
  auto found = base::fs::find_file_below(root.path(), "a/b/x.grib2.gz");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->folder_path, root / "a/b");
  EXPECT_EQ((*found)->name, "x.grib2.gz");
  EXPECT_EQ((*found)->status.st_size, 4);
  auto back = base::fs::read_bounded_in((*found)->folder, (*found)->folder_path, (*found)->name, 100);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 4u);
  // Nothing there: a missing name, a missing folder, a file where a folder goes.
  for (const char* none : {"a/b/z", "a/c/z", "a/y/z"}) {
    auto missing = base::fs::find_file_below(root.path(), none);
    ASSERT_TRUE(missing) << none << ": " << missing.error().located();
    EXPECT_FALSE(*missing) << none;
  }
  // A link on the way refuses both, and nothing reaches the link's target.
  test_support::write_text(outside / "z", "behind");
  fs::create_directory_symlink(outside.path(), root / "a/l");
  const std::string refusal = (root / "a/l").string() + " is a symbolic link, and no folder below " +
                              root.path().string() + " is reached through one";
  auto linked = base::fs::find_file_below(root.path(), "a/l/z");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, ELOOP);
  EXPECT_EQ(linked.error().located(), refusal);
  auto written = base::fs::write_file_below(root.path(), "a/l/z", bytes("data"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().located(), refusal);
  EXPECT_EQ(test_support::read_text(outside / "z"), "behind");
  EXPECT_EQ(files_below(outside.path()), std::vector<std::string>{"z"});
}

// A link planted at the entry itself is no file below the root: it is found
// as the link it is, never read through, and a write replaces the link
// while the file behind it stays as it was.
TEST(FolderBelow, ALinkPlantedAtTheEntryIsNeverTakenForTheFile) {
  const test_support::TempDir root("entry-link"), outside("entry-link-outside");
  test_support::write_text(outside / "secret", "outside bytes");
  fs::create_directories(root / "a/b");
  fs::create_symlink(outside / "secret", root / "a/b/entry");
  auto found = base::fs::find_file_below(root.path(), "a/b/entry");
  ASSERT_TRUE(found && *found);
  EXPECT_TRUE(S_ISLNK((*found)->status.st_mode));
  EXPECT_FALSE(S_ISREG((*found)->status.st_mode));
  auto read = base::fs::read_bounded_in((*found)->folder, (*found)->folder_path, (*found)->name, 100);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, ELOOP);
  EXPECT_EQ(read.error().located().rfind("cannot open " + (root / "a/b/entry").string() + ": ", 0), 0u)
      << read.error().located();
  ASSERT_TRUE(base::fs::write_file_below(root.path(), "a/b/entry", bytes("fresh")));
  EXPECT_FALSE(fs::is_symlink(root / "a/b/entry"));
  EXPECT_EQ(test_support::read_text(root / "a/b/entry"), "fresh");
  EXPECT_EQ(test_support::read_text(outside / "secret"), "outside bytes");
}

// A write refused at its start (a name longer than the system takes) leaves
// none of the folders it made; folders that were there stay.
TEST(FolderBelow, ARefusedWriteLeavesNoFoldersItMade) {
  const test_support::TempDir root("refused-write");
  fs::create_directories(root / "kept");
  const std::string long_name(300, 'k');
  for (const std::string& below : {"kept/a/b/" + long_name, "kept/a/" + long_name + "/x"}) {
    SCOPED_TRACE(below.substr(0, 12));
    auto written = base::fs::write_file_below(root.path(), below, bytes("data"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, ENAMETOOLONG);
    EXPECT_TRUE(fs::is_directory(root / "kept"));
    EXPECT_FALSE(fs::exists(root / "kept/a"));
  }
}
