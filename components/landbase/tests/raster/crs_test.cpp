// CRS text, Goode zone edges and point transforms.
#include <gtest/gtest.h>

#include <cmath>

#include "landbase/crs.hpp"

using landbase::RasterCrsKind;

TEST(RasterCrs, ParseTexts) {
  struct Case {
    std::string text;
    std::optional<RasterCrsKind> kind;
  };
  // Spaces around the text are ignored, including the UTF-8 forms of U+00A0 and U+3000. The EPSG
  // prefix matches in either case but "igh" does not, and a proj string may order its parameters
  // freely yet needs the datum: an ellipsoid does not stand in for it.
  const std::vector<Case> cases = {
      {"  EPSG:4326 \t", RasterCrsKind::Geographic},
      {"epsg:4269", RasterCrsKind::Geographic},
      {"igh", RasterCrsKind::SoilGridsGoode},
      {"+proj=igh +lon_0=0 +datum=WGS84 +units=m", RasterCrsKind::SoilGridsGoode},
      {"+datum=WGS84 +proj=igh", RasterCrsKind::SoilGridsGoode},
      {"\xc2\xa0igh\xe3\x80\x80", RasterCrsKind::SoilGridsGoode},
      {"+proj=igh", std::nullopt},
      {"IGH", std::nullopt},
      {"+proj=igh +ellps=WGS84", std::nullopt},
      {" EPSG:3857", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = landbase::parse_raster_crs(c.text);
    ASSERT_EQ(r.has_value(), c.kind.has_value()) << c.text;
    if (r) {
      EXPECT_EQ(r->kind, *c.kind) << c.text;
    }
  }
  // The refusal quotes the text as it was given, with its leading space, not the trimmed form used
  // for matching.
  EXPECT_EQ(landbase::parse_raster_crs(" EPSG:3857").error(),
            "crs_override \" EPSG:3857\" is not in the raster substrate's closed CRS inventory (known: the SoilGrids "
            "Interrupted Goode Homolosine proj string, EPSG:4326, EPSG:4269)");
  // Quote, backslash and newline are escaped in the message. The 27 characters compared are 13 up
  // to the opening quote, 11 for the quoted text and 3 for " is".
  EXPECT_EQ(landbase::parse_raster_crs("a\"b\\c\n").error().substr(0, 27), "crs_override \"a\\\"b\\\\c\\n\" is");
}

TEST(RasterCrs, GoodeZonesAndDomain) {
  const auto p = landbase::build_projector({RasterCrsKind::SoilGridsGoode, {}, {}});
  const auto& g = std::get<landbase::GoodeProjector>(p.impl);
  // The offset is in units of the sphere's radius; the check above the top edge further down adds
  // it to sqrt(2) before scaling by 6378137.
  EXPECT_NEAR(g.dy0, -0.0528035, 1e-7);
  auto f = landbase::goode_forward(g, 0, 0);
  EXPECT_EQ(f.first, 0.0);
  EXPECT_EQ(f.second, 0.0);
  // -40 degrees is the breakpoint itself: zone 3 (sinusoidal about -100).
  f = landbase::goode_forward(g, -40, 10);
  // The point lies 60 degrees east of the zone's centre at -100, and that distance shrinks by
  // cos(10 degrees), which gives x of about -4.55 million metres.
  EXPECT_DOUBLE_EQ(f.first, 6378137.0 * (-100 * 0.017453292519943295 +
                                         60 * 0.017453292519943295 * std::cos(10 * 0.017453292519943295)));
  // All three latitudes lie poleward of the sinusoidal band, in the Mollweide part. The last
  // longitude is just west of the breakpoint, so the inverse has to pick the same zone as the
  // forward step to return it.
  for (auto [lon, lat] : {std::pair{100.0, -60.0}, std::pair{-170.0, 70.0}, std::pair{-40.0000001, 50.0}}) {
    const auto x = landbase::goode_forward(g, lon, lat);
    const auto b = landbase::goode_inverse(g, x.first, x.second);
    EXPECT_NEAR(b.first, lon, 1e-9);
    EXPECT_NEAR(b.second, lat, 1e-9);
  }
  // Wrapping: 190 degrees is -170.
  EXPECT_EQ(landbase::goode_forward(g, 190, 20), landbase::goode_forward(g, -170, 20));
  // An interruption, and a point above the top.
  EXPECT_TRUE(std::isnan(landbase::goode_inverse(g, -0.35 * 6378137, -0.7 * 6378137).first));
  // The Mollweide pole sits at sqrt(2) radii, moved by dy0; a point only 2e-10 radii above it is
  // already outside the domain.
  EXPECT_TRUE(std::isnan(landbase::goode_inverse(g, 0, 6378137 * (g.dy0 + std::sqrt(2.0) + 2e-10)).first));
}

TEST(RasterCrs, TransformPoints) {
  const landbase::RasterCrs geo{RasterCrsKind::Geographic, {}, {}};
  std::vector<double> x = {1, 2, 3}, y = {4, 5, 6, 7};
  auto r = landbase::transform_points(geo, geo, x, y);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "transform_points x/y length mismatch: 3 vs 4");
  y.pop_back();
  ASSERT_TRUE(landbase::transform_points(geo, geo, x, y));
  EXPECT_EQ(x, (std::vector<double>{1, 2, 3}));
  landbase::RasterCrs albers{RasterCrsKind::AlbersEqualArea, {29.5, 45.5, 23, -96, 0, 0}, {}};
  std::vector<double> lon = {-96}, lat = {23};
  // The arrays are overwritten in place: longitude becomes x and latitude y. The point is the
  // projection's own origin with zero false easting and northing, so both become 0.
  ASSERT_TRUE(landbase::transform_points(geo, albers, lon, lat));
  EXPECT_NEAR(lon[0], 0, 1e-6);
  EXPECT_NEAR(lat[0], 0, 1e-6);
  EXPECT_TRUE(landbase::raster_crs_eq(albers, albers));
  albers.albers.lat_1 = std::nan("");
  // NaN equals nothing, itself included, so a CRS holding one differs even from the same object.
  EXPECT_FALSE(landbase::raster_crs_eq(albers, albers));
}

TEST(RasterCrs, LambertWithEqualTrueLatitudes) {
  landbase::RasterCrs crs{RasterCrsKind::ModelGrid, {}, {}};
  crs.grid.kind = landbase::GridKind::Lambert;
  crs.grid.truelat1 = crs.grid.truelat2 = 45;
  crs.grid.stand_lon = -100;
  const auto p = landbase::build_projector(crs);
  // With two equal latitudes the general cone formula is a quotient of two zero logarithms, so n
  // has to come from the sine of the single latitude.
  EXPECT_EQ(std::get<landbase::LambertProjector>(p.impl).n, std::sin(45 * 0.017453292519943295));
  const auto f = landbase::forward(p, -90, 50);
  const auto b = landbase::inverse(p, f.first, f.second);
  EXPECT_NEAR(b.first, -90, 1e-9);
  EXPECT_NEAR(b.second, 50, 1e-9);
}
