/*
 * Checks how rows are divided into ranges, how those ranges run on worker threads, and how a
 * failure comes back, either as an exception or as a status code.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "preprocess_cpu/fan_out.hpp"

namespace np = nimbra_preprocess;

TEST(SplitRows, ContiguousRangesWithTheRemainderFirst) {
  struct Case {
    std::size_t n, t;
    std::vector<np::RowRange> want;
  };
  // 7 rows over 3 threads give 3, 2 and 2; 2 rows over 8 give two ranges, never empty ones.
  const std::vector<Case> cases = {
      {7, 3, {{0, 3}, {3, 5}, {5, 7}}}, {2, 8, {{0, 1}, {1, 2}}}, {1, 1, {{0, 1}}},
      {6, 3, {{0, 2}, {2, 4}, {4, 6}}}, {5, 1, {{0, 5}}},
  };
  for (const auto& c : cases) EXPECT_EQ(np::split_rows(c.n, c.t), c.want) << c.n << " over " << c.t;
}

TEST(FanOutRows, EveryRangeRunsOnItsOwnNewThread) {
  std::mutex m;
  std::set<std::thread::id> ids;
  std::vector<np::RowRange> seen;
  np::fan_out_rows(2, 8, [&](std::size_t b, std::size_t e) {
    // Workers run concurrently, and neither the set nor the vector allows unguarded inserts.
    std::lock_guard g(m);
    ids.insert(std::this_thread::get_id());
    seen.push_back({b, e});
  });
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(seen.size(), 2u);

  std::thread::id single;
  np::fan_out_rows(5, 1, [&](std::size_t b, std::size_t e) {
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(e, 5u);
    single = std::this_thread::get_id();
  });
  // Even a single range gets a new thread, not the caller's.
  EXPECT_NE(single, std::this_thread::get_id());
}

TEST(FanOutRows, AWorkerExceptionIsRethrownAfterTheJoin) {
  std::atomic<int> finished{0};
  EXPECT_THROW(np::fan_out_rows(4, 4,
                                [&](std::size_t b, std::size_t) {
                                  if (b == 1) throw std::runtime_error("boom");
                                  finished.fetch_add(1);
                                }),
               std::runtime_error);
  // Four one-row ranges start; the one at row 1 throws and the other three still finish.
  EXPECT_EQ(finished.load(), 3);
}

TEST(StatusWord, FirstCodeWins) {
  np::StatusWord w;
  EXPECT_EQ(w.load(), 0);
  w.fail(3);
  w.fail(10);
  // Zero means no failure, and the later 10 does not replace the 3.
  EXPECT_EQ(w.load(), 3);
}
