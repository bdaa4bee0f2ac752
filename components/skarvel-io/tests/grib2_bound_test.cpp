// What extraction holds for a small GRIB2 message whose grid declares far
// more points than its sections carry: tests/data/fuzz/grid_over_12_values.grib2
// (200 bytes, found by the fuzzer) declares a 2229248 x 10 latitude/longitude
// grid over 12 data points. It is refused for its value count before the
// grid's coordinates (170 MiB of them) are built.
#include <gtest/gtest.h>

#include <string>

#include "skarvel/grib2_extract.hpp"
#include "test_support/files.hpp"
#include "test_support/held_bytes.hpp"

namespace ts = test_support;

TEST(Grib2ExtractBound, AGridOverFewValuesIsRefusedBeforeItsCoordinates) {
  const auto bytes = ts::read_u8(ts::data_path("fuzz/grid_over_12_values.grib2"));
  const skarvel::FieldSelector selector{
      skarvel::CanonicalField::CompositeReflectivity, skarvel::VerticalSelector::altitude_m(500), {}};
  std::string refusal;
  const auto held = ts::measure_held(64 * ts::kMiB, [&] {
    auto field = skarvel::extract_grib2_field(bytes, selector);
    ASSERT_FALSE(field);
    refusal = field.error().message();
  });
  EXPECT_NE(refusal.find("22292480"), std::string::npos) << refusal;
  EXPECT_EQ(held.refused, 0u) << "asked for " << held.largest_refused << " bytes";
  EXPECT_LT(held.peak, 1 * ts::kMiB);
}
