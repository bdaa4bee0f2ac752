#include "skarvel_render/panel/chrome.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>
#include <vector>

#include "skarvel_render/panel/scalar_panel.hpp"
#include "skarvel_render/product/render.hpp"
#include "skarvel_render/rasterize/pixel_buffers.hpp"
#include "skarvel_render/request/plot_style.hpp"

namespace sr = skarvel::render;

namespace {

struct Box {
  std::int64_t x0 = INT64_MAX, x1 = -1, y0 = INT64_MAX, y1 = -1;
};

// The box of pixels that differ from the page colour within rows y0..y1.
Box ink_box(const sr::Canvas& c, std::uint32_t y0, std::uint32_t y1, sr::Rgba page) {
  Box b;
  for (std::uint32_t y = y0; y <= y1 && y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x) {
      const auto* p = c.pixels.data() + (std::size_t{y} * c.width + x) * 4;
      if (p[0] == page.r && p[1] == page.g && p[2] == page.b) continue;
      b.x0 = std::min<std::int64_t>(b.x0, x);
      b.x1 = std::max<std::int64_t>(b.x1, x);
      b.y0 = std::min<std::int64_t>(b.y0, y);
      b.y1 = std::max<std::int64_t>(b.y1, y);
    }
  return b;
}

sr::PreparedRender request(sr::PlotStyle style) {
  sr::PreparedRender r;
  r.metrics = sr::chrome_builtin_metrics(0, style);
  r.show_colorbar = false;
  r.canvas_width = 600;
  r.canvas_height = 400;
  return r;
}

constexpr sr::Rgba kPage{255, 255, 255, 255};

}  // namespace

TEST(PanelChrome, TitleAloneIsCentredInTheClassicStyle) {
  auto r = request(sr::PlotStyle::Default);
  r.title = "CAPE";
  const auto layout = sr::scale_chrome_layout(600, 400, false, true, r.metrics, r.chrome_scale);
  sr::Canvas c = sr::make_canvas(600, 400, kPage);
  sr::draw_panel_chrome(c, layout, r, {}, std::nullopt, std::nullopt, false);
  const Box b = ink_box(c, 0, layout.map_y - 1, kPage);
  const double mid = (b.x0 + b.x1) / 2.0;
  EXPECT_NEAR(mid, layout.map_x + layout.map_width / 2.0, 3.0);
  // With a subtitle the title moves to the strip's left edge, the subtitle to its right edge.
  r.subtitle_left = "WRF";
  r.subtitle_right = "  ";
  sr::Canvas d = sr::make_canvas(600, 400, kPage);
  sr::draw_panel_chrome(d, layout, r, {}, std::nullopt, std::nullopt, false);
  const Box t = ink_box(d, layout.title_y, layout.subtitle_y - 1, kPage);
  EXPECT_LE(t.x0, layout.map_x + 2);
  const Box s = ink_box(d, layout.subtitle_y, layout.map_y - 1, kPage);
  EXPECT_GE(s.x1, layout.map_x + layout.map_width - 3);
  // The classic map border.
  EXPECT_EQ(d.pixels[(std::size_t{layout.map_y} * 600 + layout.map_x + 10) * 4], 92);
}

// Titles and subtitles are drawn as the product writes them: a unit text
// such as "W/m2" or "g kg^-1" is not rewritten with superscript powers.
TEST(PanelChrome, UnitTextsAreDrawnAsWritten) {
  struct Case {
    const char* name;
    const char *written, *superscript;
    bool subtitle;
  };
  const Case cases[] = {
      {"title", "wrf_hfx [W/m2]", "wrf_hfx [W/m\u00B2]", false},
      {"title with a caret power", "Vorticity [s^-1]", "Vorticity [s\u207B\u00B9]", false},
      {"subtitle", "qv [g kg-1]", "qv [g kg\u207B\u00B9]", true},
  };
  for (const sr::PlotStyle style : {sr::PlotStyle::Default, sr::PlotStyle::OperationalFast}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      const auto draw = [&](const char* text) {
        auto r = request(style);
        r.title = "Map";
        if (k.subtitle)
          r.subtitle_left = text;
        else
          r.title = text;
        const auto layout = sr::scale_chrome_layout(600, 400, false, true, r.metrics, r.chrome_scale);
        sr::Canvas c = sr::make_canvas(600, 400, kPage);
        sr::draw_panel_chrome(c, layout, r, {}, std::nullopt, std::nullopt, false);
        return c.pixels;
      };
      EXPECT_NE(draw(k.written), draw(k.superscript));
    }
  }
}

