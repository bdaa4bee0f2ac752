// High and low markers: window extrema against a direct scan, selection
// counts and distances, and the layer rules.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core_test_util.hpp"
#include "skarvel_render/rasterize/extrema.hpp"

namespace {

using namespace skarvel::render;

TEST(Extrema, WindowExtremaMatchADirectScan) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> d(-5, 5);
  std::vector<double> v(200);
  for (auto& x : v) x = d(rng);
  for (std::size_t i = 0; i < v.size(); i += 7) v[i] = NAN;
  for (std::uint64_t r : {0u, 1u, 3u, 10u, 500u}) {
    for (bool mx : {true, false}) {
      const auto got = windowed_extremum_1d(v, r, mx);
      for (std::size_t i = 0; i < v.size(); ++i) {
        double want = NAN;
        const std::size_t lo = i >= r ? i - r : 0, hi = std::min<std::size_t>(i + r, v.size() - 1);
        for (std::size_t k = lo; k <= hi; ++k) {
          if (!std::isfinite(v[k])) continue;
          if (std::isnan(want) || (mx ? v[k] > want : v[k] < want)) want = v[k];
        }
        if (std::isnan(want))
          EXPECT_TRUE(std::isnan(got[i]));
        else
          EXPECT_EQ(got[i], want) << r << " " << i;
      }
    }
  }
  const std::vector<double> g{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(windowed_extremum_2d(g, 3, 2, 1, true), (std::vector<double>{5, 6, 6, 5, 6, 6}));
  EXPECT_EQ(windowed_extremum_2d(g, 4, 2, 1, true), g);  // shape mismatch: unchanged
}

TEST(Extrema, SelectionCountsAndDistances) {
  std::vector<ExtremumCandidate> c;
  for (int i = 0; i < 10; ++i) c.push_back({1000.0 + i, 1000.0 + i, 100 + 150 * i, 400});
  auto hi = select_extrema(c, true, 1100, 850);  // 2 markers, 204 px apart
  ASSERT_EQ(hi.size(), 2u);
  EXPECT_EQ(hi[0].smoothed, 1009);
  EXPECT_GE(std::abs(hi[0].x - hi[1].x), 204);
  auto lo = select_extrema(c, false, 1600, 1200);  // 3 markers, 280 px apart
  ASSERT_EQ(lo.size(), 3u);
  EXPECT_EQ(lo[0].smoothed, 1000);
  EXPECT_EQ(lo[1].x, 100 + 150 * 2);
}

TEST(Extrema, LayerRules) {
  ::unsetenv("SKARVEL_EXTREMA_ANALYSIS_STRIDE");
  for (auto [text, want] : {std::pair{"4", 4u}, {" +16 ", 16u}, {"40", 16u}, {"0", 1u}, {"x", 1u}}) {
    ::setenv("SKARVEL_EXTREMA_ANALYSIS_STRIDE", text, 1);
    EXPECT_EQ(extrema_analysis_stride(), want) << text;
  }
  ::unsetenv("SKARVEL_EXTREMA_ANALYSIS_STRIDE");
  // A single deep low in a 60 x 60 field is marked; 19 columns give nothing.
  auto field = [](std::uint64_t nx, std::uint64_t ny) {
    std::vector<double> v;
    for (std::uint64_t i = 0; i < ny; ++i) {
      for (std::uint64_t j = 0; j < nx; ++j) {
        const double di = i - ny / 2.0, dj = j - nx / 2.0;
        v.push_back(1010.0 - 20.0 * std::exp(-(di * di + dj * dj) / 40.0));
      }
    }
    return v;
  };
  Canvas c = make_canvas(400, 400, {255, 255, 255, 255});
  draw_layer_extrema(c, PixelRect{0, 0, 400, 400}, 1, {255, 255, 255, 255}, field(60, 60), 60, 60, {}, nullptr);
  std::size_t red = 0;
  for (std::size_t i = 0; i < c.pixels.size(); i += 4) red += c.pixels[i] > c.pixels[i + 1] + 60;
  EXPECT_GT(red, 10u);
  Canvas d = make_canvas(400, 400, {255, 255, 255, 255});
  draw_layer_extrema(d, PixelRect{0, 0, 400, 400}, 1, {255, 255, 255, 255}, field(19, 60), 60, 19, {}, nullptr);
  std::size_t changed = 0;
  for (auto b : d.pixels) changed += b != 255;
  EXPECT_EQ(changed, 0u);
}

}  // namespace
