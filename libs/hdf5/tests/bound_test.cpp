// What the HDF5 reader holds for a small file whose dataset declares more
// values than its storage holds: each committed input (tests/data/
// amplification, written by make_inputs.py) declares 2^24 float64 values
// (128 MiB) and is refused, by every read of the whole dataset or a slice
// of it, before the result is allocated.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "layra/layra.hpp"
#include "test_support/files.hpp"
#include "test_support/held_bytes.hpp"

namespace ts = test_support;

namespace {

constexpr std::uint64_t kBound = 64 * ts::kMiB;

template <class R>
std::string outcome(const R& r) {
  return r ? std::string("read") : r.error().message();
}

}  // namespace

TEST(Hdf5Bound, DatasetsLargerThanTheirStorageAreRefusedBeforeAllocation) {
  const struct {
    const char* file;
    const char* refusal;  // a part of every read's error
  } cases[] = {
      {"contiguous_beyond_file.h5", "unexpected end of data"},
      {"chunk_short.h5", "decoded chunk has 7816 bytes, expected 134217728"},
      {"chunk_beyond_file.h5", "unexpected end of data"},
      {"chunk_deflate_short.h5", "decoded chunk has 7816 bytes, expected 134217728"},
  };
  for (const auto& c : cases) {
    const auto path = ts::data_path(std::string("amplification/") + c.file);
    for (const bool mapped : {true, false}) {
      std::vector<std::string> outcomes;
      const auto held = ts::measure_held(kBound, [&] {
        auto f = mapped ? layra::open_hdf5_file(path)
                        : layra::open_hdf5_storage(layra::make_memory_storage(ts::read_u8(path)));
        ASSERT_TRUE(f) << c.file << ": " << f.error().message();
        auto root = layra::root_group(*f);
        ASSERT_TRUE(root);
        auto members = layra::group_members(*root);
        ASSERT_TRUE(members && members->datasets.size() == 1) << c.file;
        const auto& d = members->datasets.front();
        outcomes.push_back(outcome(layra::read_raw(d)));
        outcomes.push_back(outcome(layra::read_typed_dataset<double>(d)));
        outcomes.push_back(outcome(layra::read_typed_dataset<float>(d)));
        outcomes.push_back(outcome(layra::read_typed_slice<double>(d, {layra::SliceInfoElem::Slice(1, 1u << 24, 2)})));
      });
      for (const auto& o : outcomes) EXPECT_NE(o.find(c.refusal), std::string::npos) << c.file << ": " << o;
      EXPECT_EQ(held.refused, 0u) << c.file << ": asked for " << held.largest_refused << " bytes";
      EXPECT_LT(held.peak, kBound) << c.file;
      RecordProperty(std::string("peak_bytes_") + c.file + (mapped ? "_mapped" : "_memory"), std::to_string(held.peak));
    }
  }
}

TEST(Hdf5Bound, ReadsPastTheFileReadLimitAreRefusedBeforeTheirFillValues) {
  // 65536 x 65536 one-byte values, one 256 x 256 chunk of them written: a
  // whole read would fill 4 GiB of stored bytes and decode them into the
  // result. Each read counts its elements times the stored width plus the
  // result's width against the limit, before the fill; a window within the
  // limit reads its values and fills.
  constexpr std::uint64_t kLimit = 64 * ts::kMiB;
  const auto path = ts::data_path("amplification/unallocated_65536x65536.h5");
  layra::OpenOptions options;
  options.max_read_bytes = kLimit;
  const std::string limit = " bytes passes the 67108864-byte read limit";
  const struct {
    const char* read;
    std::string refusal;  // empty: the read succeeds
  } cases[] = {
      {"raw", "dataset buffer of 4294967296" + limit},
      {"u8", "dataset buffer of 8589934592" + limit},
      {"f64", "dataset buffer of 38654705664" + limit},
      {"f32 slice", "slice result of 21474836480" + limit},
      {"u8 window", ""},
  };
  std::vector<std::string> outcomes;
  std::vector<std::uint8_t> window;
  const auto held = ts::measure_held(kLimit, [&] {
    auto f = layra::open_hdf5_file(path, options);
    ASSERT_TRUE(f) << f.error().message();
    auto d = layra::resolve_dataset_path(*f, "x");
    ASSERT_TRUE(d) << d.error().message();
    outcomes.push_back(outcome(layra::read_raw(*d)));
    outcomes.push_back(outcome(layra::read_typed_dataset<std::uint8_t>(*d)));
    outcomes.push_back(outcome(layra::read_typed_dataset<double>(*d)));
    outcomes.push_back(outcome(layra::read_typed_slice<float>(
        *d, {layra::SliceInfoElem::Slice(0, 65536), layra::SliceInfoElem::Slice(0, 65536)})));
    auto w = layra::read_typed_slice<std::uint8_t>(
        *d, {layra::SliceInfoElem::Slice(250, 260), layra::SliceInfoElem::Slice(0, 2)});
    outcomes.push_back(outcome(w));
    if (w) window = w->data;
  });
  ASSERT_EQ(outcomes.size(), std::size(cases));
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const auto& c = cases[i];
    if (c.refusal.empty()) {
      EXPECT_EQ(outcomes[i], "read") << c.read;
    } else {
      EXPECT_NE(outcomes[i].find(c.refusal), std::string::npos) << c.read << ": " << outcomes[i];
    }
  }
  // Rows 250-255 of the written chunk (value (row * 256 + column) % 251),
  // then rows 256-259 of fill values.
  const std::vector<std::uint8_t> expected{(250 * 256) % 251,
                                           (250 * 256 + 1) % 251,
                                           (251 * 256) % 251,
                                           (251 * 256 + 1) % 251,
                                           (252 * 256) % 251,
                                           (252 * 256 + 1) % 251,
                                           (253 * 256) % 251,
                                           (253 * 256 + 1) % 251,
                                           (254 * 256) % 251,
                                           (254 * 256 + 1) % 251,
                                           (255 * 256) % 251,
                                           (255 * 256 + 1) % 251,
                                           7,
                                           7,
                                           7,
                                           7,
                                           7,
                                           7,
                                           7,
                                           7};
  EXPECT_EQ(window, expected);
  EXPECT_EQ(held.refused, 0u) << "asked for " << held.largest_refused << " bytes";
  EXPECT_LT(held.peak, kLimit);
  std::printf("unallocated_65536x65536.h5: peak held %llu bytes\n", static_cast<unsigned long long>(held.peak));
  RecordProperty("peak_bytes_unallocated_65536x65536", std::to_string(held.peak));
}
