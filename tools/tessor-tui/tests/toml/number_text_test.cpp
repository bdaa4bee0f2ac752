/*
 * Checks that the text written for a million doubles is the same, byte for byte, as that of a
 * Python reference script. The test hashes its own texts, one per line, and keeps the first
 * thousand. It then hands the raw doubles to the script in a binary file and reads back a hash
 * followed by the script's texts. The kept texts are compared first, so that an early difference
 * names its double, while the hash covers the whole sample.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../domains/tomlkit_reference.hpp"
#include "base/hash/sha256.hpp"
#include "tessor_tui/toml/document.hpp"
#include "tessor_tui/toml/read.hpp"

namespace {

namespace tt = tessor_tui::toml;

// A million doubles: random bit patterns over the whole finite range, and
// values of the size configurations hold (degrees, metres, kelvin), with
// the signed zeros and the extremes.
std::vector<double> sample_doubles() {
  std::vector<double> xs = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            0.1,
                            2.5e-324,
                            1.7976931348623157e308,
                            2.2250738585072014e-308,
                            1e16,
                            1e15,
                            123456789012345678.0,
                            0.000001,
                            1e-7};
  std::mt19937_64 rng(0x7e550);
  std::uniform_real_distribution<double> scale(-6.0, 8.0);
  while (xs.size() < 1'000'000) {
    // A pattern that is infinite or NaN leaves the size unchanged, so another is drawn until one
    // fits.
    if (xs.size() % 2 == 0) {
      const double x = std::bit_cast<double>(rng());
      if (std::isfinite(x)) xs.push_back(x);
    } else {
      const double magnitude = std::pow(10.0, scale(rng));
      // Gives at most three decimals: magnitude 10 and draw 12345 make 123.45, rounded to 123,
      // then 0.123. Small products round to zero, with either sign.
      const double x = std::round(magnitude * static_cast<double>(rng() % 100000) / 1000.0) / 1000.0;
      xs.push_back(rng() % 2 ? -x : x);
    }
  }
  return xs;
}

TEST(TomlNumberText, EqualsPythonDecimalTextForAMillionDoubles) {
  const std::vector<double> xs = sample_doubles();
  base::sha256::Hasher hasher;
  std::vector<std::string> first;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const auto text = tt::toml_number_text(tt::Value::floating(xs[i]));
    ASSERT_TRUE(text.has_value());
    hasher.update(*text);
    // The separator keeps "1", "23" from hashing like "12", "3".
    hasher.update("\n");
    if (i < 1000) first.push_back(*text);
  }
  const std::string ours = hasher.finish_hex();

  test_support::TempDir dir("tessor-numbers");
  const auto bin =
      dir.write("doubles.bin", std::string_view(reinterpret_cast<const char*>(xs.data()), xs.size() * sizeof(double)));
  const auto out = dir.path() / "texts.txt";
  ASSERT_EQ(tessor_tui::domains::testing::run_python_reference("toml/number_texts.py", {bin.string(), out.string()}),
            0);
  std::istringstream reference(test_support::read_text(out));
  std::string python_hash;
  std::getline(reference, python_hash);
  for (std::size_t i = 0; i < first.size(); ++i) {
    std::string line;
    std::getline(reference, line);
    ASSERT_EQ(first[i], line) << "double " << i;
  }
  EXPECT_EQ(ours, python_hash);
  // Integers give their digits.
  EXPECT_EQ(tt::toml_number_text(tt::Value::integer(-9223372036854775807 - 1)), "-9223372036854775808");
}

}  // namespace
