// A regular latitude-longitude field framed as a product frames it: drawn by
// inverse projection of the map pixels and by its projected cells, the two
// pictures agree pixel for pixel away from colour edges, on a Lambert and a
// Mercator map; the geographic clip of a plate carree map follows its setting;
// the frame's land and water show where the field has no value.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <optional>

#include "skarvel/grid.hpp"
#include "skarvel/products/direct_render.hpp"
#include "skarvel/products/map_frame.hpp"
#include "image/png.hpp"
#include "skarvel_render/product/render.hpp"
#include "skarvel_render/request/plot_style.hpp"
#include "test_support.hpp"

namespace skarvel::products {
namespace {

using testing::EnvGuard;

// A smooth field on a regular grid of step 0.5 degrees; its saddle points
// (value 43) lie inside a colour band, not on a level.
render::MapField regular_field(double west, double east, double south, double north) {
  const auto nx = static_cast<std::size_t>(std::lround((east - west) / 0.5)) + 1;
  const auto ny = static_cast<std::size_t>(std::lround((north - south) / 0.5)) + 1;
  std::vector<float> lat(nx * ny), lon(nx * ny), v(nx * ny);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      const double la = south + 0.5 * static_cast<double>(j), lo = west + 0.5 * static_cast<double>(i);
      lat[j * nx + i] = static_cast<float>(la);
      lon[j * nx + i] = static_cast<float>(lo);
      v[j * nx + i] = static_cast<float>(43.0 + 30.0 * std::sin(la * 0.15) * std::cos(lo * 0.09));
    }
  render::MapField f;
  f.name = "demo";
  f.units = "K";
  f.grid = *LatLonGrid::create(*GridShape::create(nx, ny), lat, lon);
  f.values = v;
  return f;
}

render::RenderRequest framed_request(render::MapField field, GeoBounds box) {
  render::RenderRequest r;
  const std::vector<float> lat(field.grid.lat_deg.begin(), field.grid.lat_deg.end());
  const std::vector<float> lon(field.grid.lon_deg.begin(), field.grid.lon_deg.end());
  r.field = std::move(field);
  r.color_scale = render::ColorScale{std::nullopt,
                                     {0, 10, 20, 30, 40, 50, 60, 70, 80},
                                     {{40, 40, 160, 255},
                                      {40, 160, 40, 255},
                                      {160, 40, 40, 255},
                                      {200, 200, 40, 255},
                                      {40, 200, 200, 255},
                                      {200, 40, 200, 255},
                                      {120, 120, 120, 255},
                                      {240, 160, 80, 255}},
                                     render::Extend::Both};
  r.canvas_width = 480;
  r.canvas_height = 360;
  auto frame = build_map_frame(lat, lon, std::nullopt, box, 1.3, {}, {});
  EXPECT_TRUE(frame) << frame.error();
  if (frame) attach_frame(r, std::move(*frame));
  return r;
}

render::RgbaImage draw(const render::RenderRequest& r) {
  auto img = render::render_map_png_for_panel(r);
  EXPECT_TRUE(img) << img.error().message();
  return img ? *img : render::RgbaImage{};
}

std::array<std::uint8_t, 4> pixel(const render::RgbaImage& img, std::int64_t x, std::int64_t y) {
  const std::size_t i = (static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 4;
  return {img.pixels[i], img.pixels[i + 1], img.pixels[i + 2], img.pixels[i + 3]};
}

struct Rect {
  std::int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive
};

// The bounding box of the pixels painted in one of the colours.
Rect painted_box(const render::RgbaImage& img, const std::vector<render::Rgba>& colors) {
  Rect r{img.width, img.height, -1, -1};
  for (std::int64_t y = 0; y < img.height; ++y)
    for (std::int64_t x = 0; x < img.width; ++x) {
      const auto p = pixel(img, x, y);
      if (std::ranges::none_of(colors, [&](const render::Rgba& c) { return p == std::array{c.r, c.g, c.b, c.a}; }))
        continue;
      r.x0 = std::min(r.x0, x), r.y0 = std::min(r.y0, y), r.x1 = std::max(r.x1, x), r.y1 = std::max(r.y1, y);
    }
  return r;
}

// Pixels of a inside the box that differ from b and whose colour appears
// nowhere within one pixel in b.
std::size_t unmatched(const render::RgbaImage& a, const render::RgbaImage& b, const Rect& box) {
  std::size_t n = 0;
  for (std::int64_t y = box.y0; y <= box.y1; ++y)
    for (std::int64_t x = box.x0; x <= box.x1; ++x) {
      const auto want = pixel(a, x, y);
      if (want == pixel(b, x, y)) continue;
      bool found = false;
      for (std::int64_t dy = -1; dy <= 1 && !found; ++dy)
        for (std::int64_t dx = -1; dx <= 1 && !found; ++dx) found = pixel(b, x + dx, y + dy) == want;
      if (!found) ++n;
    }
  return n;
}

TEST(InverseRasterFrame, AgreesWithProjectedCellsOnLambertAndMercator) {
  EnvGuard src("SKARVEL_PROJECTED_FRAME_SOURCE", std::nullopt);
  // The classic style keeps the scale's own levels: few colour edges.
  EnvGuard style("SKARVEL_PLOT_STYLE", "");
  struct Case {
    const char* variant;
    render::ProjectionKind kind;
  };
  for (const Case& c :
       {Case{nullptr, render::ProjectionKind::LambertConformal}, Case{"mercator", render::ProjectionKind::Mercator}}) {
    SCOPED_TRACE(c.kind == render::ProjectionKind::Mercator ? "mercator" : "lambert");
    EnvGuard variant("SKARVEL_PROJECTION_VARIANT",
                     c.variant != nullptr ? std::optional<std::string>(c.variant) : std::nullopt);
    // The grid reaches well past the box, so the map area holds data to its
    // edges and neither picture has a data edge.
    render::RenderRequest inverse = framed_request(regular_field(-140, -50, 10, 62), GeoBounds{-115, -80, 28, 46});
    ASSERT_TRUE(inverse.inverse_raster);
    EXPECT_EQ(inverse.inverse_raster->transform.kind, c.kind);
    EXPECT_FALSE(inverse.inverse_raster->record.geo_clip);
    inverse.show_colorbar = false;          // only the map shows the scale's colours
    render::RenderRequest cells = inverse;  // only the map shows the scale's colours
    cells.inverse_raster.reset();
    const render::RgbaImage a = draw(inverse), b = draw(cells);
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    ASSERT_FALSE(a.pixels.empty());
    // The map area less two pixels at its border, where the projected cells
    // soften their edge.
    Rect box = painted_box(a, std::get<render::ColorScale>(inverse.color_scale).colors);
    ASSERT_GT(box.x1 - box.x0, 300);
    ASSERT_GT(box.y1 - box.y0, 200);
    box = Rect{box.x0 + 2, box.y0 + 2, box.x1 - 2, box.y1 - 2};
    std::size_t differing = 0;
    for (std::int64_t y = box.y0; y <= box.y1; ++y)
      for (std::int64_t x = box.x0; x <= box.x1; ++x) differing += pixel(a, x, y) != pixel(b, x, y);
    // Only pixels on colour edges may take the neighbouring colour.
    EXPECT_LT(differing, static_cast<std::size_t>((box.x1 - box.x0) * (box.y1 - box.y0) / 50));
    EXPECT_EQ(unmatched(a, b, box), 0u);
    EXPECT_EQ(unmatched(b, a, box), 0u);
  }
}

TEST(InverseRasterFrame, GeographicClipFollowsTheSetting) {
  EnvGuard src("SKARVEL_PROJECTED_FRAME_SOURCE", std::nullopt);
  EnvGuard variant("SKARVEL_PROJECTION_VARIANT", "geographic");
  const GeoBounds box{-60, 40, -30, 30};
  struct Case {
    const char* setting;
    bool clip;
  };
  render::RgbaImage clipped, open;
  for (const Case& c : {Case{nullptr, true}, Case{"1", true}, Case{"0", false}}) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "unset");
    EnvGuard clip("SKARVEL_INVERSE_RASTER_GEO_CLIP",
                  c.setting != nullptr ? std::optional<std::string>(c.setting) : std::nullopt);
    const render::RenderRequest r = framed_request(regular_field(-90, 70, -50, 50), box);
    ASSERT_TRUE(r.inverse_raster);
    EXPECT_EQ(r.inverse_raster->transform.kind, render::ProjectionKind::Geographic);
    EXPECT_EQ(r.inverse_raster->record.geo_clip, c.clip);
    if (c.clip) {
      // The box as presented: widened north and south to the map's aspect.
      const GeoBounds& b = r.inverse_raster->record.bounds;
      EXPECT_EQ(b.west, box.west);
      EXPECT_EQ(b.east, box.east);
      EXPECT_LT(b.south, box.south);
      EXPECT_NEAR(b.north, -b.south, 1e-9);
    }
    (c.clip ? clipped : open) = draw(r);
  }
  // The presented frame is padded beyond the box: the clipped picture leaves
  // that margin to the outside colour, the open one draws the field there.
  ASSERT_EQ(clipped.pixels.size(), open.pixels.size());
  EXPECT_NE(clipped.pixels, open.pixels);
}

