// High and low markers: window extrema against a direct scan, selection
// counts and distances, and the layer rules.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "core_test_util.hpp"
#include "skarvel_render/rasterize/extrema.hpp"

namespace {

using namespace skarvel::render;

// Every seventh input is NaN, starting with the first, so at radius 0 some windows hold nothing
// and must come out as NaN. Other results are compared exactly: an extremum is one of the inputs,
// so no rounding enters.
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
        // i is unsigned, so i >= r is tested before subtracting. At r = 10, i = 4 gives 0 to 14;
        // at r = 500 each window is the whole 200 values.
        const std::size_t lo = i >= r ? i - r : 0, hi = std::min<std::size_t>(i + r, v.size() - 1);
        for (std::size_t k = lo; k <= hi; ++k) {
          if (!std::isfinite(v[k])) continue;
          // NaN means nothing found yet. It needs its own test, because a comparison with NaN is
          // false and the first finite value would never be taken.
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
  // With three columns and two rows, radius 1 puts both rows in each window, so the two output
  // rows are equal: columns 0 to 1 give 5, the next two windows reach the 6.
  EXPECT_EQ(windowed_extremum_2d(g, 3, 2, 1, true), (std::vector<double>{5, 6, 6, 5, 6, 6}));
  EXPECT_EQ(windowed_extremum_2d(g, 4, 2, 1, true), g);  // shape mismatch: unchanged
}

// The smoothing against the running-sum walk written plainly, one row or
// one column at a time, bit for bit (NaN where a window holds nothing).
TEST(Extrema, SmoothingMatchesAWalkDownEachLine) {
  const auto walk = [](std::vector<double> g, std::uint64_t cols, std::uint64_t rows, std::uint64_t r, int passes) {
    std::vector<double> tmp(g.size());
    const auto line_means = [&](const std::vector<double>& in, std::vector<double>& out, bool along_rows) {
      const std::uint64_t lines = along_rows ? rows : cols, len = along_rows ? cols : rows;
      for (std::uint64_t line = 0; line < lines; ++line) {
        const auto at = [&](std::uint64_t pos) { return along_rows ? line * cols + pos : pos * cols + line; };
        double sum = 0.0;
        std::uint64_t n = 0, hi = 0;
        for (std::uint64_t pos = 0; pos < len; ++pos) {
          // hi only moves forward, so each value enters the sum once. With r = UINT64_MAX, pos + r
          // wraps to 0 at pos 1, but by then hi has already passed the end at pos 0.
          for (; hi <= std::min(pos + r, len - 1); ++hi)
            if (std::isfinite(in[at(hi)])) sum += in[at(hi)], ++n;
          // The value leaving the window goes after the new one has entered; that order fixes the
          // rounding the bitwise comparison relies on. At r = 5, pos 6 drops position 0 and leaves
          // 1 to 11.
          if (pos > r && std::isfinite(in[at(pos - r - 1)])) sum -= in[at(pos - r - 1)], --n;
          // The count decides whether a window is empty, since subtraction can leave a rounding
          // residue in the sum.
          out[at(pos)] = n > 0 ? sum / static_cast<double>(n) : NAN;
        }
      }
    };
    for (int p = 0; p < passes; ++p) {
      line_means(g, tmp, true);
      line_means(tmp, g, false);
    }
    return g;
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> d(-1e3, 1e3);
  struct Case {
    std::uint64_t cols, rows, r;
    int passes;
  };
  for (const Case& k : {Case{37, 23, 5, 3}, Case{5, 40, 1, 2}, Case{40, 3, 4, 1}, Case{9, 9, 20, 3}, Case{1, 7, 2, 3},
                        Case{6, 4, UINT64_MAX, 2}}) {
    std::vector<double> g(k.cols * k.rows);
    // Shrinking some values by 1e-9 mixes magnitudes in one sum, so a different order of additions
    // can show in the last bits.
    for (auto& x : g) x = d(rng) * (rng() % 5 == 0 ? 1e-9 : 1.0);
    for (std::size_t i = 3; i < g.size(); i += 11) g[i] = NAN;
    if (k.cols == 9)
      for (std::size_t i = 0; i < 9; ++i) g[i] = INFINITY;  // a row without a finite value
    const auto got = smooth_window_means(g, k.cols, k.rows, k.r, k.passes);
    const auto want = walk(g, k.cols, k.rows, k.r, k.passes);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (std::isnan(want[i])) {
        EXPECT_TRUE(std::isnan(got[i])) << i;
      } else {
        // Bit patterns also tell -0.0 from 0.0, which compare equal as doubles.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want[i]))
            << k.cols << "x" << k.rows << " at " << i;
      }
    }
  }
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
  // Lows are taken from the smallest up: 1000 at x = 100 is kept, 1001 at x = 250 is only 150 px
  // away, so 1002 at x = 400 comes second.
  EXPECT_EQ(lo[1].x, 100 + 150 * 2);
}

TEST(Extrema, LayerRules) {
  ::unsetenv("SKARVEL_EXTREMA_ANALYSIS_STRIDE");
  // The cases pass only if the variable is read again on each call. Numbers are held to 1 to 16,
  // and text that is no number gives 1.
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
        // Dividing by 2.0 makes the subtraction a double one, so it goes negative instead of
        // wrapping. In the 60 x 60 field, node (30, 30) is 1010 - 20 = 990.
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
  // field takes columns before rows, the drawing call rows before columns, hence 19, 60 against
  // 60, 19.
  draw_layer_extrema(d, PixelRect{0, 0, 400, 400}, 1, {255, 255, 255, 255}, field(19, 60), 60, 19, {}, nullptr);
  std::size_t changed = 0;
  for (auto b : d.pixels) changed += b != 255;
  EXPECT_EQ(changed, 0u);
}

}  // namespace
