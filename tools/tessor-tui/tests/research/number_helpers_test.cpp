// Number punctuation and warm-bubble TOML values, read back by tomllib.
#include "tessor_tui/research/number_helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/value.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::research {
namespace {

TEST(NumberHelpers, NumericPunctuationIsExactlyFiveCharacters) {
  // The code point is printed as a number because some of these characters are hard to tell apart.
  // The Unicode minus and the full-width plus in the second list look like signs but are refused.
  for (char32_t c : {U'+', U'-', U'.', U'e', U'E'}) EXPECT_TRUE(is_numeric_punctuation(c)) << std::uint32_t(c);
  for (char32_t c : {U'5', U'0', U'd', U'x', U'D', U',', U' ', U'\t', U'\u00e9', U'\u2212', U'\uff0b', U'_'})
    EXPECT_FALSE(is_numeric_punctuation(c)) << std::uint32_t(c);
}

// tomllib's reading of `text`: its values as printed by the reference script.
json::Value tomllib_values(const std::string& text) {
  // The directory object must live until the command has run, since the script reads the file from
  // it.
  test_support::TempDir dir("tessor-bubble");
  const auto file = dir.write("bubble.toml", text);
  const auto result = test_support::run_command(
      "/usr/bin/python3 '" + test_support::data_path("research/toml_values.py").string() + "' '" + file.string() + "'");
  // A script failure, such as TOML that tomllib refuses, becomes a null value. The caller's
  // as_object check then fails and prints the text.
  if (result.status != 0) return json::Value();
  auto parsed = json::parse_value(result.out);
  return parsed ? std::move(*parsed) : json::Value();
}

TEST(NumberHelpers, BubbleValuesRoundTripThroughTomllib) {
  struct Bubble {
    std::array<double, 6> numbers;
    bool rh;
  };
  // The values sit at the edges of a double: negative zero, the largest finite value, the smallest
  // subnormal and normal ones, and 0.30000000000000004, which needs all 17 digits. Fixed decimals
  // would lose several of them.
  const Bubble bubbles[] = {
      {{35.25, -97.5, 1500.0, 10.0, 1500.0, 1.0}, true},
      {{-0.0, 0.0, 0.1, 1e-7, 123456789012345680.0, -2.5}, false},
      {{-33.868820000000003, 151.20929300000001, 1.7976931348623157e308, 5e-324, 2.2250738585072014e-308,
        0.30000000000000004},
       true},
  };
  // The order must match the arguments of bubble_toml_values, because the loops pair keys and
  // values by index.
  const char* keys[] = {"center_lat", "center_lon",  "center_height_m", "radius_km",
                        "depth_m",    "amplitude_k", "rh_preserve"};
  for (const Bubble& b : bubbles) {
    const auto values =
        bubble_toml_values(b.numbers[0], b.numbers[1], b.numbers[2], b.numbers[3], b.numbers[4], b.numbers[5], b.rh);
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_TRUE(i < 6 ? values[i].is_float() : values[i].is_boolean());
      // Without decoration raw() is the whole value, and the spacing in the line comes only from
      // the text built here.
      EXPECT_TRUE(!values[i].decor().prefix && !values[i].decor().suffix);
      text += std::string(keys[i]) + " = " + std::string(values[i].raw()) + "\n";
    }
    const json::Value read = tomllib_values(text);
    ASSERT_TRUE(read.as_object()) << text;
    for (std::size_t i = 0; i < 6; ++i) {
      // The script passes each float as a string, so the digits reach strtod unchanged and are not
      // read as a JSON number first.
      const std::string* repr = read.at_or_null(keys[i]).at_or_null("float").as_string();
      ASSERT_TRUE(repr) << text;
      const double back = std::strtod(repr->c_str(), nullptr);
      EXPECT_EQ(back, b.numbers[i]) << *repr;
      // Equality alone is not enough: -0.0 == 0.0 is true, so a lost minus sign would go
      // unnoticed.
      EXPECT_EQ(std::signbit(back), std::signbit(b.numbers[i])) << *repr;
      EXPECT_EQ(*values[i].as_float(), b.numbers[i]);
    }
    const bool* rh = read.at_or_null("rh_preserve").as_bool();
    ASSERT_TRUE(rh);
    EXPECT_EQ(*rh, b.rh);
    EXPECT_EQ(values[6].raw(), b.rh ? "true" : "false");
  }
}

}  // namespace
}  // namespace tessor_tui::research
