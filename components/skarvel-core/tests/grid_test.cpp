/*
 * Checks the limits that guard grid and volume sizes, the length checks made when grids and fields
 * are built, and the validation of cycle dates and projection parameters. Failures come back as
 * SkarvelError values, so most tests compare the exact message as well as the failure itself.
 */
#include "skarvel/grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/error.hpp"

namespace skarvel {
namespace {

static_assert(base::ErrorRecord<SkarvelError>);

TEST(GridShape, Limits) {
  // 5000 x 5000 is exactly the maximum of 25000000 cells and passes; one more row adds 5000 cells
  // and fails.
  EXPECT_TRUE(GridShape::create(5000, 5000));
  auto big = GridShape::create(5000, 5001);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, SkarvelErrorKind::GridTooLarge);
  EXPECT_EQ(big.error().message(), "grid shape nx=5000, ny=5001 has 25005000 cells; supported maximum is 25000000");
  struct Case {
    std::size_t nx, ny;
    const char* text;
  };
  const std::size_t huge = std::numeric_limits<std::size_t>::max();
  // A zero side and a product that does not fit in size_t both count as an invalid shape, not as a
  // grid that is too large. The expected text for huge assumes a 64-bit size_t.
  const Case cases[] = {
      {0, 3, "invalid grid shape: nx=0, ny=3"},
      {3, 0, "invalid grid shape: nx=3, ny=0"},
      {huge, 2, "invalid grid shape: nx=18446744073709551615, ny=2"},
  };
  for (const auto& c : cases) {
    auto r = GridShape::create(c.nx, c.ny);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SkarvelErrorKind::InvalidGridShape);
    EXPECT_EQ(r.error().message(), c.text);
  }
}

TEST(Grids, ConstructorsCheckLengths) {
  GridShape s{2, 2};
  // Three values in the first array do not fit the four cells; the error names the shape, not the
  // lengths.
  auto bad = LatLonGrid::create(s, {1, 2, 3}, {1, 2, 3, 4});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid grid shape: nx=2, ny=2");
  auto g = LatLonGrid::create(s, {1, 2, 3, 4}, {5, 6, 7, 8});
  ASSERT_TRUE(g);
  auto f = SelectedField2D::create(FieldSelector::surface(CanonicalField::Temperature), "K", *g, {1, 2, 3, 4, 5});
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "invalid field data length: expected 4, got 5");
  // The same five values as above, but this function reports the shape where SelectedField2D
  // reports expected and actual length.
  auto gf = new_grid_field("t", "K", *g, {1, 2, 3, 4, 5});
  ASSERT_FALSE(gf);
  EXPECT_EQ(gf.error().message(), "invalid grid shape: nx=2, ny=2");
  auto ok = SelectedField2D::create(FieldSelector::surface(CanonicalField::Temperature), "K", *g, {1, 2, 3, 4});
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->projection);
  // Called on an rvalue, so ok is not read after this line.
  auto withp = std::move(*ok).with_projection(Mercator{10.0, -90.0});
  ASSERT_TRUE(withp.projection);
  EXPECT_EQ(*withp.projection, GridProjection(Mercator{10.0, -90.0}));
}

TEST(Volumes, Ceiling) {
  // 37 x 3627506 is 134217722, six below the ceiling of 134217728; one more cell per level gives
  // 134217759.
  EXPECT_EQ(checked_volume_elements(37, 3627506).value(), 37u * 3627506u);
  auto r = checked_volume_elements(37, 3627507);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "volume shape 37 levels x 3627507 cells exceeds the supported maximum of 134217728 values");
  // This product exceeds size_t itself, so it must be refused as well.
  EXPECT_FALSE(checked_volume_elements(std::numeric_limits<std::size_t>::max(), 2));
}

TEST(CycleDate, Table) {
  // 2000 is a leap year because 400 divides it, while 1900 below is not. Year 0000 is accepted.
  for (const char* ok : {"20240229", "20000229", "00000131", "20231231"}) EXPECT_TRUE(validate_cycle_date(ok)) << ok;
  // Covers a wrong day, month 13, month 0, seven digits, separators, and a sign that brings the
  // length to eight without being a digit.
  for (const char* bad : {"20230229", "19000229", "20241301", "20240000", "2024022", "2024-02-29", "+2024022", ""}) {
    auto r = validate_cycle_date(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), std::string("invalid cycle date '") + bad + "', expected YYYYMMDD");
  }
}

TEST(SkarvelError, Messages) {
  // One record is reused: kind selects which members the message shows, so the index and level
  // left from earlier steps do not appear in the hour message.
  SkarvelError e;
  e.kind = SkarvelErrorKind::InvalidPressureLevel;
  e.index = 3;
  e.level_value = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(e.message(), "invalid pressure level at index 3: NaN");
  e.level_value = 850.0f;
  EXPECT_EQ(e.message(), "invalid pressure level at index 3: 850");
  e.level_value = 0.5f;
  EXPECT_EQ(e.message(), "invalid pressure level at index 3: 0.5");
  // Small values are written in plain decimals without an exponent.
  e.level_value = 1e-7f;
  EXPECT_EQ(e.message(), "invalid pressure level at index 3: 0.0000001");
  e.kind = SkarvelErrorKind::InvalidCycleHour;
  e.hour = 24;
  EXPECT_EQ(e.message(), "invalid cycle hour 24, expected 0..23");
  EXPECT_EQ(SkarvelError::invalid_grid_shape(0, 1).debug(), "InvalidGridShape { nx: 0, ny: 1 }");
}

TEST(Projection, FiniteParameters) {
  EXPECT_TRUE(projection_parameters_finite(Geographic{}));
  EXPECT_TRUE(projection_parameters_finite(LambertConformal{30, 60, -98}));
  // One NaN or infinite parameter is enough to fail.
  EXPECT_FALSE(projection_parameters_finite(LambertConformal{30, NAN, -98}));
  EXPECT_FALSE(projection_parameters_finite(Mercator{INFINITY, 0}));
}

}  // namespace
}  // namespace skarvel
