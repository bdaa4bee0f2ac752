/*
 * Checks how wind layers are built from a recipe, loaded winds, map bounds and environment
 * settings. The helpers make a small grid with constant winds, either regular or skewed, and the
 * tests pass them to the barb and streamline builders together with caches that the caller owns.
 * The environment and the streamline override are process-wide state, so the tests set variables
 * through EnvGuard and put the override back to Unset.
 */
#include "skarvel/products/wind_layers.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "skarvel/products/presentation_settings.hpp"
#include "test_support.hpp"

namespace skarvel::products {
namespace {

using testing::EnvGuard;
using CF = CanonicalField;

// With lambert set, latitude also changes along a row and longitude along a column, so the grid is
// no longer regular. For i = 2, j = 3 the skew is 0.1, which gives latitude 31.6 and longitude
// -98.97 instead of 31.5 and -99.
LatLonGrid make_grid(std::size_t nx, std::size_t ny, bool lambert) {
  std::vector<float> lat(nx * ny), lon(nx * ny);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      const float skew = lambert ? 0.05f * static_cast<float>(i) : 0.0f;
      lat[j * nx + i] = 30.0f + 0.5f * static_cast<float>(j) + skew;
      lon[j * nx + i] = -100.0f + 0.5f * static_cast<float>(i) + skew * static_cast<float>(j) * 0.1f;
    }
  return *LatLonGrid::create(*GridShape::create(nx, ny), std::move(lat), std::move(lon));
}

// The recipe must have both barb_u and barb_v with selectors, since they are dereferenced
// unchecked. The 120 values match the 12 by 10 grid.
LoadedFields winds(const models::PlotRecipe& r, bool lambert) {
  LoadedFields f;
  const LatLonGrid g = make_grid(12, 10, lambert);
  std::vector<float> u(120, 10.0f), v(120, -5.0f);
  f.emplace(*r.barb_u->selector, SelectedField2D{*r.barb_u->selector, "m/s", g, u, std::nullopt});
  f.emplace(*r.barb_v->selector, SelectedField2D{*r.barb_v->selector, "m/s", g, v, std::nullopt});
  return f;
}

// Encloses the regular grid, which spans -100 to -94.5 in longitude and 30 to 34.5 in latitude.
const render::GeoBounds kBox{-100, -94, 30, 35};

TEST(WindLayers, StreamlineDecision) {
  const models::PlotRecipe& r = *models::find_plot_recipe("10m_wind_speed_and_direction");
  set_wind_streamline_override(StreamlineOverride::Unset);
  struct Case {
    std::optional<std::string> env;
    bool lambert;
    bool want;
  };
  // Without a usable setting the grid decides: skewed gets streamlines, regular does not.
  // Recognised words win over the grid, whatever their case or surrounding spaces. Unknown text
  // and a byte that is not valid UTF-8 count as no setting.
  const Case cases[] = {{std::nullopt, false, false}, {std::nullopt, true, true}, {" Force ", false, true},
                        {"FALSE", true, false},       {"maybe", false, false},    {"maybe", true, true},
                        {"\xff", true, true}};
  for (const Case& c : cases) {
    EnvGuard g("SKARVEL_WIND_STREAMLINES", c.env);
    // New caches for each case keep a layer built under one setting from answering for the next.
    StreamlineLayerCache cache;
    BarbStrideCache strides;
    EXPECT_EQ(streamline_layers_for_product(r, winds(r, c.lambert), kBox, cache, strides).size(), c.want ? 1u : 0u)
        << c.env.value_or("<unset>") << " " << c.lambert;
  }
  {
    EnvGuard g("SKARVEL_WIND_STREAMLINES", "on");
    // The override beats the variable: Off yields no layer although the environment says on and
    // the grid is skewed.
    set_wind_streamline_override(StreamlineOverride::Off);
    StreamlineLayerCache cache;
    BarbStrideCache strides;
    EXPECT_TRUE(streamline_layers_for_product(r, winds(r, true), kBox, cache, strides).empty());
    set_wind_streamline_override(StreamlineOverride::Unset);
  }
}

TEST(WindLayers, BarbAndStreamlineRecords) {
  // Needed because the winds below lie on a regular grid, which gets no streamlines by default.
  EnvGuard g("SKARVEL_WIND_STREAMLINES", "on");
  const models::PlotRecipe& r = *models::find_plot_recipe("500mb_height_winds");
  const LoadedFields f = winds(r, false);
  BarbLayerCache barbs;
  StreamlineLayerCache lines;
  BarbStrideCache strides;
  const auto b = barb_layers_for_product(r, f, kBox, barbs, strides);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].u.size(), 120u);
  // Winds are loaded in m/s and drawn in knots, so 10 becomes about 19.44 and -5 about -9.72.
  EXPECT_EQ(b[0].u[0], 10.0f * 1.9438445f);
  EXPECT_EQ(b[0].v[0], -5.0f * 1.9438445f);
  EXPECT_GE(b[0].stride_x, 2u);
  EXPECT_EQ(b[0].color, (render::Rgba{0, 0, 0, 255}));
  EXPECT_EQ(b[0].halo_color, (render::Rgba{255, 255, 255, 255}));
  const auto s = streamline_layers_for_product(r, f, kBox, lines, strides);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].max_steps, 14u);
  // Seeds and steps are counted in grid cells, not pixels.
  EXPECT_EQ(s[0].step_cells, 0.8);
  EXPECT_GE(s[0].seed_stride_x, 1u);
  EXPECT_GE(s[0].seed_stride_y, 1u);
  EXPECT_EQ(s[0].color, (render::Rgba{18, 24, 32, 72}));
  EXPECT_EQ(strides.size(), 1u);  // barbs and streamlines share one stride entry
  // A second product with the same winds and bounds reuses the layer.
  EXPECT_EQ(barb_layers_for_product(r, winds(r, true), kBox, barbs, strides)[0].u, b[0].u);
  // The count is what proves the reuse. The u values would match even in a rebuilt layer, because
  // winds fills both grids with the same constants.
  EXPECT_EQ(barbs.size(), 1u);
  // Bounds differing in one bit build a new layer.
  render::GeoBounds nudged = kBox;
  // Moves west from -100 to the next representable value towards zero.
  nudged.west = std::nextafter(nudged.west, 0.0);
  barb_layers_for_product(r, f, nudged, barbs, strides);
  EXPECT_EQ(barbs.size(), 2u);
  // A recipe with a u field but no v field gets neither layer.
  models::PlotRecipe half = r;
  half.barb_v.reset();
  EXPECT_TRUE(barb_layers_for_product(half, f, kBox, barbs, strides).empty());
  EXPECT_TRUE(streamline_layers_for_product(half, f, kBox, lines, strides).empty());
  // Without loaded winds there is no layer, even though barbs already holds one for this recipe
  // and these bounds.
  EXPECT_TRUE(barb_layers_for_product(r, {}, kBox, barbs, strides).empty());
}

