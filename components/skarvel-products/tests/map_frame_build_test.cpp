#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "skarvel/products/map_frame.hpp"
#include "skarvel/products/spread_scale.hpp"
#include "test_support.hpp"

namespace skarvel::products {
namespace {

using testing::EnvGuard;

struct FrameOracle {
  std::vector<float> lat, lon;
  struct Corner {
    std::size_t index;
    double x, y;
  };
  std::vector<Corner> corners;
};

FrameOracle read_frame_oracle(const char* name = "frame_oracle.txt") {
  FrameOracle o;
  std::ifstream in(std::string(TESSOR_TEST_DATA_DIR) + "/" + name);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string tag;
    ls >> tag;
    double v = 0;
    if (tag == "lat") {
      while (ls >> v) o.lat.push_back(static_cast<float>(v));
    } else if (tag == "lon") {
      while (ls >> v) o.lon.push_back(static_cast<float>(v));
    } else if (tag == "corner") {
      FrameOracle::Corner c{};
      ls >> c.index >> c.x >> c.y;
      o.corners.push_back(c);
    }
  }
  return o;
}

// A Lambert grid and a tall box: the frame follows the grid's own domain in
// the grid's projection; its corner points match pyproj on the same sphere.
TEST(MapFrameBuild, GridDomainCornersMatchPyproj) {
  EnvGuard src("SKARVEL_PROJECTED_FRAME_SOURCE", std::nullopt);
  EnvGuard pad("SKARVEL_PROJECTED_FRAME_PAD_FRACTION", std::nullopt);
  const FrameOracle o = read_frame_oracle();
  ASSERT_EQ(o.lat.size(), 120u);
  ASSERT_EQ(o.corners.size(), 4u);
  GeoBounds box{-105, -90, 20, 50};
  auto f = build_map_frame(o.lat, o.lon, LambertConformal{30, 60, -98}, box, 1.4);
  ASSERT_TRUE(f) << f.error();
  const render::ProjectedMap& d = f->frame.domain;
  ASSERT_EQ(d.x.size(), 120u);
  for (const auto& c : o.corners) {
    EXPECT_NEAR(d.x[c.index], c.x, 1e-6) << c.index;
    EXPECT_NEAR(d.y[c.index], c.y, 1e-6) << c.index;
  }
  // The caller's box became the grid's finite extent.
  float lo = o.lat[0], hi = o.lat[0];
  for (float v : o.lat) lo = std::min(lo, v), hi = std::max(hi, v);
  EXPECT_EQ(box.south, lo);
  EXPECT_EQ(box.north, hi);
  EXPECT_FALSE(f->inverse_raster);  // a projected grid is never drawn by inverse projection
  auto resolved = build_projected_map_for_domain(o.lat, o.lon, LambertConformal{30, 60, -98}, {-105, -90, 20, 50}, 1.4);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->kind, static_cast<std::uint8_t>(render::ProjectionKind::LambertConformal));
  EXPECT_EQ(resolved->params[2], -98.0);
  // The padded frame holds every grid point.
  for (std::size_t i = 0; i < d.x.size(); ++i) {
    EXPECT_GE(d.x[i], d.x_min);
    EXPECT_LE(d.x[i], d.x_max);
  }
}

// A polar stereographic grid across the antimeridian (a Bering Sea domain):
// its own extent, -180 to 180 degrees of longitude, frames the grid's
// projected footprint, padded and widened to the aspect only; its corners
// match pyproj.
TEST(MapFrameBuild, PolarGridFramesItsFootprint) {
  EnvGuard src("SKARVEL_PROJECTED_FRAME_SOURCE", std::nullopt);
  EnvGuard pad("SKARVEL_PROJECTED_FRAME_PAD_FRACTION", std::nullopt);
  const FrameOracle o = read_frame_oracle("polar_frame_oracle.txt");
  ASSERT_EQ(o.lat.size(), 120u);
  ASSERT_EQ(o.corners.size(), 4u);
  const GridProjection polar = PolarStereographic{60, -150, false};
  const auto extent = finite_extent(o.lat, o.lon);
  ASSERT_TRUE(extent);
  GeoBounds box = *extent;
  EXPECT_TRUE(use_projected_frame_source(polar, box));
  auto f = build_map_frame(o.lat, o.lon, polar, box, 1.3);
  ASSERT_TRUE(f) << f.error();
  const render::ProjectedMap& d = f->frame.domain;
  double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
  for (const auto& c : o.corners) {
    EXPECT_NEAR(d.x[c.index], c.x, 1e-3) << c.index;
    EXPECT_NEAR(d.y[c.index], c.y, 1e-3) << c.index;
    x0 = std::min(x0, c.x), x1 = std::max(x1, c.x), y0 = std::min(y0, c.y), y1 = std::max(y1, c.y);
  }
  const double w = d.x_max - d.x_min, h = d.y_max - d.y_min;
  EXPECT_NEAR((d.x_min + d.x_max) / 2, (x0 + x1) / 2, 1e-6 * w);
  EXPECT_NEAR((d.y_min + d.y_max) / 2, (y0 + y1) / 2, 1e-6 * h);
  EXPECT_NEAR(w / h, 1.3, 1e-9);
  // One axis is the footprint padded by 2 % of its span; the other only widens.
  const bool fits_x = std::fabs(w - (x1 - x0) * 1.02) < 1e-6 * w;
  const bool fits_y = std::fabs(h - (y1 - y0) * 1.02) < 1e-6 * h;
  EXPECT_TRUE(fits_x || fits_y) << w << " x " << h << " for a footprint " << x1 - x0 << " x " << y1 - y0;
  EXPECT_GE(w, (x1 - x0) * 1.02 * (1 - 1e-9));
  EXPECT_GE(h, (y1 - y0) * 1.02 * (1 - 1e-9));
  // Asked to follow the requested box instead, the frame holds the box's
  // whole outline around the pole.
  {
    EnvGuard request("SKARVEL_PROJECTED_FRAME_SOURCE", "request");
    EXPECT_FALSE(use_projected_frame_source(polar, box));
  }
  // A box of 20 by 38 degrees around the same grid is framed as requested,
  // as for any projected grid, and is left as it was; forced to the grid's
  // own domain, it is replaced by the grid's extent.
  GeoBounds small{167, 205, 48, 68};
  EXPECT_FALSE(use_projected_frame_source(polar, small));
  auto presented = build_map_frame(o.lat, o.lon, polar, small, 1.3);
  ASSERT_TRUE(presented) << presented.error();
  EXPECT_EQ(small.west, 167);
  EXPECT_EQ(small.east, 205);
  EXPECT_EQ(small.south, 48);
  EXPECT_EQ(small.north, 68);
  EnvGuard native("SKARVEL_PROJECTED_FRAME_SOURCE", "native");
  auto footprint = build_map_frame(o.lat, o.lon, polar, small, 1.3);
  ASSERT_TRUE(footprint) << footprint.error();
  EXPECT_EQ(small.west, extent->west);
  EXPECT_EQ(small.east, extent->east);
  EXPECT_NEAR(footprint->frame.domain.x_max - footprint->frame.domain.x_min, w, 1e-6 * w);
}

