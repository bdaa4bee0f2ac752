// The kernels' exp, log, log10, pow and pow_exp: below one unit in the last place
// against the long double functions, the same bits in every lane as on one
// double, C's special values, and fixed bits for a few arguments (they hold
// on every machine, since nothing but IEEE additions, multiplications and bit
// operations makes them).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "calcora/vector_math.hpp"

namespace {

namespace vm = calcora::vm;

// |got - ref| in units of the last place of the double nearest ref.
double ulps(double got, long double ref) {
  const double r = static_cast<double>(ref);
  if (got == r) return 0;
  if (std::isinf(r) || std::isinf(got) || std::isnan(got)) return 1e9;
  double unit = std::nextafter(std::fabs(r), std::numeric_limits<double>::infinity()) - std::fabs(r);
  if (std::fabs(r) < 0x1p-1022) unit = 0x1p-1074;
  return static_cast<double>(std::fabs(static_cast<long double>(got) - ref) / unit);
}

// A pack holding a, b, c, d in its first lanes and d in the rest.
vm::Pack pack(double a, double b, double c, double d) {
  vm::Pack p{};
  const double v[] = {a, b, c, d};
  for (std::size_t l = 0; l < vm::kLanes; ++l) p.set(l, v[l < 4 ? l : 3]);
  return p;
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

struct Range {
  double lo, hi;
};

TEST(VectorMath, WithinOneUlpAndTheSameInEveryLane) {
  std::mt19937_64 g(20240601);
  const int n = 60000;
  // exp over its whole range and near 0.
  double worst = 0;
  for (const Range r : {Range{-745.1, 709.7}, Range{-2, 2}, Range{-1e-6, 1e-6}}) {
    std::uniform_real_distribution<double> d(r.lo, r.hi);
    for (int i = 0; i < n; i += 4) {
      const vm::Pack x = pack(d(g), d(g), d(g), d(g));
      const vm::Pack y = vm::exp(x);
      for (std::size_t l = 0; l < 4; ++l) {
        worst = std::max(worst, ulps(y[l], std::exp(static_cast<long double>(x[l]))));
        ASSERT_EQ(bits(y[l]), bits(vm::exp(x[l]))) << x[l];
      }
    }
  }
  EXPECT_LE(worst, 1.0) << "exp";
  // log and log10 over random bit patterns and the kernels' ranges.
  double worst_log = 0, worst_log10 = 0;
  std::uniform_int_distribution<std::uint64_t> any(1, 0x7fefffffffffffffULL);
  for (const Range r : {Range{0, 0}, Range{0.95, 1.05}, Range{1, 1100}}) {
    std::uniform_real_distribution<double> d(r.lo, r.hi);
    auto draw = [&] { return r.hi == 0 ? std::bit_cast<double>(any(g)) : d(g); };
    for (int i = 0; i < n; i += 4) {
      const vm::Pack x = pack(draw(), draw(), draw(), draw());
      const vm::Pack y = vm::log(x), z = vm::log10(x);
      for (std::size_t l = 0; l < 4; ++l) {
        worst_log = std::max(worst_log, ulps(y[l], std::log(static_cast<long double>(x[l]))));
        worst_log10 = std::max(worst_log10, ulps(z[l], std::log10(static_cast<long double>(x[l]))));
        ASSERT_EQ(bits(y[l]), bits(vm::log(x[l]))) << x[l];
        ASSERT_EQ(bits(z[l]), bits(vm::log10(x[l]))) << x[l];
      }
    }
  }
  EXPECT_LE(worst_log, 1.0) << "log";
  EXPECT_LE(worst_log10, 1.0) << "log10";
  // pow with the kernels' exponents and with general ones.
  double worst_pow = 0;
  struct PowCase {
    Range x, y;
  };
  const PowCase cases[] = {{{0.05, 1.2}, {0.2857142857142857, 0.2857142857142857}},
                           {{0.7, 1.9}, {5.112034278982349, 5.112034278982349}},
                           {{0.5, 1.1}, {3.5, 3.5}},
                           {{10, 10}, {-3, 3}},
                           {{0.5, 2}, {-40, 40}},
                           {{1e-300, 1e300}, {-1, 1}}};
  for (const auto& c : cases) {
    std::uniform_real_distribution<double> dx(c.x.lo, c.x.hi), dy(c.y.lo, c.y.hi);
    for (int i = 0; i < n; i += 4) {
      const vm::Pack x = pack(dx(g), dx(g), dx(g), dx(g)), y = pack(dy(g), dy(g), dy(g), dy(g));
      const vm::Pack z = vm::pow(x, y);
      for (std::size_t l = 0; l < 4; ++l) {
        worst_pow =
            std::max(worst_pow, ulps(z[l], std::pow(static_cast<long double>(x[l]), static_cast<long double>(y[l]))));
        ASSERT_EQ(bits(z[l]), bits(vm::pow(x[l], y[l]))) << x[l] << " " << y[l];
      }
    }
  }
  EXPECT_LE(worst_pow, 1.0) << "pow";
}

// x^y e^c as one exponential: below one unit in the last place against
// the long double functions, the same bits in every lane as on one double.
TEST(VectorMath, PowExpWithinOneUlpAndTheSameInEveryLane) {
  std::mt19937_64 g(20261228);
  struct Case {
    Range x, c;
    double y;
  };
  const Case cases[] = {{{1.05, 1.7}, {-15, 6}, 5.112034278982349},
                        {{0.8, 1.2}, {-1, 1}, 5.112034278982349},
                        {{0.05, 1.2}, {-3, 3}, 0.2857142857142857},
                        {{1e-3, 1e3}, {-500, 500}, -3.5},
                        {{0.5, 2}, {-650, 650}, 40}};
  double worst = 0;
  for (const auto& c : cases) {
    std::uniform_real_distribution<double> dx(c.x.lo, c.x.hi), dc(c.c.lo, c.c.hi);
    for (int i = 0; i < 40000; i += 4) {
      const vm::Pack x = pack(dx(g), dx(g), dx(g), dx(g)), e = pack(dc(g), dc(g), dc(g), dc(g));
      const vm::Pack z = vm::pow_exp(x, c.y, e);
      for (std::size_t l = 0; l < 4; ++l) {
        const long double ref = std::exp(static_cast<long double>(c.y) * std::log(static_cast<long double>(x[l])) +
                                         static_cast<long double>(e[l]));
        worst = std::max(worst, ulps(z[l], ref));
        ASSERT_EQ(bits(z[l]), bits(vm::pow_exp(x[l], c.y, e[l]))) << x[l] << " " << e[l];
      }
    }
  }
  EXPECT_LE(worst, 1.0) << "pow_exp";
}

// The saturation vapour pressure 611.2 (273.16 / T)^a e^((9155.22... - L / T)
// / Rv) over the temperatures of the atmosphere: as one exponential its
// relative error against long double is never more than two units in the
// last place above that of the product of pow and exp (the error of the
// exponent's own terms, which both share, dominates near 273.16 K).
TEST(VectorMath, VapourPressureAsOneExponentialIsAsAccurateAsPowTimesExp) {
  constexpr double a = 5.112034278982349, rv = 461.52311572606084, l0 = 2500840, cl = 2359.3219881343607;
  const double temperatures[] = {150,    170,    183.15, 195.5,  203.15, 213.15, 223.15, 233.15, 243.15, 253.15,
                                 263.15, 268.15, 272.15, 273.15, 273.16, 273.17, 274.15, 278.15, 283.15, 288.15,
                                 293.15, 298.15, 303.15, 308.15, 313.15, 318.15, 323.15, 330.0,  340.0};
  for (const double t : temperatures) {
    const double l = l0 - (t - 273.16) * cl;
    const double c = (9155.220383657928 - l / t) / rv;
    const double one_exp = 611.2 * vm::pow_exp(273.16 / t, a, c);
    const double product = 611.2 * vm::pow(273.16 / t, a) * vm::exp(c);
    const long double lt = t;
    const long double ll = l0 - (lt - 273.16L) * static_cast<long double>(cl);
    const long double ref = 611.2L * std::pow(273.16L / lt, static_cast<long double>(a)) *
                            std::exp((9155.220383657928L - ll / lt) / static_cast<long double>(rv));
    const double e_one = ulps(one_exp, ref), e_product = ulps(product, ref);
    EXPECT_LE(e_one, e_product + 2.0) << t << " K: " << e_one << " ulp against " << e_product;
    EXPECT_LE(e_one, 32.0) << t << " K";
  }
}

TEST(VectorMath, SpecialValuesFollowC) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double values[] = {0.0,    -0.0,        1.0,        -1.0,  2.0,    -2.0,   0.5,     -0.5,
                           3.0,    -3.0,        inf,        -inf,  nan,    1e-310, -1e-310, 1e308,
                           0x1p53, -0x1p53 - 2, 0x1p52 + 1, 745.2, -745.2, 709.8,  -709.0};
  auto same = [](double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
  };
  for (double x : values) {
    EXPECT_TRUE(same(vm::exp(x), std::exp(x))) << "exp " << x;
    EXPECT_TRUE(same(vm::log(x), std::log(x))) << "log " << x;
    EXPECT_TRUE(same(vm::log10(x), std::log10(x))) << "log10 " << x;
    for (double y : values) EXPECT_TRUE(same(vm::pow(x, y), std::pow(x, y))) << "pow " << x << " " << y;
  }
  // A special lane does not disturb its neighbours.
  const vm::Pack y = vm::pow(pack(-1.5, 0.9, 0.0, 1.2), pack(0.5, 0.2857142857142857, -1.0, 5.112034278982349));
  EXPECT_TRUE(std::isnan(y[0]));
  EXPECT_EQ(bits(y[1]), bits(vm::pow(0.9, 0.2857142857142857)));
  EXPECT_EQ(y[2], inf);
  EXPECT_EQ(bits(y[3]), bits(vm::pow(1.2, 5.112034278982349)));
  // pow_exp: lanes off its one-exponential path give pow(x, y) * exp(c),
  // special values included, and leave their neighbours' bits alone.
  const double xs[] = {0.0, -0.0, -1.0, inf, nan, 1e-310, 1e308, 1.1, 1.1, 1.1, 1.1, 0x1p-600};
  const double cs[] = {0.5, 0.5, 0.5, -1.0, 0.0, 2.0, -3.0, nan, inf, -inf, 720.0, 650.0};
  for (std::size_t k = 0; k < std::size(xs); ++k) {
    for (const double y : {5.112034278982349, -2.0, 3.0}) {
      const double want = vm::pow(xs[k], y) * vm::exp(cs[k]);
      EXPECT_TRUE(same(vm::pow_exp(xs[k], y, cs[k]), want)) << "pow_exp " << xs[k] << " " << y << " " << cs[k];
      const vm::Pack z = vm::pow_exp(pack(1.07, xs[k], 0.93, 1.3), y, pack(-2.0, cs[k], 1.5, 0.25));
      EXPECT_TRUE(same(z[1], want)) << "pow_exp lane " << xs[k] << " " << y << " " << cs[k];
      EXPECT_EQ(bits(z[0]), bits(vm::pow_exp(1.07, y, -2.0)));
      EXPECT_EQ(bits(z[2]), bits(vm::pow_exp(0.93, y, 1.5)));
      EXPECT_EQ(bits(z[3]), bits(vm::pow_exp(1.3, y, 0.25)));
    }
  }
}

TEST(VectorMath, FixedBits) {
  // Written down once from this implementation: a change of compiler flags
  // that fused or reordered its arithmetic would change them.
  struct Case {
    double got;
    std::uint64_t want;
  };
  const Case cases[] = {
      {vm::exp(-3.7), 0x3f99511fc6871044ULL},
      {vm::log(287.04749097718457), 0x4016a37aae2ac717ULL},
      {vm::log10(0.0123), 0xbffe8fbfa869fe29ULL},
      {vm::pow(0.853, 0.2857142857142857), 0x3fee942f6da45ed6ULL},
      {vm::pow(273.16 / 251.3, 5.112034278982349), 0x3ff881f49217df35ULL},
      {vm::pow(10.0, 2.4082965 + 0.0498646455 * 1.2), 0x40725db0d2cbb927ULL},
      {vm::pow_exp(273.16 / 251.3, 5.112034278982349, -1.25), 0x3fdc1612be5a8babULL},
  };
  for (const auto& c : cases) EXPECT_EQ(bits(c.got), c.want) << std::hexfloat << c.got;
}

}  // namespace
