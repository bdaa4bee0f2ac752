// Drawing primitives: the blend rule, segment geometry, dashes, barbs, the
// even-odd fill against Pillow, and hostile coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core_test_util.hpp"
#include "skarvel_render/canvas/draw.hpp"

namespace {

using namespace skarvel::render;
using core_test::count_painted;
using core_test::px;

constexpr Rgba kRed{255, 0, 0, 255};

TEST(DrawBlend, RuleTable) {
  struct Case {
    Rgba dst;
    Rgba color;
    std::uint8_t alpha;
    Rgba want;
  };
  const Case cases[] = {
      {{10, 20, 30, 40}, {200, 100, 0, 255}, 0, {10, 20, 30, 40}},
      {{10, 20, 30, 40}, {200, 100, 0, 7}, 255, {200, 100, 0, 255}},
      {{0, 0, 0, 0}, {255, 255, 255, 255}, 128, {128, 128, 128, 255}},
      {{100, 0, 255, 255}, {0, 255, 0, 255}, 51, {80, 51, 204, 255}},
      {{0, 0, 0, 0}, {1, 3, 255, 255}, 128, {1, 2, 128, 255}},  // 0.502: 0.502, 1.506, 128.0
  };
  for (const auto& c : cases) {
    Canvas cv = make_canvas(1, 1, c.dst);
    blend_pixel(cv, 0, 0, c.color, c.alpha);
    EXPECT_EQ(px(cv, 0, 0), c.want) << int(c.alpha);
  }
  EXPECT_EQ(coverage_alpha(0.5, 255), 128);
  EXPECT_EQ(coverage_alpha(2.0, 255), 255);
  EXPECT_EQ(coverage_alpha(1.0, 0), 0);
  EXPECT_EQ(saturate_i32(std::nan("")), 0);
  EXPECT_EQ(saturate_i32(1e300), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturate_i32(-1e300), std::numeric_limits<std::int32_t>::min());
}

// The rounding of every blend and coverage: std::round (halves away from
// zero) cut to 0..255, at the halves, just beside them, and past the ends.
TEST(DrawBlend, RoundingMatchesStdRound) {
  const auto want = [](double v) -> int {
    const double r = std::round(v);
    if (!(r > 0.0)) return 0;
    return r >= 255.0 ? 255 : static_cast<int>(r);
  };
  std::vector<double> values{std::nan(""),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             1e300,
                             -1e300,
                             0.0,
                             -0.0};
  for (int k = -8; k <= 1100; ++k) {
    const double v = k / 4.0;
    values.push_back(v);
    values.push_back(std::nextafter(v, -1e9));
    values.push_back(std::nextafter(v, 1e9));
  }
  for (double v : values) EXPECT_EQ(int{coverage_alpha(v, 1)}, want(v)) << v;
  // Through the blend: every destination and alpha for one ink against the
  // rule written out with std::round.
  const Rgba ink{201, 7, 255, 255};
  for (int dst = 0; dst < 256; dst += 3) {
    for (int a = 1; a < 256; ++a) {
      Canvas cv = make_canvas(1, 1, Rgba{static_cast<std::uint8_t>(dst), static_cast<std::uint8_t>(255 - dst), 0, 9});
      blend_pixel(cv, 0, 0, ink, static_cast<std::uint8_t>(a));
      const double m = a / 255.0;
      const Rgba got = px(cv, 0, 0);
      if (a == 255) {
        EXPECT_EQ(got, (Rgba{201, 7, 255, 255}));
        continue;
      }
      EXPECT_EQ(int{got.r}, want(dst * (1.0 - m) + 201 * m)) << dst << " " << a;
      EXPECT_EQ(int{got.g}, want((255 - dst) * (1.0 - m) + 7 * m)) << dst << " " << a;
      EXPECT_EQ(int{got.b}, want(0 * (1.0 - m) + 255 * m)) << dst << " " << a;
    }
  }
}

// Every destination byte, ink byte and alpha: the blend gives the rule in
// doubles, round(dst * (1 - a / 255) + ink * a / 255), on each channel.
TEST(DrawBlend, EveryByteAndAlphaFollowsTheRuleInDoubles) {
  const auto rule = [](int dst, int ink, int a) -> int {
    const double m = a / 255.0;
    const double r = std::round(dst * (1.0 - m) + ink * m);
    return r <= 0.0 ? 0 : (r >= 255.0 ? 255 : static_cast<int>(r));
  };
  Canvas base = make_canvas(256, 1);
  for (int dst = 0; dst < 256; ++dst) {
    auto* p = &base.pixels[static_cast<std::size_t>(dst) * 4];
    p[0] = static_cast<std::uint8_t>(dst);
    p[1] = static_cast<std::uint8_t>(255 - dst);
    p[2] = static_cast<std::uint8_t>((dst * 7) % 256);
    p[3] = 3;
  }
  int wrong = 0;
  for (int ink = 0; ink < 256; ++ink) {
    const auto i = static_cast<std::uint8_t>(ink);
    const Rgba color{i, static_cast<std::uint8_t>(255 - ink), static_cast<std::uint8_t>((ink * 13) % 256), 255};
    for (int a = 1; a < 255; ++a) {
      Canvas cv = base;
      for (std::int64_t x = 0; x < 256; ++x) blend_pixel(cv, x, 0, color, static_cast<std::uint8_t>(a));
      for (int dst = 0; dst < 256 && wrong < 10; ++dst) {
        const Rgba got = px(cv, dst, 0);
        const Rgba was = px(base, dst, 0);
        const bool ok = got.r == rule(was.r, color.r, a) && got.g == rule(was.g, color.g, a) &&
                        got.b == rule(was.b, color.b, a) && got.a == 255;
        if (!ok) {
          ++wrong;
          ADD_FAILURE() << "dst " << dst << " ink " << ink << " alpha " << a;
        }
      }
    }
  }
}

TEST(DrawLine, DotWidthsAndTransparency) {
  Canvas c = make_canvas(21, 21, {255, 255, 255, 255});
  draw_line_aa(c, 10.5, 10.5, 10.5, 10.5, kRed, 4);  // radius 2.5 dot
  EXPECT_EQ(px(c, 10, 10), kRed);
  EXPECT_EQ(px(c, 11, 10), kRed);                        // d = 1: full coverage
  EXPECT_EQ(px(c, 12, 10), (Rgba{255, 127, 127, 255}));  // d = 2: coverage 0.5, alpha 128
  EXPECT_EQ(px(c, 13, 10), (Rgba{255, 255, 255, 255}));  // d = 3: outside the cap

  Canvas a = make_canvas(30, 30, {255, 255, 255, 255}), b = a;
  draw_line_aa(a, 2.3, 3.1, 25.7, 19.9, kRed, 0);
  draw_line_aa(b, 2.3, 3.1, 25.7, 19.9, kRed, 1);
  EXPECT_EQ(a.pixels, b.pixels);

  Canvas t = make_canvas(30, 30, {9, 9, 9, 9});
  const auto before = t.pixels;
  draw_line_aa(t, 0, 0, 29, 29, {255, 0, 0, 0}, 3);
  fill_circle_aa(t, 10, 10, 5, {255, 0, 0, 0});
  draw_ring_aa(t, 10, 10, 5, {255, 0, 0, 0}, 2);
  fill_polygon_rings(t, {{{0, 0}, {20, 0}, {20, 20}}}, {255, 0, 0, 0});
  draw_wind_barb(t, 15, 15, 30, 40, {255, 0, 0, 0}, 12, 1);
  EXPECT_EQ(t.pixels, before);

  // A transparent canvas ends opaque, blended towards black.
  Canvas z = make_canvas(9, 9);
  draw_line_aa(z, 0, 4.5, 9, 4.5, {200, 100, 50, 128}, 1);
  EXPECT_EQ(px(z, 4, 4), (Rgba{100, 50, 25, 255}));
  EXPECT_EQ(px(z, 4, 0).a, 0);
}

TEST(DrawLine, CoverageIsTheDistanceRuleAtEveryPixel) {
  // Every pixel of an anti-aliased line is the colour blended with
  // clamp(width / 2 + 0.5 - distance to the segment, 0, 1): the same bytes
  // whether the distance is taken exactly or settled by its square.
  const struct {
    double x0, y0, x1, y1;
    std::uint32_t width;
  } cases[] = {{3.2, 4.7, 40.9, 29.1, 1},  {5.5, 30.25, 44.0, 2.0, 2}, {10.0, 10.0, 10.0, 10.0, 3},
               {2.0, 17.5, 45.0, 17.5, 4}, {20.3, 1.0, 21.1, 33.0, 7}, {0.0, 0.0, 47.0, 35.0, 0}};
  const Rgba ink{20, 90, 200, 230};
  for (const auto& c : cases) {
    Canvas got = make_canvas(48, 36, {255, 255, 255, 255});
    draw_line_aa(got, c.x0, c.y0, c.x1, c.y1, ink, c.width);
    Canvas want = make_canvas(48, 36, {255, 255, 255, 255});
    const double half = std::max<std::uint32_t>(c.width, 1) / 2.0;
    const double dx = c.x1 - c.x0, dy = c.y1 - c.y0, len2 = dx * dx + dy * dy;
    for (std::int64_t y = 0; y < 36; ++y) {
      for (std::int64_t x = 0; x < 48; ++x) {
        const double cx = x + 0.5, cy = y + 0.5;
        const double t = len2 <= 1e-12 ? 0.0 : std::clamp(((cx - c.x0) * dx + (cy - c.y0) * dy) / len2, 0.0, 1.0);
        const double d = std::hypot(cx - (c.x0 + t * dx), cy - (c.y0 + t * dy));
        const double cov = std::clamp(half + 0.5 - d, 0.0, 1.0);
        if (cov > 0.0) blend_pixel(want, x, y, ink, coverage_alpha(cov, ink.a));
      }
    }
    EXPECT_EQ(got.pixels, want.pixels) << c.x0 << "," << c.y0 << " width " << c.width;
  }
}

TEST(DrawDash, PatternAndRhythmAcrossJoints) {
  // Width 1: dash 7, gap 4 from a start at phase 0.
  Canvas c = make_canvas(60, 5, {255, 255, 255, 255});
  draw_dashed_line(c, 0, 2.5, 60, 2.5, kRed, 0, true);
  std::string row;
  for (std::uint32_t x = 0; x < 30; ++x) row += px(c, x, 2) == kRed ? '#' : (px(c, x, 2).g == 255 ? '.' : '+');
  // Caps reach half a pixel past each dash end: pixels 7 and 10 get half
  // coverage, 8 and 9 stay clear.
  EXPECT_EQ(row, "#######+..+#######+..+#######+");
  // Two dashed pieces of one straight line paint like one.
  Canvas one = make_canvas(120, 7), two = make_canvas(120, 7);
  draw_dashed_line(one, 3, 3.5, 117, 3.5, kRed, 2, true);
  draw_dashed_line(two, 3, 3.5, 50.3, 3.5, kRed, 2, true);
  draw_dashed_line(two, 50.3, 3.5, 117, 3.5, kRed, 2, true);
  for (std::uint32_t x = 0; x < 120; ++x) {
    if (x >= 46 && x <= 54) continue;  // the joint's caps blend twice
    EXPECT_EQ(px(one, x, 3).a != 0, px(two, x, 3).a != 0) << x;
  }
  Canvas s = make_canvas(10, 10);
  draw_dashed_line(s, 5, 5, 5, 5, kRed, 1, true);
  draw_dashed_line(s, 5, 5, std::nan(""), 5, kRed, 1, true);
  EXPECT_EQ(count_painted(s), 0u);
}

TEST(DrawBarb, CalmHalfAndFullBarbs) {
  const double L = 20;
  auto barb = [&](double u, double v) {
    Canvas c = make_canvas(64, 64);
    draw_wind_barb(c, 32, 32, u, v, kRed, L, 1);
    return c;
  };
  Canvas calm = make_canvas(64, 64);
  fill_circle_aa(calm, 32, 32, 2, kRed);
  EXPECT_EQ(barb(2.49, 0).pixels, calm.pixels);

  // Wind from the west (u > 0): the staff points left. 2.5 -> half barb 1.5
  // spacings in from the tip.
  const double t = std::max(0.16 * L, 2.0);
  Canvas half = make_canvas(64, 64);
  draw_line_aa(half, 32 - L, 32, 32, 32, kRed, 1);
  const double w = L - 1.5 * t;
  draw_line_aa(half, 32 - w, 32, 32 - w - 0.0625 * L, 32 - 0.2 * L, kRed, 1);
  EXPECT_EQ(barb(2.5, 0).pixels, half.pixels);
  EXPECT_EQ(barb(7.4, 0).pixels, half.pixels);

  Canvas full = make_canvas(64, 64);
  draw_line_aa(full, 32 - L, 32, 32, 32, kRed, 1);
  draw_line_aa(full, 32 - L, 32, 32 - L - 0.125 * L, 32 - 0.4 * L, kRed, 1);
  EXPECT_EQ(barb(7.5, 0).pixels, full.pixels);

  // 65: a pennant, a full barb and a half barb.
  Canvas p = barb(65, 0);
  Canvas q = make_canvas(64, 64);
  draw_line_aa(q, 32 - L, 32, 32, 32, kRed, 1);
  // Staff direction d = (-1, 0); the flags stand on q = (0, -1).
  const double bx = 32 - L, dx = -1, qy = -1;
  draw_line_aa(q, bx, 32, bx + 0.125 * L, 32 + 0.4 * L * qy, kRed, 2);
  draw_line_aa(q, bx + 0.125 * L, 32 + 0.4 * L * qy, bx + 0.25 * L, 32, kRed, 2);
  draw_line_aa(q, bx + 0.25 * L, 32, bx, 32, kRed, 2);
  const double w2 = L - (0.25 * L + t);
  draw_line_aa(q, 32 + w2 * dx, 32, 32 + w2 * dx + 0.125 * L * dx, 32 - 0.4 * L, kRed, 1);
  const double w3 = w2 - t;
  draw_line_aa(q, 32 + w3 * dx, 32, 32 + w3 * dx + 0.0625 * L * dx, 32 - 0.2 * L, kRed, 1);
  EXPECT_EQ(p.pixels, q.pixels);
}

TEST(DrawPolygon, EvenOddHolesAndDegenerateInput) {
  const PointList outer{{2, 2}, {18, 2}, {18, 18}, {2, 18}};
  for (bool reverse : {false, true}) {
    PointList inner{{6, 6}, {14, 6}, {14, 14}, {6, 14}};
    if (reverse) std::reverse(inner.begin(), inner.end());
    Canvas c = make_canvas(20, 20);
    fill_polygon_rings(c, {outer, inner}, kRed);
    EXPECT_EQ(px(c, 3, 3), kRed);
    EXPECT_EQ(px(c, 10, 10).a, 0);
    EXPECT_EQ(px(c, 2, 2), kRed);    // left edge inside the span
    EXPECT_EQ(px(c, 18, 10), kRed);  // floor(18) is filled
    EXPECT_EQ(px(c, 10, 18).a, 0);   // row 18's centre is outside
  }
  Canvas c = make_canvas(20, 20);
  const double nan = std::nan("");
  fill_polygon_rings(c, {{{nan, nan}, {nan, 3}, {4, nan}}}, kRed);
  fill_polygon_rings(c, {{{1, 5}, {15, 5}}}, kRed);  // horizontal: no crossing
  fill_polygon_rings(c, {}, kRed);
  fill_polygon_rings(c, {outer}, kRed, PixelClipRect{30, 30, 40, 40});
  EXPECT_EQ(count_painted(c), 0u);
  Canvas clipped = make_canvas(20, 20);
  fill_polygon_rings(clipped, {outer}, kRed, PixelClipRect{5, 5, 7, 9});
  EXPECT_EQ(count_painted(clipped), 3u * 5u);
}

TEST(DrawPolygon, MatchesPillowWithinHalfAPercent) {
  // A large 13-gon with a hole of opposite orientation, at non-integer
  // coordinates. Pillow also paints the outline, so the differences sit on
  // the boundary.
  constexpr std::uint32_t W = 400, H = 320;
  PointList poly, hole;
  for (int i = 0; i < 13; ++i) {
    const double a = i * 2.0 * M_PI / 13.0 + 0.1;
    poly.emplace_back(200.3 + 190.7 * std::cos(a), 160.6 + 150.2 * std::sin(a));
  }
  for (int i = 0; i < 7; ++i) {
    const double a = -i * 2.0 * M_PI / 7.0;
    hole.emplace_back(150.2 + 60.1 * std::cos(a), 140.9 + 45.3 * std::sin(a));
  }
  Canvas c = make_canvas(W, H);
  fill_polygon_rings(c, {poly, hole}, kRed);
  auto list = [](const PointList& p) {
    std::string s = "[";
    for (const auto& [x, y] : p) s += "(" + std::to_string(x) + "," + std::to_string(y) + "),";
    return s + "]";
  };
  const std::string script =
      "from PIL import Image, ImageDraw, ImageChops\n"
      "a = Image.new('1', (400, 320), 0); ImageDraw.Draw(a).polygon(" +
      list(poly) +
      ", fill=1)\n"
      "b = Image.new('1', (400, 320), 0); ImageDraw.Draw(b).polygon(" +
      list(hole) +
      ", fill=1)\n"
      "print(ImageChops.logical_xor(a, b).convert('L').tobytes().hex())\n";
  const auto path = core_test::write_file("poly.py", script);
  auto [rc, out] = core_test::run("/usr/bin/python3 '" + path.string() + "'");
  ASSERT_EQ(rc, 0) << out;
  ASSERT_GE(out.size(), std::size_t{W} * H * 2);
  std::size_t differ = 0;
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      const std::size_t i = (std::size_t{y} * W + x) * 2;
      const bool pil = out.compare(i, 2, "00") != 0;
      differ += pil != (px(c, x, y).a != 0);
    }
  }
  EXPECT_LT(static_cast<double>(differ) / (double{W} * H), 0.005) << differ;
}

