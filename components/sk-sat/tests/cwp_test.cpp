// DQF gating and cloud water path: the listed cases, and a large mixed set
// against an independent numpy float32 account, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "sk_sat/gates/cwp.hpp"
#include "test_support/expected.hpp"
#include "test_support/files.hpp"

using namespace sk_sat;
using test_support::FailedWithText;

namespace {

// Results that hold this value are compared through their bits below, since a NaN is unequal to
// itself under ==.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Comparing bits makes equal NaN patterns match and tells -0.0 from 0.0; a float == would do
// neither.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

}  // namespace

TEST(Cwp, Coefficients) {
  EXPECT_EQ(bits(kLiquidCoefficient), 0x3F2AAAABU);
  EXPECT_EQ(bits(kIceCoefficient), 0x3F1C8058U);
}

// The enumerated rule lets through zero of either sign and condemns the rest. The bitfield rule
// drops the fraction and tests the word against the mask: 0.5 becomes 0 and passes, 8.9 becomes 8
// and is condemned. Under both rules NaN, infinity, negative values and 65536 are condemned, so
// -0.5 fails although it would truncate to 0.
TEST(Cwp, DqfRules) {
  struct Case {
    float dqf;
    bool enumerated_condemns;
    bool bitfield_condemns;
  };
  const std::vector<Case> cases{
      {0.0F, false, false},   {-0.0F, false, false},  {1.0F, true, false}, {0.5F, true, false}, {kNaN, true, true},
      {256.0F, true, false},  {512.0F, true, false},  {7.0F, true, false}, {8.0F, true, true},  {16.0F, true, true},
      {64.0F, true, true},    {8.9F, true, true},     {88.0F, true, true}, {-0.5F, true, true}, {65535.0F, true, true},
      {65536.0F, true, true}, {65535.5F, true, true}, {kInf, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dqf_condemns(c.dqf, false, kDcompCondemnMask), c.enumerated_condemns) << c.dqf;
    EXPECT_EQ(dqf_condemns(c.dqf, true, kDcompCondemnMask), c.bitfield_condemns) << c.dqf;
  }
  // The largest word is judged by its bits alone.
  EXPECT_FALSE(dqf_condemns(65535.0F, true, 0));
}

TEST(Cwp, GateCounts) {
  // Pixels 1 and 3 are missing before the gate. The DQF words 8, 16 and NaN condemn pixels 1, 2
  // and 4, while 256 shares no bit with the mask and leaves pixel 5 alone.
  std::vector<float> v{1.0F, kNaN, 2.0F, kNaN, 3.0F, 4.0F};
  const std::vector<float> dqf{0.0F, 8.0F, 16.0F, 0.0F, kNaN, 256.0F};
  auto row = apply_dqf_gate(v, dqf, true, kDcompCondemnMask);
  ASSERT_TRUE(row);
  // Six pixels, two primaries missing, one DQF missing and three bad, as a NaN word counts as
  // both. Two are masked and not three, because pixel 1 was already missing, which leaves pixels 0
  // and 5 finite.
  EXPECT_EQ(*row, (DqfRow{6, 2, 1, 3, 2, 2}));
  EXPECT_EQ(row->finite, row->total - row->primary_missing - row->masked);
  // A condemned pixel must hold exactly this NaN pattern, whether it was a number before (2 and 4)
  // or already NaN (1).
  for (std::size_t i : {1U, 2U, 4U}) EXPECT_EQ(bits(v[i]), 0x7FC00000U) << i;
  EXPECT_EQ(v[5], 4.0F);
  std::vector<float> w{1.0F, 2.0F};
  EXPECT_THAT(apply_dqf_gate(w, std::vector<float>{0.0F}, false, 88),
              FailedWithText("DQF plane length 1 does not match primary plane length 2"));
  EXPECT_EQ(w[0], 1.0F);
}

