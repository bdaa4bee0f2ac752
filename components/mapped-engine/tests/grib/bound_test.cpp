// What the engine holds for a GRIB1 file of a few dozen bytes declaring a
// grid of 100M points whose values it does not hold: the inputs of the
// decoder's own bound test (libs/grib/tests/data) are refused before the
// grid's coordinates or values are allocated.
#include <gtest/gtest.h>

#include <string>

#include "mapped_engine/grib/grib1.hpp"
#include "test_support/files.hpp"
#include "test_support/held_bytes.hpp"

namespace ts = test_support;

TEST(MappedEngineBound, Grib1GridsBeyondTheirMessagesAreRefusedBeforeAllocation) {
  constexpr std::uint64_t kBound = 64 * ts::kMiB;
  for (const char* file : {"fuzz_grib1_grid_beyond_message.grib1", "grib1_constant_beyond_message.grib1",
                           "grib1_complex_beyond_message.grib1", "grib1_bitmap_beyond_message.grib1"}) {
    const auto bytes = ts::read_bytes(ts::source_path(std::string("libs/grib/tests/data/") + file));
    std::string outcome;
    const auto held = ts::measure_held(kBound, [&] {
      testing::internal::CaptureStderr();
      auto r = mapped_engine::decode_grib1_source(bytes, "in.grib1");
      (void)testing::internal::GetCapturedStderr();
      outcome = r ? "decoded" : r.error().message;
    });
    EXPECT_NE(outcome.find("GRIB1 grid coordinates for in.grib1 could not be generated"), std::string::npos)
        << file << ": " << outcome;
    EXPECT_EQ(held.refused, 0u) << file << ": asked for " << held.largest_refused << " bytes";
    EXPECT_LT(held.peak, kBound) << file;
  }
}