// Rings of many edges (coastlines of thousands of points) fill exactly the
// pixels of the row rule, opaque and translucent: at each row centre the
// crossings of every closed ring's edges, sorted, pair into spans, and a
// pixel is filled once when its left edge lies inside a span.
TEST(DrawPolygon, ManyEdgesFollowTheRowRuleAtEveryPixel) {
  constexpr std::uint32_t W = 160, H = 120;
  std::vector<PointList> rings;
  std::uint64_t state = 12345;
  const auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int r = 0; r < 3; ++r) {
    PointList ring;
    for (int i = 0; i < 1500; ++i) {
      const double a = i * 2.0 * M_PI / 1500.0, radius = 30.0 + 40.0 * r + 12.0 * next();
      ring.emplace_back(80.0 + radius * std::cos(a) + 3.0 * next(), 60.0 + 0.8 * radius * std::sin(a) + 3.0 * next());
    }
    rings.push_back(std::move(ring));
  }
  const Rgba ground{10, 20, 30, 255};
  for (const Rgba color : {kRed, Rgba{200, 100, 50, 128}}) {
    Canvas c = make_canvas(W, H, ground);
    fill_polygon_rings(c, rings, color);
    Canvas want = make_canvas(W, H, ground);
    for (std::uint32_t row = 0; row < H; ++row) {
      const double sy = row + 0.5;
      std::vector<double> xs;
      for (const PointList& ring : rings) {
        for (std::size_t i = 0; i < ring.size(); ++i) {
          const auto [ax, ay] = ring[i];
          const auto [bx, by] = ring[(i + 1) % ring.size()];
          if (std::abs(by - ay) < 1e-9) continue;
          const double lo = std::min(ay, by), hi = std::max(ay, by);
          if (lo <= sy && sy < hi) xs.push_back(ax + (sy - ay) * (bx - ax) / (by - ay));
        }
      }
      std::sort(xs.begin(), xs.end());
      for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
        for (double col = std::max(std::ceil(xs[i]), 0.0); col <= std::min(std::floor(xs[i + 1]), W - 1.0); ++col)
          blend_pixel(want, static_cast<std::int64_t>(col), row, color, color.a);
      }
    }
    std::size_t differ = 0, filled = 0;
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x) {
        differ += px(c, x, y) == px(want, x, y) ? 0 : 1;
        filled += px(c, x, y) == ground ? 0 : 1;
      }
    EXPECT_EQ(differ, 0u) << int{color.a};
    EXPECT_GT(filled, 2000u);
  }
}