// The phase is judged before the inputs: phase 0 gives a plain zero even where both inputs are
// NaN.
TEST(Cwp, Branches) {
  struct Case {
    float phase;
    float cod;
    float cps;
    std::uint32_t expected;
    // A pointer to member lets a row name the counter its pixel must land in.
    std::uint64_t CwpCounts::*count;
  };
  // Liquid and supercooled pixels give 10 * 12 * 2/3 = 80; the same inputs as ice use the smaller
  // coefficient and give about 73.36. A phase that is fractional, negative, NaN or 6 counts as
  // missing, whereas 5 is a known code without a result. A negative, infinite or NaN input is
  // missing, but -0.0 is accepted and its sign survives the product.
  const std::vector<Case> cases{
      {1.0F, 10.0F, 12.0F, bits(80.0F), &CwpCounts::liquid},
      {4.0F, 10.0F, 12.0F, 0x4292B852U, &CwpCounts::ice},
      {2.0F, 10.0F, 12.0F, bits(80.0F), &CwpCounts::supercooled},
      {0.0F, kNaN, kNaN, bits(0.0F), &CwpCounts::clear_zero},
      {-0.0F, 1.0F, 1.0F, bits(0.0F), &CwpCounts::clear_zero},
      {5.0F, 10.0F, 12.0F, 0x7FC00000U, &CwpCounts::unknown},
      {2.5F, 10.0F, 12.0F, 0x7FC00000U, &CwpCounts::phase_missing},
      {6.0F, 10.0F, 12.0F, 0x7FC00000U, &CwpCounts::phase_missing},
      {-1.0F, 10.0F, 12.0F, 0x7FC00000U, &CwpCounts::phase_missing},
      {kNaN, 10.0F, 12.0F, 0x7FC00000U, &CwpCounts::phase_missing},
      {3.0F, -1.0F, 12.0F, 0x7FC00000U, &CwpCounts::input_missing},
      {3.0F, -0.0F, 12.0F, bits(-0.0F), &CwpCounts::mixed},
      {3.0F, 10.0F, -0.0F, bits(-0.0F), &CwpCounts::mixed},
      {1.0F, kInf, 12.0F, 0x7FC00000U, &CwpCounts::input_missing},
      {1.0F, 10.0F, kNaN, 0x7FC00000U, &CwpCounts::input_missing},
  };
  for (const auto& c : cases) {
    // Planes of one pixel, so the counter named by the row must be exactly 1.
    const std::vector<float> phase{c.phase}, cod{c.cod}, cps{c.cps};
    auto r = derive_cwp(cod, cps, phase);
    ASSERT_TRUE(r);
    EXPECT_EQ(bits(r->cwp[0]), c.expected) << c.phase << " " << c.cod << " " << c.cps;
    EXPECT_EQ(r->counts.*c.count, 1U) << c.phase << " " << c.cod << " " << c.cps;
  }
  const std::vector<float> ten(10, 1.0F), nine(9, 1.0F);
  EXPECT_THAT(derive_cwp(ten, ten, nine), FailedWithText("CWP input plane lengths differ: cod=10 cps=10 phase=9"));
}

