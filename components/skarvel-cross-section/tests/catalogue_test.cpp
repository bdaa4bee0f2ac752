/*
 * Pins down the lookup tables and text rules that the section style is built from: product keys,
 * palettes, ticks, axis fractions and labels. Expectations are mostly literal values, so a change
 * to a catalogue entry or rounding rule shows up here first. One palette is also compared colour
 * by colour with a file computed by numpy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "skarvel_cross_section/labels.hpp"
#include "skarvel_cross_section/canvas.hpp"
#include "skarvel_cross_section/palettes.hpp"
#include "skarvel_cross_section/products.hpp"

namespace xs = skarvel::section;

TEST(SectionCatalogue, ProductKeys) {
  // Matching ignores case and outer blanks and treats space, hyphen and underscore alike. The
  // whole key must match: "temp_c" is not accepted for its "temp" part.
  const std::pair<const char*, xs::SectionProduct> table[] = {
      {"Temperature", 0}, {"TEMP", 0},     {"  temp ", 0},       {"temp_c", xs::kNoProduct}, {"Wet Bulb", 11},
      {"wet-bulb", 11},   {"wetbulb", 11}, {"fire weather", 19}, {"Wind-Speed", 1},          {"WIND_SPEED", 1}};
  for (const auto& [text, id] : table) EXPECT_EQ(xs::parse_section_product(text), id) << text;
  const auto fire = xs::section_product_style(19);
  EXPECT_EQ(fire.title, "Relative Humidity (%)");
  EXPECT_EQ(fire.palette, 23);
  const auto smoke = xs::section_product_style(14);
  // With neither ticks nor a range of its own, such a product makes resolve_section_style fall
  // back on the caller's values or the data.
  EXPECT_TRUE(smoke.tick_levels.empty());
  EXPECT_FALSE(smoke.value_range);
  EXPECT_EQ(smoke.palette, 17);
  EXPECT_EQ(xs::section_product_style(0).zero_line, 0.0f);
}

TEST(SectionCatalogue, Palettes) {
  EXPECT_EQ(xs::parse_section_palette("temperature-nws-ndfd"), 2);
  EXPECT_EQ(xs::parse_section_palette("cloud_ice"), 11);
  EXPECT_EQ(xs::parse_section_palette("rainbow"), xs::kNoPalette);
  std::map<std::string, std::string> m{{"palette", "rainbow"}, {"palette_name", "wind"}};
  // An unknown name under "palette" gives no palette, even though a second palette key is present.
  EXPECT_EQ(xs::palette_from_metadata(&m), xs::kNoPalette);
  EXPECT_EQ(xs::palette_from_metadata(nullptr), xs::kNoPalette);
  const auto p0 = xs::section_palette_colors(0, 33);
  ASSERT_EQ(p0.size(), 33u);
  EXPECT_EQ(p0.front(), xs::rgba(0x0f, 0x00, 0x3c));
  EXPECT_EQ(p0.back(), xs::rgba(0x46, 0x00, 0x28));
  // Requests below two colours still return both ends of the ramp, which satisfies the two-colour
  // minimum in resolve_section_style.
  for (std::uint64_t n : {0, 1, 2})
    EXPECT_EQ(xs::section_palette_colors(0, n), (std::vector<xs::Color>{p0.front(), p0.back()}));
  const auto p4 = xs::section_palette_colors(4, 11);
  // Index 5 of 11 colours is the exact middle of the ramp, at fraction 0.5.
  EXPECT_EQ(p4[5], xs::rgba(0x7b, 0x1f, 0xa2));
  EXPECT_EQ(xs::section_palette_colors(30, 21), xs::section_palette_colors(7, 21));
  // Against numpy (tests/data/make_palette_oracle.py).
  std::ifstream in(std::string(TESSOR_TEST_DATA_DIR) + "/palette0_33.txt");
  std::string line;
  for (std::size_t i = 0; std::getline(in, line); ++i) {
    // The first character of the line is skipped and the rest read as hex, so 0f003c splits into
    // 0f, 00 and 3c.
    const auto v = static_cast<std::uint32_t>(std::stoul(line.substr(1), nullptr, 16));
    EXPECT_EQ(p0[i], xs::rgba(v >> 16, (v >> 8) & 255, v & 255)) << i;
  }
}

TEST(SectionLabels, Ticks) {
  using V = std::vector<double>;
  EXPECT_EQ(xs::distance_ticks(0, 523, 100), (V{0, 100, 200, 300, 400, 500}));
  // 500 would lie 40 past the end, more than a quarter step, so it is dropped and the end itself
  // closes the list. At 480 it is only 20 past and stays.
  EXPECT_EQ(xs::distance_ticks(0, 460, 100), (V{0, 100, 200, 300, 400, 460}));
  EXPECT_EQ(xs::distance_ticks(12, 480, 100), (V{12, 100, 200, 300, 400, 500}));
  EXPECT_TRUE(xs::distance_ticks(0, 10, 0).empty());
  EXPECT_TRUE(xs::distance_ticks(0, 10, -1).empty());
  EXPECT_EQ(xs::distance_ticks(5, 5, 1), (V{5}));
  EXPECT_EQ(xs::distance_ticks(0, 1e300, 1e-300).size(), 257u);  // 256 regular ticks and the end
  // A regular tick a little beyond an end is kept, and the end is then not
  // appended (a 123.9 km line, a colour bar up to 1.74, a height axis up to
  // 11500 m): an axis or colour bar draws only the ticks inside its range.
  struct Shown {
    double lo, hi, step;
    V ticks;
  };
  // 12000 lies 500 past 11500, exactly a quarter of the 2000 step, so the limit is inclusive.
  for (const Shown& k :
       {Shown{0, 123.9, 25, {0, 25, 50, 75, 100, 125}}, Shown{0, 1.74, 0.25, {0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75}},
        Shown{0, 11500, 2000, {0, 2000, 4000, 6000, 8000, 10000, 12000}},
        Shown{0, 523, 100, {0, 100, 200, 300, 400, 500}}, Shown{12, 480, 100, {12, 100, 200, 300, 400, 500}},
        Shown{5, 5, 1, {5}}})
    EXPECT_EQ(xs::distance_ticks(k.lo, k.hi, k.step), k.ticks) << k.hi;
  const auto p = *xs::new_vertical_axis({1000, 100}, xs::VerticalKind::Pressure, false, xs::HeightUnits::Unspecified);
  EXPECT_EQ(xs::vertical_ticks(p).size(), 12u);
  const auto q =
      *xs::new_vertical_axis({1000, 950, 900}, xs::VerticalKind::Pressure, false, xs::HeightUnits::Unspecified);
  // Over this narrow range the ticks are the axis levels themselves.
  EXPECT_EQ(xs::vertical_ticks(q), (V{1000, 950, 900}));
  const auto h = *xs::new_vertical_axis({0, 15}, xs::VerticalKind::Height, false, xs::HeightUnits::Kilometers);
  EXPECT_EQ(xs::vertical_ticks(h), (V{0, 2.5, 5, 7.5, 10, 12.5, 15}));
  // The fraction runs from 0 at 100 to 1 at 1000: (500 - 100) / 900 on the linear axis, and
  // log(500 / 100) / log(1000 / 100) on the logarithmic one below.
  EXPECT_NEAR(*xs::axis_fraction(p, 500), 400.0 / 900.0, 1e-15);
  auto pl = p;
  pl.log_scale = true;
  EXPECT_NEAR(*xs::axis_fraction(pl, 500), std::log(5.0) / std::log(10.0), 1e-15);
  // A level outside the axis has no fraction; it is not clamped to an end.
  EXPECT_FALSE(xs::axis_fraction(p, 50));
}

TEST(SectionLabels, Texts) {
  // Decimals shrink as values grow: 150.4 loses its fraction, while 0.001234 keeps four places.
  // Trailing zeros go, so 3.02 rounds to 3.0 and prints as "3". 1.25 is an exact binary half and
  // rounds to the even digit, giving 1.2, whereas -1.75 gives -1.8.
  const std::pair<float, const char*> values[] = {{0, "0"},
                                                  {250, "250"},
                                                  {12.5f, "12.5"},
                                                  {3.02f, "3"},
                                                  {0.5f, "0.5"},
                                                  {0.05f, "0.05"},
                                                  {0.001234f, "0.0012"},
                                                  {-0.25f, "-0.25"},
                                                  {0.1f, "0.1"},
                                                  {99.97f, "100"},
                                                  {150.4f, "150"},
                                                  // One decimal, rounded as fixed notation rounds an exact half.
                                                  {1.25f, "1.2"},
                                                  {-1.75f, "-1.8"},
                                                  {12.75f, "12.8"},
                                                  {1.2f, "1.2"},
                                                  {1.26f, "1.3"},
                                                  {7.5f, "7.5"}};
  for (const auto& [v, text] : values) EXPECT_EQ(xs::format_value_label(v), text) << v;
  // The unit is matched without regard to case and appended for Celsius; kelvin adds nothing.
  EXPECT_EQ(xs::format_contour_label(-10, "c"), "-10C");
  EXPECT_EQ(xs::format_contour_label(5, "K"), "5");
  EXPECT_EQ(xs::normalize_unit_label("  Knots "), "KT");
  EXPECT_EQ(xs::normalize_unit_label("deg C"), "DEG C");
  EXPECT_EQ(xs::normalize_unit_label("g/kg"), "G/KG");
  EXPECT_EQ(xs::normalize_unit_label("hPa/hr"), "HPA/HR");
  EXPECT_EQ(xs::title_with_units("RH", "%"), "RH %");
  EXPECT_EQ(xs::title_with_units("TEMP", std::nullopt), "TEMP");
  // Minutes and seconds are dropped from a complete stamp. The next case lacks them and the
  // closing Z, so it is left unchanged.
  EXPECT_EQ(xs::humanize_timestamps("run 20240101T120000Z"), "run 2024-01-01 12Z");
  EXPECT_EQ(xs::humanize_timestamps("20240101T12"), "20240101T12");
  EXPECT_EQ(xs::humanize_timestamps("  "), "");
}
