// Projected overlays: the [-0.1, 1.1] window, linework runs cut by the clip
// mask, marker clamping and shapes, annotation tiers, anchors and ellipsis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core_test_util.hpp"
#include "skarvel_render/rasterize/overlays.hpp"

namespace {

using namespace skarvel::render;

const OverlayFrame kFrame{{0, 100, 0, 100}, PixelRect{10, 10, 101, 101}};

TEST(Overlays, LineworkWindowAndClipRuns) {
  ChromeMetrics chrome{};
  LineworkPath p;
  p.color = {0, 0, 0, 255};
  p.width = 1;
  p.points = {{-5, 50}, {50, 50}, {-20, 20}, {50, 20}};  // u = -0.05 kept, u = -0.2 breaks the run
  Canvas c = make_canvas(130, 130);
  draw_linework(c, kFrame, {p}, chrome, nullptr);
  EXPECT_NE(core_test::px(c, 10 + 20, 10 + 50).a, 0);
  // (-20, 20) joins no run: its two segments are only cut at the frame, and
  // neither passes here.
  EXPECT_EQ(core_test::px(c, 10 + 20, 10 + 65).a, 0);
  // A clip mask covering only the left half: the right part is cut.
  LayerImage mask = make_canvas(101, 101);
  for (std::uint32_t y = 0; y < 101; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) std::fill_n(&mask.pixels[(y * 101 + x) * 4], 4, std::uint8_t{255});
  }
  LineworkPath q;
  q.color = {0, 0, 0, 255};
  q.points = {{5, 30}, {30, 30}, {60, 30}, {90, 30}, {90, 60}, {20, 60}, {10, 60}};
  Canvas d = make_canvas(130, 130);
  draw_linework(d, kFrame, {q}, chrome, &mask);
  EXPECT_NE(core_test::px(d, 10 + 20, 10 + 70).a, 0);
  EXPECT_EQ(core_test::px(d, 10 + 75, 10 + 70).a, 0);
  EXPECT_EQ(core_test::px(d, 10 + 90, 10 + 55).a, 0);
  // The way back in starts with the segment that enters the mask (its outer
  // end stops at the frame).
  EXPECT_NE(core_test::px(d, 10 + 75, 10 + 40).a, 0);
  EXPECT_NE(core_test::px(d, 10 + 15, 10 + 40).a, 0);
}

// A closed shape whose first vertex lies just outside the data keeps every
// side: the segment that enters the data is drawn as the one that leaves it.
TEST(Overlays, LineworkEnteringTheDataKeepsItsFirstSegment) {
  const OverlayFrame frame{{-98.45, -96.5, 37.5, 39.0}, PixelRect{10, 10, 101, 101}};
  LayerImage mask = make_canvas(101, 101);
  std::fill(mask.pixels.begin(), mask.pixels.end(), std::uint8_t{255});
  LineworkPath tri;
  tri.color = {0, 0, 0, 255};
  tri.width = 1;
  tri.points = {{-98.5, 38.0}, {-97.5, 38.6}, {-97.0, 38.2}, {-98.5, 38.0}};
  Canvas c = make_canvas(130, 130);
  draw_linework(c, frame, {tri}, ChromeMetrics{}, &mask);
  const auto canvas_at = [&](double x, double y) {
    const double u = (x - frame.extent[0]) / (frame.extent[1] - frame.extent[0]);
    const double v = 1.0 - (y - frame.extent[2]) / (frame.extent[3] - frame.extent[2]);
    return std::pair<std::uint32_t, std::uint32_t>{static_cast<std::uint32_t>(std::lround(10 + u * 100)),
                                                   static_cast<std::uint32_t>(std::lround(10 + v * 100))};
  };
  // Midpoints of the three sides: entering, inside, leaving.
  for (std::size_t i = 0; i + 1 < tri.points.size(); ++i) {
    const auto [x0, y0] = tri.points[i];
    const auto [x1, y1] = tri.points[i + 1];
    const auto [px, py] = canvas_at((x0 + x1) / 2, (y0 + y1) / 2);
    EXPECT_NE(core_test::px(c, px, py).a, 0) << "side " << i;
  }
}

// Every segment stops at the plot frame: a two-point line whose ends lie far
// beyond the window is drawn across the frame, and a line that enters and
// leaves it (its outer points inside the window) is drawn up to the frame's
// edges; nothing lands outside the frame, and without one nothing lands
// outside the map area.
TEST(Overlays, LineworkIsCutAtThePlotFrame) {
  LayerImage mask = make_canvas(101, 101);
  std::fill(mask.pixels.begin(), mask.pixels.end(), std::uint8_t{255});
  LineworkPath across;
  across.color = {255, 0, 0, 255};
  across.width = 3;
  across.points = {{-500, 50}, {600, 50}};
  LineworkPath through;
  through.color = {0, 0, 255, 255};
  through.width = 3;
  through.points = {{-5, 20}, {50, 30}, {105, 40}};
  const auto painted_outside = [](const Canvas& c, std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < c.height; ++y)
      for (std::uint32_t x = 0; x < c.width; ++x)
        if ((x < x0 || x > x1 || y < y0 || y > y1) && core_test::px(c, x, y).a != 0) ++n;
    return n;
  };
  const LayerImage* const clips[] = {nullptr, &mask};
  for (const LayerImage* clip : clips) {
    SCOPED_TRACE(clip != nullptr ? "clip mask" : "no clip mask");
    // The frame: canvas columns and rows 30 to 90.
    Canvas c = make_canvas(130, 130);
    draw_linework(c, kFrame, {across, through}, ChromeMetrics{}, clip, std::array<std::int64_t, 4>{30, 90, 30, 90});
    EXPECT_EQ(painted_outside(c, 30, 90, 30, 90), 0u);
    for (std::uint32_t x = 30; x <= 90; ++x) EXPECT_EQ(core_test::px(c, x, 10 + 50).r, 255) << x;
    // The second line runs from canvas (5, 90) by (60, 80) to (115, 70): at
    // the frame's left edge it is at y 85.5, at its right edge at y 74.5.
    EXPECT_NE(core_test::px(c, 30, 85).b, 0);
    EXPECT_NE(core_test::px(c, 90, 74).b, 0);
    // Without a frame: the map area, canvas pixels 10 to 110.
    Canvas d = make_canvas(130, 130);
    draw_linework(d, kFrame, {across, through}, ChromeMetrics{}, clip);
    EXPECT_EQ(painted_outside(d, 10, 110, 10, 110), 0u);
    EXPECT_EQ(core_test::px(d, 10, 10 + 50).r, 255);
    EXPECT_EQ(core_test::px(d, 110, 10 + 50).r, 255);
    EXPECT_NE(core_test::px(d, 10, 89).b, 0);
    EXPECT_NE(core_test::px(d, 110, 71).b, 0);
  }
}

