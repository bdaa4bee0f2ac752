// Several threads reading overlapping slices of one chunked dataset get the
// single-thread result, and every chunk is loaded once.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "fixtures.hpp"
#include "layra/internal/format.hpp"

using namespace layra;

namespace {

// Exercises the chunk cache from two sides: through dataset reads that share one file's cache, and
// directly with small hand-made entries. The read tests compare values first with a known array or
// formula, then check the cache's load count, since correct values alone would not reveal a chunk
// decoded twice. The direct tests pin down what the reads rely on: eviction order, the byte budget
// and what a failed load leaves behind.
TEST(Hdf5Concurrency, OverlappingSlicesLoadEachChunkOnce) {
  const auto expect = layra_test::expected_values("concurrent.h5");
  ASSERT_EQ(expect.size(), 1U);
  std::vector<float> full(expect[0].bytes.size() / 4);
  std::memcpy(full.data(), expect[0].bytes.data(), expect[0].bytes.size());
  const std::uint64_t rows = 96;
  const std::uint64_t cols = 80;
  for (int round = 0; round < 3; ++round) {
    auto f = layra_test::open_fixture("concurrent.h5");
    auto d = resolve_dataset_path(f, "/grid").value();
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop changes it while threads run; the rest is captured by
      // reference and stays alive until the joins below.
      threads.emplace_back([&, t] {
        for (int k = 0; k < 40; ++k) {
          const std::uint64_t r0 = (t * 7 + k * 13) % 60;
          const std::uint64_t c0 = (t * 11 + k * 5) % 50;
          // For t = 1, k = 1 the slice is rows 20 to 41 and columns 16 to 32. Starts stay below 60
          // and 50 and the lengths are at least 20 and 15, so no slice is empty.
          const std::uint64_t r1 = std::min(rows, r0 + 20 + (k % 17));
          const std::uint64_t c1 = std::min(cols, c0 + 15 + (t % 13));
          // k = 0 is a whole read, so every thread starts by asking for all the chunks at once,
          // and the load count does not depend on which slices follow.
          auto v = (k % 3 == 0)
                       ? read_typed_dataset<float>(d)
                       : read_typed_slice<float>(d, {SliceInfoElem::Slice(r0, r1), SliceInfoElem::Slice(c0, c1)});
          if (!v) {
            if (failures.fetch_add(1) == 0) ADD_FAILURE() << v.error().message();
            continue;
          }
          if (k % 3 == 0) {
            if (v->data != full) ++mismatches;
            continue;
          }
          std::size_t at = 0;
          for (std::uint64_t r = r0; r < r1; ++r) {
            for (std::uint64_t c = c0; c < c1; ++c) {
              // The slice is packed row by row at its own width, while full has a stride of 80: in
              // the example above, row 21, column 16 is element 16 of the slice and element 1696
              // of full.
              if (v->data[at++] != full[r * cols + c]) ++mismatches;
            }
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    // 12 x 8 chunks, each read and inflated exactly once.
    EXPECT_EQ(f->chunk_cache->load_count(), 96U);
    // As many entries as loads means nothing was evicted during the round.
    EXPECT_EQ(f->chunk_cache->entry_count(), 96U);
  }
}

TEST(Hdf5ChunkCache, LeastRecentlyUsedAndBudget) {
  auto key = [](std::uint64_t k) { return ChunkCacheKey{{k}, 7}; };
  auto bytes = [](std::size_t n) { return Bytes(n, 1); };
  {
    ChunkCache c(2, 1000);
    insert_chunk_with_budget(c, key(1), bytes(10));
    insert_chunk_with_budget(c, key(2), bytes(10));
    (void)chunk_cache_get_or_load(c, key(1), [] { return Result<Bytes>(Bytes{}); });  // a hit: 1 is most recent
    // Three entries exceed the limit of two although 30 bytes fit the budget, so the slot count
    // forces out key 2.
    insert_chunk_with_budget(c, key(3), bytes(10));
    EXPECT_TRUE(c.contains(key(1)));
    EXPECT_FALSE(c.contains(key(2)));
    EXPECT_TRUE(c.contains(key(3)));
    EXPECT_EQ(c.current_bytes(), 20U);
  }
  {
    ChunkCache c(521, 100);
    insert_chunk_with_budget(c, key(1), bytes(40));
    insert_chunk_with_budget(c, key(2), bytes(100));  // exactly the budget: evicts the rest
    EXPECT_FALSE(c.contains(key(1)));
    EXPECT_TRUE(c.contains(key(2)));
    auto big = insert_chunk_with_budget(c, key(3), bytes(101));  // returned, not kept
    EXPECT_EQ(big->size(), 101U);
    EXPECT_FALSE(c.contains(key(3)));
    // The oversized insert must leave key 2 and its 100 bytes in place.
    EXPECT_EQ(c.current_bytes(), 100U);
  }
  {
    // With no budget even 4 bytes cannot stay, so each call runs the loader again yet still
    // returns its result.
    ChunkCache c(521, 0);
    int loads = 0;
    for (int i = 0; i < 3; ++i) {
      auto r = chunk_cache_get_or_load(c, key(1), [&] {
        ++loads;
        return Result<Bytes>(bytes(4));
      });
      EXPECT_TRUE(r.has_value());
    }
    EXPECT_EQ(loads, 3);
    EXPECT_EQ(c.entry_count(), 0U);
  }
  {
    ChunkCache c(521, 1000);
    int loads = 0;
    // An error is handed to the caller but not cached, so the next call for this key loads again.
    auto fail = chunk_cache_get_or_load(c, key(1), [&] {
      ++loads;
      return Result<Bytes>(std::unexpected(invalid_data("boom")));
    });
    EXPECT_FALSE(fail.has_value());
    auto ok = chunk_cache_get_or_load(c, key(1), [&] {
      ++loads;
      return Result<Bytes>(bytes(3));
    });
    EXPECT_TRUE(ok.has_value());
    EXPECT_EQ(loads, 2);
    // The same offsets under another index address are another entry.
    EXPECT_FALSE(c.contains(ChunkCacheKey{{1}, 8}));
  }
}

// A whole read of a dataset large enough to decode its chunks on several
// threads gives every value and loads each chunk once.
TEST(Hdf5Concurrency, LargeWholeReadDecodesEveryChunkOnce) {
  auto f = layra_test::open_fixture("large_chunked.h5");
  auto d = resolve_dataset_path(f, "/grid").value();
  auto as_f32 = read_typed_dataset<float>(d);
  ASSERT_TRUE(as_f32) << as_f32.error().message();
  EXPECT_EQ(f->chunk_cache->load_count(), 64U);
  ASSERT_EQ(as_f32->data.size(), 1024U * 1024U);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < 1024; ++i) {
    for (std::size_t j = 0; j < 1024; ++j) {
      // Both divisions are integral, giving tiles of 16 by 64 equal values: i = 35, j = 130 gives
      // 2 + 2 * 0.25 = 2.5. Quarters this small are exact in a float, so comparing with != is
      // sound.
      const float want = static_cast<float>(i / 16) + static_cast<float>(j / 64) * 0.25f;
      wrong += as_f32->data[i * 1024 + j] != want;
    }
  }
  EXPECT_EQ(wrong, 0U);
}

}  // namespace