// The frame's land and water reach the map, under the field: where the field
// has no value the map shows the chrome's ocean colour over the water and its
// land colour over the land. The request shares the frame's fills; it does
// not copy them.
TEST(InverseRasterFrame, LandAndWaterShowWhereTheFieldHasNoValue) {
  EnvGuard style("SKARVEL_PLOT_STYLE", std::nullopt);
  EnvGuard theme("SKARVEL_THEME", std::nullopt);
  render::MapField field = regular_field(-100.0, -90.0, 30.0, 40.0);
  std::fill(field.values.begin(), field.values.end(), std::numeric_limits<float>::quiet_NaN());
  const std::vector<float> lat(field.grid.lat_deg.begin(), field.grid.lat_deg.end());
  const std::vector<float> lon(field.grid.lon_deg.begin(), field.grid.lon_deg.end());
  // Water west of 95 W, land east of it.
  const render::LonLatRing west{{-101, 29}, {-95, 29}, {-95, 41}, {-101, 41}, {-101, 29}};
  const render::LonLatRing east{{-95, 29}, {-89, 29}, {-89, 41}, {-95, 41}, {-95, 29}};
  const render::Rgba own_ocean{10, 20, 30, 255}, own_land{40, 50, 60, 255};
  const std::vector<render::BasemapFillLayer> fills{{{{west}}, own_ocean, render::BasemapFillKind::ocean},
                                                    {{{east}}, own_land, render::BasemapFillKind::land}};
  GeoBounds box{-100.0, -90.0, 30.0, 40.0};
  auto frame = build_map_frame(lat, lon, std::nullopt, box, 1.3, {}, fills);
  ASSERT_TRUE(frame) << frame.error();
  ASSERT_TRUE(frame->frame.polygons);
  render::RenderRequest r;
  r.field = std::move(field);
  r.color_scale = render::ColorScale{std::nullopt, {0, 100}, {{40, 40, 160, 255}}, render::Extend::Neither};
  r.canvas_width = 480;
  r.canvas_height = 360;
  attach_frame(r, *frame);
  EXPECT_EQ(r.basemap_polygons, frame->frame.polygons);
  auto rendered = render::render_map_png(r, render::plot_style_from_env(), render::PngCompression::Fast);
  ASSERT_TRUE(rendered) << rendered.error().message();
  auto img = image::decode_png_rgba(rendered->png);
  ASSERT_TRUE(img);
  const render::ChromeMetrics chrome = render::chrome_base_metrics(0, render::plot_style_from_env());
  const render::Rgba ocean = *render::surface_fill_color(chrome, 0, own_ocean);
  const render::Rgba land = *render::surface_fill_color(chrome, 1, own_land);
  ASSERT_NE(ocean, land);
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * img->width + x) * 4;
    return render::Rgba{img->pixels[i], img->pixels[i + 1], img->pixels[i + 2], 255};
  };
  const std::uint32_t mid = rendered->map_y + rendered->map_height / 2;
  EXPECT_EQ(at(rendered->map_x + rendered->map_width / 5, mid), ocean);
  EXPECT_EQ(at(rendered->map_x + 4 * rendered->map_width / 5, mid), land);
}

}  // namespace
}  // namespace skarvel::products
