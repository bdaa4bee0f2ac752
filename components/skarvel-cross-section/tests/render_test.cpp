#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

#include "skarvel_cross_section/canvas.hpp"
#include "skarvel_cross_section/labels.hpp"
#include "skarvel_cross_section/palettes.hpp"
#include "skarvel_cross_section/render.hpp"

namespace xs = skarvel::section;
using xs::CrossSectionErrorKind;

namespace {

xs::ScalarSection temperature_section() {
  std::vector<double> d, levels;
  for (int i = 0; i <= 60; ++i) d.push_back(i * 523.0 / 60);
  for (double p = 1000; p >= 100; p -= 50) levels.push_back(p);
  std::vector<float> v;
  for (double p : levels)
    for (std::size_t c = 0; c < d.size(); ++c)
      v.push_back(static_cast<float>(25.0 - 90.0 * (1000.0 - p) / 900.0 + 3.0 * std::sin(d[c] / 80.0)));
  auto axis = *xs::new_vertical_axis(levels, xs::VerticalKind::Pressure, false, xs::HeightUnits::Unspecified);
  auto s = *xs::new_scalar_section(d, axis, v);
  s.metadata.field_key = "temperature";
  s.metadata.units = "C";
  return s;
}

std::uint32_t pixel(const xs::RenderedSection& r, std::uint32_t x, std::uint32_t y) {
  const auto* p = &r.pixels[(std::size_t{y} * r.width + x) * 4];
  return xs::rgba(p[0], p[1], p[2], p[3]);
}

// A field of no product on a pressure axis, running from lo at the left
// to hi at the right.
xs::ScalarSection ramp_section(float lo, float hi) {
  std::vector<double> d, levels;
  for (int i = 0; i <= 40; ++i) d.push_back(i * 2.0);
  for (double p = 1000; p >= 200; p -= 100) levels.push_back(p);
  std::vector<float> v;
  for (std::size_t k = 0; k < levels.size(); ++k)
    for (std::size_t c = 0; c < d.size(); ++c)
      v.push_back(lo + (hi - lo) * static_cast<float>(c) / static_cast<float>(d.size() - 1));
  auto axis = *xs::new_vertical_axis(levels, xs::VerticalKind::Pressure, false, xs::HeightUnits::Unspecified);
  auto s = *xs::new_scalar_section(d, axis, v);
  s.metadata.units = "m/s";
  return s;
}

// The pixels of a rectangle of the image, row by row (empty where it leaves
// the image).
std::vector<std::uint32_t> crop(const xs::RenderedSection& r, std::int64_t x, std::int64_t y, std::int64_t w,
                                std::int64_t h) {
  std::vector<std::uint32_t> out;
  for (std::int64_t j = y; j < y + h; ++j)
    for (std::int64_t i = x; i < x + w; ++i)
      out.push_back(i >= 0 && j >= 0 && i < r.width && j < r.height
                        ? pixel(r, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j))
                        : 0u);
  return out;
}

}  // namespace

TEST(SectionRender, Layout) {
  auto o = xs::default_section_render_options();
  auto l = *xs::section_layout(o);
  EXPECT_EQ(l.scale, 1.0f);
  EXPECT_EQ(l.plot.x, 82u);
  EXPECT_EQ(l.plot.y, 64u);
  EXPECT_EQ(l.plot.w, 750u);
  EXPECT_EQ(l.plot.h, 410u);
  o.width = 2800;
  o.height = 1200;
  l = *xs::section_layout(o);
  EXPECT_EQ(l.scale, 2.0f);
  EXPECT_EQ(l.plot.x, 164u);
  EXPECT_EQ(l.plot.w, 2800u - 164 - 256);
  o.width = 10000;
  EXPECT_EQ(xs::section_layout(o)->scale, 6.0f);
  o.margin_bottom = 87;
  EXPECT_EQ(xs::section_layout(o)->plot.x, 82u);
  o = xs::default_section_render_options();
  o.width = 200;
  EXPECT_EQ(xs::section_layout(o).error().kind, CrossSectionErrorKind::NoPlotArea);
  o.width = 1;
  EXPECT_EQ(xs::section_layout(o).error().kind, CrossSectionErrorKind::RenderTooSmall);
  o.width = 0;
  o.height = 0;
  EXPECT_EQ(xs::render_section(temperature_section(), o).error().kind, CrossSectionErrorKind::RenderTooSmall);
  // A canvas above 2^28 pixels is refused as too large.
  o.scale = 1.0f;
  for (const auto& [w, h] : {std::pair{100000u, 100000u}, std::pair{16385u, 16384u}}) {
    o.width = w;
    o.height = h;
    const auto big = xs::render_section(temperature_section(), o);
    ASSERT_FALSE(big.has_value()) << w << "x" << h;
    EXPECT_EQ(big.error().kind, CrossSectionErrorKind::RenderTooLarge);
    EXPECT_EQ(big.error().message(), "render width times height must not exceed 268435456 pixels");
  }
}

