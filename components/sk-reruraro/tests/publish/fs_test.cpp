// Checked filesystem operations: containment, links, destinations, the
// no-replace rename and the descriptor-walking tree removal.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "../support/publish_helpers.hpp"
#include "base/fs.hpp"
#include "sk_reruraro/publish/fs.hpp"

namespace fs = std::filesystem;
using namespace sk_reruraro;

namespace {

// A root with one link that stays inside and one that leads out. The sibling is called rootx so
// that its path begins with the text of root: a check that compares strings instead of path
// components would take it for a descendant.
struct FsTree {
  publish_test::ScratchDir scratch;
  // Uses scratch, so scratch has to stay declared above root and sibling; members are initialized
  // in order of declaration.
  fs::path root = scratch.path() / "root";
  fs::path sibling = scratch.path() / "rootx";
  FsTree() {
    fs::create_directories(root / "sub");
    fs::create_directories(root / "other");
    fs::create_directories(sibling / "in");
    publish_test::write_text(root / "file", "x");
    fs::create_symlink(sibling, root / "out_link");
    fs::create_symlink(root / "other", root / "in_link");
  }
};

}  // namespace

// The path is resolved before it is compared with the root. That is why the out_link message names
// the link's target, and why the root itself fails: a descendant has to be strictly below it.
TEST(PublishFs, DescendantChecksAsTable) {
  FsTree t;
  const std::string r = t.root.string();
  struct Case {
    fs::path path;
    std::string expected;  // empty: success
  };
  // The expected texts are built from unresolved paths, so they match as long as the scratch
  // directory's own path contains no link.
  const Case cases[] = {
      {t.root, "cleanup path " + r + " is not a strict descendant of " + r},
      {t.sibling / "in", "cleanup path " + (t.sibling / "in").string() + " is not a strict descendant of " + r},
      {t.root / "sub" / ".." / "other", ""},
      {t.root / "out_link", "cleanup path " + t.sibling.string() + " is not a strict descendant of " + r},
      {t.root / "in_link", ""},
  };
  for (const auto& c : cases) {
    auto got = checked_existing_descendant(t.root, c.path, "cleanup path");
    if (c.expected.empty()) {
      // The error is read just when the assertion fails, which is when there is one.
      ASSERT_TRUE(got) << c.path << ": " << got.error();
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error(), c.expected);
    }
  }
  // Callers get the resolved path back, with sub/.. folded away, not the path they passed in.
  EXPECT_EQ(*checked_existing_descendant(t.root, t.root / "sub" / ".." / "other", "x"), t.root / "other");
  auto missing = checked_existing_descendant(t.root, t.root / "nope", "staged run");
  ASSERT_FALSE(missing);
  // The comparison stops after the system's message, leaving what follows it open.
  EXPECT_TRUE(missing.error().starts_with("resolve staged run " + (t.root / "nope").string() + ": No such file"));
}

// These checks look at the entry itself. in_link passes the descendant check above because its
// target is inside the root, yet it is refused here, and the message names the link rather than
// the target.
TEST(PublishFs, RealDirectoryAndRegularFileRefuseLinks) {
  FsTree t;
  const auto link = (t.root / "in_link").string();
  EXPECT_EQ(checked_real_directory(t.root, t.root / "in_link", "staged run").error(),
            "staged run " + link + " is not a real directory");
  EXPECT_EQ(checked_real_directory(t.root, t.root / "file", "staged run").error(),
            "staged run " + (t.root / "file").string() + " is not a real directory");
  EXPECT_EQ(checked_regular_file_descendant(t.root, t.root / "sub", "m").error(),
            "m " + (t.root / "sub").string() + " is not a regular file");
  fs::create_symlink(t.root / "file", t.root / "file_link");
  EXPECT_EQ(checked_regular_file_descendant(t.root, t.root / "file_link", "m").error(),
            "m " + (t.root / "file_link").string() + " is not a regular file");
  EXPECT_TRUE(checked_regular_file_descendant(t.root, t.root / "file", "m"));
  // There are three outcomes: false for nothing there, true for a directory, and an error for
  // anything else, so a caller must not treat the error as absence.
  EXPECT_EQ(*existing_real_directory(t.root / "absent", "recovery final run"), false);
  EXPECT_EQ(*existing_real_directory(t.root / "sub", "recovery final run"), true);
  EXPECT_EQ(existing_real_directory(t.root / "file", "recovery final run").error(),
            "recovery final run " + (t.root / "file").string() + " is not a real directory");
}

