// The value conversions against numpy float32 arithmetic, bit for bit, and
// the generic range presentation against np.linspace.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "skarvel/products/field_presentation.hpp"
#include "skarvel_render/color/colormap.hpp"
#include "skarvel_render/request/plot_style.hpp"
#include "test_support.hpp"

namespace skarvel::products {
namespace {

// Takes the IEEE 754 bit pattern as hexadecimal text, so "3f800000" gives 1.0f. Passing bits
// avoids the rounding of a decimal round trip.
float float_of_bits(const std::string& hex) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
}

// Each call opens the file afresh, so the tests don't depend on each other's read position. Rows
// of different kinds share the file, and the first word of a row tells them apart; callers check
// that the stream opened.
std::ifstream open_presentation_oracle() {
  return std::ifstream(std::string(TESSOR_TEST_DATA_DIR) + "/presentation_oracle.txt");
}

TEST(DisplayConversion, MatchesNumpyFloat32BitForBit) {
  std::ifstream in = open_presentation_oracle();
  ASSERT_TRUE(in) << "presentation oracle missing";
  std::string line;
  std::size_t checked = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string kind;
    row >> kind;
    if (kind != "conv") continue;
    int code = 0;
    std::string xb, yb;
    row >> code >> xb >> yb;
    const auto c = display_conversion_from_code(static_cast<std::uint8_t>(code));
    ASSERT_TRUE(c.has_value());
    const float x = float_of_bits(xb);
    const float y = apply_display_conversion(*c, x);
    // Unlike the looser NaN check in the DisplayUnits test, this compares bits for whatever the
    // row holds, so a NaN result would have to match its payload too.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(y), std::stoul(yb, nullptr, 16)) << "code " << code << " x " << x;
    ++checked;
  }
  // Rows of other kinds are skipped, so a file with no conversion rows would otherwise pass
  // without testing anything.
  EXPECT_GT(checked, 0u);
}

TEST(DisplayConversion, NonFiniteValuesAndCodesOutsideTheList) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Infinities must keep their sign, which holds for a positive finite factor with a finite
  // offset; a conversion that negated or inverted its input would fail here.
  for (std::uint8_t code = 0; code < DISPLAY_CONVERSION_COUNT; ++code) {
    const auto c = *display_conversion_from_code(code);
    EXPECT_TRUE(std::isnan(apply_display_conversion(c, nan)));
    EXPECT_EQ(apply_display_conversion(c, inf), inf);
    EXPECT_EQ(apply_display_conversion(c, -inf), -inf);
  }
  // Every code below DISPLAY_CONVERSION_COUNT must decode, as the loop above dereferences it. A
  // new conversion that took code 11 would have to move this boundary check.
  EXPECT_FALSE(display_conversion_from_code(11).has_value());
  EXPECT_FALSE(display_conversion_from_code(255).has_value());
  // The overload for several values works in place. 273.15f cancels to exactly zero, but floats
  // near 283 lie about 3e-5 apart, so the 10 degree result needs a tolerance.
  std::vector<float> v{273.15f, nan, 283.15f};
  apply_display_conversion(DisplayConversion::KelvinToCelsius, v);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_TRUE(std::isnan(v[1]));
  EXPECT_NEAR(v[2], 10.0f, 1e-4f);
}

