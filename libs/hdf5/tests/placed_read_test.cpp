// Placed reads: every dataset of the h5py-written fixtures decoded straight
// into a target, compared bit for bit with the values h5py read, and the
// ranges handed to the sink tiling the target exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "fixtures.hpp"

using namespace layra;
using layra_test::Expected;

namespace {

// What a placed read left: the target and the (first, size) of every range.
struct Placed {
  std::vector<double> target;
  std::vector<std::pair<std::uint64_t, std::size_t>> ranges;
  std::size_t asked = 0;
};

// Unwritten elements of the target keep this pattern, which no fixture holds.
constexpr std::uint64_t kUntouched = 0x7FF4DEADBEEF0001ULL;

template <class T>
Result<bool> read_placed_into(const Hdf5Dataset& d, Placed& out, std::size_t threads,
                              std::uint64_t min_band_bytes = kMinBandBytes, std::size_t stop_after = 0) {
  std::mutex mutex;
  return read_typed_dataset_placed<T>(
      d,
      [&](std::uint64_t elements) -> std::optional<std::span<double>> {
        ++out.asked;
        out.target.assign(elements, std::bit_cast<double>(kUntouched));
        return std::span<double>(out.target);
      },
      [&](std::uint64_t first, std::span<double> values) {
        EXPECT_EQ(values.data(), out.target.data() + first);
        std::lock_guard lock(mutex);
        out.ranges.emplace_back(first, values.size());
        return stop_after == 0 || out.ranges.size() < stop_after;
      },
      threads, min_band_bytes);
}

// The ranges, in order, cover [0, total) once each.
void expect_tiling(std::vector<std::pair<std::uint64_t, std::size_t>> ranges, std::uint64_t total) {
  std::sort(ranges.begin(), ranges.end());
  std::uint64_t at = 0;
  for (const auto& [first, size] : ranges) {
    EXPECT_EQ(first, at);
    at = first + size;
  }
  EXPECT_EQ(at, total);
}

template <class T>
void check_placed(const Hdf5Dataset& d, const Expected& x) {
  std::vector<T> stored(x.bytes.size() / sizeof(T));
  if (!x.bytes.empty()) std::memcpy(stored.data(), x.bytes.data(), x.bytes.size());
  const std::vector<double> want(stored.begin(), stored.end());
  for (auto [threads, min_band_bytes] :
       {std::pair<std::size_t, std::uint64_t>{1, 0}, {3, 0}, {1, 200}, {3, 200}, {3, kMinBandBytes}}) {
    Placed got;
    auto r = read_placed_into<T>(d, got, threads, min_band_bytes);
    ASSERT_TRUE(r.has_value()) << x.path << ": " << r.error().message();
    EXPECT_TRUE(*r);
    EXPECT_EQ(got.asked, 1u);
    ASSERT_EQ(got.target.size(), want.size()) << x.path;
    EXPECT_EQ(0, std::memcmp(got.target.data(), want.data(), want.size() * sizeof(double))) << x.path;
    expect_tiling(got.ranges, want.size());
    // Banded with a conversion on the decoding threads: the sink sees the
    // converted values in order.
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::size_t>> converted;
    std::vector<double> bands;
    auto banded = read_typed_dataset_bands<T>(
        d,
        [&](std::uint64_t first, std::span<double> values) {
          for (double& v : values) v = -v;
          std::lock_guard lock(mutex);
          converted.emplace_back(first, values.size());
          return true;
        },
        [&](std::span<double> values) {
          bands.insert(bands.end(), values.begin(), values.end());
          return true;
        },
        threads, min_band_bytes);
    ASSERT_TRUE(banded.has_value()) << x.path << ": " << banded.error().message();
    EXPECT_TRUE(*banded);
    ASSERT_EQ(bands.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(bands[i]), std::bit_cast<std::uint64_t>(-want[i])) << i;
    expect_tiling(converted, want.size());
  }
}

void check_placed_fixture(const std::string& fixture) {
  auto file = layra_test::open_fixture(fixture);
  ASSERT_TRUE(file);
  const auto all = layra_test::expected_values(fixture);
  ASSERT_FALSE(all.empty());
  for (const auto& x : all) {
    SCOPED_TRACE(x.path);
    auto d = resolve_dataset_path(file, x.path);
    ASSERT_TRUE(d.has_value()) << x.path << ": " << d.error().message();
    const std::string t = x.dtype.substr(1);
    if (t == "i1")
      check_placed<std::int8_t>(*d, x);
    else if (t == "u1")
      check_placed<std::uint8_t>(*d, x);
    else if (t == "i2")
      check_placed<std::int16_t>(*d, x);
    else if (t == "u2")
      check_placed<std::uint16_t>(*d, x);
    else if (t == "i4")
      check_placed<std::int32_t>(*d, x);
    else if (t == "u4")
      check_placed<std::uint32_t>(*d, x);
    else if (t == "i8")
      check_placed<std::int64_t>(*d, x);
    else if (t == "u8")
      check_placed<std::uint64_t>(*d, x);
    else if (t == "f4")
      check_placed<float>(*d, x);
    else if (t == "f8")
      check_placed<double>(*d, x);
    else
      ADD_FAILURE() << "unknown dtype " << x.dtype;
  }
}

}  // namespace

