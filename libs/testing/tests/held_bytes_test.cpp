/*
 * Runs small allocations under measure_held and checks the peak and the refusals it reports
 * against a ceiling of kMiB.
 */
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "test_support/held_bytes.hpp"

namespace ts = test_support;

TEST(HeldBytes, CountsPeakAcrossThreadsAndRefusesPastTheCeiling) {
  const auto small = ts::measure_held(ts::kMiB, [] {
    std::vector<char> a(1000);
    { std::vector<char> b(3000); }
    std::thread t([] { std::vector<char> c(500); });
    t.join();
  });
  // a (1000) and b (3000) are alive together, while c (500) comes after b is freed, so 4000 bytes
  // is the floor.
  EXPECT_GE(small.peak, 4000u);
  EXPECT_LT(small.peak, 64u * 1024);
  EXPECT_EQ(small.refused, 0u);

  bool threw = false;
  const auto big = ts::measure_held(ts::kMiB, [&] {
    std::vector<char> keep(ts::kMiB / 2);
    try {
      // keep already holds half the ceiling, so this request passes it by one byte.
      std::vector<char> more(ts::kMiB / 2 + 1);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    auto* p = new (std::nothrow) char[2 * ts::kMiB];
    EXPECT_EQ(p, nullptr);
  });
  EXPECT_TRUE(threw);
  EXPECT_EQ(big.refused, 2u);
  EXPECT_EQ(big.largest_refused, 2 * ts::kMiB);
  EXPECT_LE(big.peak, ts::kMiB);

  // Over-aligned blocks are counted and freed like the others.
  const auto aligned = ts::measure_held(ts::kMiB, [] {
    struct alignas(256) Wide {
      char bytes[256];
    };
    auto w = std::make_unique<Wide[]>(10);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w.get()) % 256, 0u);
  });
  EXPECT_GE(aligned.peak, 2560u);
}
