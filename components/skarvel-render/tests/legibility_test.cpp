// What a reader must be able to read on a map: streamlines drawn step by
// step without casing, contour labels inside the map area's margins, wholly inside the data
// frame and below the barbs, unit powers set as superscripts in chrome
// texts, and colour-bar text inside the canvas with labels that never touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core_test_util.hpp"
#include "skarvel_render/panel/colorbar.hpp"
#include "skarvel_render/rasterize/content_pass.hpp"
#include "skarvel_render/request/plot_style.hpp"
#include "skarvel_render/rasterize/raster.hpp"
#include "skarvel_render/rasterize/streamline_strokes.hpp"
#include "skarvel_render/text/text.hpp"

namespace {

namespace sr = skarvel::render;

}  // namespace

// A streamline layer is drawn step by step: for every seed of its lattice,
// the line traced forward and then backward, each step one anti-aliased
// segment in the layer's own colour. A translucent layer so shows exactly
// what the traced steps blend, where they meet and where lines of several
// seeds run along each other, with or without a batch's kept strokes.
TEST(Legibility, StreamlinesAreDrawnStepByStep) {
  for (const std::uint64_t stride : {30u, 10u, 4u}) {
    SCOPED_TRACE(::testing::Message() << "seed every " << stride << " columns");
    const std::uint64_t nx = 30, ny = 7;
    std::vector<double> u(nx * ny, 8.0), v(nx * ny, 0.0);
    for (std::uint64_t k = 0; k < nx * ny; ++k) v[k] = 1.5 * std::sin(static_cast<double>(k % nx) / 4.0);
    sr::ContentStreamlineLayer s;
    s.u = u;
    s.v = v;
    s.nx = nx;
    s.ny = ny;
    s.column_stride = stride;
    s.row_stride = 3;
    s.max_steps = 200;
    s.step_cells = 0.3;
    s.color = {20, 20, 20, 120};
    s.width = 2;
    const std::vector<double> values(nx * ny, std::nan(""));
    const sr::MapArea area{0, 0, 291, 61, 1, {255, 255, 255, 255}};
    sr::Canvas want = sr::make_canvas(291, 61, {255, 255, 255, 255});
    const sr::StreamlineField f{s.u, s.v, nx, ny, s.max_steps, s.step_cells, s.min_speed, s.color, s.width};
    for (std::uint64_t r = 1; r < ny; r += 3) {
      for (std::uint64_t c = stride / 2; c < nx; c += stride) {
        for (double direction : {1.0, -1.0})
          sr::trace_streamline(want, sr::PixelRect{0, 0, 291, 61}, f, {}, nullptr, static_cast<double>(c),
                               static_cast<double>(r), direction);
      }
    }
    for (const bool kept : {false, true}) {
      sr::StreamlineStrokeCache cache;
      sr::ContentRequest req;
      req.streamline_layers.push_back(s);
      if (kept) req.streamline_strokes = &cache;
      sr::Canvas c = sr::make_canvas(291, 61, {255, 255, 255, 255});
      sr::MapContentReport report;
      sr::rasterize_field_layer(report, c, values, ny, nx, req, area, std::nullopt, {255, 255, 255, 255});
      EXPECT_EQ(c.pixels, want.pixels) << (kept ? "kept strokes" : "traced in the pass");
    }
  }
}

