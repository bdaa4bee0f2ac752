/*
 * Checks how a plot style is chosen and what follows from it: chrome metrics, surface fills,
 * linework and contour level refinement. Names and switches are parsed first, then built-in
 * metrics are made for a style and handed to the functions that resolve colours and lines. Several
 * of these read environment variables, which the whole process shares, so tests set a variable
 * just before the call that reads it and unset it afterwards. The checks are EXPECT, not ASSERT,
 * so a failed one does not skip that cleanup.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "skarvel_render/request/plot_style.hpp"

namespace skarvel::render {

TEST(PlotStyle, NamesAndEnvironment) {
  EXPECT_EQ(plot_style_from_name(""), PlotStyle::Default);
  EXPECT_EQ(plot_style_from_name("   "), PlotStyle::Default);
  EXPECT_EQ(plot_style_from_name("default"), PlotStyle::Default);
  // Surrounding spaces and letter case are ignored when a name is matched.
  EXPECT_EQ(plot_style_from_name("  Clean-Atlas-Fast "), PlotStyle::Fast);
  EXPECT_EQ(plot_style_from_name("OPERATIONAL_BUDGET_30S"), PlotStyle::OperationalBest);
  EXPECT_EQ(plot_style_from_name("veltrano_quality"), PlotStyle::OperationalQuality);
  // An unknown name gives no style at all, which leaves the choice of a fallback to the caller.
  EXPECT_EQ(plot_style_from_name("nope"), std::nullopt);

  ::unsetenv("SKARVEL_PLOT_STYLE");
  // An unset variable and an unknown name both end at OperationalFast, not at PlotStyle::Default.
  EXPECT_EQ(plot_style_from_env(), PlotStyle::OperationalFast);
  ::setenv("SKARVEL_PLOT_STYLE", "nope", 1);
  EXPECT_EQ(plot_style_from_env(), PlotStyle::OperationalFast);
  ::setenv("SKARVEL_PLOT_STYLE", "", 1);
  EXPECT_EQ(plot_style_from_env(), PlotStyle::Default);
  ::setenv("SKARVEL_PLOT_STYLE", "\xff", 1);
  // The byte 0xFF can never occur in valid UTF-8; such a value is treated like an unknown name.
  EXPECT_EQ(plot_style_from_env(), PlotStyle::OperationalFast);
  ::setenv("SKARVEL_PLOT_STYLE", "quality", 1);
  EXPECT_EQ(plot_style_from_env(), PlotStyle::Quality);
  ::unsetenv("SKARVEL_PLOT_STYLE");
}

TEST(PlotStyle, EnvironmentSwitchParsers) {
  struct Boost {
    const char* text;
    std::uint32_t value;
  };
  // A leading plus and outer spaces are accepted; a sign alone, a negative number or trailing text
  // gives 0. 4294967296 is one past the u32 maximum and also gives 0, not the largest value.
  for (const auto& [t, v] :
       {Boost{"+3", 3}, Boost{" 7 ", 7}, Boost{"-1", 0}, Boost{"+", 0}, Boost{"3px", 0}, Boost{"4294967296", 0}}) {
    EXPECT_EQ(parse_width_boost(t), v) << t;
  }
  EXPECT_EQ(parse_width_boost(std::nullopt), 0u);
  struct Scale {
    const char* text;
    float value;
  };
  // Usable numbers are clamped to 0.25 .. 2, so 10 becomes 2 and 0.1 becomes 0.25. Zero,
  // negatives, NaN and text give the neutral 1. 1e39 is too large for a float and also gives 1,
  // not the upper bound.
  for (const auto& [t, v] : {Scale{"0", 1.0f}, Scale{"-1", 1.0f}, Scale{"nan", 1.0f}, Scale{"abc", 1.0f},
                             Scale{"10", 2.0f}, Scale{"0.1", 0.25f}, Scale{"1.5", 1.5f}, Scale{"1e39", 1.0f}}) {
    EXPECT_EQ(parse_alpha_scale(t), v) << t;
  }
  EXPECT_TRUE(parse_env_switch(" On "));
  EXPECT_FALSE(parse_env_switch("2"));
  EXPECT_FALSE(parse_env_switch(std::nullopt));
  EXPECT_EQ(parse_county_setting("OFF"), false);
  EXPECT_EQ(parse_county_setting("yes"), true);
  // An unrecognised word is kept apart from "off", so the style's own choice can still apply.
  EXPECT_EQ(parse_county_setting("maybe"), std::nullopt);
}

TEST(PlotStyle, BuiltinChromeMetrics) {
  const ChromeMetrics classic = chrome_builtin_metrics(0, PlotStyle::Default);
  EXPECT_EQ(classic.bands, (std::array<std::uint32_t, 6>{18, 42, 30, 12, 8, 86}));
  EXPECT_EQ(classic.canvas_color, (Rgba{247, 248, 250, 255}));
  EXPECT_EQ(classic.frame_mode, 2);
  // The classic style leaves this optional colour empty, while OperationalFast below fills it in.
  EXPECT_FALSE(classic.ink_extra);
  EXPECT_EQ(classic.bar_divider_ink, (Rgba{255, 255, 255, 70}));

  const ChromeMetrics ops = chrome_builtin_metrics(0, PlotStyle::OperationalFast);
  EXPECT_EQ(ops.bands, (std::array<std::uint32_t, 6>{18, 44, 36, 12, 6, 72}));
  EXPECT_EQ(ops.style_flag, 1);
  EXPECT_EQ(ops.ink_extra, (Rgba{46, 56, 68, 118}));
  EXPECT_EQ(ops.title_color, (Rgba{16, 22, 30, 255}));
  EXPECT_EQ(ops.map_color, (Rgba{249, 250, 248, 255}));

  const ChromeMetrics compact = chrome_builtin_metrics(4, PlotStyle::Operational);
  EXPECT_EQ(compact.bands, (std::array<std::uint32_t, 6>{10, 36, 28, 11, 6, 50}));
  EXPECT_EQ(compact.style_flag, 0);

  const ChromeMetrics clean = chrome_builtin_metrics(1, PlotStyle::Clean);
  EXPECT_EQ(clean.style_flag, 0);
  EXPECT_EQ(clean.map_color, (Rgba{242, 244, 243, 255}));
}

TEST(PlotStyle, SurfaceFills) {
  const ChromeMetrics classic0 = chrome_builtin_metrics(0, PlotStyle::Default);
  EXPECT_EQ(surface_fill_color(classic0, 0, std::nullopt), std::nullopt);
  // The built-in metrics give no fill for surface 0 here, so the colour passed in is returned;
  // without one the result stays empty.
  EXPECT_EQ(surface_fill_color(classic0, 0, rgb(1, 2, 3)), rgb(1, 2, 3));
  EXPECT_EQ(surface_fill_color(classic0, 2, std::nullopt), rgb(242, 247, 250));
  const ChromeMetrics modern2 = chrome_builtin_metrics(2, PlotStyle::Clean);
  EXPECT_EQ(surface_fill_color(modern2, 1, std::nullopt), rgb(250, 250, 246));
  ChromeMetrics themed = modern2;
  themed.overrides.styled = true;
  themed.overrides.ocean = rgb(9, 9, 9);
  // The theme's ocean colour answers for surface 0.
  EXPECT_EQ(surface_fill_color(themed, 0, std::nullopt), rgb(9, 9, 9));
}

TEST(PlotStyle, LineworkStyles) {
  ::unsetenv("SKARVEL_LINEWORK_WIDTH_BOOST");
  ::unsetenv("SKARVEL_LINEWORK_ALPHA_SCALE");
  ::unsetenv("SKARVEL_COUNTY_LINEWORK");
  const ChromeMetrics modern = chrome_builtin_metrics(0, PlotStyle::OperationalFast);
  const Rgba white = rgb(255, 255, 255);
  // White is passed in but the style's own coast colour comes back, at alpha 227.
  EXPECT_EQ(resolve_linework_style(modern, LineworkKind::Coast, white, 1), (LineworkStyle{{18, 22, 28, 227}, 1, true}));
  ::setenv("SKARVEL_LINEWORK_ALPHA_SCALE", "2.0", 1);
  // 227 * 2 = 454 is capped at 255. The variable was set after an earlier call, so the resolver
  // must read it again on each call.
  EXPECT_EQ(resolve_linework_style(modern, LineworkKind::Coast, white, 1).color.a, 255);
  ::unsetenv("SKARVEL_LINEWORK_ALPHA_SCALE");
  ::setenv("SKARVEL_LINEWORK_WIDTH_BOOST", "4", 1);
  EXPECT_EQ(resolve_linework_style(modern, LineworkKind::Other, white, 1).width, 5u);
  // The boost is added to the requested width and the sum capped at 8: 1 + 4 = 5 above, but 6 + 4
  // = 10 becomes 8.
  EXPECT_EQ(resolve_linework_style(modern, LineworkKind::Other, white, 6).width, 8u);
  ::unsetenv("SKARVEL_LINEWORK_WIDTH_BOOST");

  const ChromeMetrics modern1 = chrome_builtin_metrics(1, PlotStyle::Clean);
  EXPECT_FALSE(resolve_linework_style(modern1, LineworkKind::County, white, 1).visible);
  ::setenv("SKARVEL_COUNTY_LINEWORK", "on", 1);
  // The setting can turn on county lines that this style hides by default.
  EXPECT_TRUE(resolve_linework_style(modern1, LineworkKind::County, white, 1).visible);
  const ChromeMetrics classic1 = chrome_builtin_metrics(1, PlotStyle::Default);
  ::setenv("SKARVEL_COUNTY_LINEWORK", "off", 1);
  // The classic style keeps its county lines even when the setting says off.
  EXPECT_TRUE(resolve_linework_style(classic1, LineworkKind::County, white, 1).visible);
  ::unsetenv("SKARVEL_COUNTY_LINEWORK");

  ChromeMetrics themed = modern;
  themed.overrides.styled = true;
  themed.overrides.coast = Rgba{1, 2, 3, 255};
  // An opaque theme colour replaces only red, green and blue and takes the style's alpha of 227. A
  // translucent one, as below, keeps its own alpha of 128.
  EXPECT_EQ(resolve_linework_style(themed, LineworkKind::Coast, white, 1).color, (Rgba{1, 2, 3, 227}));
  themed.overrides.coast = Rgba{1, 2, 3, 128};
  EXPECT_EQ(resolve_linework_style(themed, LineworkKind::Coast, white, 1).color, (Rgba{1, 2, 3, 128}));
  const ChromeMetrics classic3 = chrome_builtin_metrics(3, PlotStyle::Default);
  EXPECT_EQ(resolve_linework_style(classic3, LineworkKind::State, white, 1),
            (LineworkStyle{{46, 54, 64, 170}, 1, true}));
}

// One rule of refinement per style: styles 2, 3, 4, 6, 7 and 8 raise the map
// settings, the bar settings stay.
TEST(PlotStyleRefinement, MapLevelsByStyle) {
  using skarvel::render::DiscretizeSettings;
  using skarvel::render::PlotStyle;
  const DiscretizeSettings a{8, 5, 8, 1, skarvel::render::NO_LEVEL_LIMIT};
  // Chosen to differ from a in each field, so that raised, lowered and untouched fields can be
  // told apart.
  const DiscretizeSettings b{20, 9, 4, 3, 7};
  for (std::uint8_t v = 0; v <= 8; ++v) {
    const auto style = static_cast<PlotStyle>(v);
    const bool refines = v == 2 || v == 3 || v == 4 || v == 6 || v == 7 || v == 8;
    // int(v) makes the style print as a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(skarvel::render::refines_map_levels(style), refines) << int(v);
    const DiscretizeSettings ra = skarvel::render::refined_for_plot_style(style, a);
    const DiscretizeSettings rb = skarvel::render::refined_for_plot_style(style, b);
    if (refines) {
      EXPECT_EQ(ra, (DiscretizeSettings{16, 5, 16, 1, skarvel::render::NO_LEVEL_LIMIT})) << int(v);
      // The first field is raised to at least 16, so 20 stays where 8 became 16. The second drops
      // from 9 to 5, the third rises from 4 to 16, and the last two pass through unchanged.
      EXPECT_EQ(rb, (DiscretizeSettings{20, 5, 16, 3, 7})) << int(v);
    } else {
      EXPECT_EQ(ra, a) << int(v);
      EXPECT_EQ(rb, b) << int(v);
    }
  }
}

}  // namespace skarvel::render