TEST(PanelChrome, ThreeColumnSubtitlesWarnWhenShortened) {
  auto r = request(sr::PlotStyle::OperationalFast);
  r.title = "TITLE";
  r.subtitle_left = std::string(300, 'x');
  r.subtitle_center = "centre";
  const auto layout = sr::scale_chrome_layout(600, 400, false, true, r.metrics, r.chrome_scale);
  sr::Canvas c = sr::make_canvas(600, 400, kPage);
  ::testing::internal::CaptureStderr();
  sr::draw_panel_chrome(c, layout, r, {}, std::nullopt, std::nullopt, false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the left subtitle does not fit the plot width"), std::string::npos) << err;
}

TEST(PanelChrome, PlotFrameFollowsTheDataFrame) {
  auto r = request(sr::PlotStyle::Default);
  r.frame = sr::FrameSpec{};
  r.frame->frame_mode = sr::FrameMode::Fixed;
  r.frame->frame_color = {200, 0, 0, 255};
  r.frame->frame_width_px = 1;
  const auto layout = sr::scale_chrome_layout(600, 400, false, false, r.metrics, r.chrome_scale);
  sr::Canvas c = sr::make_canvas(600, 400, kPage);
  sr::draw_panel_chrome(c, layout, r, {}, sr::DataFrameRect{10, 100, 20, 80}, std::nullopt, false);
  const auto* p = c.pixels.data() + ((std::size_t{layout.map_y} + 20) * 600 + layout.map_x + 50) * 4;
  EXPECT_GT(p[0], 150);
  EXPECT_LT(p[1], p[0] - 50);  // anti-aliased over two rows: red, half covered
  // frame_mode None draws no frame.
  r.frame->frame_mode = sr::FrameMode::None;
  sr::Canvas d = sr::make_canvas(600, 400, kPage);
  sr::draw_panel_chrome(d, layout, r, {}, sr::DataFrameRect{10, 100, 20, 80}, std::nullopt, false);
  EXPECT_EQ(ink_box(d, 0, 399, kPage).x1, -1);
}

// Under supersampling the plot frame's width and inset are scaled with the
// rest of the panel: a 2-pixel frame 10 pixels inside the map area comes out
// as 2 strong rows at the same place as without supersampling.
TEST(PanelChrome, SupersampledPlotFrameKeepsItsWidthAndInset) {
  const auto strong_rows = [](std::uint32_t factor) {
    auto r = request(sr::PlotStyle::Default);
    r.canvas_width = 240;
    r.canvas_height = 180;
    r.extent = std::array<double, 4>{0.0, 100.0, 0.0, 80.0};
    r.frame = sr::FrameSpec{};
    r.frame->frame_mode = sr::FrameMode::Fixed;
    r.frame->frame_inset_px = 10;
    r.frame->frame_width_px = 2;
    r.frame->frame_color = {200, 0, 0, 255};
    r.supersample = factor;
    r.sharpen = false;
    const std::vector<double> values(20, std::nan(""));
    const sr::MapAreaResult out = sr::render_panel_supersampled(values, 4, 5, r);
    std::vector<std::uint32_t> rows;
    const std::uint32_t x = out.map_rect.x + out.map_rect.width / 2;
    for (std::uint32_t y = out.map_rect.y; y < out.map_rect.y + out.map_rect.height / 2; ++y) {
      const auto* p = out.canvas.pixels.data() + (std::size_t{y} * out.canvas.width + x) * 4;
      if (p[0] > 140 && p[1] < 90 && p[2] < 90) rows.push_back(y);
    }
    return rows;
  };
  const auto plain = strong_rows(1), big = strong_rows(3);
  ASSERT_EQ(plain.size(), 2u);
  ASSERT_GE(big.size(), 2u);
  EXPECT_LE(big.front(), plain.front() + 1);
  EXPECT_GE(big.front() + 1, plain.front());
}

namespace {

// One scalar panel with the given linework under the field, drawn on a
// thread of its own (whose kept base canvas starts empty) or on this one.
sr::Canvas panel_with_linework(const std::vector<sr::LineLayer>& under, bool fresh_thread) {
  auto r = request(sr::PlotStyle::Default);
  r.canvas_width = 240;
  r.canvas_height = 180;
  r.extent = std::array<double, 4>{0.0, 100.0, 0.0, 80.0};
  r.basemap_under = under;
  const std::vector<double> values(20, std::nan(""));  // no data: the basemap shows through
  sr::Canvas out;
  const auto draw = [&] { out = sr::render_scalar_panel(values, 4, 5, r).canvas; };
  if (fresh_thread) {
    std::thread(draw).join();
  } else {
    draw();
  }
  return out;
}

}  // namespace

// The canvas kept between maps (background and the linework under the
// field) is taken again only for the very same linework: sets alike in all
// but one point's place, or holding the same points split otherwise into
// lines and layers, drawn in turn, each show their own lines.
TEST(PanelBase, KeptCanvasServesOnlyItsOwnLinework) {
  std::vector<std::vector<sr::LineLayer>> sets;
  for (const double y : {10.0, 11.0, 70.0}) {
    sr::LineLayer layer;
    layer.color = {20, 30, 40, 255};
    layer.width_px = 2;
    layer.lines = {{{5.0, 5.0}, {50.0, y}, {95.0, 75.0}}};
    sets.push_back({layer});
  }
  // The first set's very points, split into two lines (no segment between
  // them) and into two layers of the same colour and width: the same
  // points one after another, drawn otherwise.
  sets.push_back(sets[0]);
  sets.back()[0].lines = {{{5.0, 5.0}, {50.0, 10.0}}, {{95.0, 75.0}}};
  sets.push_back({sets[0][0], sets[0][0]});
  sets.back()[0].lines = {{{5.0, 5.0}}};
  sets.back()[1].lines = {{{50.0, 10.0}, {95.0, 75.0}}};
  std::vector<sr::Canvas> want;
  for (const auto& s : sets) want.push_back(panel_with_linework(s, true));
  ASSERT_NE(want[0].pixels, want[1].pixels);
  ASSERT_NE(want[1].pixels, want[2].pixels);
  ASSERT_NE(want[0].pixels, want[3].pixels);
  ASSERT_NE(want[0].pixels, want[4].pixels);
  for (int round = 0; round < 2; ++round) {
    for (std::size_t k = 0; k < sets.size(); ++k) {
      EXPECT_EQ(panel_with_linework(sets[k], false).pixels, want[k].pixels) << "set " << k << " round " << round;
      EXPECT_EQ(panel_with_linework(sets[k], false).pixels, want[k].pixels) << "set " << k << " again";
    }
  }
}

// Without linework under the field the base canvas is filled straight into a
// spare buffer of the thread: every byte of it is written, so a panel drawn
// over a spare full of other bytes is the one a fresh thread draws, with
// the page's colour outside the map and the map's inside it.
TEST(PanelBase, CanvasWithoutLineworkIsWrittenWhole) {
  for (const sr::Rgba background : {kPage, sr::Rgba{10, 20, 30, 255}}) {
    auto r = request(sr::PlotStyle::Default);
    r.canvas_width = 240;
    r.canvas_height = 180;
    r.extent = std::array<double, 4>{0.0, 100.0, 0.0, 80.0};
    r.background = background;
    const std::vector<double> values(20, std::nan(""));
    sr::Canvas want;
    std::thread([&] { want = sr::render_scalar_panel(values, 4, 5, r).canvas; }).join();
    const auto layout = sr::scale_chrome_layout(240, 180, false, true, r.metrics, r.chrome_scale);
    const sr::Rgba page = background == kPage ? r.metrics.canvas_color : background;
    const sr::Rgba map = background == kPage ? r.metrics.map_color : background;
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
      const auto* p = want.pixels.data() + (std::size_t{y} * want.width + x) * 4;
      return sr::Rgba{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(0, 179), page);
    EXPECT_EQ(at(layout.map_x + layout.map_width / 2, layout.map_y + layout.map_height / 2), map);
    for (int round = 0; round < 2; ++round) {
      sr::give_back_pixel_buffer(std::vector<std::uint8_t>(want.pixels.size(), 0xA5));
      EXPECT_EQ(sr::render_scalar_panel(values, 4, 5, r).canvas.pixels, want.pixels) << "round " << round;
    }
  }
}
