#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <vector>

#include "preprocess_cpu/kernels.hpp"

namespace np = nimbra_preprocess;

TEST(BlendFourPoint, Cases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, a, b, c, d;
    bool flag;
    float want;
  };
  const std::vector<Case> cases = {
      // flag off: b at x = 0, c at x = 1, else 0
      {0.0f, 1, 2, 3, 4, false, 2.0f},
      {1.0f, 1, 2, 3, 4, false, 3.0f},
      {0.5f, 1, 2, 3, 4, false, 0.0f},
      // a and d both zero: linear
      {0.25f, 0, 2, 6, 0, true, 3.0f},
      // linear data is reproduced by both parabolas
      {0.5f, 1, 2, 3, 4, true, 2.5f},
      // quadratic data x^2 at nodes -1, 0, 1, 2: value at 0.5 is 0.25
      {0.5f, 1, 0.0001f, 1, 4, true, 0.25f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(np::blend_four_point(c.x, c.a, c.b, c.c, c.d, c.flag), c.want, 1e-3f)
        << c.x << " " << c.a << " " << c.b << " " << c.c << " " << c.d;
  }
  // Only a zero: the parabola through b, c, d (here y = (x+1)^2 style data).
  EXPECT_FLOAT_EQ(np::blend_four_point(0.5f, 0, 1, 4, 9, true), 2.25f);
  // Only d zero: the parabola through a, b, c.
  EXPECT_FLOAT_EQ(np::blend_four_point(0.5f, 1, 4, 9, 0, true), 6.25f);
  // A NaN neighbour is not zero and reaches the result.
  EXPECT_TRUE(std::isnan(np::blend_four_point(0.5f, nan, 1, 1, 1, true)));
}

TEST(ProductTests, StrictRefusesSubnormalsAndInfinities) {
  const float inf = std::numeric_limits<float>::infinity();
  const float sub = std::bit_cast<float>(0x00000100u);
  EXPECT_TRUE(np::counts_as_nonzero(1.0f, 2.0f, np::ProductTest::Strict));
  EXPECT_FALSE(np::counts_as_nonzero(inf, 2.0f, np::ProductTest::Strict));
  EXPECT_TRUE(np::counts_as_nonzero(inf, 2.0f, np::ProductTest::Product));
  EXPECT_FALSE(np::counts_as_nonzero(sub, 1e30f, np::ProductTest::Strict));
  EXPECT_TRUE(np::counts_as_nonzero(sub, 1e30f, np::ProductTest::Product));
  EXPECT_FALSE(np::counts_as_nonzero(1e-20f, 1e-20f, np::ProductTest::Product));
  EXPECT_FALSE(np::counts_as_nonzero(std::numeric_limits<float>::quiet_NaN(), 1.0f, np::ProductTest::Product));
}

TEST(RegularInterp, SixteenPointOnZeroAndConstantPlanes) {
  const std::size_t ns = 5, nf = 6;
  std::vector<float> src(2 * ns * nf, 0.0f);
  for (std::size_t i = ns * nf; i < src.size(); ++i) src[i] = 7.5f;
  const std::vector<float> rows = {0.0f, 0.3f, 2.5f, 4.0f, 3.99f};
  const std::vector<float> cols = {0.0f, 5.0f, 1.25f, 0.7f, 4.5f};
  std::vector<float> out(2 * rows.size(), -1.0f);
  ASSERT_EQ(np::regular_interp_f32(src.data(), rows.data(), cols.data(), out.data(), 2, ns, nf, rows.size(), 2, 3), 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(out[i], 0.0f);
    EXPECT_NEAR(out[rows.size() + i], 7.5f, 1e-5f);
  }
}

TEST(RegularInterp, SingleWorkerFailureStopsWithThree) {
  const std::vector<float> src(4, 1.0f);
  const std::vector<float> rows = {0.5f, 1.5f};
  const std::vector<float> cols = {0.5f, 0.5f};
  std::vector<float> out(2, -1.0f);
  EXPECT_EQ(np::regular_interp_f32(src.data(), rows.data(), cols.data(), out.data(), 1, 2, 2, 2, 1, 1), 3);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], -1.0f);
}

