// The strokes of streamline layers kept by a batch: served again only for
// the very inputs they were traced from, and then equal to a fresh trace.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "skarvel_render/rasterize/streamline_strokes.hpp"

namespace {

using namespace skarvel::render;

bool strokes_equal(const StreamlineStrokes& a, const StreamlineStrokes& b) { return a.runs == b.runs; }

// Everything one layer's strokes are traced from.
struct StrokeInputs {
  PixelRect map{10, 8, 150, 110};
  ContentStreamlineLayer layer;
  std::vector<ProjectedPixel> screen;
  SharedLayer mask;
};

StrokeInputs base_stroke_inputs() {
  StrokeInputs in;
  auto& s = in.layer;
  s.nx = 14;
  s.ny = 10;
  s.column_stride = 2;
  s.row_stride = 2;
  s.max_steps = 14;
  s.step_cells = 0.8;
  s.color = {18, 24, 32, 72};
  s.width = 3;
  for (std::uint64_t j = 0; j < s.ny; ++j) {
    for (std::uint64_t i = 0; i < s.nx; ++i) {
      // A turning wind, slower to one side.
      const double x = static_cast<double>(i) - 6.5, y = static_cast<double>(j) - 4.5;
      s.u.push_back(-y + 0.3 * static_cast<double>(i));
      s.v.push_back(x + 0.1);
      // A slightly sheared grid on screen.
      in.screen.push_back({1, static_cast<float>(4.0 + 10.5 * static_cast<double>(i) + 0.7 * static_cast<double>(j)),
                           static_cast<float>(3.0 + 10.8 * static_cast<double>(j))});
    }
  }
  LayerImage m = make_canvas(150, 110);
  for (std::uint32_t y = 0; y < m.height; ++y)
    for (std::uint32_t x = 0; x < m.width; ++x)
      if (std::hypot(x - 75.0, y - 55.0) < 60.0) m.pixels[(std::size_t{y} * m.width + x) * 4 + 3] = 255;
  in.mask = std::move(m);
  return in;
}

std::shared_ptr<const StreamlineStrokes> kept_for(StreamlineStrokeCache& cache, const StrokeInputs& in) {
  return cache.strokes(in.map, in.layer, in.screen, in.mask);
}
StreamlineStrokes fresh_for(const StrokeInputs& in) {
  return trace_streamline_strokes(in.map, in.layer, in.screen, in.mask.get());
}

// A change of one input, by name.
struct StrokeChange {
  const char* name;
  std::function<void(StrokeInputs&)> apply;
};

std::vector<StrokeChange> stroke_input_changes() {
  const auto edit_mask = [](StrokeInputs& in, std::uint32_t x0, std::uint32_t y0) {
    LayerImage m = *in.mask;
    for (std::uint32_t y = y0; y < y0 + 12; ++y)
      for (std::uint32_t x = x0; x < x0 + 12; ++x) m.pixels[(std::size_t{y} * m.width + x) * 4 + 3] = 0;
    in.mask = std::move(m);
  };
  return {
      {"u at a seed", [](StrokeInputs& in) { in.layer.u[5 * 14 + 5] += 4.0; }},
      {"v at a seed", [](StrokeInputs& in) { in.layer.v[3 * 14 + 5] -= 4.0; }},
      {"u by its last bit",
       [](StrokeInputs& in) {
         double& u = in.layer.u[5 * 14 + 7];
         u = std::nextafter(u, 1e300);
       }},
      {"one screen point", [](StrokeInputs& in) { in.screen[3 * 14 + 5].x += 1.5f; }},
      {"one screen point left out", [](StrokeInputs& in) { in.screen[5 * 14 + 7].valid = 0; }},
      {"the mask's middle", [&](StrokeInputs& in) { edit_mask(in, 65, 45); }},
      {"no mask", [](StrokeInputs& in) { in.mask = SharedLayer{}; }},
      {"no screen points", [](StrokeInputs& in) { in.screen.clear(); }},
      {"map box moved", [](StrokeInputs& in) { in.map.x += 1; }},
      {"map box narrower", [](StrokeInputs& in) { in.map.width -= 20; }},
      {"column stride", [](StrokeInputs& in) { in.layer.column_stride = 3; }},
      {"row stride", [](StrokeInputs& in) { in.layer.row_stride = 3; }},
      {"fewer steps", [](StrokeInputs& in) { in.layer.max_steps = 13; }},
      {"longer step", [](StrokeInputs& in) { in.layer.step_cells = 0.81; }},
      {"calm threshold", [](StrokeInputs& in) { in.layer.min_speed = 2.0; }},
  };
}

}  // namespace

