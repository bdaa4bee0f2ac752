#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "par/pool.hpp"
#include "test_support/pool_slots.hpp"
#include "test_support/thread_names.hpp"
#include "test_support/threadless_child.hpp"

TEST(Pool, MapKeepsInputOrderForEveryWidth) {
  for (std::size_t width : {1u, 2u, 4u}) {
    par::Pool pool(width, "test-pool");
    auto out = pool.map<std::size_t>(1000, [](std::size_t i) { return i * i; });
    ASSERT_EQ(out.size(), 1000u);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i * i);
  }
}

TEST(Pool, FirstFailureInInputOrderAfterAllRan) {
  par::Pool pool(4);
  std::atomic<int> ran{0};
  auto r = pool.try_for_each_index<std::string>(100, [&](std::size_t i) -> std::expected<void, std::string> {
    ++ran;
    if (i == 70 || i == 30) return std::unexpected("item " + std::to_string(i));
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "item 30");
  EXPECT_EQ(ran.load(), 100);
}

TEST(Pool, NestedUseDoesNotDeadlock) {
  par::Pool pool(2);
  std::atomic<int> sum{0};
  pool.for_each_index(8, [&](std::size_t) { pool.for_each_index(8, [&](std::size_t j) { sum += int(j); }); });
  EXPECT_EQ(sum.load(), 8 * 28);
}

// A task that shares its work: every shared item runs once, and the task's
// thread, while it waits, never starts another of the pool's tasks.
TEST(Pool, SharedWorkRunsOnceAndTheWaitingTaskRunsNothingElse) {
  par::Pool pool(4, "test-share");
  std::vector<std::atomic<int>> runs(48 * 16);
  std::atomic<int> nested_tasks{0};
  thread_local int in_task = 0;
  pool.for_each_index(48, [&](std::size_t t) {
    if (in_task++ != 0) ++nested_tasks;
    // The first item is slow: the task's own thread is left waiting for the
    // thread that took it.
    pool.share(16, [&](std::size_t i) {
      std::this_thread::sleep_for(std::chrono::microseconds(i == 0 ? 2000 : 20));
      ++runs[t * 16 + i];
    });
    --in_task;
  });
  for (const auto& r : runs) ASSERT_EQ(r.load(), 1);
  EXPECT_EQ(nested_tasks.load(), 0);
  // From outside the pool, and on a pool of one thread, it runs the items too.
  std::atomic<int> outside{0};
  pool.share(10, [&](std::size_t) { ++outside; });
  par::Pool one(1);
  one.share(10, [&](std::size_t) { ++outside; });
  EXPECT_EQ(outside.load(), 20);
}

TEST(FanOut, CoversEveryRowOnce) {
  std::vector<int> hits(103, 0);
  par::fan_out(4, hits.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) hits[i]++;
  });
  for (int h : hits) EXPECT_EQ(h, 1);
  EXPECT_GE(par::available_parallelism(), 1u);
}

// A range that throws does not end the process: every other range still
// runs, and the failure of the first failing range reaches the caller.
TEST(FanOut, PassesOnTheFirstRangesFailureAfterEveryRange) {
  std::vector<int> hits(40, 0);
  try {
    par::fan_out(4, hits.size(), [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) hits[i]++;
      if (b >= 10) throw std::runtime_error("range at " + std::to_string(b));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "range at 10");
  }
  for (int h : hits) EXPECT_EQ(h, 1);
}

// A ceiling of 2 lets at most two threads run tasks of a wider pool at once,
// however long the tasks block; without it the same pool runs more.
TEST(ThreadCeiling, BoundsEveryPool) {
  std::atomic<int> inside{0}, most{0};
  auto task = [&](std::size_t) {
    const int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --inside;
  };
  par::Pool pool(4);
  {
    par::ThreadCeiling ceiling(2);
    pool.for_each_index(64, task);
    par::Pool other(8);
    other.for_each_index(64, task);
  }
  EXPECT_GE(most.load(), 1);
  EXPECT_LE(most.load(), 2);
}

TEST(WeightedRuns, WholeItemsInOrderWithAboutEqualWeight) {
  struct Case {
    std::vector<std::size_t> weights;
    std::size_t parts;
    std::vector<std::size_t> runs;
  };
  const std::vector<Case> cases = {
      {{10, 10, 10, 10}, 2, {0, 2, 4}},
      {{10, 10, 10, 10}, 4, {0, 1, 2, 3, 4}},
      {{40, 1, 1, 1, 1}, 2, {0, 1, 5}},  // a heavy first item fills its run alone
      {{1, 1, 1, 1, 40}, 2, {0, 4, 5}},  // and a heavy last one
      {{5, 5}, 4, {0, 0, 1, 1, 2}},      // more parts than items: empty runs
      {{}, 3, {0, 0, 0, 0}},             // nothing to cut
      {{1, 2, 3}, 0, {0, 3}},            // no parts is one part
      {{0, 0, 0}, 2, {0, 0, 3}},         // no weight at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.weights) + " in " + std::to_string(c.parts));
    EXPECT_EQ(par::weighted_runs(c.weights, c.parts), c.runs);
  }
}

