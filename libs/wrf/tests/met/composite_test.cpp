#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "morvent/met/composite.hpp"
#include "par/pool.hpp"

namespace mc = morvent::met::composite;

namespace {

// Repeats one column over an nx x ny grid, level-major.
std::vector<double> tile(const std::vector<double>& col, std::size_t cells) {
  std::vector<double> out(col.size() * cells);
  for (std::size_t k = 0; k < col.size(); ++k)
    for (std::size_t c = 0; c < cells; ++c) out[k * cells + c] = col[k];
  return out;
}

std::vector<double> reversed(std::vector<double> v) { return {v.rbegin(), v.rend()}; }

const std::vector<double> kH{0, 700, 1400, 3100, 5800, 7500};
const std::vector<double> kU{-2, 0, 4, 12, 24, 30};
const std::vector<double> kV{2, 8, 14, 18, 14, 8};
const std::vector<double> kP{100000, 92500, 85000, 70000, 50000, 40000};

}  // namespace

TEST(MetComposite, WindSoundingHelicityAndShear) {
  const std::size_t nx = 3, ny = 2, n = nx * ny, nz = kH.size();
  auto u = tile(kU, n), v = tile(kV, n), h = tile(kH, n), p = tile(kP, n);
  auto [us, vs] = mc::right_mover_motion(kU, kV, kH, kP);
  EXPECT_NEAR(us, 12.8, 0.1);
  EXPECT_NEAR(vs, 6.6, 0.1);
  auto srh1 = mc::compute_srh_with_pressure(u, v, h, p, nx, ny, nz, 1000);
  auto srh3 = mc::compute_srh_with_pressure(u, v, h, p, nx, ny, nz, 3000);
  ASSERT_TRUE(srh1 && srh3);
  EXPECT_NEAR((*srh1)[0], 115, 1.5);
  EXPECT_NEAR((*srh3)[5], 251, 1.5);
  auto shear = mc::compute_shear(u, v, h, nx, ny, nz, 0, 6000);
  ASSERT_TRUE(shear);
  EXPECT_NEAR((*shear)[2], 29.0, 0.1);

  // Top-down storage gives the same answers.
  auto ur = tile(reversed(kU), n), vr = tile(reversed(kV), n), hr = tile(reversed(kH), n), pr = tile(reversed(kP), n);
  EXPECT_EQ(*mc::compute_srh_with_pressure(ur, vr, hr, pr, nx, ny, nz, 3000), *srh3);
  EXPECT_EQ(*mc::compute_shear(ur, vr, hr, nx, ny, nz, 0, 6000), *shear);
  // A pressure array of the wrong length falls back to the plain level means.
  auto plain = mc::compute_srh_with_pressure(u, v, h, std::vector<double>{1, 2}, nx, ny, nz, 3000);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(std::isfinite((*plain)[0]));
  EXPECT_NE((*plain)[0], (*srh3)[0]) << "the plain level mean gives another storm motion";
  // Calm column: storm motion is the mean wind and SRH is 0.
  auto calm = tile(std::vector<double>(nz, 5.0), n);
  EXPECT_EQ((*mc::compute_srh_with_pressure(calm, calm, h, p, nx, ny, nz, 3000))[0], 0.0);
  // Short inputs are refused.
  EXPECT_EQ(mc::compute_shear(std::vector<double>(3), v, h, nx, ny, nz, 0, 1).error().kind,
            morvent::WrfErrorKind::DimMismatch);
}

TEST(MetComposite, CapeGridMatchesColumnInEitherOrderAndAnyPoolWidth) {
  const std::vector<double> p{92500, 85000, 70000, 50000, 40000, 30000, 25000, 20000, 15000, 10000};
  const std::vector<double> h{700, 1400, 3100, 5800, 7500, 9600, 10800, 12300, 14100, 16500};
  const std::vector<double> t{24, 20, 9, -8, -20, -38, -48, -55, -58, -58};
  const std::vector<double> q{0.016, 0.0135, 0.0075, 0.0024, 0.0008, 0.0001, 0.00003, 0.00001, 0.000005, 0.000003};
  const std::size_t nx = 4, ny = 3, n = nx * ny, nz = p.size();
  std::vector<double> psfc(n, 100000), t2(n, 303.15), q2(n, 0.018);
  par::Pool one(1), four(4);
  auto a = mc::compute_cape_cin(tile(p, n), tile(t, n), tile(q, n), tile(h, n), psfc, t2, q2, nx, ny, nz, "sb", &one);
  auto b = mc::compute_cape_cin(tile(reversed(p), n), tile(reversed(t), n), tile(reversed(q), n), tile(reversed(h), n),
                                psfc, t2, q2, nx, ny, nz, "sb", &four);
  ASSERT_TRUE(a && b);
  EXPECT_GT(a->cape[0], 1000);
  EXPECT_EQ(a->cape, b->cape);
  EXPECT_EQ(a->cin, b->cin);
  EXPECT_EQ(a->lcl, b->lcl);
  for (std::size_t c = 1; c < n; ++c) EXPECT_EQ(a->cape[c], a->cape[0]);
}

TEST(MetComposite, ElementwiseIndices) {
  auto stp =
      mc::compute_stp(std::vector<double>{1500, 1500, 1500, NAN, 1500}, std::vector<double>{500, -100, 1000, 1000, NAN},
                      std::vector<double>{150, 150, 150, 150, 150}, std::vector<double>{40, 20, NAN, 20, 20});
  ASSERT_TRUE(stp);
  EXPECT_DOUBLE_EQ((*stp)[0], 1.5 * 1.5);
  EXPECT_DOUBLE_EQ((*stp)[1], 2.0);
  EXPECT_EQ((*stp)[2], 0.0) << "missing shear must not raise STP";
  EXPECT_EQ((*stp)[3], 0.0);
  EXPECT_TRUE(std::isnan((*stp)[4]));
  auto scp = mc::compute_scp(std::vector<double>{1000, 1000, 1000}, std::vector<double>{50, 50, 50},
                             std::vector<double>{10, 9.99, 25});
  EXPECT_DOUBLE_EQ((*scp)[0], 0.5);
  EXPECT_EQ((*scp)[1], 0.0);
  EXPECT_EQ((*scp)[2], 1.0);
  EXPECT_DOUBLE_EQ((*mc::compute_ehi(std::vector<double>{2000}, std::vector<double>{400}))[0], 5.0);
  EXPECT_FALSE(mc::compute_ehi(std::vector<double>{1, 2}, std::vector<double>{1}));
  EXPECT_NEAR(mc::dewpoint_from_q(0, 1000), -121.0, 0.1);
  auto pw = mc::compute_pw(std::vector<double>{0.01}, std::vector<double>{100000}, 1, 1, 1);
  EXPECT_EQ((*pw)[0], 0.0);
  auto pw2 = mc::compute_pw(std::vector<double>{0.01, 0.01}, std::vector<double>{100000, 90000}, 1, 1, 2);
  EXPECT_NEAR((*pw2)[0], 0.01 * 10000 / 9.80665, 1e-9);
}
