/*
 * Checks how a longitude and latitude box is turned into a map projection and then into the bounds
 * that are drawn. Box tests pick out the contiguous US, North America and the western boxes; the
 * automatic choice uses them, and a variant or the grid's own projection can change the result.
 * Two environment variables also steer the choice, so tests unset or set them through guards
 * first. The last test covers the step after that, where a geographic box is widened or heightened
 * to fit an aspect ratio.
 */
#include "skarvel/products/projection_choice.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support.hpp"

namespace skarvel::products {
namespace {

using testing::EnvGuard;
using K = render::ProjectionKind;

// The meaning of the four parameters depends on the kind: two parallels and a central longitude
// for Lambert, a latitude and a longitude for Mercator. Slots a kind doesn't use are expected to
// be 0. The flag is 1 for the southern polar case and 0 otherwise.
void expect_projection(const MapProjection& p, K kind, std::array<double, 4> params, std::uint8_t flag = 0) {
  EXPECT_EQ(p.kind, static_cast<std::uint8_t>(kind));
  EXPECT_EQ(p.flag, flag);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(p.params[i], params[i], 1e-12) << i;
}

TEST(ProjectionChoice, LongitudeHelpers) {
  // A west edge greater than the east edge means the box crosses the antimeridian: the span is
  // -170 + 360 - 170 = 20 and the middle is 180.
  const GeoBounds dateline{170, -170, -10, 10};
  EXPECT_DOUBLE_EQ(lon_span(dateline), 20.0);
  EXPECT_DOUBLE_EQ(mid_lon(dateline), 180.0);
  EXPECT_FALSE(is_conus_box(dateline));
  EXPECT_FALSE(is_north_america_box(dateline));
  EXPECT_FALSE(is_straight_west_box(dateline));
  // Longitudes are brought into the range above -180 up to and including 180, so -180 itself
  // becomes 180.
  EXPECT_DOUBLE_EQ(normalize_lon(-180.0), 180.0);
  EXPECT_DOUBLE_EQ(normalize_lon(540.0), 180.0);
  EXPECT_DOUBLE_EQ(normalize_lon(-190.0), 170.0);
  // A full circle must keep its span of 360 and not collapse to 0, although both edges are the
  // same meridian.
  EXPECT_DOUBLE_EQ(lon_span({-180, 180, -90, 90}), 360.0);
  EXPECT_DOUBLE_EQ(mid_lon({-180, 180, -90, 90}), 0.0);
}

TEST(ProjectionChoice, AutomaticProjections) {
  EnvGuard straight("SKARVEL_STRAIGHT_WEST_PROJECTION", std::nullopt);
  EnvGuard variant("SKARVEL_PROJECTION_VARIANT", std::nullopt);
  const GeoBounds conus{-125, -65, 20, 50};
  EXPECT_TRUE(is_conus_box(conus));
  expect_projection(auto_projection_for_box(conus), K::LambertConformal, {25, 45, -95, 0});
  expect_projection(projection_for_variant(conus, ProjectionVariant::Raradir), K::LambertConformal, {33, 45, -96, 0});
  EXPECT_EQ(reference_latitude_for_box(std::nullopt, conus), 39.0);
  const GeoBounds na{-170, -50, 10, 75};
  EXPECT_TRUE(is_north_america_box(na));
  // The middle of this box is -110, but the expected central longitude is -100, so these are
  // preset values and not derived from the box.
  expect_projection(auto_projection_for_box(na), K::LambertConformal, {25, 60, -100, 0});
  EXPECT_EQ(reference_latitude_for_box(std::nullopt, na), 45.0);
  const GeoBounds globe{-180, 180, -90, 90};
  // The globe gets Robinson whatever the variant, even with a Lambert grid supplied. It also has
  // no reference latitude, and its bounds are left alone.
  for (ProjectionVariant v : {ProjectionVariant::Auto, ProjectionVariant::Albers, ProjectionVariant::Mercator}) {
    expect_projection(choose_map_projection(LambertConformal{30, 60, -100}, globe, v), K::Robinson, {0, 0, 0, 0});
  }
  EXPECT_FALSE(reference_latitude_for_box(std::nullopt, globe));
  EXPECT_EQ(presentation_bounds(globe, geographic_projection(), 2.0), globe);
  // The box lies far south, so the latitude slot is -71 and the flag is 1; the longitude is the
  // middle of the box, (-10 + 30) / 2 = 10.
  expect_projection(auto_projection_for_box({-10, 30, -60, -56}), K::PolarStereographic, {-71, 10, 0, 0}, 1);
  expect_projection(auto_projection_for_box({-20, 20, -30, 30}), K::Geographic, {0, 0, 0, 0});
  expect_projection(projection_for_variant({-20, 20, -30, 30}, ProjectionVariant::Mercator), K::Mercator, {0, 0, 0, 0});
  expect_projection(auto_projection_for_box({0, 20, -1.5, 1.5}), K::LambertConformal, {10, -10, 10, 0});
  expect_projection(projection_for_variant(conus, ProjectionVariant::Albers), K::AlbersEqualArea,
                    {29.5, 45.5, -96, 23});
  const GeoBounds west{-122, -110, 32, 42};
  EXPECT_TRUE(is_straight_west_box(west));
  // Mercator is centred on the box: (32 + 42) / 2 = 37 and (-122 - 110) / 2 = -116.
  expect_projection(choose_map_projection(std::nullopt, west, ProjectionVariant::Auto), K::Mercator, {37, -116, 0, 0});
  {
    // With the straight projection off, the same box gets Lambert with parallels 2 degrees, a
    // fifth of its height, inside its edges: 34 and 40.
    EnvGuard off("SKARVEL_STRAIGHT_WEST_PROJECTION", "off");
    expect_projection(choose_map_projection(std::nullopt, west, ProjectionVariant::Auto), K::LambertConformal,
                      {34, 40, -116, 0});
  }
  {
    // The projection choice knows only the four true words.
    EnvGuard merc("SKARVEL_STRAIGHT_WEST_PROJECTION", "mercator");
    // The word counts as not true here, while select_projection_variant takes "Mercator " as a
    // request for a straight fit. The two readers of this variable differ, so a change to one does
    // not carry over to the other.
    EXPECT_FALSE(straight_west_projection(west));
  }
  // The grid's own projection is carried over under Auto.
  expect_projection(
      choose_map_projection(PolarStereographic{60, -150, false}, {-170, -140, 50, 70}, ProjectionVariant::Auto),
      K::PolarStereographic, {60, -150, 0, 0});
  // The grid's own projection takes precedence: with both parallels at 25 there is no reference
  // latitude, although the same box without a grid gives 39.
  EXPECT_FALSE(reference_latitude_for_box(LambertConformal{25, 25, -95}, conus));
}

TEST(ProjectionChoice, Settings) {
  struct Case {
    std::optional<std::string> value;
    ProjectionVariant v;
  };
  // Names are trimmed, case is ignored and a hyphen works like an underscore. Unset, empty or
  // undecodable text gives Auto, and so does "lambert", which therefore doesn't force a Lambert
  // map.
  const Case cases[] = {
      {std::nullopt, ProjectionVariant::Auto},   {" Plate_Carree ", ProjectionVariant::Geographic},
      {"lambert", ProjectionVariant::Auto},      {"albers_equal_area", ProjectionVariant::Albers},
      {"north_up", ProjectionVariant::Mercator}, {"Pivotal-Lambert", ProjectionVariant::Raradir},
      {"ATLAS", ProjectionVariant::Robinson},    {"", ProjectionVariant::Auto},
      {"\xff\xfe", ProjectionVariant::Auto},
  };
  for (const Case& c : cases) {
    EnvGuard g("SKARVEL_PROJECTION_VARIANT", c.value);
    EXPECT_EQ(projection_variant_from_env(), c.v) << c.value.value_or("<unset>");
  }
  {
    // Set but empty is not the same as unset: it means false even when the default is true, while
    // the unset variable further down returns the default.
    EnvGuard g("TESSOR_TEST_FLAG", "");
    EXPECT_FALSE(env_flag("TESSOR_TEST_FLAG", true));
  }
  {
    EnvGuard g("TESSOR_TEST_FLAG", " YES ");
    EXPECT_TRUE(env_flag("TESSOR_TEST_FLAG", false));
  }
  {
    EnvGuard g("TESSOR_TEST_FLAG", "\xc3\x28");
    EXPECT_TRUE(env_flag("TESSOR_TEST_FLAG", true));
  }
  {
    EnvGuard g("TESSOR_TEST_FLAG", std::nullopt);
    EXPECT_TRUE(env_flag("TESSOR_TEST_FLAG", true));
  }
}

TEST(PresentationBounds, PublishedNumbers) {
  // The box is 20 degrees tall, so an aspect of 2 needs a width of 40, placed around the middle at
  // 5: -15 to 25.
  const GeoBounds narrow = presentation_bounds({0, 10, 30, 50}, geographic_projection(), 2.0);
  EXPECT_EQ(narrow, (GeoBounds{-15, 25, 30, 50}));
  // A box without height is heightened instead: 10 / 1.5 is 6.67 degrees, half of it on either
  // side of 40.
  const GeoBounds flat = presentation_bounds({0, 10, 40, 40}, geographic_projection(), 1.5);
  EXPECT_DOUBLE_EQ(flat.west, 0);
  EXPECT_DOUBLE_EQ(flat.east, 10);
  EXPECT_NEAR(flat.south, 40 - 10.0 / 3.0, 1e-12);
  EXPECT_NEAR(flat.north, 40 + 10.0 / 3.0, 1e-12);
  // Not geographic, or no projection: unchanged.
  EXPECT_EQ(presentation_bounds({0, 10, 30, 50}, lambert_projection(30, 40, 5), 2.0), (GeoBounds{0, 10, 30, 50}));
  EXPECT_EQ(presentation_bounds({0, 10, 30, 50}, std::nullopt, 2.0), (GeoBounds{0, 10, 30, 50}));
  // Across the antimeridian the east edge stays beyond 180.
  const GeoBounds dl = presentation_bounds({170, -170, -5, 5}, geographic_projection(), 4.0);
  // The height of 10 times 4 gives a width of 40 around 180, so the edges are 160 and 200.
  EXPECT_DOUBLE_EQ(dl.west, 160);
  EXPECT_DOUBLE_EQ(dl.east, 200);
  // A polar box is clamped at 89.5 and extended downward.
  const GeoBounds polar = presentation_bounds({0, 100, 80, 90}, geographic_projection(), 2.0);
  // A width of 100 at aspect 2 needs 50 degrees of height. The top can't go beyond 89.5, so all of
  // it is taken below: 89.5 - 50 = 39.5.
  EXPECT_DOUBLE_EQ(polar.north, 89.5);
  EXPECT_DOUBLE_EQ(polar.south, 39.5);
  // Non-finite aspect and degenerate boxes never crash and keep order.
  for (double a : {0.0, -1.0, std::nan(""), 1e308, double(INFINITY)}) {
    const GeoBounds r = presentation_bounds({0, 0, 10, 10}, geographic_projection(), a);
    EXPECT_FALSE(r.south > r.north);
  }
}

}  // namespace
}  // namespace skarvel::products