TEST(SectionRender, DefaultPixels) {
  const auto r = *xs::render_section(temperature_section(), xs::default_section_render_options());
  ASSERT_EQ(r.pixels.size(), 960u * 560 * 4);
  EXPECT_EQ(pixel(r, 0, 0), 0xFFFFFFFFu);
  const std::uint32_t frame = xs::rgba(0x12, 0x16, 0x1b);
  EXPECT_EQ(pixel(r, 81, 300), frame);
  EXPECT_EQ(pixel(r, 82, 300), frame);
  // The colour bar: x0 = 82 + 750 - 1 + 28, rows from the top at value_max.
  const auto ramp = xs::section_palette_colors(0, 33);
  const std::uint32_t x = 82 + 749 + 28 + 10;
  // Row k of the bar shows the ramp at q = 1 - k / 409, blended between
  // neighbouring ramp colours.
  for (std::uint32_t k = 1; k < 409; k += 17) {
    const double i = (1.0 - k / 409.0) * 32.0;
    const auto lo = static_cast<std::size_t>(std::floor(i)), hi = static_cast<std::size_t>(std::ceil(i));
    std::uint32_t want = 0;
    for (int sh = 0; sh < 24; sh += 8) {
      const double a = (ramp[lo] >> sh) & 255, b = (ramp[hi] >> sh) & 255;
      want |= static_cast<std::uint32_t>(std::round(a + (i - lo) * (b - a))) << sh;
    }
    EXPECT_EQ(pixel(r, x, 64 + k) & 0xFFFFFF, want) << k;
  }
  // Inside the plot: filled (opaque), neither white nor the frame colour.
  const std::uint32_t in = pixel(r, 83, 66);
  EXPECT_EQ(in >> 24, 255u);
  EXPECT_NE(in, 0xFFFFFFFFu);
  EXPECT_NE(in, frame);
}

// The distance axis marks the distance ticks inside the section only: on a
// 123.9 km section (step 25) the regular tick 125 lies beyond the end and is
// not drawn, and the end itself gets no tick in its place.
TEST(SectionRender, DistanceTicksInsideTheSection) {
  auto s = temperature_section();
  for (std::size_t i = 0; i < s.distances_km.size(); ++i)
    s.distances_km[i] = 123.9 * static_cast<double>(i) / static_cast<double>(s.distances_km.size() - 1);
  const auto r = *xs::render_section(s, xs::default_section_render_options());
  // The plot spans columns 82 to 831 and rows 64 to 473; tick marks run
  // from row 473 down to 480, below the frame's two outward rows.
  const std::uint32_t background = pixel(r, 845, 478);
  EXPECT_EQ(pixel(r, 831, 478), background);
  // The tick at 100 km (column 82 + 100 / 123.9 * 749 = 686.5) is drawn.
  EXPECT_TRUE(pixel(r, 686, 478) != background || pixel(r, 687, 478) != background);
}

