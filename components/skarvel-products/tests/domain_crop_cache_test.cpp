// The crop windows a batch keeps: a kept window gives the crop a fresh scan
// gives, coordinates that differ anywhere get their own window, fields
// inside the box are moved whole, and threads sharing the cache agree.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "skarvel/products/direct_domain.hpp"
#include "test_support.hpp"

namespace skarvel::products {
namespace {

// A one-degree geographic grid of 100 x 80 points from 150 W, 10 N; `moved`
// puts one inner point (none the crop's spacing rows or the cache's samples
// read) inside the box below.
LatLonGrid crop_degree_grid(bool moved) {
  std::vector<float> lat, lon;
  for (std::size_t j = 0; j < 80; ++j)
    for (std::size_t i = 0; i < 100; ++i) {
      lat.push_back(static_cast<float>(10 + j));
      lon.push_back(static_cast<float>(-150.0 + static_cast<double>(i)));
    }
  if (moved) {
    lat[20 * 100 + 80] = 42.0f;
    lon[20 * 100 + 80] = -97.0f;
  }
  return *LatLonGrid::create(*GridShape::create(100, 80), std::move(lat), std::move(lon));
}

LoadedFields crop_fields_on(const LatLonGrid& grid) {
  LoadedFields out;
  for (auto [field, offset] : {std::pair{CanonicalField::Temperature, 0.0f}, {CanonicalField::Dewpoint, 100.0f}}) {
    std::vector<float> v(grid.lat_deg.size());
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = offset + static_cast<float>(k);
    auto f = SelectedField2D::create(FieldSelector::height_agl(field, 2), "K", grid, std::move(v));
    f->projection = Geographic{};
    out.emplace(f->selector, std::move(*f));
  }
  return out;
}

void expect_same_crop(const LoadedFields& got, const LoadedFields& want) {
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [sel, w] : want) {
    const SelectedField2D& g = got.at(sel);
    EXPECT_EQ(g.grid.shape.nx, w.grid.shape.nx);
    EXPECT_EQ(g.grid.shape.ny, w.grid.shape.ny);
    EXPECT_EQ(g.grid.lat_deg, w.grid.lat_deg);
    EXPECT_EQ(g.grid.lon_deg, w.grid.lon_deg);
    EXPECT_EQ(g.values, w.values);
  }
}

struct CropPadEnv {
  testing::EnvGuard inv{"SKARVEL_INVERSE_RASTER_CROP_PAD_CELLS", "1"};
  testing::EnvGuard pad{"SKARVEL_DOMAIN_CROP_PAD_CELLS", std::nullopt};
  testing::EnvGuard deg{"SKARVEL_GEOGRAPHIC_DOMAIN_CROP_PAD_DEG", std::nullopt};
  testing::EnvGuard variant{"SKARVEL_PROJECTION_VARIANT", std::nullopt};
};

const GeoBounds kCropBoxes[] = {
    {-100, -95, 40, 45},    // a small box inside the grid
    {-120, -60, 20, 70},    // a large one
    {-180, 180, -90, 90},   // the whole grid
    {-40, -20, -60, -50},   // away from the grid: kept whole
    {-100, -95, 40, 45.5},  // another box: another window
};

TEST(DomainCropCache, KeptWindowsGiveTheFreshCrop) {
  const CropPadEnv env;
  const LoadedFields a = crop_fields_on(crop_degree_grid(false)), b = crop_fields_on(crop_degree_grid(true));
  // The moved point widens the small box's crop: the grids need their own
  // windows although their sizes and sampled coordinates agree.
  auto fresh_a = resolve_direct_domain(a, kCropBoxes[0]), fresh_b = resolve_direct_domain(b, kCropBoxes[0]);
  ASSERT_TRUE(fresh_a && fresh_b);
  ASSERT_NE(fresh_a->begin()->second.grid.shape.nx, fresh_b->begin()->second.grid.shape.nx);
  DomainCropCache kept;
  for (int round = 0; round < 2; ++round)
    for (const GeoBounds& box : kCropBoxes)
      for (const LoadedFields* f : {&a, &b}) {
        SCOPED_TRACE(::testing::Message() << "round " << round << " box " << box.west << " " << box.north
                                          << (f == &a ? " grid a" : " grid b"));
        auto fresh = resolve_direct_domain(*f, box);
        auto shared = resolve_direct_domain(*f, box, &kept);
        LoadedFields copy = *f;
        auto moved = resolve_direct_domain(std::move(copy), box, &kept);
        ASSERT_TRUE(fresh && shared && moved);
        expect_same_crop(*shared, *fresh);
        expect_same_crop(*moved, *fresh);
      }
  // One slot per box: the two fields of a grid share a window, and the two
  // grids (whose sampled coordinates agree) take the slot from each other.
  EXPECT_EQ(kept.size(), std::size(kCropBoxes));
}

TEST(DomainCropCache, FieldsInsideTheBoxAreMovedWhole) {
  const CropPadEnv env;
  LoadedFields fields = crop_fields_on(crop_degree_grid(false));
  const FieldSelector sel = FieldSelector::height_agl(CanonicalField::Temperature, 2);
  const float* values = fields.at(sel).values.data();
  const float* lat = fields.at(sel).grid.lat_deg.data();
  auto out = resolve_direct_domain(std::move(fields), GeoBounds{-180, 180, -90, 90});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->at(sel).values.data(), values);
  EXPECT_EQ(out->at(sel).grid.lat_deg.data(), lat);
}

TEST(DomainCropCache, ThreadsSharingTheCacheAgree) {
  const CropPadEnv env;
  const LoadedFields a = crop_fields_on(crop_degree_grid(false)), b = crop_fields_on(crop_degree_grid(true));
  std::vector<LoadedFields> want;
  for (const GeoBounds& box : kCropBoxes)
    for (const LoadedFields* f : {&a, &b}) want.push_back(*resolve_direct_domain(*f, box));
  DomainCropCache kept(4);
  std::vector<std::vector<LoadedFields>> got(4);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < got.size(); ++t)
      threads.emplace_back([&, t] {
        for (int round = 0; round < 3; ++round)
          for (const GeoBounds& box : kCropBoxes)
            for (const LoadedFields* f : {&a, &b}) {
              auto r = resolve_direct_domain(*f, box, &kept);
              if (round == 2) got[t].push_back(r ? std::move(*r) : LoadedFields{});
            }
      });
  }
  for (const auto& each : got) {
    ASSERT_EQ(each.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) expect_same_crop(each[i], want[i]);
  }
  EXPECT_LE(kept.size(), 4u);
}

}  // namespace
}  // namespace skarvel::products