TEST(Legibility, ContourLabelsAreRefusedByTheMapAreaMarginsAlone) {
  // The data is framed in columns 40 to 339 of a 401 x 301 map area and the
  // pass is clipped to that frame. Two vertical lines: x = 200 and x = 335.
  // The label of the line at x = 335 reaches past the frame (and its halo
  // off the clip), yet it keeps the map area's margins and is placed: its
  // ink shows inside the frame next to the frame's right edge.
  const std::uint64_t nx = 41, ny = 31;
  std::vector<double> values(nx * ny);
  for (std::uint64_t i = 0; i < ny; ++i)
    for (std::uint64_t j = 0; j < nx; ++j) values[i * nx + j] = static_cast<double>(j);
  sr::ContourLayer iso;
  iso.nx = nx;
  iso.ny = ny;
  iso.values = values;
  iso.levels = {20.0, 33.5};
  // A half-transparent line: only the labels (drawn opaque) have the pure ink.
  iso.color = {0, 0, 200, 128};
  iso.width = 1;
  iso.labels = true;
  sr::ContentRequest req;
  req.colormap.levels = {-1e9, 1e9};
  req.colormap.colors = {{128, 128, 128, 255}};
  req.contour_layers.push_back(iso);
  req.frame_from_data = 0;
  req.clip_to_frame = true;
  req.content_rect = std::array<std::uint32_t, 4>{40, 339, 0, 300};
  sr::Canvas c = sr::make_canvas(401, 301, {128, 128, 128, 255});
  sr::MapArea area{0, 0, 401, 301, 1, {255, 255, 255, 255}};
  sr::MapContentReport report;
  sr::rasterize_field_layer(report, c, values, ny, nx, req, area, std::nullopt, {0, 0, 0, 255});
  const auto ink_columns = [&](std::uint32_t x0, std::uint32_t x1) {
    std::size_t k = 0;
    for (std::uint32_t y = 0; y < c.height; ++y)
      for (std::uint32_t x = x0; x <= x1; ++x) {
        const sr::Rgba p = core_test::px(c, x, y);
        k += p.r < 40 && p.g < 40 && p.b > 170;
      }
    return k;
  };
  EXPECT_GT(ink_columns(186, 214), 8u);
  EXPECT_GT(ink_columns(300, 339), 8u);
}

TEST(Legibility, ContourLabelBoxKeepsTheMapAreaMargins) {
  // Map area 400 x 300 at (10, 20): a label's box may start 2 px inside the
  // left and top edges and end 3 px inside the right and bottom edges, one
  // pixel further out is refused. The label is centred on the segment's
  // midpoint (fractions truncated), whatever the data's extent inside the
  // map area.
  const sr::MapArea map{10, 20, 400, 300, 1, {255, 255, 255, 255}};
  sr::ContourLayer layer;
  layer.color = {0, 0, 0, 255};
  layer.labels = true;
  const std::string text = sr::format_axis_label(5820);
  const std::int64_t w = sr::text_width_px(text, 1, 1.0f, false);
  const std::int64_t h = sr::text_line_height_px(1, 1.0f, false);
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  // The map-area midpoint whose label box starts at canvas (left, top).
  const auto mid = [&](std::int64_t left, std::int64_t top) {
    return sr::PointF{static_cast<double>(left + w / 2 - map.x) + 0.7, static_cast<double>(top + h / 2 - map.y) + 0.7};
  };
  const std::int64_t x_mid = map.x + 200 - w / 2, y_mid = map.y + 150 - h / 2;
  struct Case {
    const char* name;
    std::int64_t left, top;
    bool kept;
  };
  for (const Case& k :
       {Case{"middle", x_mid, y_mid, true}, Case{"left edge at margin 2", map.x + 2, y_mid, true},
        Case{"left edge at margin 1", map.x + 1, y_mid, false}, Case{"top edge at margin 2", x_mid, map.y + 2, true},
        Case{"top edge at margin 1", x_mid, map.y + 1, false},
        Case{"right edge at margin 3", map.x + 400 - 3 - w, y_mid, true},
        Case{"right edge at margin 2", map.x + 400 - 2 - w, y_mid, false},
        Case{"bottom edge at margin 3", x_mid, map.y + 300 - 3 - h, true},
        Case{"bottom edge at margin 2", x_mid, map.y + 300 - 2 - h, false}}) {
    SCOPED_TRACE(k.name);
    sr::LabelPlacement place{true, 3, 1.0, {}};
    std::vector<sr::LabelBox> boxes;
    std::vector<sr::QueuedLabel> labels;
    const sr::PointF m = mid(k.left, k.top);
    sr::offer_contour_label(map, layer, 0, 5820, {m.x - 6, m.y}, {m.x + 6, m.y}, place, boxes, labels);
    ASSERT_EQ(labels.size(), k.kept ? 1u : 0u);
    if (!k.kept) continue;
    EXPECT_EQ(labels[0].text, text);
    EXPECT_EQ(labels[0].left, k.left);
    EXPECT_EQ(labels[0].top, k.top);
    // The taken box is the label's box grown by 4 px on every side.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].x0, k.left - 4);
    EXPECT_EQ(boxes[0].x1, k.left + w + 4);
    EXPECT_EQ(boxes[0].y0, k.top - 4);
    EXPECT_EQ(boxes[0].y1, k.top + h + 4);
  }
}