TEST(SectionRender, StyleResolution) {
  auto s = temperature_section();
  s.metadata.attributes["product_key"] = "rh";
  s.metadata.attributes["field_key"] = "temp";
  auto st = *xs::resolve_section_style(xs::default_section_render_options(), s);
  EXPECT_EQ(st.product, 3);
  s.metadata.attributes = {{"product_style", "nothing"}, {"product_key", "omega"}};
  EXPECT_EQ(xs::resolve_section_style(xs::default_section_render_options(), s)->product, 5);
  s.metadata.attributes = {};
  s.metadata.field_key = "wind";
  s.metadata.units.reset();
  st = *xs::resolve_section_style(xs::default_section_render_options(), s);
  EXPECT_EQ(st.colors, xs::section_palette_colors(4, 25));
  EXPECT_EQ(st.tick_levels, (std::vector<float>{0, 10, 20, 30, 40, 50, 70, 90}));
  EXPECT_TRUE(st.isotherm_levels.empty());
  EXPECT_FALSE(st.zero_line);
  EXPECT_EQ(st.units, "KT");
  EXPECT_EQ(st.colorbar_label, "Wind Speed (kt)");
  s.metadata.field_key = "theta_700hpa";
  st = *xs::resolve_section_style(xs::default_section_render_options(), s);
  EXPECT_EQ(st.short_title, "THETA 700HPA");
  EXPECT_EQ(st.colorbar_label, "THETA 700HPA");
  EXPECT_FALSE(st.units);
  s.metadata.attributes["palette"] = "rh";
  EXPECT_EQ(xs::resolve_section_style(xs::default_section_render_options(), s)->colors.size(), 25u);
  // Only NaN: smoke has no range; temperature has one.
  for (float& v : s.values) v = NAN;
  s.metadata.field_key = "smoke";
  EXPECT_EQ(xs::resolve_section_style(xs::default_section_render_options(), s).error().kind,
            CrossSectionErrorKind::NoFiniteData);
  s.metadata.field_key = "temperature";
  EXPECT_TRUE(xs::render_section(s, xs::default_section_render_options()));
  auto o = xs::default_section_render_options();
  o.colors = {xs::rgba(1, 2, 3)};
  EXPECT_EQ(xs::render_section(s, o).error().kind, CrossSectionErrorKind::ColorRampTooShort);
  o = xs::default_section_render_options();
  o.isotherm_levels = {-5, 5};
  o.zero_line.reset();
  st = *xs::resolve_section_style(o, s);
  EXPECT_EQ(st.isotherm_levels, (std::vector<float>{-5, 5}));
  EXPECT_FALSE(st.zero_line);
  // Automatic colour-bar ticks are the distance ticks of the range: a
  // regular tick within a quarter step above the top is kept (the colour
  // bar draws only the ticks inside the range), and the top itself is then
  // not added.
  o = xs::default_section_render_options();
  o.value_range = std::pair{0.0f, 1.74f};
  s.metadata.field_key = "qcloud";
  st = *xs::resolve_section_style(o, s);
  EXPECT_EQ(st.tick_levels, (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1, 1.25f, 1.5f, 1.75f}));
  // Data range 0 to 14 without product ticks: step 2.
  o = xs::default_section_render_options();
  o.value_range = std::pair{0.0f, 14.0f};
  st = *xs::resolve_section_style(o, s);
  EXPECT_EQ(st.tick_levels, (std::vector<float>{0, 2, 4, 6, 8, 10, 12, 14}));
}

TEST(SectionRender, WindOverlayMismatch) {
  auto s = temperature_section();
  auto o = xs::default_section_render_options();
  xs::SectionWindOverlay w;
  w.columns = s.distances_km.size();
  w.rows = s.axis.levels.size() - 1;
  w.dir_x.assign(w.rows * w.columns, 1.0f);
  w.dir_y = w.dir_x;
  w.speed = w.dir_x;
  o.wind = w;
  const auto e = xs::render_section(s, o).error();
  EXPECT_EQ(e.message(), "shape mismatch for wind overlay: expected " +
                             std::to_string(s.distances_km.size() * s.axis.levels.size()) + " values, found " +
                             std::to_string(w.rows * w.columns));
  o.wind->rows += 1;
  o.wind->dir_x.assign(o.wind->rows * w.columns, 10.0f);
  o.wind->dir_y = o.wind->speed = o.wind->dir_x;
  o.wind->max_columns = 10;
  EXPECT_TRUE(xs::render_section(s, o));
}