// Worker threads carry the pool's names: by a name function (index from 0) or
// a prefix (slot from 1), cut to the 15 bytes the system keeps with the
// "-{digits}" ending kept. The caller keeps its own name.
TEST(Pool, WorkerThreadsCarryThePoolsNames) {
  struct NamedPool {
    std::function<std::unique_ptr<par::Pool>()> make;
    std::set<std::string> allowed;
  };
  const NamedPool pools[] = {
      {[] {
         return std::make_unique<par::Pool>(
             3, [](std::uint64_t i) { return "skarvel-batch-render-" + std::to_string(i); });
       },
       {"skarvel-batch-0", "skarvel-batch-1"}},
      {[] { return std::make_unique<par::Pool>(3, [](std::uint64_t i) { return "pw" + std::to_string(i); }); },
       {"pw0", "pw1"}},
      {[] { return std::make_unique<par::Pool>(3, std::string("tw")); }, {"tw-1", "tw-2"}},
      // A prefix that ends in a dash keeps that one dash.
      {[] { return std::make_unique<par::Pool>(3, std::string("td-")); }, {"td-1", "td-2"}},
  };
  for (const auto& p : pools) {
    auto pool = p.make();
    const auto names =
        test_support::task_thread_names([&](std::size_t n, const auto& task) { pool->for_each_index(n, task); }, 2)
            .names;
    EXPECT_FALSE(names.empty());
    for (const auto& n : names) EXPECT_TRUE(p.allowed.count(n)) << n;
  }
}

// A pool whose caller waits has its whole width of workers, named by their
// slots from 0, also beyond the processors' count and beside another such
// pool; the caller runs none of the tasks.
TEST(Pool, WaitingPoolsHaveEveryWorkerNamedForItsSlot) {
  const std::size_t beyond = par::available_parallelism() + 2;
  par::Pool other(
      2, [](std::uint64_t i) { return "other-" + std::to_string(i); }, par::Caller::Waits);
  for (std::size_t width : {std::size_t{1}, std::size_t{3}, beyond}) {
    SCOPED_TRACE("width " + std::to_string(width));
    par::Pool pool(
        width, [](std::uint64_t i) { return "slot-" + std::to_string(i); }, par::Caller::Waits);
    const auto seen = test_support::pool_slot_names(pool, width);
    EXPECT_EQ(seen.names, test_support::slot_names("slot-", width));
    EXPECT_EQ(seen.threads, width);
    EXPECT_FALSE(seen.caller_ran);
  }
  EXPECT_EQ(test_support::pool_slot_names(other, 2).names, test_support::slot_names("other-", 2));
}

// A width whose threads the system cannot start is refused with the
// system's error when the pool is made, not when its work arrives.
TEST(Pool, RefusesAWidthWhoseThreadsCannotStart) {
  for (std::size_t width : {std::size_t{1} << 40, std::numeric_limits<std::size_t>::max()}) {
    try {
      par::Pool pool(
          width, [](std::uint64_t i) { return "w-" + std::to_string(i); }, par::Caller::Waits);
      ADD_FAILURE() << "a pool of " << width << " threads was made";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again) << width;
    }
  }
  // The pools made afterwards are not held back by the refused one.
  par::Pool after(
      3, [](std::uint64_t i) { return "a-" + std::to_string(i); }, par::Caller::Waits);
  EXPECT_EQ(test_support::pool_slot_names(after, 3).names, test_support::slot_names("a-", 3));
}

// Where no thread can start, a pool never ends the process: a pool whose
// caller waits is refused with the system's error, one whose caller joins
// runs every task on the caller, nested or not, and fan_out runs inline.
TEST(Pool, ThreadsThatCannotStartNeverEndTheProcess) {
  if (!test_support::in_threadless_child()) GTEST_SKIP() << "runs in the threadless child";
  if (!test_support::child_limit_holds()) GTEST_SKIP() << "the process limit does not bind this user";
  for (std::size_t width : {std::size_t{1}, std::size_t{3}, std::size_t{300}}) {
    SCOPED_TRACE("width " + std::to_string(width));
    try {
      par::Pool pool(
          width, [](std::uint64_t i) { return "w-" + std::to_string(i); }, par::Caller::Waits);
      ADD_FAILURE() << "a waiting pool was made";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
    }
  }
  for (std::size_t width : {std::size_t{0}, std::size_t{2}, std::size_t{8}}) {
    SCOPED_TRACE("joining width " + std::to_string(width));
    par::Pool pool(width, "joins");
    const auto squares = pool.map<std::size_t>(500, [](std::size_t i) { return i * i; });
    for (std::size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i);
    std::atomic<int> sum{0};
    pool.for_each_index(8, [&](std::size_t) { pool.share(8, [&](std::size_t j) { sum += int(j); }); });
    EXPECT_EQ(sum.load(), 8 * 28);
  }
  std::vector<int> hits(100, 0);
  par::fan_out(4, hits.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) ++hits[i];
  });
  for (int h : hits) EXPECT_EQ(h, 1);
}

TEST(Pool, ThreadsThatCannotStartInAChild) {
  EXPECT_TRUE(test_support::threadless_run_passed("Pool.ThreadsThatCannotStartNeverEndTheProcess"));
}