TEST(DrawHostile, HugeNanAndTinyCanvasesFinishWithoutWritingOutside) {
  const double big = 1e9, nan = std::nan("");
  for (std::uint32_t size : {1u, 7u}) {
    Canvas c = make_canvas(size, size);
    const std::uint32_t widths[] = {0, 1, 5, std::numeric_limits<std::uint32_t>::max()};
    for (auto w : widths) {
      draw_line_aa(c, -big, -big, big, big, kRed, w);
      draw_line_aa(c, nan, 0, 3, 3, kRed, w);
      draw_dashed_line(c, -big, 0.5, big, 0.5, kRed, w, true);
      draw_dashed_line(c, -big, -big, big, big * 0.5, kRed, w, true);
      draw_ring_aa(c, 0, 0, big, kRed, w);
      draw_wind_barb(c, 0, 0, 1e300, -1e300, kRed, big, w);
      draw_wind_barb(c, 0, 0, 400, 0, kRed, 30, w);
    }
    fill_circle_aa(c, big, -big, big, kRed);
    fill_circle_aa(c, 0, 0, 1e300, kRed);
    fill_polygon_rings(c, {{{-big, -big}, {big, -big}, {0, big}}}, kRed);
    fill_polygon_rings(c, {{{-big, -big}, {big, -big}, {0, big}}}, kRed,
                       PixelClipRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
    EXPECT_EQ(c.pixels.size(), std::size_t{size} * size * 4);
    EXPECT_GT(count_painted(c), 0u);
  }
  Canvas empty = make_canvas(0, 0);
  draw_line_aa(empty, 0, 0, 5, 5, kRed, 3);
  fill_polygon_rings(empty, {{{0, 0}, {5, 0}, {0, 5}}}, kRed);
  EXPECT_TRUE(empty.pixels.empty());
}

TEST(DrawBasemap, MapsDataBoundsAndSkipsUncoloured) {
  ChromeMetrics chrome{};
  BasemapPolygon land{{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, kRed, 1};
  Canvas c = make_canvas(30, 30);
  fill_basemap_polygons(c, PixelRect{5, 5, 11, 11}, DataBounds{0, 10, 0, 10}, {land}, chrome);
  EXPECT_GT(count_painted(c), 0u);
  EXPECT_EQ(px(c, 4, 10).a, 0);
  Canvas d = make_canvas(30, 30);
  fill_basemap_polygons(d, PixelRect{5, 5, 11, 11}, DataBounds{0, 0, 0, 10}, {land}, chrome);
  EXPECT_EQ(count_painted(d), 0u);
}

// A layer blended onto the canvas gives blend_pixel of each of its pixels
// (opaque colour, its alpha as the weight) where the mask is set: any
// offset (also partly off the canvas or wider than it), with or without a
// mask, a mask smaller or larger than the layer (nothing beyond the smaller),
// and layers whose alphas mix 0, 255, the soft edges' 216 and any other.
TEST(DrawBlend, LayerBlendIsBlendPixelOfEachPixel) {
  std::uint32_t state = 777;
  const auto next = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(state >> 16);
  };
  const auto noise = [&](std::uint32_t w, std::uint32_t h, int clear_in_8) {
    RgbaImage img = make_canvas(w, h);
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = next();
    for (std::size_t i = 3; i < img.pixels.size(); i += 4)
      if (next() % 8 < clear_in_8) img.pixels[i] = next() % 2 ? 0 : 255;
    return img;
  };
  // Alphas 0 (2 in 8), 255 (4 in 8), 216 and any other.
  const auto soft = [&](std::uint32_t w, std::uint32_t h) {
    RgbaImage img = noise(w, h, 0);
    for (std::size_t i = 3; i < img.pixels.size(); i += 4) {
      const int k = next() % 8;
      if (k < 2)
        img.pixels[i] = 0;
      else if (k < 6)
        img.pixels[i] = 255;
      else if (k == 6)
        img.pixels[i] = 216;
    }
    return img;
  };
  const RgbaImage full_mask = noise(23, 17, 4), small_mask = noise(11, 9, 4), wide_mask = noise(40, 30, 4);
  struct Case {
    const char* name;
    std::int64_t x, y;
    const RgbaImage* mask;
  };
  const std::vector<Case> cases = {
      {"inside, no mask", 4, 3, nullptr},       {"inside, mask", 4, 3, &full_mask},
      {"off the top left", -5, -4, &full_mask}, {"off the bottom right", 20, 15, nullptr},
      {"small mask", 2, 1, &small_mask},        {"mask larger than the layer", 1, 2, &wide_mask},
      {"far off", 500, -500, &full_mask},       {"far left", -40, 0, nullptr},
      {"at the origin", 0, 0, &full_mask},      {"wider than the canvas", -3, 2, nullptr}};
  const RgbaImage hard_layer = noise(23, 17, 3), soft_layer = soft(23, 17);
  // Opaque but for one pixel in sixteen (clear or soft): runs of opaque pixels.
  const RgbaImage opaque_layer = [&] {
    RgbaImage img = noise(23, 17, 0);
    for (std::size_t i = 3; i < img.pixels.size(); i += 4)
      img.pixels[i] = next() % 16 != 0 ? 255 : next() % 2 ? 0 : 100;
    return img;
  }();
  const RgbaImage base = noise(30, 24, 0), narrow = noise(18, 24, 0);
  for (const Case& k : cases)
    for (const RgbaImage* layer : {&hard_layer, &soft_layer, &opaque_layer})
      for (const RgbaImage* canvas : {&base, &narrow}) {
        SCOPED_TRACE(::testing::Message() << k.name
                                          << (layer == &soft_layer     ? ", soft layer"
                                              : layer == &opaque_layer ? ", opaque layer"
                                                                       : ", hard layer")
                                          << (canvas == &narrow ? ", narrow canvas" : ""));
        RgbaImage got = *canvas, want = *canvas;
        blend_layer(got, k.x, k.y, *layer, k.mask);
        for (std::uint32_t r = 0; r < layer->height; ++r)
          for (std::uint32_t c = 0; c < layer->width; ++c) {
            if (k.mask != nullptr && (c >= k.mask->width || r >= k.mask->height ||
                                      k.mask->pixels[(std::size_t{r} * k.mask->width + c) * 4 + 3] == 0))
              continue;
            const std::uint8_t* s = &layer->pixels[(std::size_t{r} * layer->width + c) * 4];
            blend_pixel(want, k.x + c, k.y + r, {s[0], s[1], s[2], 255}, s[3]);
          }
        EXPECT_EQ(got.pixels, want.pixels);
      }
}

}  // namespace

