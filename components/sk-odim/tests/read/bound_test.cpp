// What the ODIM_H5 reader holds for a small scan whose moment declares far
// more gates than its storage holds: 65536 rays of 4096 bins (256 MiB of
// bytes, 2 GiB as values) over a few kilobytes of contiguous storage or one
// short chunk (the inputs of tests/data/amplification, written by
// make_inputs.py). Each is refused, through the file and the in-memory
// probes, before the plane is allocated.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sk_odim/read/error.hpp"
#include "sk_odim/read/volume.hpp"
#include "test_support/files.hpp"
#include "test_support/held_bytes.hpp"

namespace ts = test_support;

namespace {

// The outcome of every probe of one file: from the file and from its bytes,
// with f64 and with f32 values ("read", or the refusal).
std::vector<std::string> probe_every_way(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> outcomes;
  for (const bool narrow : {false, true}) {
    sk_odim::OdimReadOptions options;
    options.f32_values = narrow;
    const auto f = sk_odim::probe_odim_file(path, options);
    outcomes.push_back(f ? "read" : sk_odim::message(f.error()));
    const auto b = sk_odim::probe_odim_bytes(path, bytes, options);
    outcomes.push_back(b ? "read" : sk_odim::message(b.error()));
  }
  return outcomes;
}

}  // namespace

TEST(OdimBound, MomentsDeclaringMoreGatesThanTheirStorageHoldsAreRefusedBeforeTheirPlanes) {
  constexpr std::uint64_t kBound = 64 * ts::kMiB;
  for (const char* file : {"contiguous_beyond_file.h5", "chunk_short.h5", "chunk_deflate_short.h5"}) {
    const auto path = ts::data_path(std::string("amplification/") + file);
    const auto bytes = ts::read_u8(path);
    ASSERT_FALSE(bytes.empty()) << file;
    std::vector<std::string> outcomes;
    const auto held = ts::measure_held(kBound, [&] { outcomes = probe_every_way(path, bytes); });
    ASSERT_EQ(outcomes.size(), 4u);
    for (const auto& o : outcomes) EXPECT_NE(o, "read") << file;
    EXPECT_EQ(held.refused, 0u) << file << ": asked for " << held.largest_refused << " bytes";
    EXPECT_LT(held.peak, kBound) << file;
    RecordProperty(std::string("peak_bytes_") + file, std::to_string(held.peak));
    RecordProperty(std::string("refusal_") + file, outcomes.front());
  }
}

TEST(OdimBound, MomentsPastWhatAVolumeMayHoldAreRefusedBeforeTheirPayload) {
  // A scan of 15 KB whose one moment is 65536 x 65536 one-byte codes in
  // chunks that were never written (bar one): read, the fill values alone
  // would take 4 GiB and the planes 20 GiB more. The moment is refused
  // before its payload is read.
  constexpr std::uint64_t kBound = 64 * ts::kMiB;
  const auto path = ts::data_path("amplification/unallocated_65536x65536.h5");
  const auto bytes = ts::read_u8(path);
  ASSERT_FALSE(bytes.empty());
  std::vector<std::string> outcomes;
  const auto held = ts::measure_held(kBound, [&] { outcomes = probe_every_way(path, bytes); });
  ASSERT_EQ(outcomes.size(), 4u);
  // 2^32 gates: 9 (f64 and censor) or 5 (f32 and censor) bytes kept, 2 as read.
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const std::string need = i < 2 ? "47244640256" : "30064771072";
    EXPECT_EQ(outcomes[i], "reading /dataset1/data1/data: the payload's 65536x65536 gates take " + need +
                               " bytes as stored values and as calibrated planes, and the volume's planes already "
                               "hold 0; together they pass the 4294967296-byte ceiling on what one volume holds in "
                               "memory");
  }
  EXPECT_EQ(held.refused, 0u) << "asked for " << held.largest_refused << " bytes";
  EXPECT_LT(held.peak, kBound);
  std::printf("unallocated_65536x65536.h5: peak held %llu bytes\n", static_cast<unsigned long long>(held.peak));
  RecordProperty("peak_bytes_unallocated_65536x65536", std::to_string(held.peak));
}

TEST(OdimBound, TheVolumeHoldsItsPlanesAgainstOneBudget) {
  // pvol.h5 keeps 8 x 10 DBZH and VRADH gates and 4 x 6 TH gates: 184 gates
  // of an f32 value and a censor code once read. What the reads hold
  // meanwhile is given back.
  const auto path = ts::data_path("pvol.h5");
  sk_odim::OdimReadOptions options;
  options.f32_values = true;
  options.budget = std::make_shared<sk_odim::GateBudget>();
  ASSERT_TRUE(sk_odim::probe_odim_file(path, options));
  EXPECT_EQ(options.budget->held(), 184u * 5);
  // A second file of the same volume holds against the same budget.
  ASSERT_TRUE(sk_odim::probe_odim_file(path, options));
  EXPECT_EQ(options.budget->held(), 2 * 184u * 5);

  options.budget = std::make_shared<sk_odim::GateBudget>(500);
  const auto refused = sk_odim::probe_odim_file(path, options);
  ASSERT_FALSE(refused);
  const std::string text = sk_odim::message(refused.error());
  EXPECT_TRUE(text.starts_with("reading /dataset")) << text;
  EXPECT_TRUE(text.ends_with("; together they pass the 500-byte ceiling on what one volume holds in memory")) << text;
}
