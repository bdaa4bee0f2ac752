// What the HDF5 reader holds for a small file whose dataset declares more
// values than its storage holds: each committed input (tests/data/
// amplification, written by make_inputs.py) declares 2^24 float64 values
// (128 MiB) and is refused, by every read of the whole dataset or a slice
// of it, before the result is allocated.
#include <gtest/gtest.h>

#include <string>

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