namespace {

// Uniform draws in [0, 1) from a 64-bit linear congruential sequence.
struct UnitDraws {
  std::uint64_t state;
  double operator()() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

// The coverage of the pixel centred at (cx, cy) by a pen of this width along
// the segment, with the distance taken by hypot.
double distance_rule_coverage(double cx, double cy, double x0, double y0, double x1, double y1, std::uint32_t width) {
  const double half = std::max<std::uint32_t>(width, 1) / 2.0;
  const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
  const double t = len2 <= 1e-12 ? 0.0 : std::clamp(((cx - x0) * dx + (cy - y0) * dy) / len2, 0.0, 1.0);
  const double d = std::hypot(cx - (x0 + t * dx), cy - (y0 + t * dy));
  return std::clamp(half + 0.5 - d, 0.0, 1.0);
}

}  // namespace

// Many segments at random places, lengths, widths and inks: every pixel of a
// line is the distance rule with the distance taken by hypot, whichever way
// the renderer settles it.
TEST(DrawLine, RandomSegmentsFollowTheHypotRule) {
  UnitDraws unit{0x9e3779b97f4a7c15ull};
  const auto rule = distance_rule_coverage;
  for (int n = 0; n < 300; ++n) {
    const double x0 = unit() * 40, y0 = unit() * 30;
    // Short, long, axis-aligned and steep segments, and points on the pixel grid.
    double x1 = x0 + (unit() - 0.5) * (n % 3 == 0 ? 4 : 50), y1 = y0 + (unit() - 0.5) * (n % 3 == 1 ? 3 : 40);
    if (n % 7 == 0) y1 = y0;
    if (n % 11 == 0) x1 = std::round(x1) + 0.5;
    const auto width = static_cast<std::uint32_t>(n % 8);
    const Rgba ink{static_cast<std::uint8_t>(unit() * 255), 90, 200, static_cast<std::uint8_t>(1 + unit() * 254)};
    Canvas got = make_canvas(48, 36, {255, 255, 255, 255});
    draw_line_aa(got, x0, y0, x1, y1, ink, width);
    Canvas want = make_canvas(48, 36, {255, 255, 255, 255});
    for (std::int64_t y = 0; y < 36; ++y) {
      for (std::int64_t x = 0; x < 48; ++x) {
        const double cov = rule(x + 0.5, y + 0.5, x0, y0, x1, y1, width);
        if (cov > 0.0) blend_pixel(want, x, y, ink, coverage_alpha(cov, ink.a));
      }
    }
    ASSERT_EQ(got.pixels, want.pixels) << "segment " << n;
  }
}

// Segments whose pixel box is far larger than the band they ink: long
// diagonals from far off the canvas, nearly flat and nearly upright ones,
// wide pens, and ends beyond the range where the band is trusted. Every
// pixel of the line is still the distance rule.
TEST(DrawLine, LongAndSlantedSegmentsFollowTheHypotRule) {
  struct Case {
    double x0, y0, x1, y1;
    std::uint32_t width;
  };
  const Case cases[] = {
      {-300.0, -200.0, 400.0, 330.0, 1},
      {-1e5, 17.3, 1e5, 17.3 + 1e-5, 2},
      {3.2, -1e5, 3.2 + 1e-7, 1e5, 1},
      {0.5, 0.5, 63.5, 47.5, 9},
      {70.0, -5.0, -6.0, 52.0, 40},
      {-2e7, -1.5e7, 2e7, 1.5e7, 3},
      {10.25, 3.75, 11.0, 44.0, 0},
      {60.0, 0.0, 0.0, 47.9999, 5},
      {-1e9, 24.0, 1e9, 24.5, 1},
      {31.5, 23.5, 31.5000001, 23.6, 7},
      // Ends on pixel centres, one at -0: feet exactly at either end.
      {-0.0, 12.5, 40.5, 12.5, 1},
      {20.5, -0.0, 20.5, 30.5, 2},
      {5.5, 5.5, 6.5, 6.5, 3},
      // Lengths and sums past the double range: the rule's quotient as it falls.
      {-1e160, 10.0, 10.0, 20.0, 1},
      {1e300, -1e300, 5.0, 5.0, 2},
      {-1.7e308, 30.0, 1.7e308, 20.0, 3},
  };
  for (const Case& k : cases) {
    const double half = std::max<std::uint32_t>(k.width, 1) / 2.0;
    const double dx = k.x1 - k.x0, dy = k.y1 - k.y0, len2 = dx * dx + dy * dy;
    const Rgba ink{20, 90, 200, 170};
    Canvas got = make_canvas(64, 48, {255, 255, 255, 255});
    draw_line_aa(got, k.x0, k.y0, k.x1, k.y1, ink, k.width);
    Canvas want = make_canvas(64, 48, {255, 255, 255, 255});
    for (std::int64_t y = 0; y < 48; ++y) {
      for (std::int64_t x = 0; x < 64; ++x) {
        const double cx = x + 0.5, cy = y + 0.5;
        const double t = len2 <= 1e-12 ? 0.0 : std::clamp(((cx - k.x0) * dx + (cy - k.y0) * dy) / len2, 0.0, 1.0);
        const double d = std::hypot(cx - (k.x0 + t * dx), cy - (k.y0 + t * dy));
        const double cov = std::clamp(half + 0.5 - d, 0.0, 1.0);
        if (cov > 0.0) blend_pixel(want, x, y, ink, coverage_alpha(cov, ink.a));
      }
    }
    EXPECT_EQ(got.pixels, want.pixels) << k.x0 << "," << k.y0 << " " << k.x1 << "," << k.y1;
  }
}