TEST(Legibility, ContourLabelScaleHaloAndInkFollowTheMapSize) {
  // Text scale 2 at size factor 0.78 with a halo of radius 2 on maps wider
  // than 1,099 px or at least 700 px high, else scale 1, factor 1.0 and
  // radius 1. The text takes the layer's colour made opaque, the halo the
  // map's halo colour at alpha 248.
  sr::ContourLayer layer;
  layer.color = {10, 20, 200, 128};
  layer.labels = true;
  struct Case {
    std::uint32_t w, h;
    std::uint8_t scale;
    float factor;
    std::uint32_t radius;
  };
  for (const Case& k : {Case{1100, 850, 2, 0.78f, 2}, Case{600, 400, 1, 1.0f, 1}, Case{1099, 699, 1, 1.0f, 1},
                        Case{1100, 400, 2, 0.78f, 2}, Case{600, 700, 2, 0.78f, 2}}) {
    SCOPED_TRACE(std::to_string(k.w) + " x " + std::to_string(k.h));
    const sr::MapArea map{0, 0, k.w, k.h, 1, {250, 240, 230, 17}};
    sr::LabelPlacement place{true, 3, 1.0, {}};
    std::vector<sr::LabelBox> boxes;
    std::vector<sr::QueuedLabel> labels;
    const double cx = k.w / 2.0, cy = k.h / 2.0;
    sr::offer_contour_label(map, layer, 0, 1012, {cx - 10, cy}, {cx + 10, cy}, place, boxes, labels);
    ASSERT_EQ(labels.size(), 1u);
    const auto& l = labels[0];
    EXPECT_EQ(l.size_class, k.scale);
    EXPECT_FLOAT_EQ(l.scale, k.factor);
    EXPECT_EQ(l.halo_width, k.radius);
    EXPECT_EQ(l.color, (sr::Rgba{10, 20, 200, 255}));
    EXPECT_EQ(l.halo_color, (sr::Rgba{250, 240, 230, 248}));
    EXPECT_TRUE(l.halo);
    EXPECT_EQ(l.left, static_cast<std::int32_t>(std::trunc(cx)) -
                          static_cast<std::int32_t>(sr::text_width_px(l.text, k.scale, k.factor, false) / 2));
  }
}

TEST(Legibility, BarbsAreDrawnOverTheContourLabels) {
  // A vertical isoline with its label and a lattice of white barbs over it:
  // the barbs go down after the label, so their staffs cross its text.
  const std::uint64_t n = 21;
  std::vector<double> field(n * n, 15.0);
  sr::ContourLayer iso;
  iso.nx = iso.ny = n;
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = 0; j < n; ++j)
      iso.values.push_back(i >= 8 && i <= 12 ? static_cast<double>(j) : std::nan(""));
  iso.levels = {10.0};
  // A half-transparent line: only the label (drawn opaque) has the pure ink.
  iso.color = {0, 0, 200, 128};
  iso.width = 1;
  iso.labels = true;
  sr::BarbLayer barb;
  barb.nx = barb.ny = n;
  // The isoline runs down the middle (x = 200) between rows 8 and 12 and
  // its label sits between the stations of rows 8 and 9; a southerly wind's
  // thick staffs run up from every station, across the label.
  barb.u.assign(n * n, 0.0f);
  barb.v.assign(n * n, 30.0f);
  barb.length_px = 30;
  barb.color = {255, 255, 255, 255};
  barb.width = 6;
  const auto label_ink = [&](bool with_barbs) {
    sr::ContentRequest req;
    req.colormap.levels = {0, 100};
    req.colormap.colors = {{128, 128, 128, 255}};
    req.contour_layers.push_back(iso);
    if (with_barbs) req.barb_layers.push_back(barb);
    sr::Canvas c = sr::make_canvas(401, 401, {128, 128, 128, 255});
    sr::MapArea area{0, 0, 401, 401, 1, {255, 255, 255, 255}};
    sr::MapContentReport report;
    sr::rasterize_field_layer(report, c, field, n, n, req, area, std::nullopt, {0, 0, 0, 255});
    std::size_t k = 0;
    for (std::size_t i = 0; i < c.pixels.size(); i += 4)
      k += c.pixels[i] < 40 && c.pixels[i + 1] < 40 && c.pixels[i + 2] > 150;  // the label's blue ink
    return std::pair{k, c};
  };
  const auto [plain, plain_canvas] = label_ink(false);
  const auto [covered, covered_canvas] = label_ink(true);
  ASSERT_GE(plain, 8u);
  EXPECT_LT(covered, plain);
  // Where the label's ink is gone, the barbs' white is on top.
  std::size_t white_over_label = 0;
  for (std::size_t i = 0; i < plain_canvas.pixels.size(); i += 4) {
    const bool ink = plain_canvas.pixels[i] < 40 && plain_canvas.pixels[i + 1] < 40 && plain_canvas.pixels[i + 2] > 150;
    white_over_label += ink && covered_canvas.pixels[i] == 255 && covered_canvas.pixels[i + 1] == 255 &&
                        covered_canvas.pixels[i + 2] == 255;
  }
  EXPECT_GT(white_over_label, 0u);
}

