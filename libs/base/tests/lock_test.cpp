#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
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
