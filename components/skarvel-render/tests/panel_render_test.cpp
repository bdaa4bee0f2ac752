// Layer checks, the panel georeference reasons, projected contour fill
// errors and layers, and contour polygon painting.
#include <gtest/gtest.h>

#include <cmath>

#include "core_test_util.hpp"
#include "skarvel_render/panel/panel_render.hpp"

namespace {

using namespace skarvel::render;

// Fills the field to match its grid and leaves layers, projection and domain at their defaults, so
// a test adds only the part it examines.
RenderRequest flat_request(std::size_t nx, std::size_t ny) {
  RenderRequest r;
  r.field.grid.shape.nx = nx;
  r.field.grid.shape.ny = ny;
  r.field.values.assign(nx * ny, 1.0f);
  return r;
}

TEST(PanelRender, LayerChecksInOrder) {
  auto ok = flat_request(3, 2);
  EXPECT_TRUE(check_render_layers(ok).has_value());
  struct Case {
    const char* name;
    RenderRequest r;
    std::string want;
  };
  std::vector<Case> cases;
  {
    auto r = flat_request(3, 2);
    IsolineLayer c;
    c.values.assign(5, 0.0f);
    r.isolines.push_back(c);
    cases.push_back(
        {"contour", r, "field grid shape does not match render layer length for contour: expected 6, got 5"});
  }
  {
    auto r = flat_request(1, 4);
    // The arrays are wrong too, with 2 and 1 entries for 4 points, but the single column is
    // reported: the check for two points per dimension comes before the one for matching arrays.
    r.projected_domain = ProjectedDomain{{1, 2}, {1}, 0, 0, 0, 0};
    cases.push_back({"degenerate", r, "render request requires at least two x/y points per dimension"});
  }
  {
    auto r = flat_request(3, 2);
    // The grid has 3 * 2 = 6 points, so x fits and y is one short; one wrong array is enough for
    // the refusal.
    r.projected_domain = ProjectedDomain{std::vector<double>(6), std::vector<double>(5), 0, 0, 0, 0};
    cases.push_back({"invalid", r, "render request requires matching projected x/y arrays"});
  }
  {
    auto r = flat_request(3, 2);
    WindBarbLayer w;
    w.u.assign(6, 0.0f);
    // u has the right length, so the message must name v: the two components are checked
    // separately.
    w.v.assign(7, 0.0f);
    r.wind_barbs.push_back(w);
    cases.push_back(
        {"barb v", r, "field grid shape does not match render layer length for wind_barb_v: expected 6, got 7"});
  }
  for (const auto& c : cases) {
    auto e = check_render_layers(c.r);
    // Stops the test before error() is read from a result that holds a value.
    ASSERT_FALSE(e.has_value()) << c.name;
    EXPECT_EQ(e.error().message(), c.want) << c.name;
  }
}

// Walks through the reasons in the order they are tested. Each step supplies what the last reason
// found missing, so the next one surfaces, until a full record comes back. A new precondition in
// panel_georeference needs its own step at the matching place.
TEST(PanelRender, GeoreferenceReasonsAndRecord) {
  auto r = flat_request(3, 2);
  RenderedPanel p;
  // Captures r and p by reference, so each call sees the changes made since the last one. std::get
  // throws if a record comes back instead of a reason, which fails the test.
  auto reason = [&] { return std::get<std::string>(panel_georeference(r, p)); };
  EXPECT_EQ(reason(),
            "the render request carried no resolved projection; the caller did not publish which projection "
            "the projected domain was built in");
  r.published_projection = ResolvedProjection{3, 0, {25, 45, -95, 35}};
  EXPECT_EQ(reason(),
            "the render request carried no projected domain, so no projected extent exists to map pixels through");
  // The arrays are all zero; the extent published further down comes from the four bounds given
  // here, in the order x min, x max, y min, y max.
  r.projected_domain = ProjectedDomain{std::vector<double>(6), std::vector<double>(6), -1e6, 1e6, -5e5, 5e5};
  EXPECT_EQ(reason(),
            "the render request carried no geographic bounds; publishing a transform with fabricated bounds "
            "would be worse than publishing none");
  r.geographic_bounds = std::array<double, 4>{-120, -70, 20, 50};
  EXPECT_EQ(reason(),
            "a post-render pass (map-viewport crop, horizontal recentre, or vertical trim) moved the map in a "
            "way its reported offset cannot describe -- the adjusted plot rectangle would fall outside the "
            "written PNG");
  // Until this flag is set the rectangle is reported as moved out of the image, whatever its size.
  // Once it is set, the zero width and height are the next reason.
  p.map_rect_valid = true;
  EXPECT_EQ(reason(), "the layout reported a zero-size map rectangle");
  p.map_x = 10;
  p.map_y = 60;
  p.map_width = 900;
  p.map_height = 600;
  auto g = std::get<PanelGeoreference>(panel_georeference(r, p));
  EXPECT_EQ(g.schema, "skarvel.panel-georeference/v1");
  EXPECT_EQ(g.image_width_px, r.canvas_width);  // unknown PNG size: the canvas size
  EXPECT_EQ(g.extent, (std::array<double, 4>{-1e6, 1e6, -5e5, 5e5}));
  EXPECT_EQ(g.plot_rect_px, (PixelRect{10, 60, 900, 600}));
  p.png_width = 1000;
  p.png_height = 700;
  // With a PNG size known, it replaces the canvas size in the record.
  EXPECT_EQ(std::get<PanelGeoreference>(panel_georeference(r, p)).image_height_px, 700u);
}

TEST(PanelRender, ProjectedContourFill) {
  const std::uint64_t nx = 6, ny = 5;
  std::vector<float> v;
  std::vector<double> x, y;
  for (std::uint64_t i = 0; i < ny; ++i) {
    for (std::uint64_t j = 0; j < nx; ++j) {
      v.push_back(static_cast<float>(i + j));
      // Each row is shifted 30 to the right, so the mesh is sheared and the x array cannot be
      // treated as one axis repeated.
      x.push_back(1000.0 * j + 30.0 * i);
      y.push_back(1000.0 * i);
    }
  }
  ColorScale s;
  s.levels = {0, 3, 6, 9};
  s.colors = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}};
  // Values run from 0 to 4 + 5 = 9, so the levels cover the whole field and both line levels cross
  // it. The last argument is 0, yet the lines below come back with width 1.
  auto r = render_projected_contour_fill(v, nx, ny, x, y, s, DiscretizeSettings{}, {2.5, 5.5}, {0, 0, 0, 255}, 0);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_FALSE(r->fill_polygons.empty());
  EXPECT_FALSE(r->contour_lines.empty());
  for (const auto& l : r->contour_lines) {
    // Lines come back as separate two-point segments, not joined into longer paths.
    EXPECT_EQ(l.points.size(), 2u);
    EXPECT_EQ(l.width, 1u);
    EXPECT_EQ(l.kind, 5);
  }
  std::vector<double> y_long = y;
  y_long.push_back(0);
  EXPECT_EQ(render_projected_contour_fill(v, nx, ny, x, y_long, s, {}, {}, {}, 1).error().message(),
            "field grid shape does not match render layer length for projected_contour_fill_y: expected 30, got 31");
  std::vector<double> x_nan = x;
  // Index 7 is row 1, column 1, an interior point shared by four cells. Only the start of the
  // message is compared, so the detail after it may change freely.
  x_nan[7] = NAN;
  auto e = render_projected_contour_fill(v, nx, ny, x_nan, y, s, {}, {}, {}, 1);
  ASSERT_FALSE(e.has_value());
  EXPECT_TRUE(e.error().message().starts_with("failed to build projected contour topology: ")) << e.error().message();
}