// A height-axis section with an overlay, wind barbs and terrain renders;
// SECTION_RENDER_PPM=path writes the pixels for a look.
TEST(SectionRender, OverlaysWindTerrainHeightAxis) {
  std::vector<double> d, z;
  for (int i = 0; i <= 80; ++i) d.push_back(i * 5.0);
  for (int j = 0; j <= 30; ++j) z.push_back(j * 0.5);
  std::vector<float> rh, th;
  for (double h : z)
    for (double x : d) {
      rh.push_back(static_cast<float>(50 + 45 * std::sin(x / 60.0) * std::exp(-h / 6.0)));
      th.push_back(static_cast<float>(300 + 3.5 * h + 4 * std::cos(x / 90.0)));
    }
  auto axis = *xs::new_vertical_axis(z, xs::VerticalKind::Height, false, xs::HeightUnits::Kilometers);
  auto s = *xs::new_scalar_section(d, axis, rh);
  std::vector<double> ground;
  for (double x : d) ground.push_back(400 + 1800 * std::exp(-std::pow((x - 200) / 50.0, 2)));
  s = *xs::with_terrain(std::move(s), *xs::new_terrain_profile(d, ground));
  s.metadata.field_key = "rh";
  s.metadata.attributes = {{"store_cycle", "20240101T120000Z"}, {"forecast_hour", "06"}, {"route_label", "DEN to ICT"}};
  auto o = xs::default_section_render_options();
  xs::SectionOverlay ov{*xs::new_scalar_section(d, axis, th), {300, 310, 320, 330, 340, 350}, "Theta", "K", 330.0f,
                        xs::rgba(80, 20, 120, 220),           xs::rgba(80, 20, 120, 220)};
  o.overlays.push_back(std::move(ov));
  xs::SectionWindOverlay w;
  w.rows = z.size();
  w.columns = d.size();
  for (double h : z)
    for (std::size_t c = 0; c < d.size(); ++c) {
      w.dir_x.push_back(static_cast<float>(5 + 2 * h));
      w.dir_y.push_back(1.0f);
      w.speed.push_back(static_cast<float>(std::hypot(5 + 2 * h, 1.0)));
    }
  w.max_columns = 12;
  w.level_stride = 4;
  o.wind = w;
  o.source_label = "  TEST  ";
  const auto r = xs::render_section(s, o);
  ASSERT_TRUE(r) << r.error().message();
  // The ground (1.5 km above the centre column) is painted over the field.
  const std::uint32_t mid_x = 82 + 375, low_y = 64 + 405;
  const std::uint32_t g = pixel(*r, mid_x, low_y);
  EXPECT_NE(g, xs::rgba(0xf8, 0xfa, 0xfc));
  if (const char* out = std::getenv("SECTION_RENDER_PPM")) {
    std::ofstream f(out, std::ios::binary);
    f << "P6\n" << r->width << " " << r->height << "\n255\n";
    for (std::size_t i = 0; i < r->pixels.size(); i += 4) f.write(reinterpret_cast<const char*>(&r->pixels[i]), 3);
  }
}

