// Crop windows against numpy on small irregular grids and on the global
// quarter-degree grid, the projected search's outcomes, and the crops.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "skarvel/products/direct_domain.hpp"
#include "skarvel/products/grid_crop.hpp"
#include "test_support.hpp"

namespace skarvel::products {
namespace {

// Gives a window as the oracle file writes it, "x_start x_end y_start y_end" or "none", so a case
// is one string comparison.
std::string window_text(const std::optional<CropWindow>& w) {
  if (!w) return "none";
  return std::to_string(w->x_start) + " " + std::to_string(w->x_end) + " " + std::to_string(w->y_start) + " " +
         std::to_string(w->y_end);
}

// Both create results are dereferenced unchecked, so the arguments must form a valid grid, with nx
// * ny values in each of lat and lon.
LatLonGrid make_grid(std::size_t nx, std::size_t ny, std::vector<float> lat, std::vector<float> lon) {
  return *LatLonGrid::create(*GridShape::create(nx, ny), std::move(lat), std::move(lon));
}

TEST(GridCrop, GeographicWindowsMatchNumpy) {
  std::ifstream in(std::filesystem::path(TESSOR_SOURCE_DIR) / "components/skarvel-products/tests/data/crop_oracle.txt");
  std::string line;
  std::size_t cases = 0;
  std::vector<float> glat, glon;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string kind, bar;
    s >> kind;
    GeoBounds b;
    std::size_t pad = 0;
    // A "geo" line holds nx, ny, the box, the pad, then nx * ny latitudes, as many longitudes and
    // the expected window, with a bar token between parts. Other lines leave out the grid and mean
    // the global one.
    if (kind == "geo") {
      std::size_t nx = 0, ny = 0;
      s >> nx >> ny >> b.west >> b.east >> b.south >> b.north >> pad >> bar;
      std::vector<float> lat(nx * ny), lon(nx * ny);
      for (auto& v : lat) {
        std::string t;
        s >> t;
        // std::stod also reads nan and inf, which stream extraction into a number does not
        // reliably accept.
        v = static_cast<float>(std::stod(t));
      }
      s >> bar;
      for (auto& v : lon) {
        std::string t;
        s >> t;
        v = static_cast<float>(std::stod(t));
      }
      s >> bar;
      std::string want;
      // Skipping whitespace first makes the expected text start at its first character; getline
      // then keeps the spaces between the numbers.
      std::getline(s >> std::ws, want);
      EXPECT_EQ(window_text(geographic_crop_window(make_grid(nx, ny, lat, lon), b, pad)), want) << line.substr(0, 80);
    } else {
      // The global grid is built on the first line that needs it and reused after that: rows from
      // 90 down to -90, columns from 0 to 359.75 degrees.
      if (glat.empty()) {
        for (std::size_t j = 0; j < 721; ++j)
          for (std::size_t i = 0; i < 1440; ++i) {
            glat.push_back(static_cast<float>(90.0 - static_cast<double>(j) / 4.0));
            glon.push_back(static_cast<float>(static_cast<double>(i) / 4.0));
          }
      }
      s >> b.west >> b.east >> b.south >> b.north >> pad >> bar;
      std::string want;
      std::getline(s >> std::ws, want);
      EXPECT_EQ(window_text(geographic_crop_window(make_grid(1440, 721, glat, glon), b, pad)), want) << line;
    }
    ++cases;
  }
  // A data file that cannot be opened gives no lines and so no failed comparison; the count
  // catches that.
  EXPECT_EQ(cases, 45u);
}

TEST(GridCrop, ProjectedOutcomes) {
  // x is the column index and y the row index, so the expected windows can be read straight off
  // the box.
  std::vector<double> x, y;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 5; ++i) x.push_back(i), y.push_back(j);
  // The box edges count as inside and the window ends are exclusive: columns 1 and 2 give 1 to 3.
  EXPECT_EQ(projected_crop_window(5, 4, x, y, {1, 2, 1, 2}, 0), ProjectedCropOutcome(CropWindow{1, 3, 1, 3}));
  // One cell of pad takes in all four rows but only four of the five columns, so it is still a
  // window.
  EXPECT_EQ(projected_crop_window(5, 4, x, y, {1, 2, 1, 2}, 1), ProjectedCropOutcome(CropWindow{0, 4, 0, 4}));
  // Two cells of pad, clamped to the grid, cover every row and column, which is reported as its
  // own outcome.
  EXPECT_EQ(projected_crop_window(5, 4, x, y, {1, 2, 1, 2}, 2), ProjectedCropOutcome(WholeGrid{}));
  EXPECT_EQ(projected_crop_window(5, 4, x, y, {10, 12, 1, 2}, 0), ProjectedCropOutcome(NoPointsInside{}));
  // The largest pad must not wrap round when it is added to an index.
  EXPECT_EQ(projected_crop_window(5, 4, x, y, {1, 2, 1, 2}, SIZE_MAX), ProjectedCropOutcome(WholeGrid{}));
  EXPECT_EQ(projected_crop_window(0, 0, {}, {}, {0, 1, 0, 1}, 0), ProjectedCropOutcome(NoPointsInside{}));
  auto bad = projected_crop_window(5, 4, std::span(x).first(19), y, {0, 1, 0, 1}, 0);
  ASSERT_TRUE(std::holds_alternative<CropInputMismatch>(bad));
  EXPECT_EQ(std::get<CropInputMismatch>(bad).text, "projected crop inputs did not match surface grid size");
  // Index 7 is row 1, column 2, the only point in the box below; as NaN it no longer counts as
  // inside.
  x[7] = NAN;
  EXPECT_EQ(projected_crop_window(5, 4, x, y, {2, 2, 1, 1}, 0), ProjectedCropOutcome(NoPointsInside{}));
}

