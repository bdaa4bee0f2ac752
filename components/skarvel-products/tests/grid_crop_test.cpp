// Crop windows against numpy on small irregular grids and on the global
// quarter-degree grid, the projected search's outcomes, and the crops.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "skarvel/products/grid_crop.hpp"

namespace skarvel::products {
namespace {

std::string window_text(const std::optional<CropWindow>& w) {
  if (!w) return "none";
  return std::to_string(w->x_start) + " " + std::to_string(w->x_end) + " " + std::to_string(w->y_start) + " " +
         std::to_string(w->y_end);
}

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
    if (kind == "geo") {
      std::size_t nx = 0, ny = 0;
      s >> nx >> ny >> b.west >> b.east >> b.south >> b.north >> pad >> bar;
      std::vector<float> lat(nx * ny), lon(nx * ny);
      for (auto& v : lat) {
        std::string t;
        s >> t;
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
      std::getline(s >> std::ws, want);
      EXPECT_EQ(window_text(geographic_crop_window(make_grid(nx, ny, lat, lon), b, pad)), want) << line.substr(0, 80);
    } else {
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
  EXPECT_EQ(cases, 45u);
}

TEST(GridCrop, ProjectedOutcomes) {
  std::vector<double> x, y;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 5; ++i) x.push_back(i), y.push_back(j);
  EXPECT_EQ(projected_crop_window(5, 4, x, y, {1, 2, 1, 2}, 0), ProjectedCropOutcome(CropWindow{1, 3, 1, 3}));
  EXPECT_EQ(projected_crop_window(5, 4, x, y, {1, 2, 1, 2}, 1), ProjectedCropOutcome(CropWindow{0, 4, 0, 4}));
  EXPECT_EQ(projected_crop_window(5, 4, x, y, {1, 2, 1, 2}, 2), ProjectedCropOutcome(WholeGrid{}));
  EXPECT_EQ(projected_crop_window(5, 4, x, y, {10, 12, 1, 2}, 0), ProjectedCropOutcome(NoPointsInside{}));
  EXPECT_EQ(projected_crop_window(5, 4, x, y, {1, 2, 1, 2}, SIZE_MAX), ProjectedCropOutcome(WholeGrid{}));
  EXPECT_EQ(projected_crop_window(0, 0, {}, {}, {0, 1, 0, 1}, 0), ProjectedCropOutcome(NoPointsInside{}));
  auto bad = projected_crop_window(5, 4, std::span(x).first(19), y, {0, 1, 0, 1}, 0);
  ASSERT_TRUE(std::holds_alternative<CropInputMismatch>(bad));
  EXPECT_EQ(std::get<CropInputMismatch>(bad).text, "projected crop inputs did not match surface grid size");
  x[7] = NAN;
  EXPECT_EQ(projected_crop_window(5, 4, x, y, {2, 2, 1, 1}, 0), ProjectedCropOutcome(NoPointsInside{}));
}

TEST(GridCrop, ValuesAndGrid) {
  std::vector<float> v(20);
  for (std::size_t k = 0; k < v.size(); ++k) v[k] = static_cast<float>(k);
  const CropWindow w{1, 3, 2, 4};
  EXPECT_EQ(crop_values_f32(v, 5, w), (std::vector<float>{11, 12, 16, 17}));
  std::vector<double> d(v.begin(), v.end());
  EXPECT_EQ(crop_values_f64(d, 5, w), (std::vector<double>{11, 12, 16, 17}));
  auto g = crop_lat_lon_grid(make_grid(5, 4, v, v), w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->shape.nx, 2u);
  EXPECT_EQ(g->shape.ny, 2u);
  EXPECT_EQ(g->lat_deg, (std::vector<float>{11, 12, 16, 17}));
  auto empty = crop_lat_lon_grid(make_grid(5, 4, v, v), CropWindow{2, 2, 0, 4});
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().message().find("0"), std::string::npos);
}

}  // namespace
}  // namespace skarvel::products
