// The WRF sample fills a store run with every field the "wrf" direct
// recipes read, and the stored planes come back with plausible values.
#include <gtest/gtest.h>

#include <cmath>

#include "sk_store/hour_reader.hpp"
#include "support/shared_store.hpp"
#include "support/wrf_store_writer.hpp"

namespace skarvel::products {
namespace {

// Covers the store-filling helpers from two sides: a sample that must fill and read back, and an
// absent input that must fail and leave no files. The first test fills the run, opens one of its
// hours and then checks the planes, using ASSERT wherever a later step dereferences the result.
// Each test clears its own directory before it starts, so leftovers from an earlier run cannot
// affect the outcome.
TEST(WrfStore, SampleFillsTheRecipeFields) {
  const auto sample = std::filesystem::path(TESSOR_SOURCE_DIR) / "samples" / "wrfout_d01_small.nc";
  const auto root = std::filesystem::path(TESSOR_BINARY_DIR) / "skarvel_products_wrf_store";
  std::filesystem::remove_all(root);
  auto fill = testing::fill_wrf_store(sample, root, "20240615_00z");
  ASSERT_TRUE(fill) << fill.error();
  EXPECT_EQ(fill->hour_files.size(), 3u);
  EXPECT_TRUE(fill->missing.empty());
  // Catches a selector that was dropped without being reported in either list.
  EXPECT_EQ(fill->written.size() + fill->missing.size(), testing::wrf_recipe_selectors().size());
  auto hour = sk_store::HourReader::open(fill->hour_files[1]);
  ASSERT_TRUE(hour) << hour.error().message();
  struct Range {
    FieldSelector sel;
    float lo, hi;
  };
  using CF = CanonicalField;
  // The bounds also pin the units: 15 degrees Celsius would fall below 230, and 1013 hPa below
  // 95000.
  const Range ranges[] = {
      {FieldSelector::height_agl(CF::Temperature, 2), 230.0f, 330.0f},
      {FieldSelector::mean_sea_level(CF::PressureReducedToMeanSeaLevel), 95000.0f, 106000.0f},
      {FieldSelector::isobaric(CF::GeopotentialHeight, 500), 5000.0f, 6200.0f},
      {FieldSelector::isobaric(CF::Temperature, 850), 230.0f, 320.0f},
      {FieldSelector::surface(CF::Pressure), 50000.0f, 106000.0f},
      {FieldSelector::height_agl(CF::WindGust, 10), 1.5f, 80.0f},
      {FieldSelector::entire_atmosphere(CF::TotalCloudCover), 0.0f, 100.0f},
      {FieldSelector::surface(CF::TotalPrecipitation), 0.0f, 500.0f},
  };
  for (const Range& r : ranges) {
    auto plane = hour->read_full_2d(r.sel.key());
    ASSERT_TRUE(plane) << r.sel.key();
    std::size_t finite = 0;
    for (float v : *plane) {
      if (!std::isfinite(v)) continue;
      ++finite;
      EXPECT_GE(v, r.lo) << r.sel.key();
      EXPECT_LE(v, r.hi) << r.sel.key();
    }
    // The loop above skips non-finite values, so a plane of NaN alone would pass it; of 100 cells,
    // at least 51 must be finite.
    EXPECT_GT(finite, plane->size() / 2) << r.sel.key();
  }
  std::filesystem::remove_all(root);
}

TEST(WrfStore, SharedStoreOfAMissingInputFailsAndPublishesNothing) {
  namespace fs = std::filesystem;
  const fs::path cache = fs::path(TESSOR_BINARY_DIR) / "shared_store_missing_input";
  fs::remove_all(cache);
  // Lies inside the directory just removed, so it cannot exist.
  const fs::path missing = cache / "no_such_wrfout.nc";
  auto root = testing::shared_wrf_store(missing, cache, "20240501_12z");
  ASSERT_FALSE(root.has_value());
  EXPECT_NE(root.error().find(missing.string()), std::string::npos) << root.error();
  std::error_code ec;
  // The cache directory itself may have been created, as long as nothing is in it.
  EXPECT_FALSE(fs::exists(cache, ec) && !fs::is_empty(cache, ec));
  fs::remove_all(cache, ec);
}

}  // namespace
}  // namespace skarvel::products
