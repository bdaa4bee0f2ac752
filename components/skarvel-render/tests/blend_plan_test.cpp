// Recorded blends of anti-aliased segments, and the basemap linework drawn
// through them: the same bytes as drawing, on any canvas of the plan's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <thread>

#include "skarvel_render/canvas/draw.hpp"
#include "skarvel_render/rasterize/content_pass.hpp"
#include "skarvel_render/rasterize/line_plan_cache.hpp"
#include "skarvel_render/request/linework_key.hpp"

namespace {

using namespace skarvel::render;

// A canvas of varied pixels, so the blends' mixing shows.
Canvas patterned(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Canvas c = make_canvas(w, h);
  std::mt19937 rng(seed);
  for (auto& b : c.pixels) b = static_cast<std::uint8_t>(rng());
  return c;
}

struct Segment {
  double x0, y0, x1, y1;
  Rgba color;
  std::uint32_t width;
};

std::vector<Segment> random_segments(std::uint32_t w, std::uint32_t h) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> x(-10.0, w + 10.0), y(-10.0, h + 10.0);
  std::vector<Segment> out;
  const Rgba colors[] = {{255, 0, 0, 255}, {10, 20, 30, 128}, {0, 200, 100, 3}, {9, 9, 9, 0}};
  for (int i = 0; i < 60; ++i) {
    out.push_back({x(rng), y(rng), x(rng), y(rng), colors[i % 4], static_cast<std::uint32_t>(i % 5)});
  }
  out.push_back({5.0, 5.0, 5.0, 5.0, colors[0], 3});  // a dot
  return out;
}

// Records the random segments on a w x h plan and checks it against drawing
// them, as recorded and then sorted by pixel: many pixels take blends of
// several segments in several colours, whose order shows.
void expect_plan_draws_as_segments(std::uint32_t w, std::uint32_t h, std::array<std::int64_t, 4> box,
                                   std::vector<std::uint32_t> seeds) {
  const auto segments = random_segments(w, h);
  BlendPlan plan;
  plan.canvas_width = w;
  plan.canvas_height = h;
  for (const auto& s : segments) ASSERT_TRUE(plan.add_line_aa_within(s.x0, s.y0, s.x1, s.y1, s.color, s.width, box));
  EXPECT_FALSE(plan.pixels.empty());
  for (const bool sorted : {false, true}) {
    if (sorted) {
      const std::size_t blends = plan.pixels.size();
      plan.order_by_pixel();
      ASSERT_TRUE(plan.by_pixel);
      EXPECT_EQ(plan.pixels.size(), blends);
      EXPECT_TRUE(std::is_sorted(plan.pixels.begin(), plan.pixels.end()));
    }
    for (const std::uint32_t seed : seeds) {
      Canvas drawn = patterned(w, h, seed);
      Canvas applied = drawn;
      for (const auto& s : segments) draw_line_aa_within(drawn, s.x0, s.y0, s.x1, s.y1, s.color, s.width, box);
      plan.apply(applied);
      EXPECT_TRUE(applied.pixels == drawn.pixels) << w << " x " << h << ", seed " << seed << (sorted ? " sorted" : "");
    }
    // A canvas of another size is left alone.
    Canvas other = patterned(w + 1, h, 4);
    const auto before = other.pixels;
    plan.apply(other);
    EXPECT_TRUE(other.pixels == before);
  }
}

TEST(BlendPlan, AppliedGivesTheDrawnBytesOnAnyCanvasOfItsSize) {
  // The sort takes one pass below 2^11 pixels, two below 2^22 and three
  // from there on.
  expect_plan_draws_as_segments(40, 30, {0, 0, 39, 29}, {1, 2});
  expect_plan_draws_as_segments(97, 61, {3, 2, 90, 55}, {1, 2, 3});
  expect_plan_draws_as_segments(4300, 1000, {0, 1, 4299, 999}, {1});
}

TEST(BlendPlan, GivesUpPastItsLimit) {
  BlendPlan plan;
  plan.canvas_width = 50;
  plan.canvas_height = 50;
  plan.limit = 10;
  EXPECT_FALSE(plan.add_line_aa_within(0, 25, 49, 25, {255, 0, 0, 255}, 3, {0, 0, 49, 49}));
  EXPECT_TRUE(plan.overflowed);
  EXPECT_TRUE(plan.pixels.empty());
  EXPECT_FALSE(plan.add_line_aa_within(0, 0, 1, 1, {255, 0, 0, 255}, 1, {0, 0, 49, 49}));
  Canvas c = patterned(50, 50, 5);
  const auto before = c.pixels;
  plan.apply(c);
  EXPECT_EQ(c.pixels, before);
}