// The model defines nothing under its lowest level, a little above the
// ground: there the fill is the sampled value at the sampled coverage, so it
// fades where a cell has missing corners and is left out where the coverage
// is 0.04 or less; nothing is carried down to the ground line. A hole aloft
// is left as the data leave it.
TEST(SectionRender, FillUnderTheLowestLevelFollowsTheSampledCoverage) {
  std::vector<double> d, z, ground;
  for (int i = 0; i <= 40; ++i) d.push_back(i * 2.5);
  for (int j = 0; j <= 100; ++j) z.push_back(j * 100.0);
  for (double x : d) ground.push_back(350.0 + 300.0 * std::exp(-std::pow((x - 30.0) / 12.0, 2)));
  std::vector<float> v;
  for (double h : z)
    for (std::size_t c = 0; c < d.size(); ++c) {
      const double lowest = ground[c] + (d[c] >= 75.0 ? 800.0 : 45.0);
      const bool hole = h >= 5000.0 && h <= 6000.0;
      v.push_back(h < lowest || hole ? NAN : static_cast<float>(290.0 - h / 100.0));
    }
  auto axis = *xs::new_vertical_axis(z, xs::VerticalKind::Height, false, xs::HeightUnits::Meters);
  auto s = *xs::with_terrain(*xs::new_scalar_section(d, axis, v), *xs::new_terrain_profile(d, ground));
  s.metadata.field_key = "tk";
  auto o = xs::default_section_render_options();
  o.isotherm_levels.clear();
  o.zero_line.reset();
  o.draw_grid = false;
  o.value_range = std::pair{190.0f, 290.0f};
  const auto r = xs::render_section(s, o);
  ASSERT_TRUE(r) << r.error().message();
  const xs::PlotRect p{82, 64, 750, 410};
  const xs::Color background = xs::rgba(0xf8, 0xfa, 0xfc);
  // The ramp's colours for 280 K to 290 K are dark reds (R + G + B below
  // 330); the same at part strength over the background is lighter.
  const auto full_strength = [](xs::Color c) { return xs::red_of(c) + xs::green_of(c) + xs::blue_of(c) < 330; };
  int unpainted = 0, faded = 0;
  for (std::uint32_t c = 1; c + 1 < p.w; ++c) {  // the frame covers the edge columns
    const double x = 100.0 * c / (p.w - 1.0);
    if (x >= 72.0) continue;
    const auto k = static_cast<std::size_t>(std::min(x / 2.5, 39.0));
    const double t = x / 2.5 - static_cast<double>(k);
    const double g = ground[k] + t * (ground[k + 1] - ground[k]);
    const auto yg = static_cast<std::uint32_t>(p.y + std::lround((10000.0 - g) / 10000.0 * (p.h - 1.0)));
    for (std::uint32_t above = yg - 4; above < yg - 1; ++above) {
      const double level = 10000.0 * (1.0 - static_cast<double>(above - p.y) / (p.h - 1.0));
      const auto sample = xs::sample_section_value(s, x, level);
      const xs::Color got = pixel(*r, p.x + c, above);
      if (!sample || !(sample->coverage > 0.04f)) {
        EXPECT_EQ(got, background) << "column " << c << " row " << above;
        ++unpainted;
      } else if (sample->coverage < 0.6f) {
        EXPECT_FALSE(full_strength(got)) << "column " << c << " row " << above << " coverage " << sample->coverage;
        ++faded;
      }
    }
    // 5500 m, inside the hole aloft.
    EXPECT_EQ(pixel(*r, p.x + c, p.y + static_cast<std::uint32_t>(std::lround(0.45 * (p.h - 1.0)))), background);
  }
  EXPECT_GT(unpainted + faded, 150);
}

// The title, the legend and the colour-bar label show the unit texts as the
// products give them ("g kg-1"), not with superscript powers.
TEST(SectionRender, UnitTextsAreDrawnAsGiven) {
  struct Case {
    const char *name, *written, *superscript;
  };
  const Case cases[] = {
      {"title", "qv section [g kg-1]", "qv section [g kg\u207B\u00B9]"},
      {"overlay legend", "g kg-1", "g kg\u207B\u00B9"},
      {"colour-bar label", "W/m2", "W/m\u00B2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto draw = [&](const char* text) {
      auto s = temperature_section();
      auto o = xs::default_section_render_options();
      const std::string name = k.name;
      if (name == "title") s.metadata.title = text;
      if (name == "overlay legend")
        o.overlays.push_back(xs::SectionOverlay{temperature_section(),
                                                {0.0},
                                                "Mixing ratio",
                                                text,
                                                0.0f,
                                                xs::rgba(80, 20, 120, 220),
                                                xs::rgba(200, 20, 20, 220)});
      if (name == "colour-bar label") o.colorbar_label = text;
      const auto r = xs::render_section(s, o);
      EXPECT_TRUE(r) << r.error().message();
      return r ? r->pixels : std::vector<std::uint8_t>{};
    };
    EXPECT_NE(draw(k.written), draw(k.superscript));
  }
}

