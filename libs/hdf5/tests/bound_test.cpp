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

TEST(Hdf5Bound, AnImplicitIndexWhoseChunksPassTheFileIsRefusedBeforeItsRecords) {
  // 2^24 chunks of 8 bytes declared from an index address inside a file of
  // a few KiB: one record per chunk would hold about 1 GiB.
  const auto path = ts::data_path("amplification/implicit_beyond_file.h5");
  std::vector<std::string> outcomes;
  const auto held = ts::measure_held(kBound, [&] {
    auto f = layra::open_hdf5_storage(layra::make_memory_storage(ts::read_u8(path)));
    ASSERT_TRUE(f) << f.error().message();
    auto d = layra::resolve_dataset_path(*f, "/x");
    ASSERT_TRUE(d) << d.error().message();
    outcomes.push_back(outcome(layra::read_raw(*d)));
    outcomes.push_back(outcome(layra::read_typed_dataset<double>(*d)));
    outcomes.push_back(outcome(layra::read_typed_slice<double>(*d, {layra::SliceInfoElem::Slice(0, 1u << 24, 3)})));
    outcomes.push_back(outcome(layra::read_typed_slice<double>(*d, {layra::SliceInfoElem::Slice(5, 9)})));
  });
  ASSERT_EQ(outcomes.size(), 4U);
  for (const auto& o : outcomes) {
    EXPECT_NE(o.find("implicit chunk index of 16777216 chunks of 8 bytes at address "), std::string::npos) << o;
    EXPECT_NE(o.find(" passes the end of the file ("), std::string::npos) << o;
  }
  EXPECT_EQ(held.refused, 0u) << "asked for " << held.largest_refused << " bytes";
  EXPECT_LT(held.peak, kBound);
}

TEST(Hdf5Bound, FilterClientDataIsCheckedBeforeItSizesAnything) {
  // A scale-offset chunk whose client data declare 0 elements of 0xFFFFFFF0
  // bytes (tests/data/hostile, written by make_fixtures.py): the element
  // size is refused before anything is allocated from it.
  const auto path = ts::data_path("hostile/scaleoffset_size.h5");
  std::vector<std::string> outcomes;
  const auto held = ts::measure_held(kBound, [&] {
    auto f = layra::open_hdf5_storage(layra::make_memory_storage(ts::read_u8(path)));
    ASSERT_TRUE(f) << f.error().message();
    auto d = layra::resolve_dataset_path(*f, "/scaled");
    ASSERT_TRUE(d) << d.error().message();
    outcomes.push_back(outcome(layra::read_raw(*d)));
    outcomes.push_back(outcome(layra::read_typed_dataset<std::int32_t>(*d)));
    outcomes.push_back(outcome(layra::read_typed_slice<std::int32_t>(*d, {layra::SliceInfoElem::Slice(6, 8)})));
  });
  ASSERT_EQ(outcomes.size(), 3U);
  for (const auto& o : outcomes) {
    EXPECT_NE(o.find("scaleoffset integer decode only supports 1-, 2-, 4-, and 8-byte values"), std::string::npos) << o;
  }
  EXPECT_EQ(held.refused, 0u) << "asked for " << held.largest_refused << " bytes";
  EXPECT_LT(held.peak, std::uint64_t{1} << 20);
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

TEST(Hdf5Bound, StridedSlicesHoldNoListOfTheElementsTheyPick) {
  // 2^21 one-byte values (i >> 12) % 251 in one deflate chunk, and the same
  // values laid after the file's end as contiguous storage; every other
  // value is read. What a slice holds is its result, its stored bytes and
  // the decoded chunk, not a list of the coordinates it picks. A dataset
  // whose elements have no bytes is refused before anything is read.
  constexpr std::uint64_t kN = std::uint64_t{1} << 21;
  constexpr std::uint64_t kBound = 12 * ts::kMiB;
  auto bytes = ts::read_u8(ts::data_path("amplification/one_chunk_2mib.h5"));
  const std::uint64_t tail = bytes.size();
  for (std::uint64_t i = 0; i < kN; ++i) bytes.push_back(static_cast<std::uint8_t>((i >> 12) % 251));
  auto f = layra::open_hdf5_storage(layra::make_memory_storage(std::move(bytes)));
  ASSERT_TRUE(f) << f.error().message();
  auto chunked = layra::resolve_dataset_path(*f, "x");
  ASSERT_TRUE(chunked) << chunked.error().message();
  auto contiguous = *chunked;
  contiguous.layout = layra::ContiguousLayout{tail, kN};
  contiguous.filter_pipeline.reset();
  auto empty = contiguous;
  empty.datatype = layra::Datatype{layra::Opaque{0, ""}};
  empty.shape = {(std::uint64_t{1} << 31) + 3};
  empty.layout = layra::ContiguousLayout{tail, 1};
  const layra::SliceInfo every_other{layra::SliceInfoElem::Slice(1, kN, 2)};
  const layra::SliceInfo empty_every_other{layra::SliceInfoElem::Slice(empty.shape[0] / 3, empty.shape[0], 2)};
  std::vector<std::string> outcomes;
  std::vector<std::vector<std::uint8_t>> values;
  const auto held = ts::measure_held(kBound, [&] {
    for (const auto* d : {&*chunked, &contiguous}) {
      auto r = layra::read_typed_slice<std::uint8_t>(*d, every_other);
      outcomes.push_back(outcome(r));
      values.push_back(r ? r->data : std::vector<std::uint8_t>{});
    }
    outcomes.push_back(outcome(layra::read_typed_slice<float>(empty, empty_every_other)));
    outcomes.push_back(outcome(layra::read_typed_dataset<float>(empty)));
  });
  ASSERT_EQ(outcomes.size(), 4U);
  std::vector<std::uint8_t> expected;
  for (std::uint64_t i = 1; i < kN; i += 2) expected.push_back(static_cast<std::uint8_t>((i >> 12) % 251));
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(outcomes[k], "read") << (k == 0 ? "chunked" : "contiguous");
    EXPECT_TRUE(values[k] == expected) << (k == 0 ? "chunked" : "contiguous");
  }
  const std::string no_bytes = "invalid data: datatype Opaque { size: 0, tag: \"\" } has no bytes per element";
  EXPECT_EQ(outcomes[2], no_bytes);
  EXPECT_EQ(outcomes[3], "/x: " + no_bytes);  // a whole read names the dataset
  EXPECT_EQ(held.refused, 0u) << "asked for " << held.largest_refused << " bytes";
  EXPECT_LT(held.peak, kBound);
  RecordProperty("peak_bytes_strided_2mib", std::to_string(held.peak));
}