TEST(Legibility, FacesCarryTheSuperscriptGlyphs) {
  // Every superscript digit and sign inks something in the bundled faces.
  for (const char* g : {"\u207B", "\u207A", "\u2070", "\u00B9", "\u00B2", "\u00B3", "\u2074", "\u2075", "\u2076",
                        "\u2077", "\u2078", "\u2079"}) {
    sr::Canvas c = sr::make_canvas(40, 40, {255, 255, 255, 255});
    sr::draw_text(c, g, 5, 5, {0, 0, 0, 255}, 2, 1.0f, false);
    EXPECT_GT(core_test::count_painted(c), 0u) << g;
  }
}

TEST(Legibility, ColourBarUnitsStayInsideTheCanvas) {
  // A vertical bar at the canvas's right edge with a units text wider than
  // the room right of the bar: every pixel of the text is drawn, none lost
  // past the edge.
  const auto ink_of = [](std::uint32_t width, const std::string& units) {
    sr::PreparedRender r;
    r.metrics = sr::chrome_builtin_metrics(0, sr::PlotStyle::OperationalFast);
    r.colormap.levels = {0, 10, 20};
    r.colormap.colors = {{1, 2, 3, 255}, {4, 5, 6, 255}};
    r.show_colorbar = true;
    r.units = units;
    sr::ChromeLayout l;
    l.map_x = 10;
    l.map_y = 60;
    l.map_width = 100;
    l.map_height = 100;
    l.text_step = 2;
    l.label_line_height = 20;
    l.bar_x = width - 40;
    l.bar_y = 60;
    l.bar_width = 12;
    l.bar_height = 100;
    sr::Canvas c = sr::make_canvas(width, 220, {255, 255, 255, 255});
    sr::draw_colorbar(c, l, r, std::nullopt);
    std::size_t k = 0;
    for (std::uint32_t y = 0; y < 60; ++y)
      for (std::uint32_t x = 0; x < c.width; ++x) k += core_test::px(c, x, y).r < 200;
    return k;
  };
  for (const char* units : {"10^-5 s^-1", "1e-3 kg kg^{-1}"}) {
    SCOPED_TRACE(units);
    const std::size_t at_edge = ink_of(200, units);
    const std::size_t with_room = ink_of(600, units);
    EXPECT_GT(at_edge, 0u);
    EXPECT_EQ(at_edge, with_room);
  }
}

// Runs of ink along one axis, merged when closer than `merge` pixels.
std::vector<std::pair<std::uint32_t, std::uint32_t>> ink_runs(const std::vector<std::uint32_t>& ink,
                                                              std::uint32_t merge) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  for (std::uint32_t i = 0; i < ink.size(); ++i) {
    if (ink[i] == 0) continue;
    if (!runs.empty() && i < runs.back().second + merge)
      runs.back().second = i + 1;
    else
      runs.emplace_back(i, i + 1);
  }
  return runs;
}

