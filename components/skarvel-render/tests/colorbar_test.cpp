#include "skarvel_render/panel/colorbar.hpp"
#include "skarvel_render/text/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "skarvel_render/request/plot_style.hpp"

namespace sr = skarvel::render;

namespace {

sr::PreparedRender bar_request(bool vertical, std::vector<double> stops, std::vector<sr::Rgba> colors) {
  sr::PreparedRender r;
  r.metrics = sr::chrome_builtin_metrics(0, vertical ? sr::PlotStyle::OperationalFast : sr::PlotStyle::Default);
  r.colormap.levels = std::move(stops);
  r.colormap.colors = std::move(colors);
  r.show_colorbar = true;
  return r;
}

sr::ChromeLayout bar_layout(bool vertical) {
  sr::ChromeLayout l;
  l.map_x = 10;
  l.map_y = 10;
  l.map_width = 200;
  l.map_height = 100;
  l.text_step = 4;
  l.label_line_height = 30;
  if (vertical) {
    l.bar_x = 220;
    l.bar_y = 10;
    l.bar_width = 12;
    l.bar_height = 100;
  } else {
    l.bar_x = 30;
    l.bar_y = 150;
    l.bar_width = 160;
    l.bar_height = 12;
  }
  return l;
}

sr::Rgba colour_at(const sr::Canvas& c, std::uint32_t x, std::uint32_t y) {
  const auto* p = c.pixels.data() + (std::size_t{y} * c.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(Colorbar, Ticks) {
  EXPECT_EQ(sr::colorbar_ticks(0, 100, std::nullopt),
            (std::vector<double>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  EXPECT_EQ(sr::colorbar_ticks(0, 37, std::nullopt), (std::vector<double>{0, 5, 10, 15, 20, 25, 30, 35}));
  EXPECT_EQ(sr::colorbar_ticks(0, 100, 25.0), (std::vector<double>{0, 25, 50, 75, 100}));
  EXPECT_EQ(sr::colorbar_ticks(5, 5, std::nullopt), (std::vector<double>{5}));
  // A step that is not positive and finite, or that would give more than
  // 1000 ticks, falls back to the automatic ticks.
  for (double bad :
       {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.01})
    EXPECT_EQ(sr::colorbar_ticks(0, 100, bad).size(), 11u) << bad;
  // Automatic ticks across zero are whole multiples of their step: the one
  // at zero is zero (a running sum gave -1.1e-16, labelled "-0").
  struct Across {
    double first, last, step;
  };
  for (const Across& a :
       {Across{-1, 1, 0.2}, Across{-0.7, 0.9, 0.2}, Across{-3.5, 2.25, 0.5}, Across{-0.03, 0.05, 0.01}}) {
    const std::vector<double> ticks = sr::colorbar_ticks(a.first, a.last, std::nullopt);
    ASSERT_GE(ticks.size(), 2u) << a.first;
    bool zero = false;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      EXPECT_NEAR(ticks[i], (std::ceil(a.first / a.step - 1e-9) + static_cast<double>(i)) * a.step, 1e-12)
          << a.first << " " << i;
      if (std::abs(ticks[i]) < a.step / 2) {
        zero = true;
        EXPECT_EQ(ticks[i], 0.0) << a.first;
        EXPECT_EQ(sr::format_axis_label(ticks[i]), "0") << a.first;
      }
    }
    EXPECT_TRUE(zero) << a.first;
  }
}

TEST(Colorbar, SampleRamp) {
  const std::vector<double> stops{0, 10, 20};
  const std::vector<sr::Rgba> colors{{0, 0, 0, 255}, {100, 100, 100, 255}, {200, 0, 0, 255}};
  EXPECT_EQ(sr::sample_color_ramp(stops, colors, 0.25), (sr::Rgba{50, 50, 50, 255}));
  EXPECT_EQ(sr::sample_color_ramp(stops, colors, -1), colors[0]);
  EXPECT_EQ(sr::sample_color_ramp(stops, colors, 2), colors[2]);
  EXPECT_EQ(sr::sample_color_ramp({5, 5}, colors, 0.5), (sr::Rgba{0, 0, 0, 0}));
  EXPECT_EQ(sr::sample_color_ramp(stops, {}, 0.5), (sr::Rgba{0, 0, 0, 0}));
}

TEST(Colorbar, BandsRunLowToHighAndDividersSitAtInteriorStops) {
  const sr::Rgba lo{255, 0, 0, 255}, hi{0, 0, 255, 255};
  {
    sr::Canvas c = sr::make_canvas(260, 200, {255, 255, 255, 255});
    sr::draw_colorbar(c, bar_layout(false), bar_request(false, {0, 50, 100}, {lo, hi}), std::nullopt);
    EXPECT_EQ(colour_at(c, 35, 155), lo);    // lowest on the left
    EXPECT_EQ(colour_at(c, 185, 155), hi);   // highest on the right
    EXPECT_NE(colour_at(c, 110, 155), lo);   // the divider at 50 blends the ink in
    EXPECT_EQ(colour_at(c, 30, 150).r, 92);  // the frame, in the classic frame ink
  }
  {
    sr::Canvas c = sr::make_canvas(300, 200, {255, 255, 255, 255});
    sr::draw_colorbar(c, bar_layout(true), bar_request(true, {0, 100}, {lo}), std::nullopt);
    EXPECT_EQ(colour_at(c, 225, 12), lo);
    // Two stops: no divider anywhere along the bar.
    for (std::uint32_t y = 11; y < 109; ++y) EXPECT_EQ(colour_at(c, 225, y), lo) << y;
  }
  {
    sr::Canvas c = sr::make_canvas(300, 200, {255, 255, 255, 255});
    sr::draw_colorbar(c, bar_layout(true), bar_request(true, {0, 50, 100}, {lo, hi}), std::nullopt);
    EXPECT_EQ(colour_at(c, 225, 12), hi);  // highest at the top
    EXPECT_EQ(colour_at(c, 225, 107), lo);
  }
}

TEST(Colorbar, OffLeavesTheCanvas) {
  sr::Canvas c = sr::make_canvas(260, 200, {255, 255, 255, 255});
  const auto before = c.pixels;
  auto r = bar_request(false, {0, 100}, {{1, 2, 3, 255}});
  r.show_colorbar = false;
  r.units = "K";
  sr::draw_colorbar(c, bar_layout(false), r, std::nullopt);
  EXPECT_EQ(c.pixels, before);
}

TEST(Colorbar, NothingOutsideTheCanvas) {
  sr::Canvas c = sr::make_canvas(100, 100, {255, 255, 255, 255});
  auto r = bar_request(true, {0, 10, 20, 30}, {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}});
  r.units = "a long label that cannot fit";
  sr::draw_colorbar(c, bar_layout(true), r, std::nullopt);  // the bar starts at x 220, off the canvas
  SUCCEED();
}

TEST(Colorbar, UnitsAreDrawnAsGiven) {
  // The label text is the field's units, trimmed and otherwise unchanged: a
  // caret power is not rewritten as a superscript.
  const auto drawn = [](const char* units) {
    sr::Canvas c = sr::make_canvas(260, 200, {255, 255, 255, 255});
    auto r = bar_request(false, {0, 100}, {{1, 2, 3, 255}});
    r.units = units;
    sr::draw_colorbar(c, bar_layout(false), r, std::nullopt);
    return c.pixels;
  };
  EXPECT_NE(drawn("s^-1"), drawn("s\u207B\u00B9"));
  EXPECT_EQ(drawn("  s^-1 "), drawn("s^-1"));
}
