// The colour map cursor answers every value as colormap_lookup does, in any
// order of values and for levels in any order.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "skarvel_render/color/colormap.hpp"

namespace {

using namespace skarvel::render;

TEST(ColormapCursor, AnswersAsTheLookupDoes) {
  const double inf = std::numeric_limits<double>::infinity();
  auto map = [](std::vector<double> levels, std::size_t colors) {
    DiscreteColormap m;
    m.levels = std::move(levels);
    for (std::size_t i = 0; i < colors; ++i) m.colors.push_back(Rgba{static_cast<std::uint8_t>(10 * i + 1), 2, 3, 255});
    return m;
  };
  std::vector<DiscreteColormap> maps = {
      map({0, 10, 20, 30, 40}, 4),
      map({0, 10, 10, 20, 30}, 4),  // a repeated level
      map({0, 30, 10, 40, 20}, 4),  // out of order
      map({0, NAN, 20, 30}, 3),     // a missing level
      map({5}, 1),                  // one level
      map({0, 10, 20, 30, 40}, 2),  // fewer colours than bands
  };
  maps[0].under_color = Rgba{9, 9, 9, 255};
  maps[0].over_color = Rgba{8, 8, 8, 255};
  maps[1].transparent_below = 5.0;
  // Runs up and down, through every band, its edges and the values outside.
  const std::vector<double> values = {-1, 0,  0.5, 9.999, 10, 10, 15, 19.5, 20, 25, 29,   30, 39,     40, 41, inf, 35,
                                      35, 22, 12,  10,    9,  4,  5,  NAN,  5,  6,  -inf, 40, 39.999, 10, 20, 30,  0};
  for (std::size_t k = 0; k < maps.size(); ++k) {
    ColormapCursor cursor(maps[k]);
    for (double v : values) EXPECT_EQ(cursor(v), colormap_lookup(maps[k], v)) << "map " << k << " value " << v;
  }
}

TEST(ColormapCursor, SmallStepsAcrossManyBandsAnswerAsTheLookupDoes) {
  // A smooth field read along a row steps into the next band up or down most
  // of the time; repeated levels and the map's ends are crossed too.
  DiscreteColormap m;
  for (int i = 0; i <= 200; ++i) m.levels.push_back(i < 100 ? 0.5 * i : 0.5 * (i - i % 3));
  for (int i = 0; i < 150; ++i)
    m.colors.push_back(Rgba{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 2), 7, 255});
  m.under_color = Rgba{1, 1, 1, 255};
  m.over_color = Rgba{2, 2, 2, 255};
  std::uint32_t state = 99;
  const auto next = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  for (const double step : {0.05, 0.3, 0.5, 0.9, 7.0}) {
    ColormapCursor cursor(m);
    double v = -1.0;
    for (int k = 0; k < 4000; ++k) {
      v += (next() - 0.45) * step;
      if (k % 997 == 0) v = m.levels[static_cast<std::size_t>(next() * 200)];  // exactly on a level
      if (v > 101.0 || v < -2.0) v = 50.0;
      ASSERT_EQ(cursor(v), colormap_lookup(m, v)) << "step " << step << " value " << v;
    }
  }
}

}  // namespace