TEST(Legibility, CrowdedHorizontalColourBarLabelsThinGreedily) {
  // Ticks every 10 from 10 to 100 on a bar too short for all of their
  // labels: from the left, each label is kept when it clears the last one
  // kept by six font steps, and dropped otherwise. At twice the label scale
  // the labels are measured as drawn, so that the kept ones never touch.
  for (const float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    sr::PreparedRender r;
    r.metrics = sr::chrome_builtin_metrics(0, sr::PlotStyle::Default);
    r.colormap.levels = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    r.colormap.colors.assign(9, sr::Rgba{90, 90, 90, 255});
    r.show_colorbar = true;
    sr::ChromeLayout l;
    l.map_x = 10;
    l.map_y = 10;
    l.map_width = 200;
    l.map_height = 100;
    l.text_step = 2;
    l.label_scale = scale;
    l.label_line_height = 24 * static_cast<std::uint32_t>(scale);
    l.bar_x = 20;
    l.bar_y = 150;
    l.bar_width = 130;
    l.bar_height = 10;
    sr::Canvas c = sr::make_canvas(240, 200, {255, 255, 255, 255});
    sr::draw_colorbar(c, l, r, std::nullopt);
    std::vector<std::uint32_t> column_ink(c.width, 0);
    for (std::uint32_t y = 150 - l.label_line_height; y < 150 - 3; ++y)
      for (std::uint32_t x = 0; x < c.width; ++x) column_ink[x] += core_test::px(c, x, y).r < 160;
    // The digits of one label lie closer than 4 px; labels at least 12.
    const auto words = ink_runs(column_ink, 4);
    // The labels the rule keeps, computed from the measured widths.
    std::vector<std::pair<std::int64_t, std::int64_t>> want;  // left, width
    for (int v = 10; v <= 100; v += 10) {
      const std::int64_t tw = sr::text_width_px(std::to_string(v), 2, std::max(scale, 1.0f), false);
      const std::int64_t centre = static_cast<std::int64_t>(20 + (v - 10) / 90.0 * 130);
      const std::int64_t left = std::clamp<std::int64_t>(centre - tw / 2, 20, std::max<std::int64_t>(150 - tw, 20));
      if (!want.empty() && !(left > want.back().first + want.back().second + 12)) continue;
      want.emplace_back(left, tw);
    }
    ASSERT_GE(want.size(), 3u);
    EXPECT_LT(want.size(), 10u);  // crowded: some are dropped
    EXPECT_EQ(words.size(), want.size());
    for (std::size_t i = 0; i + 1 < words.size(); ++i) EXPECT_GE(words[i + 1].first, words[i].second + 4) << i;
  }
}

TEST(Legibility, FineColourBarTicksGetTheDecimalsTheyNeed) {
  struct Case {
    double value, step;
    const char* text;
  };
  const Case cases[] = {
      // Whole and tenth steps read as the axis labels do.
      {40, 10, "40"},
      {2.5, 0.5, "2.5"},
      {0.3, 0.1, "0.3"},
      {-10, 5, "-10"},
      // Finer steps keep every tick distinct.
      {0.25, 0.25, "0.25"},
      {0.75, 0.25, "0.75"},
      {0.014, 0.001, "0.014"},
      {0.0145, 0.0005, "0.0145"},
      {0.015, 0.0005, "0.015"},
      {-0.002, 0.002, "-0.002"},
      {0.0, 0.002, "0"},
      // A step below 1e-6 is not taken for a whole number for lying that
      // near zero (each tick of a bar of a few 1e-7 read "0").
      {4e-7, 2e-7, "0.0000004"},
      {-2e-7, 2e-7, "-0.0000002"},
      {3e-6, 1e-6, "0.000003"},
      // No usable step: the axis label.
      {0.25, 0.0, "0.2"},
      {0.25, std::nan(""), "0.2"},
  };
  for (const Case& k : cases) EXPECT_EQ(sr::colorbar_tick_label(k.value, k.step), k.text) << k.value << " " << k.step;
  // A bar of specific humidity (0.010 .. 0.016 kg/kg): no two drawn tick
  // labels are the same text.
  // A bar of a field near zero (-4e-7 .. 4e-7) the same.
  for (const auto& [lo, hi] : {std::pair{0.010, 0.016}, std::pair{-4e-7, 4e-7}}) {
    const std::vector<double> ticks = sr::colorbar_ticks(lo, hi, std::nullopt);
    ASSERT_GE(ticks.size(), 3u);
    for (std::size_t i = 1; i < ticks.size(); ++i) {
      EXPECT_NE(sr::colorbar_tick_label(ticks[i], ticks[1] - ticks[0]),
                sr::colorbar_tick_label(ticks[i - 1], ticks[1] - ticks[0]));
    }
  }
  EXPECT_EQ(sr::fine_tick_label(0.25, 0.5), std::nullopt);
  EXPECT_EQ(sr::fine_tick_label(0.25, 0.25), "0.25");
}