TEST(MapFrameBuild, PresentedPathAndErrors) {
  EnvGuard src("SKARVEL_PROJECTED_FRAME_SOURCE", "request");
  const FrameOracle o = read_frame_oracle();
  GeoBounds box{-105, -90, 20, 50};
  const GeoBounds before = box;
  auto f = build_map_frame(o.lat, o.lon, LambertConformal{30, 60, -98}, box, 1.4);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(box, before);  // the presented path never replaces the box
  auto presented = build_presented_map_frame(o.lat, o.lon, LambertConformal{30, 60, -98}, box, 1.4);
  ASSERT_TRUE(presented);
  const std::vector<float> nan(4, NAN);
  EXPECT_FALSE(build_map_frame(nan, nan, std::nullopt, box, 1.4));
  EXPECT_FALSE(build_map_frame(std::span(o.lat).first(10), o.lon, std::nullopt, box, 1.4));
}

TEST(MapFrameBuild, MapAreaAspect) {
  EnvGuard scale("SKARVEL_CHROME_SCALE", std::nullopt);
  EnvGuard style("SKARVEL_PLOT_STYLE", std::nullopt);
  for (std::uint8_t kind = 0; kind < 4; ++kind) {
    const double a = map_area_aspect_ratio(kind, 1100, 850);
    EXPECT_TRUE(std::isfinite(a));
    EXPECT_GT(a, 0.5);
    EXPECT_LT(a, 4.0);
    // A wider canvas gives a wider map area.
    EXPECT_GT(map_area_aspect_ratio(kind, 2200, 850), a);
  }
  // Degenerate canvases never divide by zero.
  EXPECT_TRUE(std::isfinite(map_area_aspect_ratio(0, 1, 1)));
  EXPECT_TRUE(std::isfinite(map_area_aspect_ratio(0, 0, 0)));
}

TEST(ProjectedContourFill, FillsAndBlanksTheRaster) {
  render::RenderRequest r;
  const std::size_t nx = 6, ny = 5;
  std::vector<float> lat(nx * ny), lon(nx * ny);
  render::ProjectedDomain d;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      lat[j * nx + i] = 30.0f + static_cast<float>(j);
      lon[j * nx + i] = -100.0f + static_cast<float>(i);
      d.x.push_back(1000.0 * static_cast<double>(i));
      d.y.push_back(1000.0 * static_cast<double>(j));
      r.field.values.push_back(static_cast<float>(i + j));
    }
  r.field.grid = *LatLonGrid::create(*GridShape::create(nx, ny), lat, lon);
  r.projected_domain = d;
  r.color_scale =
      ColorScale{std::nullopt, {0, 2, 4, 6, 8, 10}, {Rgba{255, 0, 0, 255}, Rgba{0, 0, 255, 255}}, ColorExtend::Both};
  auto layers = projected_contour_fill(r, 2);
  ASSERT_TRUE(layers) << layers.error().message();
  EXPECT_FALSE(layers->fill_polygons.empty());
  EXPECT_TRUE(layers->contour_lines.empty());  // no extra levels, no isolines
  for (float v : r.field.values) EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(std::get<ColorScale>(r.color_scale).levels.size(), 11u);  // each interval split in two

  // A projected grid whose size differs from the field is refused by name.
  render::RenderRequest bad = r;
  bad.field.values.assign(nx * ny, 1.0f);
  bad.projected_domain->x.pop_back();
  auto refused = projected_contour_fill(bad, 1);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("projected_contour_fill_x"), std::string::npos) << refused.error().message();
  EXPECT_EQ(bad.field.values[0], 1.0f);
}

}  // namespace
}  // namespace skarvel::products