// Isoline levels are checked as levels, not as band thresholds: a single
// level draws its line.
TEST(PanelRender, ProjectedContourLineLevels) {
  const std::uint64_t nx = 6, ny = 5;
  std::vector<float> v;
  std::vector<double> x, y;
  for (std::uint64_t i = 0; i < ny; ++i) {
    for (std::uint64_t j = 0; j < nx; ++j) {
      v.push_back(static_cast<float>(i + j));
      x.push_back(1000.0 * j);
      y.push_back(1000.0 * i);
    }
  }
  ColorScale s;
  s.levels = {0, 3, 6, 9};
  s.colors = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}};
  // Equal neighbours are refused because the order must be strict. For NaN the message names the
  // value itself, not its order.
  const std::pair<std::vector<double>, const char*> cases[] = {
      {{5.5}, ""},
      {{5.5, 5.5}, "levels must be strictly ascending; values at 0 and 1 were 5.5 and 5.5"},
      {{2.5, NAN}, "level at index 1 was not finite: NaN"},
  };
  for (const auto& [levels, refusal] : cases) {
    auto r = render_projected_contour_fill(v, nx, ny, x, y, s, DiscretizeSettings{}, levels, {0, 0, 0, 255}, 1);
    if (*refusal == '\0') {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      // Cell (i, j) holds i + j .. i + j + 2: 5.5 crosses the 7 cells with
      // i + j of 4 or 5, one segment each.
      EXPECT_EQ(r->contour_lines.size(), 7u);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), std::string("failed to build projected contour topology: ") + refusal);
    }
  }
}

TEST(PanelRender, ContourPolygonsFillAndOutline) {
  Canvas c = make_canvas(40, 40);
  // The ring lists its four corners without repeating the first. Column 20 of row 5 is on its top
  // edge, and (20, 20) is well inside.
  std::vector<ColoredRing> rings{{{{5, 5}, {35, 5}, {35, 35}, {5, 35}}, {0, 0, 0, 0}, std::nullopt}};
  // A fill with alpha 0 must not skip the ring as a whole, or its outline would vanish with it.
  fill_contour_polygons(c, rings, OutlineStyle{{255, 0, 0, 255}, 2.0f, true}, std::nullopt);
  EXPECT_EQ(core_test::px(c, 20, 20).a, 0);                    // transparent fill
  EXPECT_EQ(core_test::px(c, 20, 5), (Rgba{255, 0, 0, 255}));  // still outlined
  Canvas d = make_canvas(40, 40);
  rings[0].color = {0, 255, 0, 255};
  // Column 25 is inside the ring but past the clip, so it must stay untouched, while column 10
  // takes the opaque green.
  fill_contour_polygons(d, rings, OutlineStyle{{255, 0, 0, 255}, 2.0f, false}, PixelClipRect{0, 0, 19, 39});
  EXPECT_EQ(core_test::px(d, 10, 20), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(core_test::px(d, 25, 20).a, 0);
}

}  // namespace
