// The configuration summary readers against python3-tomlkit, the ERA5
// provider rule and the label/value lines.
#include <gtest/gtest.h>

#include "json/value.hpp"
#include "tessor_tui/main/text/palette.hpp"
#include "tessor_tui/main/text/summary.hpp"
#include "test_support/files.hpp"
#include "tessor_tui/toml/parse.hpp"

namespace tessor_tui::main {
namespace {

// The script reads the same fixture and prints a JSON object that maps each key to a pair: the
// value's TOML text, and its second form, a JSON string for string values. The keys come from the
// script, so new fixture entries are covered without a change here.
TEST(SummaryReaders, ValueFormsAgreeWithTomlkit) {
  const auto fixture = test_support::data_path("main/value_forms.toml");
  const auto r = test_support::run_command(
      "/usr/bin/python3 -P " + test_support::source_path("tools/tessor-tui/tests/main/tools/value_forms.py").string() +
      " " + fixture.string());
  ASSERT_EQ(r.status, 0);
  auto expected = json::parse_value(r.out);
  ASSERT_TRUE(expected && expected->as_object()) << r.out;
  auto doc = toml::parse(test_support::read_text(fixture));
  ASSERT_TRUE(doc);
  const toml::Table* t = doc->root().get("t")->as_table_like();
  ASSERT_NE(t, nullptr);
  // Guards the loop, which would pass unnoticed on an empty object.
  ASSERT_GE(expected->as_object()->size(), 25u);
  for (const auto& [key, pair] : *expected->as_object()) {
    SCOPED_TRACE(key);
    const std::string& toml_text = *(*pair.as_array())[0].as_string();
    const json::Value& string_value = (*pair.as_array())[1];
    EXPECT_EQ(config_value_or_question(*t, key), toml_text);
    EXPECT_EQ(config_value_or_dash(*t, key), toml_text);
    // This reader returns the decoded string for a string value and the TOML text for other kinds,
    // whereas the two above give the TOML text for every kind.
    EXPECT_EQ(config_table_value(*doc, "t", key), string_value.as_string() ? *string_value.as_string() : toml_text);
  }
  // The three readers mark a missing key differently: a question mark, a dash, or no value at all.
  EXPECT_EQ(config_value_or_question(*t, "missing"), "?");
  EXPECT_EQ(config_value_or_dash(*t, "missing"), "\xE2\x80\x94");
  EXPECT_EQ(config_table_value(*doc, "t", "missing"), std::nullopt);
  EXPECT_EQ(config_table_value(*doc, "absent", "x"), std::nullopt);
  EXPECT_EQ(config_table_value(*doc, "top", "x"), std::nullopt);  // not a table
}

TEST(SummaryReaders, Era5Provider) {
  struct Case {
    const char* text;
    std::optional<std::string_view> provider;
  };
  const std::vector<Case> cases{
      {"[fetch]\nsource = \"era5\"\n", "cds"},
      {"fetch = { source = \"era5\" }\n", "cds"},
      {"[fetch]\nsource = \"era5\"\nera5_provider = \"cds\"\n", "cds"},
      {"[fetch]\nsource = \"era5\"\nera5_provider = \"arco\"\n", "arco"},
      {"[fetch]\nsource = \"era5\"\nera5_provider = 3\n", "unknown"},
      {"[fetch]\nsource = \"era5\"\nera5_provider = \"ARCO\"\n", "unknown"},
      {"[fetch]\nsource = \"\\u0065ra5\"\n", "cds"},
      {"[fetch]\nsource = \"\"\"era\\\n  5\"\"\"\n", "cds"},
      {"[fetch]\nsource = \"ERA5\"\n", std::nullopt},
      {"[fetch]\nsource = \"gfs\"\n", std::nullopt},
      {"fetch = \"era5\"\n", std::nullopt},
      {"[other]\nsource = \"era5\"\n", std::nullopt},
      {"[fetch]\nsource = \"era5\"\n[fetch]\n", std::nullopt},  // not TOML
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(era5_provider_for_text(c.text), c.provider) << c.text;
}

TEST(SummaryReaders, LabelValueLines) {
  const term::Line short_label = label_value_line("Name", "x\x07y");
  ASSERT_EQ(short_label.spans.size(), 2u);
  // The label is padded to 15 columns before the colon, here 4 letters and 11 spaces. A longer
  // label, such as the 17 columns further down, is kept whole.
  EXPECT_EQ(short_label.spans[0].content, "Name           : ");
  EXPECT_EQ(short_label.spans[0].style.fg, palette::kMuted);
  // The control character is dropped from the value, so it can't reach the terminal.
  EXPECT_EQ(short_label.spans[1].content, "xy");
  EXPECT_FALSE(short_label.spans[1].style.fg);
  EXPECT_EQ(label_value_line_str("ERA5 provider [U]", "Google ARCO").spans[0].content, "ERA5 provider [U]: ");
  EXPECT_EQ(cds_file_line("/k").spans[0].content, "CDS file       : ");
}

}  // namespace
}  // namespace tessor_tui::main
