/*
 * Checks how cells below the ground are blanked on a pressure-level map and covered with terrain
 * polygons. The helpers build a 5 by 5 grid, a render request on it and a surface pressure plane,
 * stored row by row, so cell k is row k / 5, column k % 5. The blanking tests pass these to
 * below_ground_blanking, then look at both the returned polygons and the request it changed in
 * place. Mask and ring building are also tested directly, and a last test covers the order in
 * which contour fills join the terrain polygons.
 */
#include "skarvel/products/below_ground.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace skarvel::products {
namespace {

using CF = CanonicalField;

// Latitude rises by row from 40 to 44 and longitude by column from -105 to -101.
LatLonGrid grid5() {
  std::vector<float> lat(25), lon(25);
  for (std::size_t i = 0; i < 25; ++i) {
    lat[i] = 40.0f + static_cast<float>(i / 5);
    lon[i] = -105.0f + static_cast<float>(i % 5);
  }
  return *LatLonGrid::create(*GridShape::create(5, 5), std::move(lat), std::move(lon));
}

// Projected x is the column and y the row, so ring points in the tests read as grid indices. Each
// layer holds its own constant, which makes a changed value easy to spot.
render::RenderRequest request5() {
  render::RenderRequest r;
  r.field.values.assign(25, 10.0f);
  render::ProjectedDomain d;
  for (std::size_t i = 0; i < 25; ++i) {
    d.x.push_back(static_cast<double>(i % 5));
    d.y.push_back(static_cast<double>(i / 5));
  }
  r.projected_domain = d;
  render::IsolineLayer c;
  c.values.assign(25, 1.0f);
  r.isolines.push_back(c);
  render::WindBarbLayer b;
  b.u.assign(25, 2.0f);
  b.v.assign(24, 3.0f);  // a length that differs is left alone
  r.wind_barbs.push_back(b);
  render::StreamlineLayer s;
  s.u.assign(25, 4.0f);
  r.streamlines.push_back(s);
  return r;
}

// The map key and the field's own selector are the same. The length of `values` is not checked
// here, which lets a test pass a plane that is too short.
LoadedFields surface_pressure(std::vector<float> values) {
  LoadedFields f;
  const FieldSelector s = FieldSelector::surface(CF::Pressure);
  f.emplace(s, SelectedField2D{s, "Pa", grid5(), std::move(values), std::nullopt});
  return f;
}

// The 850 level is 85000 Pa. Only cell 12 (row 2, column 2), at 80000 Pa, has its surface above
// that level, and the mark spreads to its neighbours.
TEST(BelowGround, SingleCellGrowsIntoABlock) {
  std::vector<float> ps(25, 100000.0f);
  ps[12] = 80000.0f;
  ps[0] = NAN;  // NaN never marks a cell
  render::RenderRequest r = request5();
  const auto polys = below_ground_blanking(r, FieldSelector::isobaric(CF::Temperature, 850), surface_pressure(ps));
  int blank = 0;
  for (float v : r.field.values) blank += std::isnan(v) ? 1 : 0;
  // Rows 1 to 3 by columns 1 to 3: cells 6 to 8, 11 to 13 and 16 to 18.
  EXPECT_EQ(blank, 9);
  EXPECT_TRUE(std::isnan(r.field.values[6]));
  // Cell 0 lies outside the block, so it would be NaN only if its missing pressure had marked it.
  EXPECT_FALSE(std::isnan(r.field.values[0]));
  EXPECT_TRUE(std::isnan(r.isolines[0].values[18]));
  EXPECT_TRUE(std::isnan(r.wind_barbs[0].u[12]));
  for (float v : r.wind_barbs[0].v) EXPECT_EQ(v, 3.0f);
  // Streamlines keep their values even under the blanked block.
  for (float v : r.streamlines[0].u) EXPECT_EQ(v, 4.0f);
  // One polygon per pair of neighbouring rows: the three marked rows give the pairs 1-2 and 2-3.
  ASSERT_EQ(polys.size(), 2u);
  for (const TerrainPolygon& p : polys) {
    EXPECT_EQ(p.ring.size(), 2u * 3u + 1u);  // two blocks: 2 (n + 1) + 1 points
    EXPECT_EQ(p.ring.front(), p.ring.back());
    EXPECT_EQ(p.color, (render::Rgba{210, 200, 181, 255}));
    EXPECT_EQ(p.style, 3);
  }
  // The first ring runs along row 1 from column 1 to 3, returns along row 2 and closes: (1,1),
  // (2,1), (3,1), (3,2), (2,2), (1,2), (1,1).
  EXPECT_EQ(polys[0].ring[0], (render::XY{1, 1}));
  EXPECT_EQ(polys[0].ring[2], (render::XY{3, 1}));
  EXPECT_EQ(polys[0].ring[3], (render::XY{3, 2}));
  EXPECT_EQ(polys[0].ring[5], (render::XY{1, 2}));
}

// Each block takes away one condition for blanking and expects no polygons and unchanged values.
// The pressure is 80000 Pa everywhere, so at level 850 a missed condition would blank the whole
// map.
TEST(BelowGround, NothingChanges) {
  std::vector<float> ps(25, 80000.0f);
  const render::RenderRequest before = request5();
  auto same = [&](const render::RenderRequest& r) {
    EXPECT_EQ(r.field.values, before.field.values);
    EXPECT_EQ(r.isolines[0].values, before.isolines[0].values);
  };
  {
    render::RenderRequest r = request5();
    // A height above ground is not a pressure level, so the low pressure does not matter.
    EXPECT_TRUE(below_ground_blanking(r, FieldSelector::height_agl(CF::Temperature, 2), surface_pressure(ps)).empty());
    same(r);
  }
  {
    render::RenderRequest r = request5();
    // No surface pressure field is loaded.
    EXPECT_TRUE(below_ground_blanking(r, FieldSelector::isobaric(CF::Temperature, 850), {}).empty());
    same(r);
  }
  {
    render::RenderRequest r = request5();
    r.projected_domain.reset();
    EXPECT_TRUE(below_ground_blanking(r, FieldSelector::isobaric(CF::Temperature, 850), surface_pressure(ps)).empty());
    same(r);
  }
  {
    render::RenderRequest r = request5();
    // Here y has 24 points against 25 cells.
    r.projected_domain->y.pop_back();
    EXPECT_TRUE(below_ground_blanking(r, FieldSelector::isobaric(CF::Temperature, 850), surface_pressure(ps)).empty());
    same(r);
  }
  {
    // A surface pressure plane shorter than its grid is refused, never read past the end.
    render::RenderRequest r = request5();
    EXPECT_TRUE(below_ground_blanking(r, FieldSelector::isobaric(CF::Temperature, 850),
                                      surface_pressure(std::vector<float>(20, 80000.0f)))
                    .empty());
    same(r);
  }
  {
    render::RenderRequest r = request5();
    // The 500 level is 50000 Pa, less than the surface pressure, so the level lies above the
    // ground everywhere.
    EXPECT_TRUE(below_ground_blanking(r, FieldSelector::isobaric(CF::Temperature, 500),
                                      surface_pressure(std::vector<float>(25, 80000.0f)))
                    .empty());
    same(r);
  }
}

TEST(BelowGround, RingsSkipNonFinitePoints) {
  std::vector<std::uint8_t> mask(25, 1);
  std::vector<double> x(25), y(25);
  for (std::size_t i = 0; i < 25; ++i) {
    x[i] = static_cast<double>(i % 5);
    y[i] = static_cast<double>(i / 5);
  }
  // With all cells marked, 5 rows give 4 row pairs, each ring spanning 4 column steps: 2 * (4 + 1)
  // + 1 = 11 points.
  auto all = terrain_polygons(mask, 5, 5, x, y);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].ring.size(), 2u * 5u + 1u);  // a full row pair ends at the last column
  // Cell 7 is in row 1, which the row pairs 0-1 and 1-2 share. Both rings are dropped and two
  // remain.
  x[7] = NAN;
  EXPECT_EQ(terrain_polygons(mask, 5, 5, x, y).size(), 2u);
  // Ten x values cannot cover 25 cells, so no ring is built.
  EXPECT_TRUE(terrain_polygons(mask, 5, 5, std::span(x).first(10), y).empty());
  // Only finite values under the limit of 2 are marked: negative infinity is lower but does not
  // count, and neither does NaN.
  EXPECT_EQ(below_level_mask(std::vector<float>{1.0f, NAN, -INFINITY, 5.0f}, 2.0f),
            (std::vector<std::uint8_t>{1, 0, 0, 0}));
}

}  // namespace
}  // namespace skarvel::products

