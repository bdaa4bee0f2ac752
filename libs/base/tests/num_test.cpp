/*
 * Pins the exact text the number formatters produce and what the parsers accept, mostly through
 * tables with one input per row and one expected result per format. Formatting and parsing are
 * also checked against each other: values from a data file are formatted, compared with reference
 * texts and read back. The parsers report malformed text as an empty optional. They differ on
 * range: integers that do not fit are refused, while doubles go to infinity or zero.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "base/num.hpp"

namespace num = base::num;

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

// The rows sit on both sides of the points where each form switches to an exponent. At 1e16 all
// but display_float() switch; at 1e-5 py_repr() and debug_float() already do, while the JSON forms
// wait until 1e-6.
TEST(NumText, DoubleForms) {
  struct Case {
    double x;
    // The two JSON forms differ only in the plus sign of a positive exponent, 1e+16 against 1e16.
    // Both write null for NaN and the infinities, which JSON cannot express.
    const char* json_plus;
    const char* json_ryu;
    const char* py_repr;
    const char* debug;
    // Null where the text would run to hundreds of digits; those values are checked after the
    // loop.
    const char* display;
  };
  const Case cases[] = {
      {0.0, "0.0", "0.0", "0.0", "0.0", "0"},
      {-0.0, "-0.0", "-0.0", "-0.0", "-0.0", "-0"},
      {300.0, "300.0", "300.0", "300.0", "300.0", "300"},
      {1200.0, "1200.0", "1200.0", "1200.0", "1200.0", "1200"},
      {0.5, "0.5", "0.5", "0.5", "0.5", "0.5"},
      {-2.75, "-2.75", "-2.75", "-2.75", "-2.75", "-2.75"},
      {1e15, "1000000000000000.0", "1000000000000000.0", "1000000000000000.0", "1000000000000000.0",
       "1000000000000000"},
      {1e16, "1e+16", "1e16", "1e+16", "1e16", "10000000000000000"},
      {1.5e17, "1.5e+17", "1.5e17", "1.5e+17", "1.5e17", "150000000000000000"},
      {1e-4, "0.0001", "0.0001", "0.0001", "0.0001", "0.0001"},
      {1e-5, "0.00001", "0.00001", "1e-05", "1e-5", "0.00001"},
      {1e-6, "1e-6", "1e-6", "1e-06", "1e-6", "0.000001"},
      {-1.5e-7, "-1.5e-7", "-1.5e-7", "-1.5e-07", "-1.5e-7", "-0.00000015"},
      {2.5e-7, "2.5e-7", "2.5e-7", "2.5e-07", "2.5e-7", "0.00000025"},
      {1.7976931348623157e308, "1.7976931348623157e+308", "1.7976931348623157e308", "1.7976931348623157e+308",
       "1.7976931348623157e308", nullptr},
      {5e-324, "5e-324", "5e-324", "5e-324", "5e-324", nullptr},
      {kNaN, "null", "null", "nan", "NaN", "NaN"},
      {kInf, "null", "null", "inf", "inf", "inf"},
      {-kInf, "null", "null", "-inf", "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.py_repr);
    EXPECT_EQ(num::json_plus(c.x), c.json_plus);
    EXPECT_EQ(num::json_ryu(c.x), c.json_ryu);
    EXPECT_EQ(num::py_repr(c.x), c.py_repr);
    EXPECT_EQ(num::debug_float(c.x), c.debug);
    if (c.display) {
      EXPECT_EQ(num::display_float(c.x), c.display);
    }
  }
  // The display form pads the shortest digits with zeros instead of
  // printing the exact binary value.
  EXPECT_EQ(num::display_float(1.7976931348623157e308), "17976931348623157" + std::string(292, '0'));
  // The double nearest 1e300 is not exactly 10^300, so its exact value would show other digits
  // where the zeros are expected.
  EXPECT_EQ(num::display_float(1e300), "1" + std::string(300, '0'));
  EXPECT_EQ(num::display_float(5e-324), "0." + std::string(323, '0') + "5");
}

// The shortest digits are those that identify the float: 0.1f gives 0.1, not the
// 0.10000000149011612 of its value as a double. The switch points differ from those for doubles:
// JSON uses an exponent from 1e13, which debug_float() still writes in full, and 1e-6 is still
// decimal in JSON.
TEST(NumText, FloatForms) {
  struct Case {
    float x;
    const char* json_plus;
    const char* json_ryu;
    const char* debug;
    const char* display;
  };
  const Case cases[] = {
      {0.1f, "0.1", "0.1", "0.1", "0.1"},
      {16777216.0f, "16777216.0", "16777216.0", "16777216.0", "16777216"},
      {1e12f, "1000000000000.0", "1000000000000.0", "1000000000000.0", "1000000000000"},
      {1e13f, "1e+13", "1e13", "10000000000000.0", "10000000000000"},
      {1e-6f, "0.000001", "0.000001", "1e-6", "0.000001"},
      {1e-7f, "1e-7", "1e-7", "1e-7", "0.0000001"},
      {3.4028235e38f, "3.4028235e+38", "3.4028235e38", "3.4028235e38", nullptr},
      {-0.0f, "-0.0", "-0.0", "-0.0", "-0"},
      {std::numeric_limits<float>::quiet_NaN(), "null", "null", "NaN", "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json_ryu);
    EXPECT_EQ(num::json_plus(c.x), c.json_plus);
    EXPECT_EQ(num::json_ryu(c.x), c.json_ryu);
    EXPECT_EQ(num::debug_float(c.x), c.debug);
    if (c.display) {
      EXPECT_EQ(num::display_float(c.x), c.display);
    }
  }
}

TEST(NumText, FixedAndGeneral) {
  EXPECT_EQ(num::fixed(0.25, 1), "0.2");  // ties to even on the exact value
  EXPECT_EQ(num::fixed(0.35, 1), "0.3");  // 0.35 is slightly below .35
  EXPECT_EQ(num::fixed(60.0, 1), "60.0");
  // The sign of a negative zero is kept.
  EXPECT_EQ(num::fixed(-0.0, 2), "-0.00");
  EXPECT_EQ(num::fixed(2.5, 0), "2");
  EXPECT_EQ(num::fixed(kNaN, 1), "NaN");
  EXPECT_EQ(num::fixed(-kInf, 1), "-inf");
  // Six significant digits are kept, so 1234567 rounds to 1.23457 with a two-digit exponent, as
  // "%g" does.
  EXPECT_EQ(num::general6(1234567.0), "1.23457e+06");
  EXPECT_EQ(num::general6(1e-5), "1e-05");
  EXPECT_EQ(num::general6(170.0), "170");
  EXPECT_EQ(num::general6(0.0001), "0.0001");
  EXPECT_EQ(num::general6(kNaN), "nan");
  // The sign of a NaN is dropped, where printf in some C libraries would give "-nan".
  EXPECT_EQ(num::general6(-kNaN), "nan");
  EXPECT_EQ(num::general6(kInf), "inf");
}

// Python's repr(), "%g" and "%.Nf" of a sample of doubles (tests/data/make_float_texts.py).
TEST(NumText, AgreesWithPython) {
  std::ifstream in(std::string(TESSOR_TEST_DATA_DIR) + "/float_texts.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string hex, repr, g, f1, f3;
    // A line holds five fields separated by tabs: the bits of the double in hex, then the texts
    // for repr, "%g", "%.1f" and "%.3f".
    std::getline(ls, hex, '\t');
    std::getline(ls, repr, '\t');
    std::getline(ls, g, '\t');
    std::getline(ls, f1, '\t');
    std::getline(ls, f3, '\t');
    // Building the value from its bits keeps it exact and independent of parse_f64(), which is
    // under test below.
    const double x = std::bit_cast<double>(std::stoull(hex, nullptr, 16));
    SCOPED_TRACE(repr);
    EXPECT_EQ(num::py_repr(x), repr);
    EXPECT_EQ(num::general6(x), g);
    EXPECT_EQ(num::fixed(x, 1), f1);
    EXPECT_EQ(num::fixed(x, 3), f3);
    // Every JSON form reads back to the same value.
    EXPECT_EQ(num::parse_f64(num::json_plus(x)), x);
    // These equalities cannot hold for a NaN, which differs even from itself, so the sample must
    // not contain one.
    EXPECT_EQ(num::parse_f64(num::json_ryu(x)), x);
    EXPECT_EQ(num::parse_f64(num::display_float(x)), x);
    ++n;
  }
  // Without this a data file that is empty or cut short would pass with little or nothing
  // compared.
  EXPECT_GT(n, 500);
}

TEST(NumText, TextToInteger) {
  EXPECT_EQ(num::parse_u64("0"), 0u);
  EXPECT_EQ(num::parse_u64("+42"), 42u);
  EXPECT_EQ(num::parse_u64("007"), 7u);
  EXPECT_EQ(num::parse_u64("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(num::parse_u64("18446744073709551616"), std::nullopt);
  // The signed range reaches one further below zero than above it, so this magnitude fits only
  // with its minus sign.
  EXPECT_EQ(num::parse_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(num::parse_i64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(num::parse_i64("+5"), 5);
  EXPECT_EQ(num::parse_u16("65535"), 65535);
  EXPECT_EQ(num::parse_u16("65536"), std::nullopt);
  EXPECT_EQ(num::parse_u8("256"), std::nullopt);
  EXPECT_EQ(num::parse_i32("-2147483648"), std::numeric_limits<std::int32_t>::min());
  // The whole text must be an optional sign followed by ASCII digits: nothing is trimmed, and the
  // last entry, an Arabic-Indic digit one, is refused too.
  for (const char* bad : {"", "+", "-", " 1", "1 ", "1_000", "0x10", "1e3", "+-1", "-+1", "١"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(num::parse_u64(bad), std::nullopt);
    EXPECT_EQ(num::parse_i64(bad), std::nullopt);
  }
  EXPECT_EQ(num::parse_u64("-1"), std::nullopt);
  // The unsigned parser refuses a minus sign even where the value would be zero.
  EXPECT_EQ(num::parse_u64("-0"), std::nullopt);
}

// Overflow and underflow are not errors here: 1e400 reads as infinity and -1e-400 as negative
// zero. An empty optional is left for text that is not a number in full, including hex floats and
// surrounding spaces.
TEST(NumText, TextToDouble) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"5", 5.0},
      {"5.", 5.0},
      {".5", 0.5},
      {"-.5", -0.5},
      {"+1.25", 1.25},
      {"1e3", 1000.0},
      {"1E-2", 0.01},
      {"2.e+1", 20.0},
      {"-0", -0.0},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"5e-324", 5e-324},
      {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000001",
       0.0},
      {"1e99999999999999999999", kInf},
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"INF", kInf},
      {"+inf", kInf},
      {"", std::nullopt},
      {".", std::nullopt},
      {"+", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x1p3", std::nullopt},
      {"nan(1)", std::nullopt},
      {"infinit", std::nullopt},
      {"1..2", std::nullopt},
      {"1,5", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = num::parse_f64(c.text);
    // An assertion, because the checks below dereference both optionals and need them to agree.
    ASSERT_EQ(v.has_value(), c.value.has_value());
    if (v) {
      EXPECT_EQ(*v, *c.value);
      // 0.0 and -0.0 compare equal, so only the sign bit tells "-0" from "0".
      EXPECT_EQ(std::signbit(*v), std::signbit(*c.value));
    }
  }
  // NaN stays out of the table because the equality check there would fail for it.
  const auto n = num::parse_f64("NaN");
  ASSERT_TRUE(n);
  EXPECT_TRUE(std::isnan(*n));
  EXPECT_TRUE(num::parse_f64("-nan") && std::isnan(*num::parse_f64("-nan")));
}

TEST(NumText, U128) {
  // All 128 bits set, 2^128 - 1. The text one above it must be refused, not wrap around to 0.
  const num::u128 max = ~num::u128{0};
  EXPECT_EQ(num::u128_to_string(0), "0");
  EXPECT_EQ(num::u128_to_string(max), "340282366920938463463374607431768211455");
  EXPECT_EQ(num::parse_u128("340282366920938463463374607431768211455"), max);
  EXPECT_EQ(num::parse_u128("340282366920938463463374607431768211456"), std::nullopt);
  EXPECT_EQ(num::parse_u128("+12"), num::u128{12});
  EXPECT_EQ(num::parse_u128(""), std::nullopt);
  EXPECT_EQ(num::parse_u128("-1"), std::nullopt);
  // The sum is 2^64, whose low 64 bits are all zero, so the digits depend on the upper half.
  EXPECT_EQ(num::u128_to_string(num::u128{18446744073709551615ull} + 1), "18446744073709551616");
}
