/*
 * Tests the small checks that requests are built on: which words may serve as tokens, how an
 * action word is read from a document, what counts as an absolute path, and how an optional
 * bounded integer is read. The cases concentrate on the edges, such as 80 against 81 characters or
 * 5 against 5.0. They also separate a member that is absent, which is fine, from one that is
 * present and wrong, which is an error.
 */
#include "tessor_tui/companion/requests.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tessor_tui::companion::is_absolute_request_path;
using tessor_tui::companion::is_request_token;
using tessor_tui::companion::optional_integer_member;
using tessor_tui::companion::request_action_token;

// The result is dereferenced directly, so the text must be valid JSON.
json::Value parse(std::string_view text) { return *json::parse_value(text); }

TEST(RequestToken, AcceptsOnlyShortAsciiWords) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Accepted are ASCII letters, digits, dash and underscore, from 1 to 80 characters. The escaped
  // row is a word with two accented letters in UTF-8, whose bytes lie outside ASCII.
  const Case cases[] = {
      {"open-workspace-12-345", true},
      {std::string(80, '_'), true},
      {"A9z", true},
      {"", false},
      {std::string(81, 'a'), false},
      {"a.b", false},
      {"a b", false},
      {"\xc3\xa9t\xc3\xa9", false},
      {"a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_request_token(c.text), c.ok) << c.text;
}

// The function has no error result: a null pointer, a value that is not an object, an action that
// is not a string and a word that is not a token all give "unknown".
TEST(RequestToken, ActionWordOrUnknown) {
  EXPECT_EQ(request_action_token(nullptr), "unknown");
  const auto number = parse(R"({"action": 7})");
  EXPECT_EQ(request_action_token(&number), "unknown");
  const auto spaced = parse(R"({"action": "open run"})");
  EXPECT_EQ(request_action_token(&spaced), "unknown");
  const auto array = parse(R"(["open"])");
  EXPECT_EQ(request_action_token(&array), "unknown");
  const auto good = parse(R"({"action": "open_workspace"})");
  EXPECT_EQ(request_action_token(&good), "open_workspace");
}

TEST(RequestPath, AbsoluteMeansLeadingSlash) {
  EXPECT_TRUE(is_absolute_request_path("/runs/a"));
  // Only the first character decides, so a doubled slash passes too.
  EXPECT_TRUE(is_absolute_request_path("//server/share"));
  EXPECT_FALSE(is_absolute_request_path("runs/a"));
  EXPECT_FALSE(is_absolute_request_path(""));
  // Windows forms are ordinary relative names here.
  EXPECT_FALSE(is_absolute_request_path("C:\\runs"));
  EXPECT_FALSE(is_absolute_request_path("C:/runs"));
  EXPECT_FALSE(is_absolute_request_path("\\\\server\\share"));
}

TEST(RequestMember, BoundedUnsignedIntegers) {
  // The expected text is made of the label passed to the function and its two limits, so changing
  // either argument in the call below changes this line.
  const std::string error = "Child parent index i must be an integer between 1 and 4294967295.";
  struct Case {
    const char* doc;
    std::optional<std::uint32_t> value;
    bool ok;
  };
  // An absent key, a null and a document that is not an object succeed with an empty value. 5.0
  // and 1e2 are refused although they are whole, because the number must be written as an integer.
  const Case cases[] = {
      {R"({})", std::nullopt, true},
      {R"({"i_parent_start": null})", std::nullopt, true},
      {R"({"i_parent_start": 1})", 1U, true},
      {R"({"i_parent_start": 4294967295})", 4294967295U, true},
      {R"({"i_parent_start": 0})", std::nullopt, false},
      {R"({"i_parent_start": 4294967296})", std::nullopt, false},
      {R"({"i_parent_start": 1.5})", std::nullopt, false},
      {R"({"i_parent_start": 5.0})", std::nullopt, false},
      {R"({"i_parent_start": 1e2})", std::nullopt, false},
      {R"({"i_parent_start": -1})", std::nullopt, false},
      {R"({"i_parent_start": "3"})", std::nullopt, false},
      {R"({"i_parent_start": true})", std::nullopt, false},
      {R"({"i_parent_start": [3]})", std::nullopt, false},
      {R"({"i_parent_start": {}})", std::nullopt, false},
      {R"([1])", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto got = optional_integer_member(parse(c.doc), "i_parent_start", 1, 4294967295U, "Child parent index i");
    // This stops the test on a mismatch, so the branch below compares the part that the case
    // describes.
    ASSERT_EQ(got.has_value(), c.ok) << c.doc;
    if (got) {
      // The result is an optional inside an expected: success may still mean that no value was
      // given.
      EXPECT_EQ(*got, c.value) << c.doc;
    } else {
      EXPECT_EQ(got.error(), error) << c.doc;
    }
  }
}

}  // namespace