TEST(Legibility, ColourBarUnitsKeepClearOfTheSubtitle) {
  // A vertical bar near the canvas's right edge whose units text is wider
  // than the room right of the bar: the text goes above the bar, but never
  // into the subtitle line, which runs up to the map's right edge.
  struct Case {
    const char* units;
    std::uint32_t canvas_width;
  };
  for (const Case& k : {Case{"dimensionless", 1200}, Case{"10^-5 s^-1", 1200}, Case{"dimensionless", 1160}}) {
    SCOPED_TRACE(::testing::Message() << k.units << " on " << k.canvas_width);
    sr::PreparedRender r;
    r.metrics = sr::chrome_builtin_metrics(0, sr::PlotStyle::OperationalFast);
    r.colormap.levels = {0, 5, 10, 15, 20};
    r.colormap.colors.assign(4, sr::Rgba{90, 90, 90, 255});
    r.show_colorbar = true;
    r.units = k.units;
    r.subtitle_right = "source: Tessor";
    sr::ChromeLayout l;
    l.map_x = 120;
    l.map_y = 110;
    l.map_width = k.canvas_width - 210;
    l.map_height = 720;
    l.text_step = 2;
    l.label_line_height = 20;
    l.title_y = 8;
    l.subtitle_y = 36;
    l.bar_x = k.canvas_width - 82;
    l.bar_y = 62;
    l.bar_width = 12;
    l.bar_height = 820;
    sr::Canvas c = sr::make_canvas(k.canvas_width, 900, {255, 255, 255, 255});
    sr::draw_colorbar(c, l, r, std::nullopt);
    const std::uint32_t sub_h = sr::text_line_height_px(2, 1.0f, false);
    std::size_t in_subtitle = 0, label = 0;
    for (std::uint32_t y = 0; y < l.bar_y; ++y)
      for (std::uint32_t x = 0; x < c.width; ++x) {
        if (core_test::px(c, x, y).r >= 200) continue;
        ++label;
        if (x < l.map_x + l.map_width && y >= l.subtitle_y && y < l.subtitle_y + sub_h) ++in_subtitle;
      }
    EXPECT_GT(label, 0u);
    EXPECT_EQ(in_subtitle, 0u);
  }
}

