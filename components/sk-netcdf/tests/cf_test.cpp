/*
 * Checks the decoding of stored values by CF attributes and the linear unit transform applied to
 * decoded values. A table runs cf_decode with masking and unpacking switched separately and
 * compares both the values and the returned count of missing ones. Two further tests fix the bit
 * pattern of a masked value and the handling of non-finite values and overflow.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "sk_netcdf/cf.hpp"

namespace sk_netcdf {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// NaN compares unequal to itself, so a plain == would fail for every masked value.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

struct CfCase {
  const char* name;
  // The initialisers in the table run scale, offset, fill value, missing value.
  CfParams params;
  std::vector<double> stored;
  bool mask;
  bool unpack;
  std::vector<double> expected;
  // Counts sentinel matches only: "inf default" masks two infinities and still expects 0.
  std::uint64_t missing;
};

TEST(CfDecode, Table) {
  // Unpacking is stored * 0.5 + 10, so 2 gives 11. Without masking the fill is unpacked like any
  // number: -999 gives -489.5.
  const CfParams packed{0.5, 10.0, -999.0, std::nullopt};
  const std::vector<CfCase> cases = {
      {"packed default", packed, {2, -999, 4}, true, true, {11, kNaN, 12}, 1},
      {"packed no-mask", packed, {2, -999, 4}, false, true, {11, -489.5, 12}, 0},
      {"packed raw", packed, {2, -999, 4}, false, false, {2, -999, 4}, 0},
      {"inf default", {}, {kInf, -kInf, 1}, true, true, {kNaN, kNaN, 1}, 0},
      {"inf no-mask", {}, {kInf, 1}, false, true, {kInf, 1}, 0},
      {"inf raw", packed, {kInf, 1}, false, false, {kInf, 1}, 0},
      {"nan fill matches nothing",
       {std::nullopt, std::nullopt, kNaN, std::nullopt},
       {kNaN, 1},
       true,
       true,
       {kNaN, 1},
       0},
      {"missing_value only",
       {std::nullopt, std::nullopt, std::nullopt, -1.0},
       {-1, 0, -1},
       true,
       true,
       {kNaN, 0, kNaN},
       2},
      {"both sentinels", {std::nullopt, std::nullopt, 9.0, -1.0}, {9, -1, 3}, true, true, {kNaN, kNaN, 3}, 2},
      {"zero fill matches negative zero",
       {std::nullopt, std::nullopt, 0.0, std::nullopt},
       {-0.0, 1},
       true,
       true,
       {kNaN, 1},
       1},
      {"offset only", {std::nullopt, 273.15, std::nullopt, std::nullopt}, {1, 2}, true, true, {274.15, 275.15}, 0},
  };
  for (const auto& c : cases) {
    auto v = c.stored;
    const auto missing = cf_decode(v, c.params, c.mask, c.unpack);
    EXPECT_EQ(missing, c.missing) << c.name;
    // The loop below indexes both vectors, so a size mismatch has to end the test here.
    ASSERT_EQ(v.size(), c.expected.size());
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_TRUE(same(v[i], c.expected[i])) << c.name << " " << i;
  }
}

TEST(CfDecode, MaskedValuesAreTheQuietNaN) {
  std::vector<double> v = {5, kInf};
  cf_decode(v, {std::nullopt, std::nullopt, 5.0, std::nullopt}, true, true);
  // same() accepts any NaN, so the bits are compared here: positive sign, quiet bit set, no
  // payload. Both a matched sentinel and a masked infinity must give it.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(v[0]), 0x7FF8000000000000ull);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(v[1]), 0x7FF8000000000000ull);
}

TEST(UnitTransform, FiniteValuesOnly) {
  std::vector<double> v = {1, kNaN, 3};
  // 3 becomes 3 * 2 - 1 = 5, and the NaN is skipped without counting as a failure.
  ASSERT_TRUE(apply_unit_transform(v, {2, -1}));
  EXPECT_EQ(v[0], 1);
  EXPECT_TRUE(std::isnan(v[1]));
  EXPECT_EQ(v[2], 5);
  std::vector<double> big = {1e308};
  // 1e308 * 10 overflows a double, which is reported as false.
  EXPECT_FALSE(apply_unit_transform(big, {10, 0}));
  // Identity is an exact test: -0.0 equals zero, while an offset of 1e-300 already counts as a
  // transform.
  EXPECT_TRUE(is_identity_transform({1.0, -0.0}));
  EXPECT_FALSE(is_identity_transform({1.0, 1e-300}));
}

}  // namespace
}  // namespace sk_netcdf