// The title line: class 2 unless the canvas is narrower than the title at
// class 2 plus 28 pixels; the source and the run times always drawn on the
// title's band, right-aligned at the plot's right edge, whatever the title.
TEST(SectionRender, TitleLineClassFollowsTheCanvasWidthAlone) {
  struct Case {
    const char* name;
    std::uint32_t width;
    xs::PlotRect plot;
    const char* title;
    std::uint32_t title_class;
  };
  const char* title = "qcloud+qrain section | 38.20,-98.10 to 38.80,-96.90";
  const std::string very_long(80, 'W');
  const Case cases[] = {
      {"wide", 1200, {82, 64, 990, 450}, title, 2},
      {"default size", 960, {82, 64, 750, 410}, "Cross-Section: TEMP C", 2},
      {"narrow", 800, {82, 64, 590, 250}, title, 2},
      {"700 x 450", 700, {82, 64, 490, 250}, title, 2},
      {"very narrow", 640, {82, 64, 430, 170}, title, 2},
      {"title wider than the canvas", 640, {82, 64, 430, 170}, very_long.c_str(), 1},
  };
  const std::string source = "source: Tessor", run = "Init: 05/01 12Z   +001:00   Valid: 05/01 13:00Z";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto l = xs::section_title_layout(k.title, source, run, k.plot, k.width, 1.0f);
    EXPECT_EQ(l.title_class, k.title_class);
    EXPECT_TRUE(l.source_shown);
    const std::int64_t th = xs::text_line_height(l.title_class, 1.0f), sh = xs::text_line_height(1, 1.0f);
    EXPECT_EQ(l.title_y, std::max<std::int64_t>(std::int64_t{k.plot.y} - th - 20, 8));
    EXPECT_EQ(l.right_y, l.title_y + (th - sh) / 2);
    EXPECT_EQ(l.right_x, std::int64_t{k.plot.x} + k.plot.w - 1 - xs::measure_text_width(source, 1, 1.0f) - 28 -
                             xs::measure_text_width(run, 1, 1.0f));
  }
}