TEST(ResolveColorRange, LevelsMatchLinspace) {
  std::ifstream in = open_presentation_oracle();
  ASSERT_TRUE(in);
  std::string line;
  std::size_t checked = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string kind, lo, hi;
    row >> kind;
    if (kind != "range") continue;
    row >> lo >> hi;
    const auto p = resolve_color_range_with("f", "u", std::pair{float_of_bits(lo), float_of_bits(hi)},
                                            render::PlotStyle::Default, {});
    const auto& levels = std::get<render::ColorScale>(p.color_scale).levels;
    ASSERT_EQ(levels.size(), 10u);
    for (std::size_t k = 0; k < 10; ++k) {
      std::string hex;
      row >> hex;
      const double want = std::strtod(hex.c_str(), nullptr);
      // The tolerance is relative above 1 and absolute below it: a level of 300 may be off by
      // 3e-10, a level of 0.01 by 1e-12.
      EXPECT_NEAR(levels[k], want, 1e-12 * std::max(1.0, std::fabs(want))) << line;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

TEST(ResolveColorRange, DegenerateAndMissingRanges) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::optional<std::pair<float, float>> range;
    double lo, hi;
  };
  // Equal ends are widened on both sides by 5 percent of their magnitude: 5 gets 0.25 and -20 gets
  // 1. Zero has no magnitude to scale and gets 1, while 1e-9 gets 1e-6 where 5 percent would be a
  // mere 5e-11. Reversed, non-finite or absent ranges fall back to 0 to 1.
  const Case cases[] = {
      {std::pair{5.0f, 5.0f}, 4.75, 5.25},
      {std::pair{0.0f, 0.0f}, -1.0, 1.0},
      {std::pair{-20.0f, -20.0f}, -21.0, -19.0},
      {std::pair{1e-9f, 1e-9f}, static_cast<double>(1e-9f) - 1e-6, static_cast<double>(1e-9f) + 1e-6},
      {std::pair{3.0f, 2.0f}, 0.0, 1.0},
      {std::pair{-inf, 2.0f}, 0.0, 1.0},
      {std::pair{1.0f, inf}, 0.0, 1.0},
      {std::pair{nan, nan}, 0.0, 1.0},
      {std::nullopt, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    const auto p = resolve_color_range_with("x", "K", c.range, render::PlotStyle::Default, {});
    const auto& s = std::get<render::ColorScale>(p.color_scale);
    ASSERT_EQ(s.levels.size(), 10u);
    EXPECT_DOUBLE_EQ(s.levels.front(), c.lo);
    EXPECT_NEAR(s.levels.back(), c.hi, 1e-12);
  }
}

TEST(ResolveColorRange, ColoursTitleUnitsAndRefinement) {
  auto p = resolve_color_range_with("t2", "K", std::pair{250.0f, 300.0f}, render::PlotStyle::Default, {});
  const auto& s = std::get<render::ColorScale>(p.color_scale);
  // Ten levels enclose nine bands, and with no extension at either end there are no further
  // colours. The outer two are the ends of viridis; the inner ones pin the spacing, which the ends
  // alone would not.
  ASSERT_EQ(s.colors.size(), 9u);
  EXPECT_EQ(render::hex_text(s.colors.front()), "#440154");
  EXPECT_EQ(render::hex_text(s.colors[2]), "#3e4a89");
  EXPECT_EQ(render::hex_text(s.colors[7]), "#6dcd59");
  EXPECT_EQ(render::hex_text(s.colors.back()), "#fde725");
  EXPECT_EQ(s.extend, render::Extend::Neither);
  EXPECT_EQ(p.title, "t2 [K]");
  EXPECT_EQ(p.units, "K");
  EXPECT_EQ(p.subdivision_factor, 8u);
  EXPECT_EQ(p.color_interpolation, 8u);
  EXPECT_EQ(p.subdivision_min_levels, 5u);
  // The colour bar is refined as the map is.
  EXPECT_EQ(p.second_subdivision_factor, 8u);
  EXPECT_EQ(p.second_subdivision_min_levels, 5u);
  EXPECT_TRUE(p.subdivision_flag);
  EXPECT_FALSE(p.tick_step.has_value());
  EXPECT_EQ(p.conversion, DisplayConversion::None);

  for (auto style : {render::PlotStyle::Clean, render::PlotStyle::Operational})
    EXPECT_EQ(resolve_color_range_with("a", "", std::nullopt, style, {}).subdivision_factor, 8u);
  // These styles refine twice as finely as Default, Clean and Operational, 16 against 8. The
  // minimum level count stays 5, and the second set of factors, used for the bar, must follow the
  // first.
  for (auto style : {render::PlotStyle::Fast, render::PlotStyle::Quality, render::PlotStyle::Combined,
                     render::PlotStyle::OperationalFast, render::PlotStyle::OperationalQuality,
                     render::PlotStyle::OperationalBest}) {
    const auto q = resolve_color_range_with("a", "", std::nullopt, style, {});
    EXPECT_EQ(q.subdivision_factor, 16u);
    EXPECT_EQ(q.color_interpolation, 16u);
    EXPECT_EQ(q.subdivision_min_levels, 5u);
    EXPECT_EQ(q.second_subdivision_factor, 16u);
    EXPECT_EQ(q.second_subdivision_min_levels, 5u);
  }

  // Units that are empty or all spaces leave no brackets in the title, yet the units member keeps
  // the text as given, spaces included.
  EXPECT_EQ(resolve_color_range_with("qv", "   ", std::nullopt, render::PlotStyle::Default, {}).title, "qv");
  EXPECT_EQ(resolve_color_range_with("qv", "", std::nullopt, render::PlotStyle::Default, {}).title, "qv");
  EXPECT_EQ(resolve_color_range_with("qv", "   ", std::nullopt, render::PlotStyle::Default, {}).units, "   ");

  // A theme may have fewer colours than there are bands: these two are stretched over nine, with
  // black and white kept exactly at the ends.
  const std::vector<render::Rgba> theme{{0, 0, 0, 255}, {255, 255, 255, 255}};
  const auto themed = resolve_color_range_with("a", "b", std::nullopt, render::PlotStyle::Default, theme);
  const auto& tc = std::get<render::ColorScale>(themed.color_scale).colors;
  ASSERT_EQ(tc.size(), 9u);
  EXPECT_EQ(render::hex_text(tc.front()), "#000000");
  EXPECT_EQ(render::hex_text(tc.back()), "#ffffff");
}

// The colour bar of a generic map shows the colours the map paints: with
// the presentation's settings as the render refines them for the plot
// style, every band of the bar is a band of the map, and the bar's top is the
// colour the map paints its highest values (refined once, the bar's top
// ninth was a flat green while the map's top was yellow). For every plot
// style, the built-in colours and a theme's.
TEST(ResolveColorRange, ColourBarBandsAreTheMapsBands) {
  const std::vector<render::Rgba> theme{{10, 20, 30, 255}, {200, 40, 40, 255}, {250, 250, 210, 255}};
  for (auto style : {render::PlotStyle::Default, render::PlotStyle::Clean, render::PlotStyle::Operational,
                     render::PlotStyle::Fast, render::PlotStyle::OperationalFast, render::PlotStyle::OperationalBest}) {
    // An empty list selects the built-in colours.
    for (const auto& colors : {std::vector<render::Rgba>{}, theme}) {
      SCOPED_TRACE(static_cast<int>(style));
      // 7.2f widened to double is slightly below 7.2, so looking up 7.2 asks for a value just
      // above the top level, where the map must still paint its last band. 7.19 tests the band
      // from inside: nine intervals over 4.6 m/s, split 16 times, are about 0.03 wide.
      const auto p = resolve_color_range_with("u_10m", "m/s", std::pair{2.6f, 7.2f}, style, colors);
      render::RenderRequest req;
      apply_field_presentation(req, p);
      EXPECT_TRUE(req.continuous_colorbar);
      const auto& scale = std::get<render::ColorScale>(req.color_scale);
      // The request's settings go through the same plot-style refinement as in a render before the
      // colormap is built; comparing unrefined settings would say nothing about the bands actually
      // drawn.
      const render::DiscretizeSettings d = render::refined_for_plot_style(style, req.discretize);
      const render::DiscreteColormap m =
          render::discretize_colormap(scale.colors, scale.levels, scale.extend, scale.transparent_below, d);
      EXPECT_EQ(m.bar_levels, m.levels);
      EXPECT_EQ(m.bar_colors, m.colors);
      // Must stop the test here, since back() on an empty vector is undefined.
      ASSERT_FALSE(m.bar_colors.empty());
      // The bar's top and the map's colour of the maximum (7.2 and just below).
      EXPECT_EQ(m.bar_colors.back(), render::colormap_lookup(m, 7.2));
      EXPECT_EQ(m.bar_colors.back(), render::colormap_lookup(m, 7.19));
    }
  }
}

TEST(ResolveColorRange, UnsetPlotStyleRefinesMore) {
  testing::EnvGuard g("SKARVEL_PLOT_STYLE", std::nullopt);
  // An unset variable gives 16, not the 8 that passing PlotStyle::Default gives, so the two are
  // not interchangeable.
  EXPECT_EQ(resolve_color_range("a", "b", std::nullopt).subdivision_factor, 16u);
  // The surrounding spaces and the capital must not matter. The changed result within one process
  // also shows that the variable is not cached after the first call.
  testing::EnvGuard g2("SKARVEL_PLOT_STYLE", std::string(" Reference "));
  EXPECT_EQ(resolve_color_range("a", "b", std::nullopt).subdivision_factor, 8u);
}

TEST(FieldPresentation, DefaultRefinementAndUnitHelpers) {
  FieldPresentation p;
  // This default is coarser than that of the generic range: factor 4 with at least 2 levels,
  // against 8 and 5. The same object is reused below, so each helper has to overwrite what the one
  // before it set.
  apply_default_refinement(p, render::PlotStyle::Default);
  EXPECT_EQ(p.subdivision_factor, 4u);
  EXPECT_EQ(p.subdivision_min_levels, 2u);
  EXPECT_EQ(p.color_interpolation, 4u);
  apply_default_refinement(p, render::PlotStyle::OperationalFast);
  EXPECT_EQ(p.subdivision_factor, 16u);
  EXPECT_EQ(p.subdivision_min_levels, 2u);
  EXPECT_EQ(p.color_interpolation, 16u);
  use_knots(p);
  EXPECT_EQ(p.units, "kt");
  EXPECT_EQ(p.conversion, DisplayConversion::MetrePerSecondToKnot);
  // Must reset the conversion along with the label; otherwise the knot factor left by use_knots
  // would still scale values now labelled degC.
  keep_native_units(p, "degC");
  EXPECT_EQ(p.units, "degC");
  EXPECT_EQ(p.conversion, DisplayConversion::None);
}

TEST(FieldPresentation, FiniteValueRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(finite_value_range(std::vector<float>{}).has_value());
  EXPECT_FALSE(finite_value_range(std::vector<float>{nan, inf, -inf}).has_value());
  // The leading NaN matters: a scan that started from the first element would compare against NaN
  // and never update. Skipping non-finite values leaves 3, -2 and 7.5. With none left the result
  // is empty, which resolve_color_range_with turns into 0 to 1.
  const auto r = finite_value_range(std::vector<float>{nan, 3.0f, -inf, -2.0f, 7.5f});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->first, -2.0f);
  EXPECT_EQ(r->second, 7.5f);
}

}  // namespace
}  // namespace skarvel::products
