// Pools under a per-user process limit and under an address-space limit, in
// a child process of a user of its own: every kind of pool at every width
// runs its tasks, or (a pool whose caller waits) is refused with the
// system's error, and the process goes on, its scheduler silent, also when
// what the limit leaves is taken after the pools were made.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "par/pool.hpp"
#include "test_support/threadless_child.hpp"

namespace {

// The pool's tasks all run, once each, nested ones too.
void expect_runs(par::Pool& pool) {
  const auto squares = pool.map<std::size_t>(300, [](std::size_t i) { return i * i; });
  ASSERT_EQ(squares.size(), 300u);
  for (std::size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i);
  std::atomic<int> sum{0};
  pool.for_each_index(8, [&](std::size_t) { pool.share(8, [&](std::size_t j) { sum += int(j); }); });
  EXPECT_EQ(sum.load(), 8 * 28);
}

// Takes what the limit leaves while it lives: threads that wait until it
// ends, under a process limit; mappings, under an address-space limit, all
// but about 2 MiB.
class TakenRoom {
 public:
  TakenRoom() {
    if (test_support::child_address_room()) {
      for (std::size_t size = std::size_t{64} << 20; size >= 4096;) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
          size /= 2;
          continue;
        }
        maps_.push_back({p, size});
      }
      // A little is left for the tasks' own allocations.
      for (std::size_t freed = 0; freed < (std::size_t{2} << 20) && !maps_.empty(); maps_.pop_back()) {
        ::munmap(maps_.back().first, maps_.back().second);
        freed += maps_.back().second;
      }
      return;
    }
    for (;;) {
      try {
        threads_.emplace_back([this] {
          std::unique_lock lock(m_);
          cv_.wait(lock, [this] { return open_; });
        });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~TakenRoom() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    for (const auto& [p, size] : maps_) ::munmap(p, size);
  }
  TakenRoom(const TakenRoom&) = delete;
  TakenRoom& operator=(const TakenRoom&) = delete;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  std::vector<std::thread> threads_;
  std::vector<std::pair<void*, std::size_t>> maps_;
};

TEST(PoolLimits, EveryKindAndWidthRunsUnderTheLimit) {
  if (!test_support::in_threadless_child()) GTEST_SKIP() << "runs in a limited child";
  if (!test_support::child_limit_holds()) GTEST_SKIP() << "the limit does not bind this user";
  const auto name = [](std::uint64_t i) { return "limited-" + std::to_string(i); };
  for (std::size_t width : {std::size_t{1}, std::size_t{3}, std::size_t{12}, std::size_t{64}}) {
    SCOPED_TRACE("width " + std::to_string(width));
    try {
      par::Pool waits(width, name, par::Caller::Waits);
      expect_runs(waits);
    } catch (const std::system_error& e) {
      EXPECT_TRUE(e.code() == std::errc::resource_unavailable_try_again || e.code() == std::errc::not_enough_memory)
          << e.code().message();
    }
    par::Pool joins(width, "limited-joins");
    expect_runs(joins);
    std::vector<int> hits(100, 0);
    par::fan_out(width, hits.size(), [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) ++hits[i];
    });
    for (int h : hits) ASSERT_EQ(h, 1);
  }
  // Pools made before what the limit leaves is taken still run all their
  // tasks, pools made from their tasks too.
  par::Pool joins(64, "limited-late");
  std::unique_ptr<par::Pool> waits;
  try {
    waits = std::make_unique<par::Pool>(3, name, par::Caller::Waits);
  } catch (const std::system_error&) {
  }
  const TakenRoom taken;
  expect_runs(joins);
  if (waits) expect_runs(*waits);
  joins.for_each_index(4, [&](std::size_t) {
    par::Pool inner(8, "limited-inner");
    expect_runs(inner);
  });
}

TEST(PoolLimits, EveryKindAndWidthRunsUnderTheLimitInAChild) {
  struct Case {
    const char* what;
    test_support::ChildLimit limit;
  };
  const Case cases[] = {
      {"no thread", {0, std::nullopt}},
      {"2 threads", {2, std::nullopt}},
      {"11 threads", {11, std::nullopt}},
      {"24 threads", {24, std::nullopt}},
      {"6 MiB of address space", {0, std::size_t{6} << 20}},
      {"40 MiB of address space", {0, std::size_t{40} << 20}},
      {"120 MiB of address space", {0, std::size_t{120} << 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(test_support::limited_run_passed("PoolLimits.EveryKindAndWidthRunsUnderTheLimit", c.limit));
  }
}

}  // namespace