// Basemap linework drawn on a thread of its own, whose caches start empty.
Canvas drawn_cold(const Canvas& start, const ChromeLayout& layout, std::array<double, 4> extent,
                  const std::vector<LineLayer>& layers, std::optional<ClipRect> clip) {
  Canvas c = start;
  std::thread([&] { draw_basemap_lines(c, layout, extent, layers, ChromeMetrics{}, clip); }).join();
  return c;
}

TEST(BasemapLines, RepeatedDrawingMatchesAFirstDrawing) {
  ChromeLayout layout;
  layout.map_x = 6;
  layout.map_y = 4;
  layout.map_width = 80;
  layout.map_height = 50;
  const std::array<double, 4> extent{-100.0, 100.0, -50.0, 50.0};
  std::vector<LineLayer> layers(2);
  layers[0].color = {20, 30, 40, 200};
  layers[0].width_px = 2;
  layers[0].lines = {{{-120, -10}, {-30, 40}, {60, -45}, {130, 20}}, {{0, 0}, {0, 0}}};
  layers[1].color = {200, 10, 10, 255};
  layers[1].width_px = 1;
  layers[1].lines = {{{-90, 45}, {90, -45}}};
  const std::optional<ClipRect> clips[] = {std::nullopt, ClipRect{10, 8, 70, 40}};
  for (const auto& clip : clips) {
    for (std::uint32_t seed : {11u, 12u}) {
      const Canvas start = patterned(100, 70, seed);
      const Canvas want = drawn_cold(start, layout, extent, layers, clip);
      EXPECT_NE(want.pixels, start.pixels);
      // Twice on this thread: the second time from the kept blends.
      for (int round = 0; round < 2; ++round) {
        Canvas c = start;
        draw_basemap_lines(c, layout, extent, layers, ChromeMetrics{}, clip);
        EXPECT_EQ(c.pixels, want.pixels) << seed << " round " << round;
      }
    }
  }
  // Moved linework is traced anew, not taken from the kept blends.
  const Canvas start = patterned(100, 70, 13);
  Canvas first = start;
  draw_basemap_lines(first, layout, extent, layers, ChromeMetrics{}, std::nullopt);
  auto moved = layers;
  moved[1].lines[0][1].y = 45;
  Canvas second = start;
  draw_basemap_lines(second, layout, extent, moved, ChromeMetrics{}, std::nullopt);
  EXPECT_EQ(second.pixels, drawn_cold(start, layout, extent, moved, std::nullopt).pixels);
  EXPECT_NE(second.pixels, first.pixels);
}

// Linework sets alike in everything but one point's place (the same layers,
// colours, widths and point counts), drawn in turn on one thread: each gets
// its own blends, never those kept for another.
TEST(BasemapLines, SetsDifferingInOnePointKeepTheirOwnBlends) {
  ChromeLayout layout;
  layout.map_x = 2;
  layout.map_y = 3;
  layout.map_width = 60;
  layout.map_height = 40;
  const std::array<double, 4> extent{0.0, 60.0, 0.0, 40.0};
  std::vector<std::vector<LineLayer>> sets;
  for (const double y : {20.0, 21.0, 35.5}) {
    std::vector<LineLayer> layers(1);
    layers[0].color = {30, 60, 90, 180};
    layers[0].width_px = 1;
    layers[0].lines = {{{1, 1}, {30, y}, {59, 2}}, {{5, 38}, {55, 38}}};
    sets.push_back(std::move(layers));
  }
  const Canvas start = patterned(70, 50, 21);
  std::vector<Canvas> want;
  for (const auto& layers : sets) want.push_back(drawn_cold(start, layout, extent, layers, std::nullopt));
  ASSERT_NE(want[0].pixels, want[1].pixels);
  for (int round = 0; round < 2; ++round) {
    for (std::size_t k = 0; k < sets.size(); ++k) {
      Canvas c = start;
      draw_basemap_lines(c, layout, extent, sets[k], ChromeMetrics{}, std::nullopt);
      EXPECT_EQ(c.pixels, want[k].pixels) << "set " << k << " round " << round;
    }
  }
}

