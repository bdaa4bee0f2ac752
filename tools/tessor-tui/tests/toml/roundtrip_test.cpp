// Printing an untouched document gives its text back byte for byte, and the
// data read equals tomllib's (tests/data/toml/make_roundtrip.py).
#include <gtest/gtest.h>

#include <string>

#include "json/value.hpp"
#include "tagged.hpp"
#include "tessor_tui/toml/parse.hpp"
#include "test_support/files.hpp"

namespace tt = tessor_tui::toml;

namespace {

// Documents are parsed and printed without edits, and the result must equal the input byte for
// byte. The corpus is driven by the expected JSON: each name in it selects a file, whose data is
// turned into the tagged form by toml_test::ours and compared. Copies are printed as well, because
// a copy takes another path to its text than the parsed document.
TEST(TomlRoundTrip, CorpusPrintsBackByteForByteWithTomllibData) {
  const auto expected = json::parse_value(test_support::read_text(test_support::data_path("toml/roundtrip.json")));
  ASSERT_TRUE(expected.has_value());
  std::size_t files = 0;
  for (const auto& [name, data] : *expected->as_object()) {
    SCOPED_TRACE(name);
    const std::string text = test_support::read_text(test_support::data_path("toml/roundtrip/" + name));
    ASSERT_FALSE(text.empty());
    auto doc = tt::parse(text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_EQ(doc->to_text(), text);
    EXPECT_EQ(toml_test::ours(doc->root()), data);
    // A copy prints the same.
    const tt::Document copy = *doc;
    EXPECT_EQ(copy.to_text(), text);
    ++files;
  }
  // The loop follows the names in the JSON, so a shortened list would otherwise pass unnoticed.
  EXPECT_EQ(files, 6u);
}

TEST(TomlRoundTrip, EveryAcceptedSnippetPrintsBack) {
  const auto cases = json::parse_value(test_support::read_text(test_support::data_path("toml/acceptance.json")));
  ASSERT_TRUE(cases.has_value());
  std::size_t checked = 0;
  for (const json::Value& c : *cases->as_array()) {
    const std::string& text = *c.find("text")->as_string();
    auto doc = tt::parse(text);
    // Refused snippets are left out here; only printing is under test.
    if (!doc) continue;
    ASSERT_EQ(doc->to_text(), text);
    // A copy prints each statement from its parts: the same text.
    const tt::Document copy = *doc;
    ASSERT_EQ(copy.to_text(), text);
    ++checked;
  }
  // Keeps the test from passing when the parser refuses nearly everything and the loop skips it.
  EXPECT_GT(checked, 300u);
}

TEST(TomlRoundTrip, NewlineIsTheDocumentsFirst) {
  EXPECT_EQ(tt::parse("a = 1\r\nb = 2\n")->newline(), "\r\n");
  // The first break decides, not the more frequent one, and a text without any falls back to a
  // line feed.
  EXPECT_EQ(tt::parse("a = 1\nb = 2\r\n")->newline(), "\n");
  EXPECT_EQ(tt::parse("a = 1")->newline(), "\n");
}

}  // namespace
