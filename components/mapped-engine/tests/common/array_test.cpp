// Stacking, unit conversion, axis mapping, missing counts and the value
// kernels.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "mapped_engine/common/array.hpp"
#include "mapped_engine/common/kernels.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The remedy expected with frame_invalid refusals, pinned word for word.
constexpr std::string_view kFrameRemedy =
    "the decoded frame does not satisfy the canonical contract; the message names the invariant that failed";

// Fills in storage order, so a value tells its own flat index, and distinct starts tell stacked
// members apart. The result of zeros is dereferenced unchecked, so the shape must be one it
// accepts.
FieldArray iota_array(std::vector<std::size_t> shape, double start = 0.0) {
  auto a = *FieldArray::zeros(std::move(shape));
  for (std::size_t i = 0; i < a.data.size(); ++i) a.data[i] = start + static_cast<double>(i);
  return a;
}

std::vector<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST(UnitConversion, ConvertsEveryValueWithoutFusing) {
  FieldArray a{{4}, {1.0, 2.5, -3.0, 0.1}};
  auto r = apply_unit_conversion(a, 0.01, 273.15, "t");
  ASSERT_TRUE(r);
  for (std::size_t i = 0; i < 4; ++i) {
    // The volatile store forces the product to be rounded before the addition. Otherwise the
    // compiler could fuse the two into one operation with a single rounding, and the last bit of
    // the expected value could differ.
    const volatile double product = a.data[i] * 0.01;
    // Comparing bit patterns demands the exact double, where == would let a zero of the other sign
    // pass.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r->data[i]), std::bit_cast<std::uint64_t>(product + 273.15));
  }
}

// Multiplying -0.0 by 1.0 keeps the sign, but -0.0 + 0.0 is +0.0. A shortcut that returned the
// input for scale 1 and offset 0 would leave the negative zero in place.
TEST(UnitConversion, IdentityTurnsNegativeZeroPositive) {
  auto r = apply_unit_conversion(FieldArray{{2}, {-0.0, 5.0}}, 1.0, 0.0, "t");
  ASSERT_TRUE(r);
  // The sign bit has to be read directly, since -0.0 == 0.0 holds.
  EXPECT_FALSE(std::signbit(r->data[0]));
  EXPECT_EQ(r->data[1], 5.0);
}

// Refusal depends on a finite input turning non-finite, not on non-finite output as such. 1e308 *
// 10 overflows to infinity and is refused, while an input that is already NaN or infinite passes
// through.
TEST(UnitConversion, NonFiniteOutcomes) {
  struct Case {
    std::vector<double> values;
    double scale, offset;
    bool refused;
  };
  const std::vector<Case> cases = {
      {{kNaN, kInf, -kInf}, 10.0, 0.0, false},  // already non-finite: converted, never noted
      {{1.0, 1e308, 2.0}, 10.0, 0.0, true},     // overflow of one finite value
      {{1.0}, kNaN, 0.0, true},                 // NaN scale with a finite value
      {{kNaN, kNaN}, kNaN, 0.0, false},         // only NaN values pass
      {{1.0}, 1.0, kInf, true},
      {{}, kNaN, kNaN, false},  // no elements
  };
  for (const auto& c : cases) {
    auto r = apply_unit_conversion(FieldArray{{c.values.size()}, c.values}, c.scale, c.offset, "wind");
    EXPECT_EQ(!r, c.refused);
    if (!r) {
      EXPECT_EQ(r.error().class_text, "frame_invalid");
      EXPECT_EQ(r.error().message, "unit conversion for wind produced non-finite data");
      EXPECT_EQ(r.error().remedy, kFrameRemedy);
    }
  }
}

// Equal addresses show that the moved-in buffer is handed back without a copy.
TEST(AxisMapping, IdentityKeepsTheSameStorage) {
  auto a = iota_array({2, 3});
  // Taken before the move, after which the source array no longer owns the buffer.
  const double* before = a.data.data();
  auto r = map_source_axes_to_target(std::move(a), names({"y", "x"}), names({"y", "x"}), "f");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->data.data(), before);
}

// The three extents differ, so a mixed-up stride lands on a wrong value. Source (k=1, j=0, i=0)
// has flat index (1*3 + 0)*4 + 0 = 12, and in the target it must sit at (0*4 + 0)*2 + 1 = 1.
TEST(AxisMapping, VerticalLastPermutation) {
  const std::size_t nz = 2, ny = 3, nx = 4;
  const auto src = iota_array({nz, ny, nx});
  auto r = map_source_axes_to_target(src, names({"vertical", "y", "x"}), names({"y", "x", "vertical"}), "t");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->shape, (std::vector<std::size_t>{ny, nx, nz}));
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i)
      for (std::size_t k = 0; k < nz; ++k) EXPECT_EQ(r->data[(j * nx + i) * nz + k], src.data[(k * ny + j) * nx + i]);
}

