// What the ODIM_H5 reader holds for a small scan whose moment declares far
// more gates than its storage holds: 65536 rays of 4096 bins (256 MiB of
// bytes, 2 GiB as values) over a few kilobytes of contiguous storage or one
// short chunk (the inputs of tests/data/amplification, written by
// make_inputs.py). Each is refused, through the file and the in-memory
// probes, before the plane is allocated.
#include <gtest/gtest.h>

#include <string>

#include "sk_odim/read/error.hpp"
#include "sk_odim/read/volume.hpp"
#include "test_support/files.hpp"
#include "test_support/held_bytes.hpp"

namespace ts = test_support;

TEST(OdimBound, MomentsDeclaringMoreGatesThanTheirStorageHoldsAreRefusedBeforeTheirPlanes) {
  constexpr std::uint64_t kBound = 64 * ts::kMiB;
  for (const char* file : {"contiguous_beyond_file.h5", "chunk_short.h5", "chunk_deflate_short.h5"}) {
    const auto path = ts::data_path(std::string("amplification/") + file);
    const auto bytes = ts::read_u8(path);
    ASSERT_FALSE(bytes.empty()) << file;
    std::vector<std::string> outcomes;
    const auto held = ts::measure_held(kBound, [&] {
      for (const bool narrow : {false, true}) {
        sk_odim::OdimReadOptions options;
        options.f32_values = narrow;
        const auto f = sk_odim::probe_odim_file(path, options);
        outcomes.push_back(f ? "read" : sk_odim::message(f.error()));
        const auto b = sk_odim::probe_odim_bytes(path, bytes, options);
        outcomes.push_back(b ? "read" : sk_odim::message(b.error()));
      }
    });
    ASSERT_EQ(outcomes.size(), 4u);
    for (const auto& o : outcomes) EXPECT_NE(o, "read") << file;
    EXPECT_EQ(held.refused, 0u) << file << ": asked for " << held.largest_refused << " bytes";
    EXPECT_LT(held.peak, kBound) << file;
    RecordProperty(std::string("peak_bytes_") + file, std::to_string(held.peak));
    RecordProperty(std::string("refusal_") + file, outcomes.front());
  }
}
