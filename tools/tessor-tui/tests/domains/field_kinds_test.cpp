/*
 * Checks the form's field validation against Python's TOML reader. A list of value snippets goes
 * to a reference script as a JSON file, the script's true and false answers come back in a second
 * file, and nest_field_accepts must agree for each pair of snippet and kind. The answers form one
 * flat list with five per snippet, so the order of snippets and kinds is part of the contract with
 * the script. Integers beyond 64 bits are checked separately, because there the two differ on
 * purpose.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessor_tui/domains/forms.hpp"
#include "tomlkit_reference.hpp"

namespace tessor_tui::domains {
namespace {

// The JSON string of a snippet (the snippets hold no control characters
// other than "\n").
std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    // The backslash goes in front and the character itself is appended below, so a quoted "1"
    // becomes \"1\" in the JSON.
    if (c == '"' || c == '\\') out += '\\';
    // A raw line break is not allowed inside a JSON string, so it becomes the two-character escape
    // and the plain append is skipped.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// The form's verdicts on each snippet equal tomllib's types.
TEST(NestFieldKinds, VerdictsEqualTomllib) {
  const std::vector<std::string> snippets = {
      "1",
      "+1",
      "-0",
      "1_000",
      "0x10",
      "0o17",
      "0b101",
      "01",
      "1.5",
      "-0.0",
      "1e5",
      "1E-3",
      "1e999",
      "-1e999",
      "inf",
      "-inf",
      "nan",
      "1.",
      ".5",
      "1__0",
      "true",
      "\"1\"",
      "'1.5'",
      "1 2",
      "1\nx = 2",
      "{ a = 1 }",
      "",
      "1979-05-27T07:32:00",
      "1979-05-27 07:32:00",
      "1979-05-27T07:32:00.999999",
      "1979-05-27T07:32:00Z",
      "1979-05-27T07:32:00-05:00",
      "1979-05-27",
      "07:32:00",
      "1979-13-27T07:32:00",
      "[850, 700]",
      "[850.5, 700]",
      "[]",
      "[850, \"a\"]",
      "[850, inf]",
      "[[850]]",
      "[1, 2, 3, 4]",
      "[1,2,3]",
      "[1, 2, 3, 4.0]",
      "[1, 2, 3, true]",
      "[1, 2, 3, 4, 5]",
      "[ 1, 2, 3, 4, ]",
      "[0x1, 2, 3, 4]",
  };
  // The order must match the order in which the script answers for a snippet, since a verdict is
  // found by position alone.
  const NestFieldKind kinds[] = {NestFieldKind::WholeNumber, NestFieldKind::FiniteNumber, NestFieldKind::LocalDateTime,
                                 NestFieldKind::PressureLevels, NestFieldKind::ParentBox};

  std::string in = "[";
  for (std::size_t i = 0; i < snippets.size(); ++i) in += (i ? "," : "") + json_string(snippets[i]);
  in += "]";
  test_support::TempDir dir("tessor-kinds");
  const auto in_path = dir.write("in.json", in);
  const auto out_path = dir.path() / "out.json";
  ASSERT_EQ(testing::run_python_reference("domains/field_kinds.py", {in_path.string(), out_path.string()}), 0);
  const std::string out = test_support::read_text(out_path);

  std::vector<bool> expected;
  // Picks out the words true and false and steps over everything else one character at a time, so
  // brackets, commas and spaces in the output do not matter.
  for (std::size_t pos = 0; pos < out.size();) {
    if (out.compare(pos, 4, "true") == 0) {
      expected.push_back(true);
      pos += 4;
    } else if (out.compare(pos, 5, "false") == 0) {
      expected.push_back(false);
      pos += 5;
    } else {
      ++pos;
    }
  }
  // Guards the indexing below: a short answer would be read past its end and an extra one would
  // shift the verdicts.
  ASSERT_EQ(expected.size(), snippets.size() * 5);
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    for (std::size_t k = 0; k < 5; ++k) {
      // For snippet 2 and kind 1 this reads entry 2 * 5 + 1 = 11.
      EXPECT_EQ(nest_field_accepts(kinds[k], snippets[i]), expected[i * 5 + k])
          << "snippet '" << snippets[i] << "' kind " << k;
    }
  }
  // tomllib reads integers of any size; the form refuses what a 64-bit
  // integer cannot hold instead of changing it.
  EXPECT_FALSE(nest_field_accepts(NestFieldKind::WholeNumber, "9223372036854775808"));
  // 2^63 - 1 is the largest signed 64-bit value, and the refused number above is one more.
  EXPECT_TRUE(nest_field_accepts(NestFieldKind::WholeNumber, "9223372036854775807"));
}

}  // namespace
}  // namespace tessor_tui::domains
