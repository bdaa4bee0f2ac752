/*
 * Checks how product slugs become plot styles through two lookups, resolve_direct_product and
 * resolve_direct_product_style, and what the small probe grid holds. Title suffix and plot style
 * come from environment variables, so the lookup tests that compare titles or level counts pin
 * both with EnvGuard first. A slug that a lookup does not know must come back as an empty
 * optional, not as a default style.
 */
#include <gtest/gtest.h>

#include "skarvel/products/style_probes.hpp"
#include "skarvel_render/color/weather.hpp"
#include "test_support.hpp"

namespace skarvel::products {
namespace {

using testing::EnvGuard;

TEST(StyleProbes, ProbeField) {
  const GridField2D f = build_style_probe_field();
  EXPECT_EQ(f.name, "style-probe");
  EXPECT_EQ(f.units, "probe");
  EXPECT_EQ(f.grid.shape.nx, 2u);
  // Points are stored row by row with longitude varying fastest: point 2 is the first of the
  // second row, at 36, -100.
  EXPECT_EQ(f.grid.lat_deg, (std::vector<float>{35, 35, 36, 36}));
  EXPECT_EQ(f.grid.lon_deg, (std::vector<float>{-100, -99, -100, -99}));
  EXPECT_EQ(f.values, std::vector<float>(4, 0.0f));
}

TEST(StyleProbes, DerivedRoute) {
  EnvGuard style("SKARVEL_PLOT_STYLE", std::nullopt);
  EnvGuard suffix("SKARVEL_TITLE_SUFFIX", std::nullopt);
  // The leading space and the capitals are deliberate: the lookup has to ignore both to find the
  // product.
  auto sb = resolve_direct_product(" SBCAPE", "J/kg");
  ASSERT_TRUE(sb.has_value());
  EXPECT_EQ(sb->title, "SBCAPE");
  EXPECT_EQ(sb->units, "J/kg");
  EXPECT_EQ(sb->conversion, 0);
  EXPECT_EQ(sb->tick_step, 500.0);
  EXPECT_EQ(resolve_direct_product("apparent_temperature_2m", "degC")->tick_step, std::nullopt);
  // Asserted, not expected, because std::get below throws when the variant holds another
  // alternative.
  ASSERT_TRUE(std::holds_alternative<render::ColorScale>(sb->color_scale));
  EXPECT_EQ(std::get<render::ColorScale>(sb->color_scale).levels,
            render::color_scale_for_palette(render::NamedScale::Cape).levels);
  auto ratio = resolve_direct_product("sbecape_derived_cape_ratio", "ratio");
  ASSERT_TRUE(ratio.has_value());
  EXPECT_EQ(ratio->title, "SB ECAPE / Derived CAPE Ratio (EXP)");
  auto srh = resolve_direct_product("srh_0_3km", "m2/s2");
  ASSERT_TRUE(srh.has_value());
  EXPECT_EQ(srh->title, "0-3 km SRH");
  EXPECT_EQ(resolve_direct_product("theta_e_2m_10m_winds", "K")->title, "2 m Theta-e, 10 m Wind");
  // "uhel" is refused here although resolve_direct_product_style accepts it in the next test, so
  // the two lookups must not be merged.
  for (const char* none : {"2m_temperature", "scp", "", "uhel"})
    EXPECT_FALSE(resolve_direct_product(none, "x")) << none;
}

TEST(StyleProbes, PaletteRouteAndPlotStyleClamp) {
  EnvGuard suffix("SKARVEL_TITLE_SUFFIX", std::nullopt);
  {
    // The inner scope ends this guard before the next block sets its own value for the same
    // variable.
    EnvGuard style("SKARVEL_PLOT_STYLE", std::nullopt);
    auto uh = resolve_direct_product_style("uhel", "m2/s2");
    ASSERT_TRUE(uh.has_value());
    EXPECT_EQ(uh->title, "UH");
    EXPECT_EQ(uh->units, "m2/s2");
    EXPECT_EQ(uh->map_subdivisions, 16u);
    EXPECT_EQ(uh->map_min_levels, 2u);
    EXPECT_EQ(uh->palette_samples, 16u);
    EXPECT_EQ(uh->bar_subdivisions, 1u);
    EXPECT_EQ(uh->bar_min_levels, render::NO_LEVEL_LIMIT);
    EXPECT_TRUE(uh->continuous_colorbar);
  }
  {
    EnvGuard style("SKARVEL_PLOT_STYLE", std::string("default"));
    auto uh = resolve_direct_product_style("uhel", "m2/s2");
    ASSERT_TRUE(uh.has_value());
    // The "default" style lowers the subdivisions and the palette samples from 16 to 4, while the
    // minimum of 2 map levels stays.
    EXPECT_EQ(uh->map_subdivisions, 4u);
    EXPECT_EQ(uh->map_min_levels, 2u);
    EXPECT_EQ(uh->palette_samples, 4u);
  }
  EXPECT_FALSE(resolve_direct_product_style("not_a_product", "x"));
  EXPECT_FALSE(resolve_direct_product("not_a_product", "x"));
}

}  // namespace
}  // namespace skarvel::products
