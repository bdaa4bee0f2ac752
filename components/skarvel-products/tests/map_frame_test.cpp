/*
 * Checks how a map frame is chosen from a grid's coordinates, its projection, the requested box
 * and the SKARVEL_ environment variables. Small synthetic grids and literal boxes go straight into
 * the chooser functions, and the settings that come back are compared exactly, with no drawing.
 * The environment is shared by the whole process, so tests pin the variables with EnvGuard
 * objects, also where no value is wanted; a setting in the developer's shell would otherwise
 * change the outcome. Box literals are read in the order west, east, south, north.
 */
#include "skarvel/products/map_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support.hpp"

namespace skarvel::products {
namespace {

using testing::EnvGuard;
using K = render::ProjectionKind;

struct Coords {
  std::vector<float> lat, lon;
};

// Fills the grid row by row with longitude varying fastest, so point (i, j) lands at index j * nx
// + i. The tests below that poke single samples or use i % 5 as the column depend on this order.
Coords regular(std::size_t nx, std::size_t ny, double lon0, double lat0, double d) {
  Coords c;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      c.lat.push_back(static_cast<float>(lat0 + d * static_cast<double>(j)));
      c.lon.push_back(static_cast<float>(lon0 + d * static_cast<double>(i)));
    }
  return c;
}

TEST(MapFrame, RegularGridTest) {
  const Coords three = regular(3, 3, 0, 0, 1);
  // Neither array carries the grid's shape, so the function has to find the rows from the values
  // alone. Nine points in three rows pass; eight points in two rows do not.
  EXPECT_TRUE(is_regular_lat_lon_grid(three.lat, three.lon));
  const Coords eight = regular(4, 2, 0, 0, 1);
  EXPECT_FALSE(is_regular_lat_lon_grid(eight.lat, eight.lon));
  // Columns of constant latitude: the second latitude already differs.
  Coords columns = regular(3, 3, 0, 0, 1);
  std::swap(columns.lat, columns.lon);
  EXPECT_FALSE(is_regular_lat_lon_grid(columns.lat, columns.lon));
  // Across the date line the longitude differences wrap.
  Coords wrap = regular(4, 3, 178, 0, 1);
  // The columns 178, 179, 180, 181 become 178, 179, 180, -179. The last step is then -359 degrees,
  // which must count as +1.
  for (float& x : wrap.lon)
    if (x > 180.0f) x -= 360.0f;
  EXPECT_TRUE(is_regular_lat_lon_grid(wrap.lat, wrap.lon));
  // Lengths that differ and NaN samples.
  EXPECT_FALSE(is_regular_lat_lon_grid(three.lat, std::span(three.lon).first(8)));
  Coords nan = regular(3, 3, 0, 0, 1);
  // The changes to this grid accumulate: the longitude check below still has the missing latitude,
  // and the infinite one has both.
  nan.lat[2] = NAN;
  EXPECT_TRUE(is_regular_lat_lon_grid(nan.lat, nan.lon));
  nan.lon[4] = NAN;
  EXPECT_TRUE(is_regular_lat_lon_grid(nan.lat, nan.lon));
  // An infinite longitude ends the test (it is not regular) instead of looping.
  nan.lon[8] = INFINITY;
  EXPECT_FALSE(is_regular_lat_lon_grid(nan.lat, nan.lon));
  Coords turns = regular(3, 3, 0, 0, 1);
  // The last longitude becomes 722, a step of 721 from its neighbour. That is two full turns more
  // than the regular step of 1, so the grid still counts as regular.
  turns.lon[8] += 720.0f;
  EXPECT_TRUE(is_regular_lat_lon_grid(turns.lat, turns.lon));
  // A rotated (Lambert-like) grid is not regular.
  Coords skew = regular(5, 5, -100, 30, 1);
  // Latitude now drifts by 0.01 degrees per column, 0.04 over a row, which is small beside the row
  // step of 1 degree but must still be noticed.
  for (std::size_t i = 0; i < skew.lat.size(); ++i) skew.lat[i] += 0.01f * static_cast<float>(i % 5);
  EXPECT_FALSE(is_regular_lat_lon_grid(skew.lat, skew.lon));
}

TEST(MapFrame, FrameSource) {
  const GridProjection lcc = LambertConformal{25, 25, -95};
  const GeoBounds tall{-100, -90, 20, 50};
  {
    EnvGuard g("SKARVEL_PROJECTED_FRAME_SOURCE", std::nullopt);
    EXPECT_TRUE(use_projected_frame_source(lcc, tall));
    EXPECT_FALSE(use_projected_frame_source(std::nullopt, tall));
    EXPECT_FALSE(use_projected_frame_source(lcc, {-100, -90, 30, 40}));
    // A polar stereographic grid follows the same spans.
    const GridProjection polar = PolarStereographic{60, -150, false};
    struct Case {
      GeoBounds box;
      bool projected;
    };
    // The cases close in on both limits: 44 degrees of longitude by 24.9 of latitude stays with
    // the requested box, while reaching either 25 degrees of latitude or 45 of longitude switches
    // to the grid's own domain.
    const Case polar_cases[] = {{{-170, -130, 57, 69}, false},  // 40 by 12 degrees
                                {{167, 205, 48, 68}, false},    // across the antimeridian, 38 by 20
                                {{-170, -126, 50, 74.9}, false}, {{-170, -130, 50, 75}, true},
                                {{-170, -125, 57, 69}, true},    {{-180, 180, 48, 67}, true}};
    for (const Case& c : polar_cases)
      EXPECT_EQ(use_projected_frame_source(polar, c.box), c.projected)
          << c.box.west << " " << c.box.east << " " << c.box.south << " " << c.box.north;
  }
  // A value that is set but not recognised means the requested box, unlike an absent variable,
  // which lets the spans decide. The same tall box gave true above.
  for (const char* v : {"request", "map-bounds", "", "nonsense"}) {
    EnvGuard g("SKARVEL_PROJECTED_FRAME_SOURCE", v);
    EXPECT_FALSE(use_projected_frame_source(lcc, tall)) << v;
  }
  // Case and surrounding blanks are ignored. These values force the grid's domain even with no
  // projection and a box of 1 by 1 degree.
  for (const char* v : {"Native", " true ", "full-domain"}) {
    EnvGuard g("SKARVEL_PROJECTED_FRAME_SOURCE", v);
    EXPECT_TRUE(use_projected_frame_source(std::nullopt, {0, 1, 0, 1})) << v;
  }
  EnvGuard a("SKARVEL_PROJECTED_FRAME_SOURCE", "auto");
  EXPECT_TRUE(use_projected_frame_source(lcc, tall));
}

TEST(MapFrame, PadFractions) {
  struct Case {
    std::optional<std::string> v;
    double want;
  };
  // Too large a fraction is capped at 0.25, whereas negative and non-finite values fall back to
  // the default 0.02 rather than to the nearest limit.
  const Case frame[] = {{"0.5", 0.25}, {"-0.1", 0.02}, {std::nullopt, 0.02},
                        {"nan", 0.02}, {"inf", 0.02},  {" 0.1 ", 0.1}};
  for (const Case& c : frame) {
    EnvGuard g("SKARVEL_PROJECTED_FRAME_PAD_FRACTION", c.v);
    EXPECT_EQ(projected_frame_pad_fraction_from_env(), c.want);
  }
  EnvGuard variant("SKARVEL_PROJECTION_VARIANT", std::nullopt);
  EnvGuard straight("SKARVEL_STRAIGHT_WEST_PROJECTION", std::nullopt);
  {
    EnvGuard g("SKARVEL_PRESENTATION_PAD_FRACTION", std::nullopt);
    struct Box {
      GeoBounds b;
      double pad;
    };
    // Lambert boxes keep their extent, so the spans are those given.
    const Box boxes[] = {{{-100, -80, 30, 40}, 0.025},
                         {{-150, -80, 30, 40}, 0.045},
                         {{-100, -90, 10, 60}, 0.045},
                         {{-180, 180, -90, 90}, 0.06}};
    // The padding steps up with the spans: 20 by 10 degrees gives 0.025, a long side of 70 or 50
    // in either direction gives 0.045, and the whole globe 0.06.
    for (const Box& b : boxes) EXPECT_EQ(apply_presentation_padding(std::nullopt, b.b, 1.4).first.pad_fraction, b.pad);
  }
  {
    // This variable is clamped where the frame's pad fraction falls back: a negative value becomes
    // 0 and infinity becomes 0.25. Only NaN, which has no nearest limit, returns to the default
    // for the box.
    EnvGuard g("SKARVEL_PRESENTATION_PAD_FRACTION", "-0.1");
    EXPECT_EQ(apply_presentation_padding(std::nullopt, {-100, -80, 30, 40}, 1.4).first.pad_fraction, 0.0);
  }
  {
    EnvGuard g("SKARVEL_PRESENTATION_PAD_FRACTION", "inf");
    EXPECT_EQ(apply_presentation_padding(std::nullopt, {-100, -80, 30, 40}, 1.4).first.pad_fraction, 0.25);
  }
  {
    EnvGuard g("SKARVEL_PRESENTATION_PAD_FRACTION", "NaN");
    EXPECT_EQ(apply_presentation_padding(std::nullopt, {-100, -80, 30, 40}, 1.4).first.pad_fraction, 0.025);
  }
}

TEST(MapFrame, PresentationAndProjectedSettings) {
  EnvGuard variant("SKARVEL_PROJECTION_VARIANT", std::nullopt);
  EnvGuard straight("SKARVEL_STRAIGHT_WEST_PROJECTION", std::nullopt);
  const auto [west, presented] = apply_presentation_padding(std::nullopt, {-122, -110, 32, 42}, 1.3);
  EXPECT_EQ(west.crop_mode, 2);
  EXPECT_FALSE(west.fit_aspect);
  EXPECT_EQ(west.projection->kind, static_cast<std::uint8_t>(K::Mercator));
  const auto [conus, shown] = apply_presentation_padding(std::nullopt, {-125, -65, 20, 50}, 1.4);
  EXPECT_EQ(conus.crop_mode, 1);
  EXPECT_TRUE(conus.fit_aspect);
  EXPECT_EQ(conus.reference_latitude, 39.0);
  EXPECT_EQ(conus.factor_a, 0.5);
  EXPECT_EQ(conus.factor_b, 0.1);
  EXPECT_EQ(shown, (GeoBounds{-125, -65, 20, 50}));
  // A geographic projection widens the box to the aspect ratio.
  EnvGuard geo("SKARVEL_PROJECTION_VARIANT", "geographic");
  // The box is 10 degrees wide and 20 high. An aspect of 2.0 needs a width of 40, so 15 degrees
  // are added on each side of the centre at 5, giving -15 to 25; the latitudes stay.
  const auto [g, wide] = apply_presentation_padding(std::nullopt, {0, 10, 30, 50}, 2.0);
  EXPECT_EQ(wide, (GeoBounds{-15, 25, 30, 50}));
  EXPECT_EQ(g.crop, wide);

  EnvGuard pad("SKARVEL_PROJECTED_FRAME_PAD_FRACTION", std::nullopt);
  const Coords c = regular(10, 10, -100, 30, 1);
  const FrameSettingsChoice s = build_projected_frame(c.lat, c.lon, LambertConformal{30, 40, -95}, {0, 1, 0, 1}, 1.5);
  EXPECT_FALSE(s.reference_latitude);
  EXPECT_EQ(s.crop_mode, 0);
  EXPECT_EQ(s.projection->kind, static_cast<std::uint8_t>(K::LambertConformal));
  EXPECT_EQ(s.projection->params[2], -95.0);
  EXPECT_EQ(s.pad_fraction, 0.02);
  EXPECT_EQ(s.scale_class, MapScaleClass::Regional);
  EXPECT_FALSE(build_projected_frame(c.lat, c.lon, std::nullopt, {0, 1, 0, 1}, 1.5).projection);
  // Ten points one degree apart starting at -100 end at -91, so the extent runs between the outer
  // grid points with no half cell added.
  EXPECT_EQ(finite_extent(c.lat, c.lon), (GeoBounds{-100, -91, 30, 39}));
  const std::vector<float> nan{NAN, NAN};
  EXPECT_FALSE(finite_extent(nan, nan));
}

TEST(MapFrame, InverseRaster) {
  EnvGuard straight("SKARVEL_STRAIGHT_WEST_PROJECTION", std::nullopt);
  EnvGuard clip("SKARVEL_INVERSE_RASTER_GEO_CLIP", std::nullopt);
  const Coords globe = regular(36, 18, -180, -85, 10);
  {
    EnvGuard v("SKARVEL_PROJECTION_VARIANT", std::nullopt);
    auto r = inverse_raster_geo_clip(std::nullopt, {-180, 180, -90, 90}, globe.lat, globe.lon);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->projection.kind, static_cast<std::uint8_t>(K::Robinson));
    EXPECT_FALSE(r->central_meridian);
    EXPECT_FALSE(r->geo_clip);
    EXPECT_FALSE(r->reference_latitude);
    // A polar box gives none.
    EXPECT_FALSE(inverse_raster_geo_clip(std::nullopt, {-180, 0, 60, 90}, globe.lat, globe.lon));
    // A projected grid gives none.
    EXPECT_FALSE(inverse_raster_geo_clip(LambertConformal{30, 40, -95}, {-125, -65, 20, 50}, globe.lat, globe.lon));
  }
  {
    EnvGuard v("SKARVEL_PROJECTION_VARIANT", "raradir");
    auto r = inverse_raster_geo_clip(std::nullopt, {-125, -65, 20, 50}, globe.lat, globe.lon);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->projection, lambert_projection(33, 45, -96));
    // The reference latitude is not taken from the middle of the box, which would be 35.
    EXPECT_EQ(r->reference_latitude, 39.0);
    EXPECT_FALSE(r->central_meridian);
    EXPECT_FALSE(r->geo_clip);
  }
  {
    EnvGuard v("SKARVEL_PROJECTION_VARIANT", "geographic");
    // South and north are passed in reverse here; the clip box must come back in order, from -30
    // to 40. The central meridian 0 is the middle of -20 and 20.
    auto r = inverse_raster_geo_clip(std::nullopt, {-20, 20, 40, -30}, globe.lat, globe.lon);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->central_meridian, 0.0);
    EXPECT_EQ(r->geo_clip, (GeoBounds{-20, 20, -30, 40}));
    EnvGuard off("SKARVEL_INVERSE_RASTER_GEO_CLIP", "0");
    EXPECT_FALSE(inverse_raster_geo_clip(std::nullopt, {-20, 20, -30, 40}, globe.lat, globe.lon)->geo_clip);
  }
}

}  // namespace
}  // namespace skarvel::products