TEST(Overlays, MarkersClampAndShapes) {
  Canvas c = make_canvas(130, 130);
  draw_point_markers(c, kFrame, {OverlayMarker{-5, 50, {255, 0, 0, 255}, 3, 1, 0}}, nullptr);
  EXPECT_NE(core_test::px(c, 10, 10 + 47).a, 0);  // centred on the left edge
  EXPECT_EQ(core_test::px(c, 3, 60).a, 0);
  Canvas d = make_canvas(130, 130);
  draw_point_markers(d, kFrame, {OverlayMarker{-20, 50, {255, 0, 0, 255}, 3, 1, 0}}, nullptr);
  EXPECT_EQ(core_test::count_painted(d), 0u);
  Canvas e = make_canvas(130, 130);
  draw_point_markers(e, {{0, 0, 0, 100}, kFrame.map}, {OverlayMarker{50, 50, {255, 0, 0, 255}, 3, 1, 1}}, nullptr);
  EXPECT_EQ(core_test::count_painted(e), 0u);  // degenerate extent
}

TEST(Overlays, AnnotationsTiersAnchorsAndEllipsis) {
  MapAnnotation a;
  a.x = 50;
  a.y = 50;
  a.text = "   ";
  a.marker_radius = 5;
  a.marker_color = {255, 0, 0, 255};
  a.tier = 2;  // 3 px marker
  Canvas c = make_canvas(130, 130);
  draw_annotations(c, kFrame, {a}, nullptr);
  EXPECT_NE(core_test::px(c, 60 + 2, 60).a, 0);
  EXPECT_EQ(core_test::px(c, 60 + 5, 60).a, 0);
  // Anchor 8 with offsets (6, 4): the text's top-left corner.
  MapAnnotation t;
  t.x = 50;
  t.y = 50;
  t.text = "Denver";
  t.anchor = 8;
  t.offset_x = 6;
  t.offset_y = 4;
  Canvas d = make_canvas(130, 130, {255, 255, 255, 255});
  draw_annotations(d, kFrame, {t}, nullptr);
  std::int64_t minx = 1000, miny = 1000;
  for (std::uint32_t y = 0; y < 130; ++y) {
    for (std::uint32_t x = 0; x < 130; ++x) {
      if (core_test::px(d, x, y).r < 250) {
        minx = std::min<std::int64_t>(minx, x);
        miny = std::min<std::int64_t>(miny, y);
      }
    }
  }
  EXPECT_GE(minx, 60 + 6);
  EXPECT_LE(minx, 60 + 8);
  EXPECT_GE(miny, 60 + 4);
  // A text wider than the region ends in "..." and stays inside it.
  MapAnnotation w = t;
  w.text = "A very long annotation text that cannot fit";
  w.anchor = 0;
  Canvas e = make_canvas(130, 130, {255, 255, 255, 255});
  draw_annotations(e, kFrame, {w}, nullptr);
  for (std::uint32_t y = 0; y < 130; ++y) {
    for (std::uint32_t x = 0; x < 130; ++x) {
      if (core_test::px(e, x, y).r < 250) {
        EXPECT_GE(x, 10u);
        EXPECT_LE(x, 110u);
      }
    }
  }
  EXPECT_GT(core_test::count_painted(e), 0u);
}

}  // namespace

namespace {

using namespace skarvel::render;

// The halo is the text drawn at every offset within its radius, however
// wide: a radius of 24 reaches 24 px beyond the glyphs.
TEST(Overlays, WideHaloReachesItsWholeRadius) {
  const OverlayFrame frame{{0, 100, 0, 100}, PixelRect{100, 100, 101, 101}};
  MapAnnotation a;
  a.x = 50;
  a.y = 50;
  a.text = "I";
  a.text_color = {0, 0, 0, 255};
  a.halo_color = {255, 0, 0, 255};
  const auto red_reach = [&](std::uint32_t radius) {
    a.halo_radius = radius;
    Canvas c = make_canvas(301, 301, {255, 255, 255, 255});
    draw_annotations(c, frame, {a}, nullptr);
    std::int64_t left = 1000, dark_left = 1000;
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const Rgba p = core_test::px(c, x, y);
        if (p.r == 255 && p.g < 128) left = std::min<std::int64_t>(left, x);
        if (p.r < 128) dark_left = std::min<std::int64_t>(dark_left, x);
      }
    }
    return dark_left - left;
  };
  const std::int64_t base = red_reach(3);
  EXPECT_EQ(red_reach(16) - base, 13);
  EXPECT_EQ(red_reach(24) - base, 21);
}

}  // namespace