// Linework of many overlapping translucent lines in three layers, enough
// points for a trace to be cut into runs: the blends' order shows in every
// pixel where lines cross.
std::vector<LineLayer> crossing_layers() {
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> x(-130.0, 130.0), y(-60.0, 60.0), step(-9.0, 9.0);
  std::vector<LineLayer> layers(3);
  const Rgba colors[] = {{200, 40, 40, 120}, {20, 90, 200, 90}, {0, 0, 0, 0}};
  for (std::size_t k = 0; k < layers.size(); ++k) {
    layers[k].color = colors[k];
    layers[k].width_px = static_cast<std::uint32_t>(k + 1);
    for (int line = 0; line < 80; ++line) {
      // A wandering line of short segments from anywhere on (or off) the map.
      std::vector<XY> points{{x(rng), y(rng)}};
      for (int i = 1; i < 70; ++i) points.push_back({points.back().x + step(rng), points.back().y + step(rng)});
      layers[k].lines.push_back(std::move(points));
    }
  }
  return layers;
}

ChromeLayout crossing_layout() {
  ChromeLayout layout;
  layout.map_x = 5;
  layout.map_y = 4;
  layout.map_width = 150;
  layout.map_height = 90;
  return layout;
}

// A trace cut into runs of lines on several threads gives the blends of one
// trace on one thread, and both give the pixels of drawing each segment in
// turn (what linework too large for a plan gets).
TEST(LinePlanCache, TracedInRunsOnThreadsGivesTheBytesOfOneTrace) {
  const ChromeLayout layout = crossing_layout();
  const std::array<double, 4> extent{-100.0, 100.0, -50.0, 50.0};
  const auto layers = crossing_layers();
  const std::optional<ClipRect> clips[] = {std::nullopt, ClipRect{20, 10, 140, 80}};
  for (const auto& clip : clips) {
    const Canvas start = patterned(160, 100, 41);
    Canvas direct = start;
    LinePlanCache too_small(4, 5, 1);  // room for one blend: drawn segment by segment
    too_small.draw(direct, layout, extent, layers, clip);
    ASSERT_NE(direct.pixels, start.pixels);
    for (std::size_t threads : {1u, 3u, 8u}) {
      LinePlanCache cache(4, std::size_t{16} << 20, threads);
      for (int round = 0; round < 2; ++round) {  // traced, then from the kept plan
        Canvas c = start;
        cache.draw(c, layout, extent, layers, clip);
        EXPECT_EQ(c.pixels, direct.pixels) << threads << " threads, round " << round;
      }
      EXPECT_EQ(cache.size(), 1u);
    }
  }
}

// Threads asking for the same linework at once share one plan. Linework
// differing in one point (whose small words, and so whose digest, are the
// same) and linework of another colour each get their own blends.
TEST(LinePlanCache, ThreadsAskingAtOnceGetTheirOwnLineworksBlends) {
  const ChromeLayout layout = crossing_layout();
  const std::array<double, 4> extent{-100.0, 100.0, -50.0, 50.0};
  std::vector<std::vector<LineLayer>> sets(3, crossing_layers());
  sets[1][0].lines[7][3] = {1.5, 2.5};  // on the map whatever the line's other points
  sets[2][1].color = {20, 200, 90, 90};
  const Canvas start = patterned(160, 100, 42);
  std::vector<Canvas> want(sets.size(), start);
  for (std::size_t s = 0; s < sets.size(); ++s)
    LinePlanCache(4, 5, 1).draw(want[s], layout, extent, sets[s], std::nullopt);
  ASSERT_NE(want[0].pixels, want[1].pixels);
  ASSERT_NE(want[0].pixels, want[2].pixels);
  LinePlanCache cache(8, std::size_t{16} << 20, 2);
  std::vector<Canvas> drawn(9, start);
  {
    std::vector<std::jthread> threads;
    for (std::size_t k = 0; k < drawn.size(); ++k)
      threads.emplace_back([&, k] { cache.draw(drawn[k], layout, extent, sets[k % 3], std::nullopt); });
  }
  for (std::size_t k = 0; k < drawn.size(); ++k) EXPECT_EQ(drawn[k].pixels, want[k % 3].pixels) << "thread " << k;
  // One entry for the two sets that share a digest, one for the recoloured.
  EXPECT_EQ(cache.size(), 2u);
}

