#include <gtest/gtest.h>

#include <bit>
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