// Many pixels of every kind against numpy, bit for bit and count for count.
TEST(Cwp, AgreesWithNumpyFloat32) {
  // The fixed seed repeats the draws under the same standard library. Another library may spread
  // them differently, which does no harm because numpy is given the planes made here.
  std::mt19937 rng(65);
  // The draws below index this list with 0 to 11, so it must keep at least twelve entries.
  const std::vector<float> specials{0.0F, -0.0F, 1.0F, 5.0F, kNaN, kInf, -kInf, -1.0F, 0.5F, 2.5F, 6.0F, 3.0F};
  // Zero is listed twice to make passing pixels more frequent; 264 joins a passing bit (256) with
  // a condemning one (8).
  const std::vector<float> dqf_words{0, 0, 7, 8, 16, 64, 88, 256, 512, 264, 8.9F, -0.5F, 65535, 65536, kNaN, 1, 0.5F};
  std::uniform_real_distribution<float> value(0.0F, 150.0F);
  std::uniform_int_distribution<int> pick(0, 99);
  const std::size_t n = 20000;
  // Five planes of n floats lie end to end: primary, DQF, optical depth, particle size and phase.
  // The script and the spans below depend on this order.
  std::vector<float> planes(5 * n);
  for (std::size_t i = 0; i < n; ++i) {
    auto draw = [&](float hi) {
      const int k = pick(rng);
      // About 12 in 100 draws are special values; the others are spread evenly from 0 up to hi.
      if (k < 12) return specials[static_cast<std::size_t>(k)];
      return value(rng) * hi / 150.0F;
    };
    planes[i] = draw(150.0F);
    planes[n + i] = dqf_words[static_cast<std::size_t>(pick(rng)) % dqf_words.size()];
    planes[2 * n + i] = draw(150.0F);
    planes[3 * n + i] = draw(60.0F);
    const int p = pick(rng);
    // Draws below 80 give the whole phases 0 to 5. The draws 80 to 99, taken modulo 12, still
    // reach all twelve specials.
    planes[4 * n + i] = p < 80 ? static_cast<float>(p % 6) : specials[static_cast<std::size_t>(p % 12)];
  }
  test_support::TempDir dir("sk-sat-cwp");
  const auto in = dir / "in.f32";
  const auto out = dir / "out.bin";
  test_support::write_bytes(in, std::as_bytes(std::span(planes)));
  const auto py =
      test_support::run_command("/usr/bin/python3 " + test_support::data_path("numpy_reference.py").string() + " " +
                                in.string() + " " + out.string());
  ASSERT_EQ(py.status, 0);
  const auto result = test_support::read_bytes(out);
  // The output must hold three planes of n 4-byte values and some text after them; without this
  // check the copies below could read past its end.
  ASSERT_GT(result.size(), 3 * n * 4);
  auto plane = [&](std::size_t k) {
    std::vector<std::uint32_t> v(n);
    std::memcpy(v.data(), result.data() + k * n * 4, n * 4);
    return v;
  };
  // What follows the planes is the script's counts as text, from byte 240000 to the end.
  const std::string counts(reinterpret_cast<const char*>(result.data()) + 3 * n * 4, result.size() - 3 * n * 4);

  const std::span<const float> values(planes.data(), n), dqf(planes.data() + n, n), cod(planes.data() + 2 * n, n),
      cps(planes.data() + 3 * n, n), phase(planes.data() + 4 * n, n);
  // The counts are compared as one string, so key names, their order and the space after each
  // colon and comma must equal the script's.
  auto row_text = [](const DqfRow& r) {
    return "{\"total\": " + std::to_string(r.total) + ", \"primary_missing\": " + std::to_string(r.primary_missing) +
           ", \"dqf_missing\": " + std::to_string(r.dqf_missing) + ", \"dqf_bad\": " + std::to_string(r.dqf_bad) +
           ", \"masked\": " + std::to_string(r.masked) + ", \"finite\": " + std::to_string(r.finite) + "}";
  };
  std::string ours = "{";
  for (int rule = 0; rule < 2; ++rule) {
    // The gate writes into the plane it is given, so both rules start from a new copy of the
    // ungated values.
    std::vector<float> gated(values.begin(), values.end());
    auto row = apply_dqf_gate(gated, dqf, rule == 1, kDcompCondemnMask);
    ASSERT_TRUE(row);
    // The rule number is also the number of the script's plane: 0 enumerated, 1 bitfield. Plane 2
    // holds the water path.
    const auto theirs = plane(static_cast<std::size_t>(rule));
    // ASSERT stops at the first differing pixel, where EXPECT could print thousands.
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(bits(gated[i]), theirs[i]) << "rule " << rule << " pixel " << i;
    ours += std::string(rule == 0 ? "\"enumerated\": " : ", \"bitfield\": ") + row_text(*row);
  }
  // The inputs go in ungated, so the infinities and negative values among them reach the
  // missing-input branch.
  auto cwp = derive_cwp(cod, cps, phase);
  ASSERT_TRUE(cwp);
  const auto theirs = plane(2);
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(bits(cwp->cwp[i]), theirs[i]) << "pixel " << i;
  const auto& c = cwp->counts;
  ours += ", \"cwp\": {\"clear_zero\": " + std::to_string(c.clear_zero) + ", \"liquid\": " + std::to_string(c.liquid) +
          ", \"supercooled\": " + std::to_string(c.supercooled) + ", \"mixed\": " + std::to_string(c.mixed) +
          ", \"ice\": " + std::to_string(c.ice) + ", \"unknown\": " + std::to_string(c.unknown) +
          ", \"phase_missing\": " + std::to_string(c.phase_missing) +
          ", \"input_missing\": " + std::to_string(c.input_missing) + "}}";
  EXPECT_EQ(ours, counts);
}
