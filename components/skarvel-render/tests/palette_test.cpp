/*
 * Checks the weather palettes and colour scales in two ways: whole tables against reference values
 * read from a text file, and chosen counts, colours and levels written out here.
 * load_palette_oracle parses the file afresh for each of the two table tests, which walk the enums
 * by number and use that same number to index the parsed records. The other tests need no file;
 * they cover single palettes and scales, the step from a scale to a DiscreteColormap, and the
 * helpers that build levels and ramps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "skarvel_render/color/weather.hpp"

namespace skarvel::render {

namespace {

// The position in each outer vector is the enum value it is compared with. Palette channels are
// doubles on the 0 to 255 scale, so a reference may carry a fraction.
struct PaletteOracle {
  std::vector<std::vector<std::array<double, 4>>> palettes;
  std::vector<std::vector<double>> named, weather;
};

PaletteOracle load_palette_oracle() {
  std::ifstream in(std::string(tessor_test_data_dir) + "/palette_oracle.txt");
  PaletteOracle o;
  std::string tag;
  // If the file cannot be opened, the loop ends at once and the lists stay empty; the callers'
  // ASSERT_EQ on the sizes then stops them before they index.
  while (in >> tag) {
    if (tag == "palette") {
      // The record's index is read only to step over it: records are appended as they come, so the
      // file must list them in enum order.
      std::size_t i = 0, n = 0;
      in >> i >> n;
      std::vector<std::array<double, 4>> p(n);
      for (auto& c : p) in >> c[0] >> c[1] >> c[2] >> c[3];
      o.palettes.push_back(std::move(p));
    } else {
      std::string which, t;
      std::size_t i = 0, n = 0;
      in >> which >> i >> n;
      std::vector<double> v(n);
      for (auto& x : v) {
        in >> t;
        // strtod also takes spellings such as hexadecimal floats and "inf", which reading a double
        // straight from the stream does not handle reliably.
        x = std::strtod(t.c_str(), nullptr);
      }
      (which == "named" ? o.named : o.weather).push_back(std::move(v));
    }
  }
  return o;
}

}  // namespace

TEST(PaletteOracle, EveryPaletteMatchesMatplotlibWithinOneCount) {
  const PaletteOracle o = load_palette_oracle();
  ASSERT_EQ(o.palettes.size(), WEATHER_PALETTE_COUNT);
  for (std::size_t i = 0; i < WEATHER_PALETTE_COUNT; ++i) {
    const auto got = weather_palette_colors(static_cast<WeatherPalette>(i));
    ASSERT_EQ(got.size(), o.palettes[i].size()) << "palette " << i;
    for (std::size_t k = 0; k < got.size(); ++k) {
      const std::uint8_t ch[4] = {got[k].r, got[k].g, got[k].b, got[k].a};
      for (int c = 0; c < 4; ++c) {
        // The subtraction is done in double, so a channel below its reference cannot wrap around.
        // A 127 passes against 127.5 but fails against 128.2.
        EXPECT_LE(std::fabs(ch[c] - o.palettes[i][k][static_cast<std::size_t>(c)]), 1.0)
            << "palette " << i << " colour " << k << " channel " << c;
      }
    }
  }
}

TEST(PaletteOracle, ScaleLevelsByRepeatedAddition) {
  const PaletteOracle o = load_palette_oracle();
  ASSERT_EQ(o.named.size(), NAMED_SCALE_COUNT);
  for (std::size_t i = 0; i < NAMED_SCALE_COUNT; ++i) {
    // The vectors are compared exactly, so the levels must carry the same rounding as the
    // reference: 0.1 added ten times gives 0.9999999999999999, not 1.0.
    EXPECT_EQ(color_scale_for_palette(static_cast<NamedScale>(i)).levels, o.named[i]) << "named " << i;
  }
  ASSERT_EQ(o.weather.size(), WEATHER_SCALE_COUNT);
  for (std::size_t i = 0; i < WEATHER_SCALE_COUNT; ++i) {
    EXPECT_EQ(weather_color_scale(static_cast<WeatherScale>(i)).levels, o.weather[i]) << "weather " << i;
  }
}

TEST(Palettes, CountsAndAnchors) {
  const auto precip = weather_palette_colors(WeatherPalette::Precipitation);
  ASSERT_EQ(precip.size(), 1500u);
  EXPECT_EQ(precip[0], rgb(255, 255, 255));
  EXPECT_EQ(precip[1], parse_hex_rgb("#dcdcdc"));
  EXPECT_EQ(precip[9], parse_hex_rgb("#818181"));
  EXPECT_EQ(precip[10], parse_hex_rgb("#b8f0c1"));
  EXPECT_EQ(weather_palette_colors(WeatherPalette::Shade), (std::vector<Rgba>{{0, 0, 0, 0}, {0, 0, 0, 96}}));
  const std::pair<WeatherPalette, std::size_t> counts[] = {
      {WeatherPalette::Cape, 80},      {WeatherPalette::Ehi, 180},        {WeatherPalette::Srh, 140},
      {WeatherPalette::Stp, 100},      {WeatherPalette::Range2To10, 80},  {WeatherPalette::Dewpoint, 130},
      {WeatherPalette::Humidity, 100}, {WeatherPalette::Brightness, 140}, {WeatherPalette::Stops27, 27}};
  for (const auto& [p, n] : counts) EXPECT_EQ(weather_palette_colors(p).size(), n);
  EXPECT_EQ(builtin_ramp_palette().size(), 130u);
}

TEST(NamedScales, LevelsAndExtensions) {
  const ColorScale srh = color_scale_for_palette(NamedScale::Srh);
  ASSERT_EQ(srh.levels.size(), 91u);
  EXPECT_EQ(srh.levels[88], 1400.0);
  EXPECT_EQ(srh.levels[90], 1500.0);
  EXPECT_EQ(srh.transparent_below, 0.01);
  const ColorScale stp = color_scale_for_palette(NamedScale::Stp);
  ASSERT_EQ(stp.levels.size(), 101u);
  // Strictly rising, so no level is repeated and no colour band has zero width.
  for (std::size_t i = 0; i + 1 < stp.levels.size(); ++i) EXPECT_LT(stp.levels[i], stp.levels[i + 1]);
  EXPECT_EQ(color_scale_for_palette(NamedScale::Tehi).levels[3], 0.6000000000000001);
  EXPECT_EQ(color_scale_for_palette(NamedScale::EcapeRatio).levels.back(), 1.1000000000000003);
  EXPECT_EQ(color_scale_for_palette(NamedScale::Ecape).levels.size(), 101u);
  EXPECT_EQ(color_scale_for_palette(NamedScale::Range0To500).levels.size(), 71u);
  EXPECT_EQ(color_scale_for_palette(NamedScale::Ehi).levels.size(), 131u);
  EXPECT_EQ(color_scale_for_palette(NamedScale::Uh).levels.size(), 61u);

  const ColorScale cin = color_scale_for_palette(NamedScale::Cin);
  EXPECT_EQ(cin.extend, Extend::Min);
  const DiscreteColormap m =
      discretize_colormap(cin.colors, cin.levels, cin.extend, cin.transparent_below, DiscretizeSettings{});
  EXPECT_EQ(colormap_lookup(m, -400.0), cin.colors.front());
  EXPECT_EQ(colormap_lookup(m, 10.0), m.colors.back());

  const ColorScale li = weather_color_scale(WeatherScale::LiftedIndex);
  EXPECT_EQ(li.colors.front(), parse_hex_rgb("#8f2d1f"));
  EXPECT_EQ(li.colors.back(), parse_hex_rgb("#0b3c5d"));
  EXPECT_EQ(weather_color_scale(WeatherScale::ApparentTemperature).colors.size(), 180u);
}

TEST(NamedScales, BuildColorScale) {
  const DiscretizeSettings panel{8, 5, 8, 1, NO_LEVEL_LIMIT};
  const DiscreteColormap named = build_color_scale(NamedScale::Scp, panel);
  const ColorScale scp = color_scale_for_palette(NamedScale::Scp);
  // Each of the 70 intervals is split into 8, plus one closing level: 561. bar_levels keeps the
  // undivided levels.
  EXPECT_EQ(named.levels.size(), 8u * 70u + 1u);
  EXPECT_EQ(named.bar_levels, scp.levels);
  EXPECT_EQ(named.transparent_below, 0.01);
  EXPECT_EQ(named.over_color, scp.colors.back());
  EXPECT_EQ(named.extend, Extend::Max);
  const ColorScale explicit_scale{std::nullopt, {0, 1}, {rgb(1, 1, 1), rgb(3, 3, 3)}, Extend::Min};
  const DiscreteColormap e = build_color_scale(explicit_scale, DiscretizeSettings{});
  EXPECT_EQ(e.colors, (std::vector<Rgba>{rgb(1, 1, 1)}));
  EXPECT_EQ(e.under_color, rgb(1, 1, 1));
  EXPECT_EQ(e.extend, Extend::Min);
}

TEST(NamedScales, SteppedLevelsAndRamps) {
  // The end of a range is left out, so the shared bound 1 appears once and 2 not at all. Reversed
  // ranges and steps of zero or less add nothing.
  EXPECT_EQ(stepped_levels({{0, 1, 0.5}, {1, 2, 0.5}}), (std::vector<double>{0, 0.5, 1, 1.5}));
  EXPECT_TRUE(stepped_levels({{2, 1, 0.5}, {0, 1, 0}, {0, 1, -1}}).empty());
  const auto r = named_colormap_ramp(std::pair{-40.0, 70.0}, 12);
  ASSERT_EQ(r.size(), 12u);
  EXPECT_EQ(r.front(), parse_hex_rgb("#aee3dc"));  // stop 2
  EXPECT_EQ(r.back(), parse_hex_rgb("#5f0000"));   // stop 13
  EXPECT_EQ(named_colormap_ramp(std::nullopt, 19).at(7), parse_hex_rgb("#f7f7ff"));
  // Colours belong to the bands between levels: two levels give one colour, a single level gives
  // none.
  const auto band = level_colors_from_ramp({0.0, 10.0});
  ASSERT_EQ(band.size(), 1u);
  EXPECT_EQ(band[0], builtin_ramp_palette()[81]);
  EXPECT_TRUE(level_colors_from_ramp({3.0}).empty());
  EXPECT_EQ(level_colors_from_ramp({-100.0, -90.0})[0], builtin_ramp_palette()[0]);
  EXPECT_EQ(level_colors_from_ramp({40.0, 60.0})[0], builtin_ramp_palette()[129]);
}

}  // namespace skarvel::render