TEST(GridCrop, ValuesAndGrid) {
  std::vector<float> v(20);
  for (std::size_t k = 0; k < v.size(); ++k) v[k] = static_cast<float>(k);
  // Columns 1 and 2 of rows 2 and 3. With five columns a row, the first value is 2 * 5 + 1 = 11.
  const CropWindow w{1, 3, 2, 4};
  EXPECT_EQ(crop_values_f32(v, 5, w), (std::vector<float>{11, 12, 16, 17}));
  std::vector<double> d(v.begin(), v.end());
  EXPECT_EQ(crop_values_f64(d, 5, w), (std::vector<double>{11, 12, 16, 17}));
  auto g = crop_lat_lon_grid(make_grid(5, 4, v, v), w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->shape.nx, 2u);
  EXPECT_EQ(g->shape.ny, 2u);
  EXPECT_EQ(g->lat_deg, (std::vector<float>{11, 12, 16, 17}));
  // Equal start and end make a window of no width, which has to come back as an error and not as
  // an empty grid.
  auto empty = crop_lat_lon_grid(make_grid(5, 4, v, v), CropWindow{2, 2, 0, 4});
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().message().find("0"), std::string::npos);
}

}  // namespace
}  // namespace skarvel::products

namespace skarvel::products {
namespace {

SelectedField2D global_field() {
  std::vector<float> lat, lon, v;
  for (std::size_t j = 0; j < 721; ++j)
    for (std::size_t i = 0; i < 1440; ++i) {
      lat.push_back(static_cast<float>(90.0 - static_cast<double>(j) / 4.0));
      lon.push_back(static_cast<float>(static_cast<double>(i) / 4.0));
      // Each value is its column index, so a cropped value tells which source column it came from.
      v.push_back(static_cast<float>(i));
    }
  auto grid = LatLonGrid::create(*GridShape::create(1440, 721), std::move(lat), std::move(lon));
  auto f = SelectedField2D::create(FieldSelector::height_agl(CanonicalField::Temperature, 2), "K", std::move(*grid),
                                   std::move(v));
  f->projection = Geographic{};
  return std::move(*f);
}

TEST(DirectDomain, GlobalCropWrapsTheAntimeridian) {
  testing::EnvGuard inv("SKARVEL_INVERSE_RASTER_CROP_PAD_CELLS", "1");
  testing::EnvGuard pad("SKARVEL_DOMAIN_CROP_PAD_CELLS", std::nullopt);
  testing::EnvGuard deg("SKARVEL_GEOGRAPHIC_DOMAIN_CROP_PAD_DEG", std::nullopt);
  testing::EnvGuard variant("SKARVEL_PROJECTION_VARIANT", std::nullopt);
  const SelectedField2D f = global_field();
  EXPECT_TRUE(is_global_wrapping_grid(f));
  LoadedFields fields;
  fields.emplace(f.selector, f);
  auto out = resolve_direct_domain(fields, GeoBounds{-10, 10, 30, 50});
  ASSERT_TRUE(out) << out.error().message();
  const SelectedField2D& c = out->at(f.selector);
  // 12 degrees of pad at 0.25 degrees: 48 cells around columns 1400..1439, 0..40.
  ASSERT_EQ(c.grid.shape.nx, 177u);
  // Ten degrees are 40 columns, so the window starts at 1440 - 40 - 48 = 1352. Places 0 to 87 hold
  // columns 1352 to 1439, and places 88 to 176 hold columns 0 to 88.
  EXPECT_EQ(c.values.front(), 1352.0f);
  EXPECT_EQ(c.values[87], 1439.0f);
  EXPECT_EQ(c.values[88], 0.0f);
  EXPECT_EQ(c.values[176], 88.0f);
  // Longitudes run on across the antimeridian around the box centre.
  EXPECT_FLOAT_EQ(c.grid.lon_deg.front(), -22.0f);
  EXPECT_FLOAT_EQ(c.grid.lon_deg[176], 22.0f);
  // The padded rows run from 18 to 62 degrees north, clear of both poles, so nothing is clamped.
  EXPECT_EQ(c.grid.shape.ny, static_cast<std::size_t>((50 - 30) * 4 + 1 + 2 * 48));
  // A box away from the grid keeps the field whole; a whole-globe box too.
  auto whole = resolve_direct_domain(fields, GeoBounds{-180, 180, -90, 90});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->at(f.selector).grid.shape.nx, 1440u);
  EXPECT_EQ(whole->at(f.selector).grid.shape.ny, 721u);
}

}  // namespace
}  // namespace skarvel::products