// The colour bar of a field near zero: its ticks are a few 1e-7 apart and
// each read "0" or "-0"; they now read apart, with the decimals their
// spacing needs, and a value that is not zero never reads "0". Ticks a tenth
// or more apart keep the short texts. The labels are checked as drawn: no
// two label images alike.
TEST(SectionRender, ColourBarTicksReadApartNearZero) {
  struct Case {
    float lo, hi;
  };
  const Case cases[] = {{-4e-7f, 4e-7f}, {-3e-6f, 2.5e-6f}, {0.0f, 5e-6f}, {-0.004f, 0.004f}, {1000.0f, 1000.3f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.lo) + " .. " + std::to_string(k.hi));
    const auto s = ramp_section(k.lo, k.hi);
    const auto o = xs::default_section_render_options();
    const auto st = *xs::resolve_section_style(o, s);
    std::vector<float> ticks;
    for (float v : st.tick_levels)
      if (v >= st.value_min && v <= st.value_max) ticks.push_back(v);
    ASSERT_GE(ticks.size(), 3u);
    const double step = xs::colorbar_tick_step(ticks);
    std::set<std::string> texts;
    for (float v : ticks) {
      const std::string t = xs::colorbar_value_label(v, step);
      EXPECT_TRUE(texts.insert(t).second) << t;
      EXPECT_NE(t, "-0");
      if (v != 0.0f) {
        EXPECT_NE(t, "0") << v;
      }
    }

    // As drawn: one crop of each label's row band right of the bar.
    const auto r = *xs::render_section(s, o);
    const xs::PlotRect p = xs::section_layout(o)->plot;
    const float sc = xs::section_layout(o)->scale;
    const auto at_least_one = [&](double n) { return std::max<std::int64_t>(std::llround(n * sc), 1); };
    const std::int64_t x0 = std::int64_t{p.x} + p.w - 1 + at_least_one(28);
    const std::int64_t g = at_least_one(20) + at_least_one(9);
    const std::int64_t lh = xs::text_line_height(1, sc);
    const std::int64_t H = p.h <= 40 ? 40 : p.h;
    std::set<std::vector<std::uint32_t>> drawn;
    for (float v : ticks) {
      const double a = 1.0 - (v - st.value_min) / (static_cast<double>(st.value_max) - st.value_min);
      const double y = p.y + std::clamp(a, 0.0, 1.0) * static_cast<double>(H - 1);
      EXPECT_TRUE(drawn.insert(crop(r, x0 + g, std::llround(y) - lh / 2, 90, lh)).second) << v;
    }
  }
  // A product's ticks, 10 apart, read as before.
  auto wind = temperature_section();
  wind.metadata.field_key = "wind";
  const auto st = *xs::resolve_section_style(xs::default_section_render_options(), wind);
  const double step = xs::colorbar_tick_step(st.tick_levels);
  EXPECT_EQ(step, 20.0);
  for (float v : st.tick_levels) EXPECT_EQ(xs::colorbar_value_label(v, step), xs::format_value_label(v));
  EXPECT_EQ(xs::colorbar_value_label(1.25f, 0.25), "1.25");
  EXPECT_EQ(xs::colorbar_value_label(1.25f, 0.5), "1.2");
  EXPECT_EQ(xs::colorbar_value_label(-1e-9f, 2e-7), "0");
  EXPECT_EQ(xs::colorbar_value_label(2.5e-6f, 1e-6), "0.0000025");
  EXPECT_EQ(xs::colorbar_tick_step(std::vector<float>{1.0f}), 0.0);
}

// The title ends clear of the run times and the source, at least as far
// from them as the run's parts are apart: shortened with "..." where it
// would reach them (at 640 x 320 the whole title ran into the run times),
// whole where it fits. Checked on the layout and on the drawn pixels
// between the two.
TEST(SectionRender, TitleEndsClearOfTheRightHandTexts) {
  const std::string title = "wa section | 38.81,-97.52 to 38.36,-97.15";
  const std::string source = "source: Tessor", run = "Init: 2024-05-01 12Z   +001:00   Valid: 2024-05-01 13Z";
  struct Case {
    std::uint32_t width, height;
    bool whole;
  };
  const Case cases[] = {{640, 320, false}, {700, 350, false}, {960, 560, true}, {1200, 600, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.width) + " x " + std::to_string(k.height));
    auto o = xs::default_section_render_options();
    o.width = k.width;
    o.height = k.height;
    o.source_label = source;
    auto s = temperature_section();
    s.metadata.title = title;
    s.metadata.attributes = {
        {"init_label", "20240501T120000Z"}, {"forecast_hour", "+001:00"}, {"valid_time", "20240501T130000Z"}};
    const auto layout = *xs::section_layout(o);
    const auto l = xs::section_title_layout(title, source, run, layout.plot, k.width, layout.scale);
    const std::int64_t gap = xs::measure_text_width("   ", 1, layout.scale);
    EXPECT_LE(l.title_end + gap, l.right_x);
    EXPECT_EQ(l.title == title, k.whole) << l.title;
    if (!k.whole) {
      EXPECT_TRUE(l.title.ends_with("...")) << l.title;
    }

    const auto r = *xs::render_section(s, o);
    const std::uint32_t background = pixel(r, 0, 0);
    const std::int64_t th = xs::text_line_height(l.title_class, layout.scale);
    std::size_t inked = 0;
    for (std::int64_t y = l.title_y; y < l.title_y + th; ++y)
      for (std::int64_t x = l.right_x - gap + 2; x <= l.right_x - 3; ++x)
        inked += pixel(r, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) != background;
    EXPECT_EQ(inked, 0u);
  }
}