// The barb layer carries the spacing setting as given, fractions included:
// 12.6 is not rounded to 13, and 0.4 still asks for thinning.
TEST(WindLayers, BarbSpacingKeepsItsFraction) {
  const models::PlotRecipe& r = *models::find_plot_recipe("500mb_height_winds");
  const LoadedFields f = winds(r, false);
  // The last pair shows the upper limit: 160.5 is cut to 160.
  for (const auto& [text, want] : {std::pair{"12.6", 12.6}, std::pair{"0.4", 0.4}, std::pair{"160.5", 160.0}}) {
    EnvGuard g("SKARVEL_BARB_SPACING_PX", text);
    BarbLayerCache barbs;
    BarbStrideCache strides;
    const auto b = barb_layers_for_product(r, f, kBox, barbs, strides);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].target_spacing_px, want) << text;
  }
}

// Each row sets one variable and expects the defaults for the rest: spacing 0, length 20, halo 1,
// width 1. Numbers out of range are clamped, so a length of 2 becomes 6 and a halo of 12 becomes
// 8, but a length of 0 gives the default 20. Text that does not parse gives the default too, as
// does 4294967296, which is one more than 32 bits can hold.
TEST(WindLayers, BarbSettings) {
  struct Case {
    const char* name;
    std::optional<std::string> v;
    double spacing, length;
    std::uint32_t halo, width;
  };
  const Case cases[] = {
      {"SKARVEL_BARB_SPACING_PX", "500", 160, 20, 1, 1},
      {"SKARVEL_BARB_SPACING_PX", "-3", 0, 20, 1, 1},
      {"SKARVEL_BARB_SPACING_PX", "abc", 0, 20, 1, 1},
      {"SKARVEL_BARB_SPACING_PX", " 12.5 ", 12.5, 20, 1, 1},
      {"SKARVEL_BARB_SPACING_PX", "-0", 0, 20, 1, 1},
      {"SKARVEL_BARB_SPACING_PX", "inf", 0, 20, 1, 1},
      {"SKARVEL_BARB_LENGTH_PX", "0", 0, 20, 1, 1},
      {"SKARVEL_BARB_LENGTH_PX", "2", 0, 6, 1, 1},
      {"SKARVEL_BARB_LENGTH_PX", "100", 0, 48, 1, 1},
      {"SKARVEL_BARB_LENGTH_PX", "nan", 0, 20, 1, 1},
      {"SKARVEL_BARB_HALO_WIDTH", "0", 0, 20, 0, 1},
      {"SKARVEL_BARB_HALO_WIDTH", "12", 0, 20, 8, 1},
      {"SKARVEL_BARB_HALO_WIDTH", "+3", 0, 20, 3, 1},
      {"SKARVEL_BARB_HALO_WIDTH", "-1", 0, 20, 1, 1},
      {"SKARVEL_BARB_HALO_WIDTH", "4294967296", 0, 20, 1, 1},
      {"SKARVEL_BARB_WIDTH", "0", 0, 20, 1, 1},
      {"SKARVEL_BARB_WIDTH", "3", 0, 20, 1, 3},
      {"SKARVEL_BARB_WIDTH", "+", 0, 20, 1, 1},
  };
  for (const Case& c : cases) {
    EnvGuard a("SKARVEL_BARB_SPACING_PX", std::nullopt);
    EnvGuard b("SKARVEL_BARB_LENGTH_PX", std::nullopt);
    EnvGuard h("SKARVEL_BARB_HALO_WIDTH", std::nullopt);
    EnvGuard w("SKARVEL_BARB_WIDTH", std::nullopt);
    // Must come after the four guards that clear the variables, or one of them would erase the
    // value under test. Guards are destroyed in reverse order, so this one unsets its variable
    // first and the earlier one then restores the outside value.
    EnvGuard set(c.name, c.v);
    const BarbSettings s = barb_settings_from_env();
    EXPECT_EQ(s.spacing_px, c.spacing) << c.name << "=" << *c.v;
    EXPECT_EQ(s.length_px, c.length) << c.name << "=" << *c.v;
    EXPECT_EQ(s.halo_width, c.halo) << c.name << "=" << *c.v;
    EXPECT_EQ(s.line_width, c.width) << c.name << "=" << *c.v;
  }
}

}  // namespace
}  // namespace skarvel::products