TEST(Legibility, CrowdedVerticalColourBarLabelsThinFromTheTop) {
  // Ticks every 2 from 0 to 20, one step a little above a label's height
  // plus two font steps: the top label, held at the bar's top, crowds the
  // next one, which is dropped; every later label clears the last one kept
  // (20, 16, 14, 12, ...); the bottom label, held inside the bar, is
  // dropped in turn, as it crowds the one above it. At twice the label scale the labels crowd each
  // other and thin out from the top down, and no two kept ones touch.
  for (const float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    sr::PreparedRender r;
    r.metrics = sr::chrome_builtin_metrics(0, sr::PlotStyle::OperationalFast);
    for (int v = 0; v <= 20; ++v) r.colormap.levels.push_back(v);
    r.colormap.colors.assign(20, sr::Rgba{200, 200, 200, 255});
    r.show_colorbar = true;
    sr::ChromeLayout l;
    l.map_x = 10;
    l.map_y = 40;
    l.map_width = 200;
    l.map_height = 500;
    l.text_step = 2;
    l.label_scale = scale;
    l.label_line_height = 20;
    l.bar_x = 230;
    l.bar_y = 40;
    l.bar_width = 12;
    const std::int64_t line = sr::text_line_height_px(2, 1.0f, false);
    l.bar_height = static_cast<std::uint32_t>(10 * (line + 8));
    sr::Canvas c = sr::make_canvas(420, l.bar_y + l.bar_height + 80, {255, 255, 255, 255});
    sr::draw_colorbar(c, l, r, std::nullopt);
    std::vector<std::uint32_t> row_ink(c.height, 0);
    for (std::uint32_t y = 0; y < c.height; ++y)
      for (std::uint32_t x = l.bar_x + l.bar_width + 8; x < c.width; ++x) row_ink[y] += core_test::px(c, x, y).r < 128;
    const auto words = ink_runs(row_ink, 1);
    const std::int64_t drawn_line = sr::text_line_height_px(2, scale, false);
    if (scale == 1.0f) {
      EXPECT_EQ(words.size(), 9u);  // 20, 16, 14, ..., 2
    } else {
      EXPECT_GE(words.size(), 3u);
      EXPECT_LT(words.size(), 10u);
    }
    for (const auto& [a, b] : words) EXPECT_LE(static_cast<std::int64_t>(b - a), drawn_line) << a;
  }
}

TEST(Legibility, StreamlinesAndIsolinesAreDrawnInTheirOwnInkAlone) {
  // Over a dark red field, streamlines and isolines, dark and solid or
  // translucent, are drawn in their own colour with no pale casing beside
  // them: measured across the line, no pixel near it stands above the field.
  const sr::Rgba field{100, 20, 20, 255};
  const auto lum = [](sr::Rgba p) { return (0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b) / 255.0; };
  struct Case {
    const char* name;
    bool streamline;
    sr::Rgba ink;
  };
  for (const Case& k :
       {Case{"dark isoline", false, {30, 36, 44, 255}}, Case{"translucent isoline", false, {18, 24, 32, 72}},
        Case{"dark streamline", true, {28, 34, 42, 255}}, Case{"translucent streamline", true, {18, 24, 32, 72}}}) {
    SCOPED_TRACE(k.name);
    const std::uint64_t n = 21;
    sr::ContentRequest req;
    req.colormap.levels = {-1e9, 1e9};
    req.colormap.colors = {field};
    std::vector<double> values(n * n);
    for (std::uint64_t i = 0; i < n; ++i)
      for (std::uint64_t j = 0; j < n; ++j) values[i * n + j] = static_cast<double>(j);
    if (k.streamline) {
      // A southerly wind: lines up the columns through the seeds of column
      // 10, at x = 200.
      sr::ContentStreamlineLayer s;
      s.u.assign(n * n, 0.0);
      s.v.assign(n * n, 8.0);
      s.nx = s.ny = n;
      s.column_stride = 20;
      s.row_stride = 20;
      s.max_steps = 200;
      s.step_cells = 0.3;
      s.color = k.ink;
      s.width = 2;
      req.streamline_layers.push_back(s);
    } else {
      // Values rise along the columns: level 10 is the column x = 200.
      sr::ContourLayer iso;
      iso.nx = iso.ny = n;
      iso.values = values;
      iso.levels = {10.0};
      iso.color = k.ink;
      iso.width = 1;
      req.contour_layers.push_back(iso);
    }
    sr::Canvas c = sr::make_canvas(401, 401, field);
    sr::MapArea area{0, 0, 401, 401, 1, {255, 255, 255, 255}};
    sr::MapContentReport report;
    sr::rasterize_field_layer(report, c, values, n, n, req, area, std::nullopt, {0, 0, 0, 255});
    double brightest = 0.0;
    for (std::uint32_t x = 194; x <= 206; ++x) brightest = std::max(brightest, lum(core_test::px(c, x, 150)));
    EXPECT_LT(brightest, lum(field) + 0.02);
  }
}