// The extents still swap, from {0, 3} to {3, 0}, although there are no values to move.
TEST(AxisMapping, EmptyArrayReordersOnlyItsShape) {
  auto r = map_source_axes_to_target(*FieldArray::zeros({0, 3}), names({"y", "x"}), names({"x", "y"}), "f");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->shape, (std::vector<std::size_t>{3, 0}));
  EXPECT_TRUE(r->data.empty());
}

// Axis names match case-sensitively, and an extra source axis is refused, not dropped. The lists
// are shown in double quotes with quote, backslash and newline escaped, so an odd name cannot
// break the message.
TEST(AxisMapping, RefusalsNameBothListsQuoted) {
  struct Case {
    std::vector<std::string> source, target;
    std::string message;
  };
  const std::vector<Case> cases = {
      {names({"Y", "x"}), names({"y", "x"}),
       "f cannot map source axes [\"Y\", \"x\"] to target axes [\"y\", \"x\"] without an explicit stacking dimension"},
      {names({"member", "y", "x"}), names({"y", "x"}),
       "f cannot map source axes [\"member\", \"y\", \"x\"] to target axes [\"y\", \"x\"] without an explicit "
       "stacking dimension"},
      {{"a\"b", "c\\d", "e\nf"},
       names({"x"}),
       "f cannot map source axes [\"a\\\"b\", \"c\\\\d\", \"e\\nf\"] to target axes [\"x\"] without an explicit "
       "stacking dimension"},
  };
  for (const auto& c : cases) {
    // The array has two axes even where three source names are given, and the expected message
    // still speaks about the names.
    auto r = map_source_axes_to_target(*FieldArray::zeros({1, 1}), c.source, c.target, "f");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().class_text, "frame_invalid");
    EXPECT_EQ(r.error().message, c.message);
  }
}

// Members start at 0, 100 and 200, so the hundreds of a value tell which member it came from.
TEST(Stacking, MembersAtEveryPosition) {
  const std::vector<FieldArray> members = {iota_array({2, 3}, 0), iota_array({2, 3}, 100), iota_array({2, 3}, 200)};
  auto first = stack_member_arrays(members, 0, "f");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->shape, (std::vector<std::size_t>{3, 2, 3}));
  // With the new axis first, members lie one after another, so index 6 is the first value of the
  // second member.
  EXPECT_EQ(first->data[6], 100.0);
  auto last = stack_member_arrays(members, 2, "f");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->shape, (std::vector<std::size_t>{2, 3, 3}));
  // With the new axis last, members interleave: indices 0, 1 and 2 hold the first value of members
  // 0, 1 and 2.
  for (std::size_t j = 0; j < 2; ++j)
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(last->data[(j * 3 + i) * 3 + k], members[k].data[j * 3 + i]);
  auto middle = stack_member_arrays(members, 1, "f");
  ASSERT_TRUE(middle);
  EXPECT_EQ(middle->shape, (std::vector<std::size_t>{2, 3, 3}));
  EXPECT_EQ(middle->data[3], 100.0);  // (0, 1, 0)
  // A lone member still gains the stacking axis, with length 1.
  auto single = stack_member_arrays(std::span(members).first(1), 0, "f");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->shape, (std::vector<std::size_t>{1, 2, 3}));
}

TEST(Stacking, Refusals) {
  // Both shapes hold six values, so comparing element counts would not catch the mismatch.
  const std::vector<FieldArray> unequal = {iota_array({2, 3}), iota_array({3, 2})};
  const std::vector<FieldArray> ranks = {iota_array({6}), iota_array({2, 3})};
  struct Case {
    // A span owns nothing, so the two vectors above must outlive the cases. A default span stands
    // for the empty list.
    std::span<const FieldArray> members;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "soil_t has no records to stack"},
      {unequal, "soil_t stacking members do not share one shape"},
      {ranks, "soil_t stacking members do not share one shape"},
  };
  for (const auto& c : cases) {
    auto r = stack_member_arrays(c.members, 0, "soil_t");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().class_text, "frame_invalid");
    EXPECT_EQ(r.error().message, c.message);
  }
}