TEST(PublishFs, DestinationChecks) {
  FsTree t;
  const std::string r = t.root.string();
  EXPECT_EQ(checked_destination(t.root, t.root / "sub", "run backup destination").error(),
            "run backup destination " + (t.root / "sub").string() + " already exists");
  // The parent has to exist inside the root, while the last component must still be free.
  EXPECT_TRUE(checked_destination(t.root, t.root / "sub" / "new", "d"));
  EXPECT_TRUE(checked_destination(t.root, t.root / "new", "d"));
  EXPECT_EQ(checked_destination_location(t.root, t.sibling / "new", "d").error(),
            "d parent " + t.sibling.string() + " is outside " + r);
  // A path ending in .. names no new entry, so it is refused although its parent is inside the
  // root.
  EXPECT_EQ(checked_destination_location(t.root, t.root / "sub" / "..", "d").error(),
            "d " + (t.root / "sub" / "..").string() + " has no UTF-8 filename");
  // The raw byte cannot be shown in a UTF-8 message and appears there as U+FFFD.
  EXPECT_EQ(checked_destination_location(t.root, t.root / "bad\xff", "d").error(),
            "d " + t.root.string() + "/bad\xEF\xBF\xBD has no UTF-8 filename");
  // con is a reserved device name on Windows; it is refused here on every platform the test runs
  // on.
  EXPECT_EQ(checked_destination_location(t.root, t.root / "con", "d").error(),
            "d 'con' must be exactly one normal path component");
}

TEST(PublishFs, CheckedRenameNeverReplaces) {
  FsTree t;
  publish_test::write_text(t.root / "sub" / "a", "1");
  // The destination is an empty directory, which a plain POSIX rename would silently replace. The
  // refusal has to come from the no-replace rule.
  auto r = checked_rename(t.root, t.root / "sub", t.root, t.root / "other", "backup existing run");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "backup existing run destination " + (t.root / "other").string() + " already exists");
  EXPECT_TRUE(fs::exists(t.root / "sub" / "a"));
  // The source looks as if it were below the root but passes through out_link, so it really lies
  // in the sibling and must not be moved.
  auto out = checked_rename(t.root, t.root / "out_link" / "in", t.root, t.root / "moved", "restore previous run");
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().find("restore previous run source"), std::string::npos);
  EXPECT_TRUE(fs::exists(t.sibling / "in"));
  // Uses the same destination as the refused move, so it also shows that the refusal left nothing
  // behind there.
  ASSERT_TRUE(checked_rename(t.root, t.root / "sub", t.root, t.root / "moved", "x"));
  EXPECT_TRUE(fs::exists(t.root / "moved" / "a"));
}

TEST(PublishFs, SafeRemoveTree) {
  FsTree t;
  // Nothing to remove counts as success, so a cleanup can be repeated.
  EXPECT_TRUE(safe_remove_tree(t.root, t.root / "absent"));
  // The link is refused before it is followed; resolving it first would have removed root/other.
  EXPECT_EQ(safe_remove_tree(t.root, t.root / "in_link").error(),
            "refusing to recursively remove symlink " + (t.root / "in_link").string());
  EXPECT_TRUE(fs::exists(t.root / "other"));
  EXPECT_EQ(safe_remove_tree(t.root, t.root).error(),
            "cleanup path " + t.root.string() + " is not a strict descendant of " + t.root.string());
  EXPECT_EQ(safe_remove_tree(t.root, t.root / "file").error(),
            "cleanup path " + (t.root / "file").string() + " is not a directory");
  EXPECT_TRUE(fs::exists(t.root / "file"));
  // Links inside the tree are removed as links; their targets stay.
  fs::create_directories(t.root / "tree" / "a" / "b");
  publish_test::write_text(t.root / "tree" / "a" / "b" / "f", "y");
  // Following this link during the walk would delete files outside the root.
  fs::create_symlink(t.sibling, t.root / "tree" / "a" / "escape");
  fs::create_symlink(t.root / "file", t.root / "tree" / "flink");
  ASSERT_TRUE(safe_remove_tree(t.root, t.root / "tree"));
  EXPECT_FALSE(fs::exists(t.root / "tree"));
  EXPECT_TRUE(fs::exists(t.sibling / "in"));
  EXPECT_TRUE(fs::exists(t.root / "file"));
}

TEST(PublishFs, StrictDirectorySyncReportsFailures) {
  FsTree t;
  EXPECT_TRUE(sync_directory(t.root));
  auto missing = sync_directory(t.root / "absent");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file"), std::string::npos);
  // A regular file could be opened and flushed, so the call has to insist on a directory.
  EXPECT_FALSE(sync_directory(t.root / "file"));
}

// A folder that cannot be flushed gives the system's error alone: the
// publisher's messages name the folder themselves.
TEST(PublishFs, DirectorySyncFailureIsTheSystemsErrorAlone) {
  FsTree t;
  const struct {
    fs::path dir;
    int code;
  } cases[] = {
      {t.root / "absent", ENOENT},
      {t.root / "file", ENOTDIR},
      {t.root / "file" / "below", ENOTDIR},
  };
  // The codes differ by where the lookup stops: a missing name gives ENOENT, while a file used as
  // a directory, at the end or midway in the path, gives ENOTDIR.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir.string());
    auto r = sync_directory(c.dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), base::fs::os_error_text(c.code));
    // Spells out the ending apart from the helper used above, so a change to the helper's format
    // is noticed too.
    EXPECT_TRUE(r.error().ends_with(" (os error " + std::to_string(c.code) + ")")) << r.error();
  }
}
