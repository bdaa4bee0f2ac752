/*
 * Checks that an exception leaving a worker's body ends the process through the crash hook, with
 * the worker's name and the exception's text in the message, and that a body which returns has
 * taken effect once join() is back.
 */
#include "base/threads/worker.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

void exit_101(std::string_view description) {
  (void)!::write(2, description.data(), description.size());
  ::_exit(101);
}

}  // namespace

TEST(WorkerDeathTest, AnEscapingExceptionGoesToTheCrashHook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The hook is set inside the death test's child process, so the parent still has none for the
  // EXPECT_DEATH below.
  EXPECT_EXIT(
      {
        base::set_crash_hook(exit_101);
        base::spawn_worker("cds-key", [] { throw std::runtime_error("key file vanished"); }).value().join();
      },
      testing::ExitedWithCode(101), "thread 'cds-key' failed: key file vanished");
  EXPECT_EXIT(
      {
        base::set_crash_hook(exit_101);
        base::spawn_worker("w", [] { throw 42; }).value().join();
      },
      testing::ExitedWithCode(101), "thread 'w' failed: unknown panic payload");
  // Without a hook the text goes to standard error and the process aborts.
  EXPECT_DEATH(base::crash("no hook here"), "no hook here");
}

TEST(Worker, ANormalBodyRunsUnderItsName) {
  std::string seen;
  base::spawn_worker("catalog-query", [&] { seen = "ran"; }).value().join();
  EXPECT_EQ(seen, "ran");
}