// NaNs count whatever their sign or payload; infinities do not.
TEST(MissingCount, CountsNaNsOnly) {
  const double neg_nan = -kNaN;
  // The exponent bits are all ones and the fraction is non-zero, which makes this a NaN. Its top
  // fraction bit is clear, so it is a signaling one, and a test for a single NaN pattern would
  // miss it.
  const double payload = std::bit_cast<double>(0x7ff0000000000123ull);
  EXPECT_EQ(count_nan_values(std::vector<double>{kInf, -kInf, 1.0, kNaN, neg_nan, payload}), 3u);
  EXPECT_EQ(count_nan_values(std::vector<double>{}), 0u);
}

TEST(Kernels, MixingRatio) {
  struct Case {
    double rh, t, p, expected;
  };
  // At 273.15 K the exponential term is 1, leaving a vapour pressure of 6.112 hPa against 1000
  // hPa. The cases compare exactly, so the grouping of this expression matters to the last bit.
  const double w0 = 6.112 * 0.622 / (1000.0 - 6.112);
  const std::vector<Case> cases = {
      {100.0, 273.15, 100000.0, w0}, {150.0, 273.15, 100000.0, w0},  // clamped to 100 %
      {0.0, 273.15, 100000.0, 1e-6}, {-5.0, 273.15, 100000.0, 1e-6}, {50.0, 0.0, 100000.0, 1e-6},
      {50.0, 273.15, 0.0, 1e-6},     {50.0, 29.65, 100000.0, 1e-6},   // the exponent is -inf
      {50.0, kInf, 100000.0, 1e-6},  {kNaN, 273.15, 100000.0, 1e-6},  // a missing input gives the floor
      {50.0, kNaN, 100000.0, 1e-6},  {50.0, 273.15, kNaN, 1e-6},      {kNaN, kNaN, kNaN, 1e-6},
  };
  // Inputs without a usable ratio are expected to give the floor 1e-6, not NaN or a negative
  // number. For example, a temperature of 29.65 drives the exponential to zero.
  for (const auto& c : cases) {
    const auto r = mixing_ratio_from_relative_humidity(std::vector{c.rh}, std::vector{c.t}, std::vector{c.p});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], c.expected) << c.rh << " " << c.t << " " << c.p;
  }
  EXPECT_NEAR(mixing_ratio_from_relative_humidity(std::vector{50.0}, std::vector{293.15}, std::vector{100000.0})[0],
              0.0073538, 5e-8);
  // Lengths 5, 4 and 6 give four results: the shortest input sets the length.
  EXPECT_EQ(mixing_ratio_from_relative_humidity(std::vector<double>(5, 50.0), std::vector<double>(4, 280.0),
                                                std::vector<double>(6, 9e4))
                .size(),
            4u);
}

TEST(Kernels, StepsFlagsAndGathers) {
  // n coordinates give n - 1 steps, so one coordinate or none must give an empty list.
  EXPECT_EQ(coordinate_steps(std::vector{10.0, 20.0, 25.0}), (std::vector{10.0, 5.0}));
  EXPECT_TRUE(coordinate_steps(std::vector{1.0}).empty());
  EXPECT_TRUE(coordinate_steps(std::vector<double>{}).empty());
  // The smallest inputs here and the largest finite double count as finite; the flags mark NaN and
  // both infinities.
  EXPECT_EQ(non_finite_flags(std::vector{0.0, -0.0, 1e-310, kNaN, kInf, -kInf, 1.7976931348623157e308}),
            (std::vector<bool>{false, false, false, true, true, true, false}));
  std::vector<std::pair<double, double>> pairs;
  for (int k = 0; k < 12; ++k) pairs.emplace_back(k * 10.0, k);
  // The stride is 4 over the half-open range 0 to 3, so pairs 0, 4 and 8 are read. Start equal to
  // end selects nothing, as in the next call.
  EXPECT_EQ(first_coordinates_at_stride(pairs, 4, 0, 3), (std::vector{0.0, 40.0, 80.0}));
  EXPECT_TRUE(first_coordinates_at_stride(pairs, 4, 3, 3).empty());
  // Positions may be out of order and may repeat; the gathers follow them as given.
  const std::vector<std::size_t> positions = {2, 0, 0};
  EXPECT_EQ(values_at_positions(std::vector{7.0, 8.0, 9.0}, positions), (std::vector{9.0, 7.0, 7.0}));
  EXPECT_EQ(texts_at_positions(names({"a", "b", "c"}), positions), names({"c", "a", "a"}));
}

}  // namespace
}  // namespace mapped_engine