TEST(Hdf5Placed, LatestFormatMatchesH5py) { check_placed_fixture("latest.h5"); }
TEST(Hdf5Placed, EarliestFormatMatchesH5py) { check_placed_fixture("earliest.h5"); }
TEST(Hdf5Placed, FourByteOffsetsMatchH5py) { check_placed_fixture("offsets4.h5"); }

// 64 chunks of 128 x 128 in a 1024 x 1024 grid: eight ranges of 128 rows,
// finished on the pool in any order; declining, stopping and throwing.
TEST(Hdf5Placed, LargeGridDecodesIntoTheTargetOnThePool) {
  auto file = layra_test::open_fixture("large_chunked.h5");
  ASSERT_TRUE(file);
  auto d = resolve_dataset_path(file, "grid");
  ASSERT_TRUE(d.has_value());
  auto whole = read_typed_dataset<float>(*d);
  ASSERT_TRUE(whole.has_value());
  const std::vector<double> want(whole->data.begin(), whole->data.end());
  for (std::size_t threads : {0, 1, 4, 8}) {
    SCOPED_TRACE(threads);
    Placed got;
    auto r = read_placed_into<float>(*d, got, threads);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(*r);
    EXPECT_EQ(got.target, want);
    EXPECT_EQ(got.ranges.size(), 8u);
    for (const auto& range : got.ranges) EXPECT_EQ(range.second, 128u * 1024);
    expect_tiling(got.ranges, want.size());
  }
  // Ranges smaller than asked for are handed over in consecutive groups.
  Placed grouped;
  ASSERT_TRUE(read_placed_into<float>(*d, grouped, 4, 3 * kMinBandBytes).value_or(false));
  std::sort(grouped.ranges.begin(), grouped.ranges.end());
  EXPECT_EQ(grouped.ranges,
            (std::vector<std::pair<std::uint64_t, std::size_t>>{
                {0, 3 * 128 * 1024}, {3 * 128 * 1024, 3 * 128 * 1024}, {6 * 128 * 1024, 2 * 128 * 1024}}));
  EXPECT_EQ(grouped.target, want);
  // A target that declines ends the read before anything is decoded.
  std::size_t ranges = 0;
  auto declined = read_typed_dataset_placed<float>(
      *d, [](std::uint64_t) -> std::optional<std::span<double>> { return std::nullopt; },
      [&](std::uint64_t, std::span<double>) { return ++ranges > 0; }, 4);
  ASSERT_TRUE(declined.has_value());
  EXPECT_FALSE(*declined);
  EXPECT_EQ(ranges, 0u);
  // So does a target of the wrong size.
  std::vector<double> small(10);
  auto wrong = read_typed_dataset_placed<float>(
      *d, [&](std::uint64_t) -> std::optional<std::span<double>> { return std::span<double>(small); },
      [&](std::uint64_t, std::span<double>) { return ++ranges > 0; }, 4);
  ASSERT_TRUE(wrong.has_value());
  EXPECT_FALSE(*wrong);
  EXPECT_EQ(ranges, 0u);
  // A sink that stops ends the read without error, on one thread and on several.
  for (std::size_t threads : {1, 4}) {
    Placed first;
    auto r = read_placed_into<float>(*d, first, threads, kMinBandBytes, 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(*r);
    EXPECT_GE(first.ranges.size(), 1u);
    EXPECT_LT(first.ranges.size(), 8u);
  }
  // A sink that throws: the exception reaches the caller once the workers
  // are done, instead of the read hanging.
  std::mutex mutex;
  std::size_t seen = 0;
  std::vector<double> target(want.size());
  auto throwing = [&](std::uint64_t, std::span<double>) -> bool {
    std::lock_guard lock(mutex);
    if (++seen == 2) throw std::runtime_error("sink failed");
    return true;
  };
  EXPECT_THROW((void)read_typed_dataset_placed<float>(
                   *d, [&](std::uint64_t) -> std::optional<std::span<double>> { return std::span<double>(target); },
                   throwing, 4),
               std::runtime_error);
  EXPECT_GE(seen, 2u);
}

// Bands converted on the decoding threads, then handed over in order: on
// one thread and several; a conversion that stops or throws ends the read.
TEST(Hdf5Placed, LargeGridBandsConvertedOnThePool) {
  auto file = layra_test::open_fixture("large_chunked.h5");
  ASSERT_TRUE(file);
  auto d = resolve_dataset_path(file, "grid");
  ASSERT_TRUE(d.has_value());
  auto whole = read_typed_dataset<float>(*d);
  ASSERT_TRUE(whole.has_value());
  std::vector<double> want(whole->data.begin(), whole->data.end());
  for (double& v : want) v = v * 2 + 1;
  for (std::size_t threads : {1, 4, 8}) {
    SCOPED_TRACE(threads);
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::size_t>> converted;
    std::vector<double> got;
    std::vector<std::size_t> sizes;
    auto r = read_typed_dataset_bands<float>(
        *d,
        [&](std::uint64_t first, std::span<double> values) {
          for (double& v : values) v = v * 2 + 1;
          std::lock_guard lock(mutex);
          converted.emplace_back(first, values.size());
          return true;
        },
        [&](std::span<double> values) {
          got.insert(got.end(), values.begin(), values.end());
          sizes.push_back(values.size());
          return true;
        },
        threads);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(*r);
    EXPECT_EQ(got, want);
    EXPECT_EQ(sizes, std::vector<std::size_t>(8, 128 * 1024));
    expect_tiling(converted, want.size());
    // A conversion that stops: Ok(false), and the sink never sees the
    // stopped band nor any after it.
    std::size_t handed = 0;
    auto stopped = read_typed_dataset_bands<float>(
        *d, [&](std::uint64_t first, std::span<double>) { return first < 3 * 128 * 1024; },
        [&](std::span<double>) { return ++handed > 0; }, threads);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_FALSE(*stopped);
    EXPECT_LE(handed, 3u);
    // A conversion that throws: the exception reaches the caller.
    EXPECT_THROW((void)read_typed_dataset_bands<float>(
                     *d,
                     [&](std::uint64_t first, std::span<double>) -> bool {
                       if (first == 128 * 1024) throw std::runtime_error("conversion failed");
                       return true;
                     },
                     [&](std::span<double>) { return true; }, threads),
                 std::runtime_error);
  }
}

// A file opened with a decode-thread bound keeps the band read within it
// when the caller leaves the thread count to the reader: a bound of one
// converts every band on the calling thread.
TEST(Hdf5Placed, BandReadKeepsToTheFilesDecodeThreadBound) {
  for (std::size_t bound : {1, 2}) {
    SCOPED_TRACE(bound);
    OpenOptions options;
    options.decode_threads = bound;
    auto file = layra_test::open_fixture("large_chunked.h5", options);
    ASSERT_TRUE(file);
    auto d = resolve_dataset_path(file, "grid");
    ASSERT_TRUE(d.has_value());
    std::mutex mutex;
    std::set<std::thread::id> converters;
    std::size_t values = 0;
    auto r = read_typed_dataset_bands<float>(
        *d,
        [&](std::uint64_t, std::span<double>) {
          std::lock_guard lock(mutex);
          converters.insert(std::this_thread::get_id());
          return true;
        },
        [&](std::span<double> band) {
          values += band.size();
          return true;
        });
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(*r);
    EXPECT_EQ(values, 1024u * 1024u);
    EXPECT_LE(converters.size(), bound);
    if (bound == 1) {
      EXPECT_TRUE(converters.contains(std::this_thread::get_id()));
    }
  }
}
