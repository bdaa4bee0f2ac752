/*
 * Sends one table of inputs through three filters that drop control characters but differ in what
 * they let through: newlines and tabs, tabs alone, or neither and at most a given number of
 * characters. A second test covers reading leading digits and picking strings out of a JSON list.
 */
#include <gtest/gtest.h>

#include "tessor_tui/main/filters/text_filters.hpp"

namespace tessor_tui::main {
namespace {

TEST(TextFilters, ControlCharactersNeverPass) {
  struct Case {
    std::string_view input;
    std::string_view stripped;    // strip_control_chars
    std::string_view tabs_only;   // strip_control_keep_tabs
    std::string_view printable3;  // take_printable_chars(.., 3)
  };
  // Only the escape byte of a colour sequence goes; "[31m" is ordinary text and stays.
  const Case cases[] = {
      {"a\r\nb", "a\nb", "ab", "ab"},
      {"\x1b[31mred", "[31mred", "[31mred", "[31"},
      {"\tabcd", "\tabcd", "\tabcd", "abc"},
      {"one\ntwo", "one\ntwo", "onetwo", "one"},
      {"\u0085x\u009fy\u007fz", "xyz", "xyz", "xyz"},
      {"\u200b\u00a0\u00e9", "\u200b\u00a0\u00e9", "\u200b\u00a0\u00e9", "\u200b\u00a0\u00e9"},
      {std::string_view("a\0b", 3), "ab", "ab", "ab"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_control_chars(c.input), c.stripped);
    EXPECT_EQ(strip_control_keep_tabs(c.input), c.tabs_only);
    // The limit counts characters left after filtering, not bytes: the row with three non-ASCII
    // characters takes 7 bytes and passes whole.
    EXPECT_EQ(take_printable_chars(c.input, 3), c.printable3);
    EXPECT_EQ(take_printable_chars(c.input, 0), "");
  }
}

TEST(TextFilters, LeadingDigitsAndStringLists) {
  EXPECT_EQ(leading_digits("123abc4"), "123");
  EXPECT_EQ(leading_digits("abc"), "");
  // Fullwidth digits do not count as digits here.
  EXPECT_EQ(leading_digits("\uff11\uff12"), "");
  auto value = json::parse_value(R"({"diagnostics":["slp",1,null,"wind",{"a":"b"}],"one":"slp"})");
  ASSERT_TRUE(value);
  // Elements that are not strings are skipped without ending the list, while a member that is no
  // array, a missing member or a value that is no object gives an empty list.
  EXPECT_EQ(json_string_list(*value, "diagnostics"), (std::vector<std::string_view>{"slp", "wind"}));
  EXPECT_TRUE(json_string_list(*value, "one").empty());
  EXPECT_TRUE(json_string_list(*value, "missing").empty());
  EXPECT_TRUE(json_string_list(json::Value("x"), "diagnostics").empty());
}

}  // namespace
}  // namespace tessor_tui::main