// A plan begun ahead on its own thread is the one draw() then uses: the
// same bytes as drawing segment by segment, though the layers it was begun
// from are gone by then. Beginning a plan already kept or being traced
// starts nothing more, and a cache dropped while its trace runs waits for it.
TEST(LinePlanCache, PlanBegunAheadDrawsTheBytesOfOneDrawnNow) {
  const ChromeLayout layout = crossing_layout();
  const std::array<double, 4> extent{-100.0, 100.0, -50.0, 50.0};
  const Canvas start = patterned(160, 100, 43);
  Canvas want = start;
  LinePlanCache(4, 5, 1).draw(want, layout, extent, crossing_layers(), std::nullopt);
  LinePlanCache cache(8, std::size_t{16} << 20, 2);
  {
    const auto layers = crossing_layers();
    cache.start(start.width, start.height, layout, extent, layers, std::nullopt);
    cache.start(start.width, start.height, layout, extent, layers, std::nullopt);
  }
  std::vector<Canvas> drawn(4, start);
  {
    const auto layers = crossing_layers();
    std::vector<std::jthread> threads;
    for (auto& c : drawn) threads.emplace_back([&] { cache.draw(c, layout, extent, layers, std::nullopt); });
  }
  for (const Canvas& c : drawn) EXPECT_EQ(c.pixels, want.pixels);
  EXPECT_EQ(cache.size(), 1u);
  cache.start(start.width, start.height, layout, extent, crossing_layers(), std::nullopt);
  EXPECT_EQ(cache.size(), 1u);
  for (int round = 0; round < 3; ++round) {
    LinePlanCache dropped(8, std::size_t{16} << 20, 2);
    dropped.start(start.width, start.height, layout, extent, crossing_layers(), std::nullopt);
  }
}

// The linework's part of a cache key: a set matches only itself. The same
// points split otherwise into lines or layers differ in the words; a point
// moved, added or dropped differs in the points.
TEST(LineworkKey, SetsMatchOnlyThemselves) {
  const auto layer = [](std::vector<std::vector<XY>> lines) {
    LineLayer l;
    l.color = {30, 60, 90, 180};
    l.width_px = 1;
    l.lines = std::move(lines);
    return l;
  };
  const std::vector<LineLayer> base{layer({{{1, 1}, {30, 20}, {59, 2}}, {{5, 38}, {55, 38}}})};
  struct Case {
    const char* name;
    std::vector<LineLayer> layers;
    bool words_equal, points_equal;
  };
  const std::vector<Case> cases{
      {"same", base, true, true},
      {"split into three lines", {layer({{{1, 1}, {30, 20}}, {{59, 2}}, {{5, 38}, {55, 38}}})}, false, true},
      {"split into two layers", {layer({{{1, 1}, {30, 20}, {59, 2}}}), layer({{{5, 38}, {55, 38}}})}, false, true},
      {"an empty line between", {layer({{{1, 1}, {30, 20}, {59, 2}}, {}, {{5, 38}, {55, 38}}})}, false, true},
      {"one point moved", {layer({{{1, 1}, {30, 20.5}, {59, 2}}, {{5, 38}, {55, 38}}})}, true, false},
      {"one point more", {layer({{{1, 1}, {30, 20}, {59, 2}}, {{5, 38}, {55, 38}, {56, 38}}})}, false, false},
      {"other colour",
       {[&] {
         auto l = base[0];
         l.color.a = 181;
         return l;
       }()},
       false,
       true},
      {"other width",
       {[&] {
         auto l = base[0];
         l.width_px = 2;
         return l;
       }()},
       false,
       true},
      {"no layers", {}, false, false},
  };
  std::vector<std::uint64_t> kept_words;
  append_linework_words(kept_words, base);
  const std::vector<XY> kept_points = joined_points(base);
  ASSERT_EQ(kept_points.size(), 5u);
  for (const Case& c : cases) {
    std::vector<std::uint64_t> words;
    append_linework_words(words, c.layers);
    EXPECT_EQ(words == kept_words, c.words_equal) << c.name;
    EXPECT_EQ(same_points(kept_points, c.layers), c.points_equal) << c.name;
  }
  // A point whose coordinate is -0 instead of 0 is another point's bytes.
  std::vector<LineLayer> zero{layer({{{0.0, 1}}})}, minus{layer({{{-0.0, 1}}})};
  EXPECT_TRUE(same_points(joined_points(zero), zero));
  EXPECT_FALSE(same_points(joined_points(zero), minus));
}

}  // namespace