namespace {

// The sixteen-point method written out with the scalar blend, one row at a
// time, as the reference for the kernel.
float sixteen_reference(const std::vector<float>& p, std::size_t ns, std::size_t nf, float rp, float cp) {
  const float zero_sub = std::bit_cast<float>(0x1E3CE508u);
  const auto R = static_cast<std::int64_t>(std::floor(rp));
  const auto C = static_cast<std::int64_t>(std::floor(cp));
  const float fx = rp - std::floor(rp);
  const float fy = cp - std::floor(cp);
  auto clamp = [](std::int64_t i, std::size_t n) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, static_cast<std::int64_t>(n) - 1));
  };
  float h[4];
  for (int i = 0; i < 4; ++i) {
    float v[4];
    for (int j = 0; j < 4; ++j) {
      v[j] = p[clamp(R - 1 + i, ns) * nf + clamp(C - 1 + j, nf)];
      if (v[j] == 0.0f) v[j] = zero_sub;
    }
    h[i] = np::blend_four_point(fy, v[0], v[1], v[2], v[3], np::counts_as_nonzero(v[1], v[2], np::ProductTest::Strict));
  }
  const float r =
      np::blend_four_point(fx, h[0], h[1], h[2], h[3], np::counts_as_nonzero(h[1], h[2], np::ProductTest::Strict));
  return r == zero_sub ? 0.0f : r;
}

}  // namespace

TEST(RegularInterp, SixteenPointMatchesTheRowByRowMethodBitForBit) {
  const std::size_t ns = 9, nf = 11;
  std::vector<float> plane(ns * nf);
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  // Ordinary values with zeros, subnormals and tiny products mixed in.
  const float unusual[] = {0.0f, -0.0f, 1e-20f, 1e-25f, std::bit_cast<float>(0x00000100u), 1e-19f, -3.0f};
  for (auto& v : plane) {
    const std::uint32_t r = next();
    v = (r % 5 == 0) ? unusual[(r >> 8) % 7] : static_cast<float>(static_cast<int>(r >> 16) % 1000) / 7.0f;
  }
  std::vector<float> rows, cols;
  for (int i = 0; i < 2000; ++i) {
    rows.push_back(static_cast<float>(next() % 8001) / 1000.0f);
    cols.push_back(static_cast<float>(next() % 10001) / 1000.0f);
  }
  rows[0] = 0.0f, cols[0] = 10.0f;
  std::vector<float> out(rows.size());
  ASSERT_EQ(np::regular_interp_f32(plane.data(), rows.data(), cols.data(), out.data(), 1, ns, nf, rows.size(), 2, 3),
            0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const float want = sixteen_reference(plane, ns, nf, rows[i], cols[i]);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(want))
        << rows[i] << " " << cols[i] << " " << out[i] << " " << want;
  }
}

// A source level exactly at the surface pressure stays beside the surface
// when min_gap_pa is 0: a target at the surface pressure falls in the
// zero-width bracket between the two and gets the surface value, whatever
// the method.
TEST(WrfVertInterp, TargetAtTheSurfaceBesideASourceLevelThereGetsTheSurfaceValue) {
  const std::vector<float> field = {10.0f, 20.0f, 30.0f, 40.0f};
  const std::vector<float> pres = {100000.0f, 90000.0f, 80000.0f, 70000.0f};
  const float field_sfc = 5.0f;
  const float psfc = 100000.0f;
  const std::vector<float> targets = {100000.0f};
  struct Case {
    const char* method;
    std::int32_t log_p;
    std::size_t linear_levels;
  };
  const Case cases[] = {
      {"linear", 0, 2}, {"quadratic", 0, 0}, {"log-pressure linear", 1, 2}, {"log-pressure quadratic", 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    std::vector<float> out(targets.size(), -777.0f);
    ASSERT_EQ(np::wrf_vert_interp_f32(field.data(), &field_sfc, pres.data(), &psfc, targets.data(), out.data(), 4,
                                      targets.size(), 1, c.log_p, 0, 0, 0.0f, c.linear_levels, 1),
              0);
    EXPECT_EQ(out[0], field_sfc);
  }
}
