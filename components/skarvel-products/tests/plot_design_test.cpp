/*
 * Checks how a plot recipe, a field selector and a hemisphere flag together decide a colour scale,
 * and how contour overlays and map frame styles follow from a selector or a box. Most scale cases
 * start from a recipe found by slug; some copy it and change the slug or the style, so that one
 * input varies while the rest stay fixed. Expected values are mostly counts and end points, while
 * full colour lists are compared with a text file from the test data directory. The frame style
 * cases also depend on an environment variable, which a guard sets for a block.
 */
#include "skarvel/products/plot_design.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "skarvel_render/color/weather.hpp"
#include "test_support.hpp"

namespace skarvel::products {
namespace {

using testing::EnvGuard;
using CF = CanonicalField;
using models::find_plot_recipe;

// The lookup result is dereferenced without a check, so the slug must exist in the recipe table.
// When no fill is passed, the recipe must also carry a fill selector of its own, because that
// optional is dereferenced too.
ColorScale scale_of(std::string_view slug, std::optional<FieldSelector> fill = std::nullopt, bool southern = false) {
  const models::PlotRecipe& r = *find_plot_recipe(slug);
  return derived_product_color_scale(r, fill ? *fill : *r.fill.selector, southern);
}

TEST(PlotDesign, LevelRanges) {
  // Both ends count, so 0 to 101 by 1 gives 102 values. An end that is off the grid is not added:
  // from 200 by 10 with a bound of 401 the last level is 400, since 410 would pass it. A zero step
  // or a NaN bound yields an empty list.
  EXPECT_EQ(inclusive_level_range(0, 101, 1).size(), 102u);
  EXPECT_EQ(inclusive_level_range(0, 10.5, 0.5).back(), 10.5);
  EXPECT_EQ(inclusive_level_range(200, 401, 10).back(), 400.0);
  EXPECT_TRUE(inclusive_level_range(0, 1, 0).empty());
  EXPECT_TRUE(inclusive_level_range(0, NAN, 1).empty());
}

TEST(PlotDesign, ScalesByRule) {
  const ColorScale m = scale_of("mslp_10m_winds");
  EXPECT_EQ(m.levels.size(), 11u);
  EXPECT_EQ(m.transparent_below, 10.0);
  EXPECT_EQ(m.colors.size(), 60u);
  // The copy differs from the table's recipe only in the case of its slug, yet it must not get the
  // 11 levels. The rule that gives them therefore depends on the exact spelling of the slug.
  models::PlotRecipe upper = *find_plot_recipe("mslp_10m_winds");
  upper.slug = "MSLP_10m_winds";
  EXPECT_NE(derived_product_color_scale(upper, *upper.fill.selector, false).levels.size(), 11u);

  // The selector overrides the recipe here: a smoke field passed with the temperature recipe gets
  // smoke levels. The first colour is partly transparent, with an alpha of 42.
  const ColorScale smoke = derived_product_color_scale(*find_plot_recipe("2m_temperature"),
                                                       FieldSelector::height_agl(CF::SmokeMassDensity, 8), false);
  EXPECT_EQ(smoke.levels, (std::vector<double>{10, 20, 35, 55, 100, 150, 250, 500}));
  EXPECT_EQ(smoke.colors.size(), 10u);
  EXPECT_EQ(smoke.colors.front().a, 42);

  // From -50 to 50.5 there are 100.5 units; 202 even levels split them into 201 steps of 0.5, with
  // one colour for each step.
  const ColorScale t10 = scale_of("2m_temperature", FieldSelector::height_agl(CF::Temperature, 10));
  EXPECT_EQ(t10.levels.size(), 202u);
  EXPECT_EQ(t10.levels.front(), -50.0);
  EXPECT_EQ(t10.levels.back(), 50.5);
  EXPECT_EQ(t10.colors.size(), 201u);
  EXPECT_EQ(t10.extend, ColorExtend::Both);

  const ColorScale t850 = scale_of("850mb_temperature_height_winds");
  EXPECT_EQ(t850.levels.size(), 17u);
  EXPECT_EQ(t850.colors.size(), 16u);

  const ColorScale h300 = scale_of("300mb_height_winds");
  EXPECT_EQ(h300.levels.size(), 29u);
  EXPECT_EQ(h300.colors.size(), 100u);
  EXPECT_EQ(h300.transparent_below, 20.0);
  // Slug and selector stay the same and only the style changes, which moves the transparency limit
  // from 20 to 10 and makes the levels run from 10 to 80.
  models::PlotRecipe winds = *find_plot_recipe("300mb_height_winds");
  winds.style = models::WeatherStyle::Winds;
  const ColorScale w300 = derived_product_color_scale(winds, *winds.fill.selector, false);
  EXPECT_EQ(w300.levels.front(), 10.0);
  EXPECT_EQ(w300.levels.back(), 80.0);
  EXPECT_EQ(w300.transparent_below, 10.0);

  // With the southern flag the range is -60 to 40 and the first colour is the palette's last one,
  // so the strongest negative values get the colour from the palette's far end.
  const ColorScale south = scale_of("500mb_absolute_vorticity_height_winds", std::nullopt, true);
  const auto p23 = render::weather_palette_colors(render::WeatherPalette::Stops21);
  EXPECT_EQ(south.levels.front(), -60.0);
  EXPECT_EQ(south.levels.back(), 40.0);
  EXPECT_EQ(south.colors.front(), p23.back());

  // Only the style is replaced; the selector is still the temperature one, and the levels still
  // begin at -50.
  models::PlotRecipe cape = *find_plot_recipe("2m_temperature");
  cape.style = models::WeatherStyle::Cape;
  const ColorScale c = derived_product_color_scale(cape, *cape.fill.selector, false);
  EXPECT_EQ(c.levels.size(), 56u);
  EXPECT_EQ(c.levels.front(), -50.0);

  EXPECT_EQ(scale_of("2m_relative_humidity").levels.size(), 21u);
  EXPECT_EQ(scale_of("2m_relative_humidity").extend, ColorExtend::Max);
  EXPECT_EQ(scale_of("uh_2to5km").levels.size(), 61u);
  EXPECT_EQ(scale_of("simulated_ir_satellite").levels.size(), 76u);
  EXPECT_EQ(scale_of("visibility").levels.size(), 22u);
  EXPECT_EQ(scale_of("lightning_flash_density").levels.size(), 42u);
  EXPECT_EQ(scale_of("total_qpf").levels.size(), 26u);
  EXPECT_EQ(scale_of("categorical_snow").extend, ColorExtend::Neither);
  EXPECT_EQ(scale_of("terrain_height").levels.size(), 31u);
  EXPECT_EQ(scale_of("terrain_height").colors.size(), 30u);
  EXPECT_EQ(scale_of("2m_dewpoint").levels.size(), 131u);
  EXPECT_EQ(scale_of("850mb_dewpoint_height_winds").colors.size(), 71u);
  EXPECT_EQ(scale_of("href_mean_mslp").levels.size(), 43u);
}

TEST(PlotDesign, ProbabilityStyleAndRhAtSurface) {
  // Probability of precipitation carries the rh style at the surface.
  const ColorScale pop = scale_of("probability_of_precipitation");
  // 102 is the count that a range of 0 to 101 by 1 produces, as LevelRanges shows.
  EXPECT_EQ(pop.levels.size(), 102u);
}

TEST(PlotDesign, ColourListsMatchMatplotlibAndNumpy) {
  std::ifstream in(std::string(TESSOR_TEST_DATA_DIR) + "/palette_oracle.txt");
  ASSERT_TRUE(in);
  std::string line;
  std::size_t checked = 0;
  // A line starts with a tag. After "wind" come a colour count and that many r,g,b,a groups; after
  // "terrain" come packed 32-bit colour words. Lines with another tag are skipped and not counted.
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string tag;
    ls >> tag;
    if (tag == "wind") {
      std::size_t n = 0;
      ls >> n;
      // The colour count in the file stands in for the level: 90 selects the 10 m wind speed, 120
      // the 200 level, 100 the 500 level, 70 the 850 level, and another count falls through to
      // 400.
      const FieldSelector sel = n == 90 ? FieldSelector::height_agl(CF::WindSpeed, 10)
                                        : FieldSelector::isobaric(CF::GeopotentialHeight, n == 120   ? 200
                                                                                          : n == 100 ? 500
                                                                                          : n == 70  ? 850
                                                                                                     : 400);
      const char* slug = n == 90 ? "10m_wind_gusts" : "500mb_height_winds";
      const ColorScale s = derived_product_color_scale(*find_plot_recipe(slug), sel, false);
      // This must stop the test on a mismatch, because the loop below indexes the colours up to n
      // without a bounds check.
      ASSERT_EQ(s.colors.size(), n);
      std::string px;
      for (std::size_t i = 0; i < n && ls >> px; ++i) {
        int r = 0, g = 0, b = 0, a = 0;
        ASSERT_EQ(std::sscanf(px.c_str(), "%d,%d,%d,%d", &r, &g, &b, &a), 4);
        // Red, green and blue may differ by one step, which leaves room for rounding; alpha must
        // match exactly.
        EXPECT_NEAR(s.colors[i].r, r, 1) << n << " " << i;
        EXPECT_NEAR(s.colors[i].g, g, 1) << n << " " << i;
        EXPECT_NEAR(s.colors[i].b, b, 1) << n << " " << i;
        EXPECT_EQ(s.colors[i].a, a);
      }
      ++checked;
    } else if (tag == "terrain") {
      const ColorScale s = scale_of("terrain_height");
      std::uint32_t w = 0;
      // The checked access throws if the file lists more words than the scale has colours, which
      // fails the test instead of reading past the end.
      for (std::size_t i = 0; ls >> w; ++i) EXPECT_EQ(s.colors.at(i).word(), w) << i;
      ++checked;
    }
  }
  // Without this count, a file with no recognised tags would pass with nothing compared.
  EXPECT_EQ(checked, 6u);
}

TEST(PlotDesign, ContourLayers) {
  const std::vector<float> heights{5640.0f, 5700.0f};
  const ContourOverlay h = pressure_contour_layer(FieldSelector::isobaric(CF::GeopotentialHeight, 500), heights);
  // Isobaric heights are divided by ten before contouring, so 5640 becomes 564 and falls inside
  // the 450 to 648 levels, which start in steps of 6.
  EXPECT_EQ(h.values[0], 564.0f);
  EXPECT_EQ(h.levels.front(), 450.0);
  EXPECT_EQ(h.levels[1], 456.0);
  EXPECT_EQ(h.levels.back(), 648.0);
  EXPECT_EQ(h.color.a, 220);
  EXPECT_TRUE(h.labels);
  EXPECT_EQ(h.label_interval, 2.0);
  // The 400 level gets a different set, with 21 levels and an opaque line instead of an alpha of
  // 220.
  const ContourOverlay other = pressure_contour_layer(FieldSelector::isobaric(CF::GeopotentialHeight, 400), heights);
  EXPECT_EQ(other.levels.size(), 21u);
  EXPECT_EQ(other.color.a, 255);
  const ContourOverlay uh =
      pressure_contour_layer(FieldSelector::height_layer_agl(CF::UpdraftHelicity, 2000, 5000), heights);
  EXPECT_EQ(uh.levels, std::vector<double>{75.0});
  EXPECT_FALSE(uh.labels);
  EXPECT_FALSE(uh.label_interval);
  EXPECT_FALSE(uh.major_width);
  // Helicity values pass through unscaled, unlike the isobaric heights above, so the same input
  // stays 5640 and is compared with the single level of 75.
  EXPECT_EQ(uh.values[0], 5640.0f);
  const ContourOverlay p =
      pressure_contour_layer(FieldSelector::mean_sea_level(CF::PressureReducedToMeanSeaLevel), std::vector{101325.0f});
  // Pressure goes from Pa to hPa, about 1013.25 here. The expected value uses the same float
  // multiplication because the comparison is exact, and a division by 100 could round differently.
  EXPECT_EQ(p.values[0], 101325.0f * 0.01f);
  EXPECT_EQ(p.flags, 1);
  EXPECT_EQ(p.levels.size(), 43u);
}

// With the variable unset, the western box is fitted straight and the eastern one is standard.
// "no" makes the western box standard as well, while "Mercator ", despite its capital and trailing
// blank, makes both straight.
TEST(PlotDesign, FrameStyle) {
  const render::GeoBounds west{-125, -110, 30, 48};
  {
    EnvGuard g("SKARVEL_STRAIGHT_WEST_PROJECTION", std::nullopt);
    EXPECT_EQ(select_projection_variant(west)->fit_mode, FitMode::Straight);
    EXPECT_EQ(select_projection_variant({-100, -80, 30, 40})->fit_mode, FitMode::Standard);
  }
  {
    EnvGuard g("SKARVEL_STRAIGHT_WEST_PROJECTION", "no");
    EXPECT_EQ(select_projection_variant(west)->fit_mode, FitMode::Standard);
  }
  {
    EnvGuard g("SKARVEL_STRAIGHT_WEST_PROJECTION", "Mercator ");
    EXPECT_EQ(select_projection_variant(west)->fit_mode, FitMode::Straight);
    EXPECT_EQ(select_projection_variant({-100, -80, 30, 40})->fit_mode, FitMode::Straight);
    // This box spans 359.5 degrees, just short of the full circle, and gets no frame style at all,
    // so callers have to handle an empty result.
    EXPECT_FALSE(select_projection_variant({-179.75, 179.75, -60, 60}));
  }
  const MapFrameStyle s = *select_projection_variant({-100, -80, 30, 40});
  EXPECT_EQ(s.first_setting, 2u);
  EXPECT_EQ(s.border_width, 2u);
  EXPECT_EQ(s.border, (Rgba{0, 0, 0, 255}));
}

}  // namespace
}  // namespace skarvel::products
