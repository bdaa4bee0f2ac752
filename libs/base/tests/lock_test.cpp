#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <filesystem>

#include "base/lock.hpp"

TEST(FileLock, SecondOpenInSameProcessIsBusyUntilReleased) {
  auto dir = std::filesystem::temp_directory_path() / ("tessor-lock-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / ".sk-lock";
  {
    auto first = base::lock::FileLock::try_lock(path);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->second, base::lock::TryResult::Held);
    auto second = base::lock::FileLock::try_lock(path);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->second, base::lock::TryResult::Busy);

    auto waited = base::lock::acquire(path, std::chrono::milliseconds(250), "(hint)");
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().kind, base::lock::AcquireError::Locked);
    EXPECT_NE(waited.error().text.find("held by another writer after waiting 0.2s (hint)"), std::string::npos)
        << waited.error().text;
  }
  auto again = base::lock::acquire(path, std::chrono::milliseconds(100));
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::filesystem::exists(path)) << "the lock file is never deleted";
  std::filesystem::remove_all(dir);
}

TEST(FileLock, SharedLockOnExistingFileOnly) {
  auto dir = std::filesystem::temp_directory_path() / ("tessor-lock-shared-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto lease = dir / "P.lock";
  using base::lock::FileLock;
  using base::lock::TryResult;

  // Never created: a missing lease is an error and stays missing.
  auto missing = FileLock::try_lock_shared(lease);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_FALSE(std::filesystem::exists(lease));

  { std::ofstream(lease) << ""; }
  // A symbolic link to the lease is refused rather than followed.
  std::filesystem::create_symlink(lease, dir / "link.lock");
  auto linked = FileLock::try_lock_shared(dir / "link.lock");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, ELOOP);

  {
    // Readers share; a writer waits for all of them.
    auto first = FileLock::try_lock_shared(lease);
    auto second = FileLock::try_lock_shared(lease);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->second, TryResult::Held);
    EXPECT_EQ(second->second, TryResult::Held);
    auto writer = FileLock::try_lock(lease);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->second, TryResult::Busy);
  }
  {
    // A writer keeps readers out; a zero wait tries once.
    auto writer = FileLock::try_lock(lease);
    ASSERT_TRUE(writer);
    ASSERT_EQ(writer->second, TryResult::Held);
    auto reader = FileLock::try_lock_shared(lease);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->second, TryResult::Busy);
    EXPECT_FALSE(reader->first.held());
    auto waited = base::lock::acquire_shared(lease, std::chrono::milliseconds(0));
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().kind, base::lock::AcquireError::Locked);
    EXPECT_NE(waited.error().text.find("held exclusively by another process after waiting 0.0s"), std::string::npos)
        << waited.error().text;
  }
  auto after = base::lock::acquire_shared(lease, std::chrono::milliseconds(0));
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->held());
  auto io = base::lock::acquire_shared(dir / "absent.lock", std::chrono::milliseconds(0));
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().kind, base::lock::AcquireError::Io);
  std::filesystem::remove_all(dir);
}

// A lock file made held: whoever finds it at its name finds it held until
// the lock goes, never a moment earlier unheld; a second one at the same
// name is refused. The exclusive try on an existing file creates nothing and
// follows no link.
TEST(FileLock, CreatedHeldAndTriedExclusively) {
  auto dir = std::filesystem::temp_directory_path() / ("tessor-lock-held-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto path = dir / ".sk-lock";
  using base::lock::FileLock;
  using base::lock::TryResult;

  auto missing = FileLock::try_lock_existing(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_FALSE(std::filesystem::exists(path));
  {
    auto held = FileLock::create_held(path);
    ASSERT_TRUE(held) << held.error().text;
    EXPECT_TRUE(held->held());
    auto tried = FileLock::try_lock_existing(path);
    ASSERT_TRUE(tried) << tried.error().text;
    EXPECT_EQ(tried->second, TryResult::Busy);
    auto again = FileLock::create_held(path);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
  }
  auto free = FileLock::try_lock_existing(path);
  ASSERT_TRUE(free) << free.error().text;
  EXPECT_EQ(free->second, TryResult::Held);
  std::filesystem::create_symlink(path, dir / "link");
  auto linked = FileLock::try_lock_existing(dir / "link");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, ELOOP);
  // Only the lock file and the link: no temporary is left beside them.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 2u);
  std::filesystem::remove_all(dir);
}
