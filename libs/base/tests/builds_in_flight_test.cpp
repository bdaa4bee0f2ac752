#include "base/builds_in_flight.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Threads asking at once for one key: one builds, and every other one waits
// for that build and gets its value, or its failure.
TEST(BuildsInFlight, OneBuildPerKeyItsValueOrFailureToEveryWaiter) {
  for (const bool fails : {false, true}) {
    std::mutex mutex;
    base::BuildsInFlight<std::string, int> flights;
    constexpr int kThreads = 8;
    std::atomic<int> waiting{0}, builders{0}, made{0}, got_value{0}, got_failure{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        decltype(flights)::Turn turn;
        {
          std::lock_guard lock(mutex);
          turn = flights.join_or_start([](const std::string& about) { return about == "grid"; },
                                       [&] {
                                         ++made;
                                         return std::string("grid");
                                       });
          if (turn.theirs) ++waiting;
        }
        if (turn.mine) {
          ++builders;
          // The build ends once every other thread waits for it.
          while (waiting.load() < kThreads - 1) std::this_thread::yield();
          std::lock_guard lock(mutex);
          if (fails) {
            flights.fail(turn.mine, std::make_exception_ptr(std::runtime_error("no memory")));
          } else {
            flights.finish(turn.mine, 42);
          }
          return;
        }
        try {
          if (turn.theirs->get() == 42) ++got_value;
        } catch (const std::runtime_error& e) {
          if (std::string(e.what()) == "no memory") ++got_failure;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(builders.load(), 1);
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(got_value.load(), fails ? 0 : kThreads - 1);
    EXPECT_EQ(got_failure.load(), fails ? kThreads - 1 : 0);
    EXPECT_EQ(flights.size(), 0u);
  }
}

TEST(BuildsInFlight, OtherKeysBuildSideBySide) {
  base::BuildsInFlight<int, int> flights;
  const auto same_as = [](int key) { return [key](int about) { return about == key; }; };
  auto a = flights.join_or_start(same_as(1), [] { return 1; });
  auto b = flights.join_or_start(same_as(2), [] { return 2; });
  auto c = flights.join_or_start(same_as(1), [] { return 1; });
  ASSERT_TRUE(a.mine && b.mine);
  ASSERT_TRUE(c.theirs);
  EXPECT_EQ(flights.size(), 2u);
  flights.finish(b.mine, 20);
  flights.finish(a.mine, 10);
  EXPECT_EQ(c.theirs->get(), 10);
  EXPECT_EQ(flights.size(), 0u);
  // Once finished, a key is built again (the owner keeps finished values).
  EXPECT_TRUE(flights.join_or_start(same_as(1), [] { return 1; }).mine);
}

}  // namespace

namespace {

// The caller's build under the owner's mutex: kept and handed on, or, when
// the build or the keeping throws, its failure to the waiters and the caller.
TEST(BuildsInFlight, BuildKeepsTheValueOrPassesTheFailureOn) {
  std::mutex mutex;
  base::BuildsInFlight<int, int> flights;
  const auto same = [](int about) { return about == 7; };
  for (const int throws_in : {0, 1, 2}) {  // nowhere, in the build, in the keeping
    auto mine = flights.join_or_start(same, [] { return 7; });
    auto theirs = flights.join_or_start(same, [] { return 7; });
    ASSERT_TRUE(mine.mine && theirs.theirs);
    int kept = 0;
    const auto make = [&] {
      if (throws_in == 1) throw std::runtime_error("build");
      return 70;
    };
    const auto keep = [&](int value) {
      if (throws_in == 2) throw std::runtime_error("keep");
      kept = value;
    };
    if (throws_in == 0) {
      EXPECT_EQ(flights.build(mine.mine, mutex, make, keep), 70);
      EXPECT_EQ(kept, 70);
      EXPECT_EQ(theirs.theirs->get(), 70);
    } else {
      EXPECT_THROW(flights.build(mine.mine, mutex, make, keep), std::runtime_error);
      EXPECT_THROW(theirs.theirs->get(), std::runtime_error);
      EXPECT_EQ(kept, 0);
    }
    EXPECT_EQ(flights.size(), 0u);
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
  }
}

}  // namespace