// Kept strokes are the strokes a fresh trace gives, for the inputs asked
// for: layers differing from another in one value each, traced in turn and
// again, never take another's strokes.
TEST(StreamlineStrokes, KeptStrokesAreThoseOfTheirOwnInputs) {
  std::vector<std::pair<std::string, StrokeInputs>> sets{{"base", base_stroke_inputs()}};
  for (const StrokeChange& c : stroke_input_changes()) {
    StrokeInputs in = base_stroke_inputs();
    c.apply(in);
    sets.emplace_back(c.name, std::move(in));
  }
  std::vector<StreamlineStrokes> want;
  for (const auto& [name, in] : sets) want.push_back(fresh_for(in));
  ASSERT_FALSE(want[0].runs.empty());
  for (std::size_t k = 1; k < sets.size(); ++k) {
    const bool differ = !strokes_equal(want[k], want[0]);
    // The last bit of one wind value may well leave every step as it was.
    if (sets[k].first != "u by its last bit") {
      EXPECT_TRUE(differ) << sets[k].first << " draws as the base does";
    }
  }
  // In turn, twice, and each next to the base: a few entries only are kept,
  // so both hits and misses after evictions are seen.
  StreamlineStrokeCache cache(4, std::size_t{256} << 20);
  for (int round = 0; round < 2; ++round) {
    for (std::size_t k = 0; k < sets.size(); ++k) {
      for (const std::size_t i : {k, std::size_t{0}, k}) {
        EXPECT_TRUE(strokes_equal(*kept_for(cache, sets[i].second), want[i])) << sets[i].first << " round " << round;
      }
    }
  }
  EXPECT_LE(cache.size(), 4u);
}

// The same inputs held in other objects (a copy of the winds, the points
// and the mask) are the same key: the kept strokes themselves come back.
TEST(StreamlineStrokes, EqualInputsShareTheKeptStrokes) {
  StreamlineStrokeCache cache;
  const StrokeInputs a = base_stroke_inputs();
  const auto first = kept_for(cache, a);
  StrokeInputs b = base_stroke_inputs();
  b.mask = LayerImage(*a.mask);  // equal bytes, another image
  EXPECT_EQ(kept_for(cache, b).get(), first.get());
  EXPECT_EQ(kept_for(cache, a).get(), first.get());
  EXPECT_TRUE(strokes_equal(*first, fresh_for(b)));
  StrokeInputs c = base_stroke_inputs();
  // Colour and width are the drawing's, not the trace's.
  c.layer.color = {200, 10, 10, 255};
  c.layer.width = 2;
  EXPECT_EQ(kept_for(cache, c).get(), first.get());
  c.layer.row_stride = 3;
  EXPECT_NE(kept_for(cache, c).get(), first.get());
  // A budget too small for one entry keeps nothing and still traces.
  StreamlineStrokeCache tiny(4, 1024);
  EXPECT_TRUE(strokes_equal(*kept_for(tiny, a), *first));
  EXPECT_EQ(tiny.size(), 0u);
}

// Threads of one batch asking for the same strokes at once all get strokes
// equal to a fresh trace, and those asking for other inputs their own.
TEST(StreamlineStrokes, ThreadsAskingTogetherAgree) {
  StreamlineStrokeCache cache;
  StrokeInputs other = base_stroke_inputs();
  other.layer.row_stride = 3;
  const std::vector<StrokeInputs> inputs{base_stroke_inputs(), other};
  std::vector<StreamlineStrokes> want;
  for (const StrokeInputs& in : inputs) want.push_back(fresh_for(in));
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<const StreamlineStrokes>> got(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { got[t] = kept_for(cache, inputs[t % 2]); });
  }
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_NE(got[t], nullptr);
    EXPECT_TRUE(strokes_equal(*got[t], want[t % 2])) << "thread " << t;
  }
  EXPECT_EQ(cache.size(), 2u);
}