#include "skarvel/products/direct_render.hpp"

namespace skarvel::products {
namespace {

// The projected fill's bands follow the terrain polygons in the request's
// polygon list; its lines follow the frame's lines.
TEST(BelowGround, ContourFillFollowsTheTerrainPolygons) {
  // The request starts with one terrain polygon and one frame line layer, so the test can tell
  // appended items from those already there.
  render::RenderRequest req;
  req.polygons.push_back(render::ProductPolygon{{{{0, 0}, {1, 0}, {1, 1}}}, {210, 200, 181, 255}, 3, std::nullopt});
  render::LineLayer frame_line;
  frame_line.lines = {{{0, 0}, {5, 5}}};
  req.basemap_over.push_back(frame_line);
  render::ContourFillLayers layers;
  layers.fill_polygons.push_back(render::ColoredRing{{{0, 0}, {2, 0}, {2, 2}, {0, 2}}, {1, 2, 3, 255}, std::nullopt});
  layers.fill_polygons.push_back(render::ColoredRing{{{2, 2}, {4, 2}, {4, 4}}, {4, 5, 6, 255}, std::nullopt});
  layers.contour_lines.push_back(render::BasemapPolyline{{{0, 1}, {3, 1}}, {0, 0, 0, 255}, 1, 0});
  layers.contour_lines.push_back(render::BasemapPolyline{{{7, 7}}, {0, 0, 0, 255}, 1, 0});  // one point: dropped
  append_contour_fill(req, std::move(layers));
  // One terrain polygon plus two fills; the fills keep their own order after it.
  ASSERT_EQ(req.polygons.size(), 3u);
  EXPECT_EQ(req.polygons[0].style, 3);
  EXPECT_EQ(req.polygons[1].color, (render::Rgba{1, 2, 3, 255}));
  ASSERT_EQ(req.polygons[1].rings.size(), 1u);
  EXPECT_EQ(req.polygons[1].rings[0].size(), 4u);
  EXPECT_EQ(req.polygons[1].rings[0][2].x, 2.0);
  EXPECT_EQ(req.polygons[2].color, (render::Rgba{4, 5, 6, 255}));
  // The contour lines share a single new layer behind the frame's.
  ASSERT_EQ(req.basemap_over.size(), 2u);
  EXPECT_EQ(req.basemap_over[1].lines[0][1].x, 3.0);
}

}  // namespace
}  // namespace skarvel::products
