/*
 * Exercises the lock that gives one writer at a time a run directory, and the atomic file write
 * beside it. Contention is tried within a thread, between threads and between processes, with
 * RunLock::acquire waiting up to a limit and try_lock_run_file answering at once. The lock belongs
 * to its object and ends on release, on destruction or with the owning process, while the .sk-lock
 * file itself may remain. Time bounds are loose above so that a busy machine does not fail the
 * tests.
 */
#include "sk_store/run_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "process_util.hpp"
#include "test_util.hpp"

namespace sk_store {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Releasing ends the hold at once, while the object still exists; a second
// release, and the end of the object, change nothing.
TEST(RunLock, ReleaseEndsTheHold) {
  testing::TempDir dir;
  auto first = RunLock::acquire(dir.path(), 0s);
  ASSERT_TRUE(first) << first.error().message();
  release_run_lock(*first);
  auto next = try_lock_run_file(dir.path());
  // The outer result says whether the attempt itself worked; the inner optional is empty when
  // someone else holds the lock.
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->has_value());
  // The lock now belongs to next, so this repeated release must not free it.
  release_run_lock(*first);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".sk-lock"));
  auto busy = try_lock_run_file(dir.path());
  ASSERT_TRUE(busy);
  EXPECT_FALSE(busy->has_value());  // the second holder still has it
}

TEST(RunLock, SecondOpenInTheSameProcessWaits) {
  testing::TempDir dir;
  auto first = RunLock::acquire(dir.path(), 0s);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".sk-lock"));
  auto busy = try_lock_run_file(dir.path());
  ASSERT_TRUE(busy);
  EXPECT_FALSE(busy->has_value());

  // Another thread waits until the first holder ends.
  std::atomic<bool> got{false};
  clock_type::time_point got_at;
  // Until the join, only EXPECT checks are used: an ASSERT would return with the thread still
  // joinable, and its destructor would terminate the program.
  std::thread t([&] {
    auto second = RunLock::acquire(dir.path(), 5s);
    got_at = clock_type::now();
    got = second.has_value();
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(got.load());
  // Taken before the hold ends. The lock then moves into a block-scoped object, whose destruction
  // at the closing brace releases it.
  const auto released = clock_type::now();
  { auto drop = std::move(*first); }
  t.join();
  EXPECT_TRUE(got.load());
  // got_at is not atomic; reading it is sound because join orders it after the thread's write.
  EXPECT_LT(got_at - released, 4s);  // prompt, with room for a loaded machine
}

TEST(RunLock, TimeoutNamesThePathAndTheWait) {
  testing::TempDir dir;
  auto held = RunLock::acquire(dir.path(), 0s);
  ASSERT_TRUE(held);
  const auto t0 = clock_type::now();
  auto r = RunLock::acquire(dir.path(), 250ms);
  const auto waited = clock_type::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SkStoreErrorKind::Locked);
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 10s);
  const std::string lock_path = (dir.path() / ".sk-lock").string();
  // The wait is shown with one decimal, and 250 ms appears as 0.2s.
  EXPECT_EQ(r.error().message(),
            "run directory locked: " + lock_path +
                " held by another writer after waiting 0.2s (a competing hour encode finishing is the normal case; "
                "check for another sk-store writer on this run dir)");
  auto zero = RunLock::acquire(dir.path(), 0s);
  ASSERT_FALSE(zero);
  EXPECT_NE(zero.error().message().find("after waiting 0.0s"), std::string::npos);
}

TEST(RunLock, MissingDirectoryIsAnIoErrorAtOnce) {
  testing::TempDir dir;
  const auto t0 = clock_type::now();
  // A missing directory cannot be cured by waiting, so the 5 s allowance must not be used up.
  auto r = RunLock::acquire(dir.path() / "absent", 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SkStoreErrorKind::Io);
  EXPECT_EQ(r.error().os_code, ENOENT);
  EXPECT_LT(clock_type::now() - t0, 1s);
}

TEST(RunLock, AnotherProcessHoldsIt) {
  testing::TempDir dir;
  auto child = testing::spawn_helper({"hold-lock", dir.path().string(), "600"});
  ASSERT_GT(child.pid, 0);
  // Waits for the child's report that it has the lock; otherwise this process could take it first.
  ASSERT_EQ(child.read_line(), "held");
  auto r = RunLock::acquire(dir.path(), 200ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SkStoreErrorKind::Locked);
  // After the holder ends, a waiting acquirer gets the lock promptly.
  std::thread killer([&] {
    // The delay lets the acquire below start waiting first. SIGKILL gives the child no chance to
    // clean up, so the lock has to end with the process.
    std::this_thread::sleep_for(200ms);
    ::kill(child.pid, SIGKILL);
  });
  const auto t0 = clock_type::now();
  auto later = RunLock::acquire(dir.path(), 10s);
  // Join and reap come before the ASSERT, which may leave the function early.
  killer.join();
  child.wait();
  ASSERT_TRUE(later) << later.error().message();
  EXPECT_LT(clock_type::now() - t0, 5s);
}

TEST(AtomicWrite, PublishesAndCleansUp) {
  testing::TempDir dir;
  const auto target = dir.path() / "a" / "b" / "run.json";
  const std::string text = "hello";
  // Neither a nor b exists yet, so the write has to create the parent directories.
  ASSERT_TRUE(atomic_write_bytes(target, std::as_bytes(std::span(text))));
  EXPECT_EQ(testing::read_bytes(target).size(), 5u);
  ASSERT_TRUE(atomic_write_bytes(dir.path() / "empty", {}));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "empty"), 0u);
  // A directory in the way: the rename fails, nothing is left behind.
  std::filesystem::create_directories(dir.path() / "d" / "blocked" / "inner");
  // A regular file cannot be renamed over a directory, so the failure comes at the publishing
  // step.
  auto r = atomic_write_bytes(dir.path() / "d" / "blocked", std::as_bytes(std::span(text)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SkStoreErrorKind::Io);
  std::size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path() / "d")) {
    (void)e;
    ++n;
  }
  // Only the blocking directory is left; a forgotten temporary file would make this 2.
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "d" / "blocked"));
  // The temporary name is hidden and carries the process id, which keeps writers in different
  // processes apart.
  const auto tmp = temp_sibling_path(dir.path() / "run.json").filename().string();
  EXPECT_TRUE(tmp.starts_with(".run.json.tmp-" + std::to_string(::getpid()) + "-")) << tmp;
}

}  // namespace
}  // namespace sk_store
