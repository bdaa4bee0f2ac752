// Reads and dotted keys: lookups through tables and inline tables, the
// texts values show as, number texts, kind tests and one-value snippets.
#include <gtest/gtest.h>

#include <string>

#include "tessor_tui/toml/dotted.hpp"
#include "tessor_tui/toml/parse.hpp"
#include "tessor_tui/toml/read.hpp"

namespace tt = tessor_tui::toml;

namespace {

// The tests parse one small configuration, or single values, and check what the read and
// dotted-key helpers give back. The sample holds each shape a dotted path can meet: a header
// table, an array of tables, a table made by dotted keys, nested inline tables and a sub-table
// under an array element. A test that needs the sample calls config() for a document of its own,
// so the removals in one test cannot reach another. Number and snippet tests skip the sample and
// go through parse_value_snippet.
constexpr std::string_view kConfig = R"([experiment]
name = "Storm \"A\""   # quoted
start_time = 2026-09-05T06:00:00Z
run_seconds = 5_400
levels = [ 850, 700 ,500 ]  # hPa
physics = { pbl = 'mynn', cu = 0 }

[fetch]
source = "era5"

[[domain]]
grid_id = 1
follow.field = "uh"
follow.level = 850
spawn = { trigger = "time", at = { s = 7200 } }

[domain.retire]
trigger = "uh"
threshold = 2.5e1
)";

tt::Document config() {
  auto doc = tt::parse(kConfig);
  EXPECT_TRUE(doc.has_value());
  return std::move(*doc);
}

TEST(TomlRead, DottedLookupGoesThroughTablesAndInlineTables) {
  tt::Document d = config();
  // An array of tables is entered by index first; dotted paths then start from that element, here
  // the only [[domain]].
  const tt::Table& nest = (*d.root().get("domain")->as_array_of_tables())[0];
  // The three lookups cross three kinds of parent: a table that exists only through dotted keys,
  // inline tables two deep, and a table with its own header.
  EXPECT_EQ(*tt::get_dotted_item(nest, "follow.field")->as_value()->as_string(), "uh");
  EXPECT_EQ(*tt::get_dotted_item(nest, "spawn.at.s")->as_value()->as_integer(), 7200);
  EXPECT_EQ(*tt::get_dotted_item(nest, "retire.threshold")->as_value()->as_float(), 25.0);
  EXPECT_TRUE(tt::get_dotted_item(nest, "follow")->is_table());
  EXPECT_TRUE(tt::get_dotted_item(d.root(), "domain")->is_array_of_tables());
  // A path fails the same way whether its last key is absent (follow.none), a scalar stands in the
  // middle (grid_id.x, spawn.at.s.t) or the path is empty: a null pointer, not an error.
  for (const char* missing : {"follow.none", "grid_id.x", "spawn.trigger.x", "nothing", "spawn.at.s.t", ""}) {
    EXPECT_EQ(tt::get_dotted_item(nest, missing), nullptr) << missing;
  }
  // Through an array of tables is not a dotted lookup.
  EXPECT_EQ(tt::get_dotted_item(d.root(), "domain.grid_id"), nullptr);
}

TEST(TomlRead, DottedWriteRefusesWhatIsNoTable) {
  tt::Document d = config();
  tt::Table& nest = (*d.root().get("domain")->as_array_of_tables())[0];
  // Taken before the refused writes and the removals that find nothing, so the one comparison
  // below covers all four calls.
  const std::string before = d.to_text();
  // The message names the part of the path that blocks the write, grid_id, and not the whole path
  // grid_id.x.
  EXPECT_EQ(tt::set_dotted_item(nest, "grid_id.x", tt::Value::integer(1)).error(),
            "grid_id must be a table; correct it in Settings first.");
  EXPECT_EQ(tt::set_dotted_item(d.root(), "domain.x", tt::Value::integer(1)).error(),
            "domain must be a table; correct it in Settings first.");
  // Removing below a missing table changes nothing.
  EXPECT_TRUE(tt::set_dotted_item(nest, "rearm.cooldown_s", std::nullopt));
  // The table exists here and only the key is missing; that counts as success too.
  EXPECT_TRUE(tt::set_dotted_item(nest, "follow.none", std::nullopt));
  EXPECT_EQ(d.to_text(), before);
  // Removing a key whatever it holds.
  EXPECT_TRUE(tt::set_dotted_item(nest, "spawn", std::nullopt));
  EXPECT_TRUE(tt::set_dotted_item(nest, "retire", std::nullopt));
  // The element began with grid_id, follow, spawn and retire; the two dotted follow lines count as
  // one entry, so two remain.
  EXPECT_EQ(nest.size(), 2u);
}

TEST(TomlRead, TextsOfValues) {
  tt::Document d = config();
  const tt::Table& e = *d.root().get("experiment")->as_table();
  // The two texts differ only for strings: shown is the decoded content, toml keeps quotes and
  // escapes. Other values keep their source spelling, such as the underscore in 5_400 and the
  // uneven spaces in levels, but not the comment after them.
  struct Case {
    std::string key;
    std::string shown;  // string_or_toml_text
    std::string toml;   // item_text
  };
  const Case cases[] = {
      {"name", "Storm \"A\"", "\"Storm \\\"A\\\"\""},
      {"start_time", "2026-09-05T06:00:00Z", "2026-09-05T06:00:00Z"},
      {"run_seconds", "5_400", "5_400"},
      {"levels", "[ 850, 700 ,500 ]", "[ 850, 700 ,500 ]"},
      {"physics", "{ pbl = 'mynn', cu = 0 }", "{ pbl = 'mynn', cu = 0 }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tt::string_or_toml_text(*e.get(c.key)), c.shown) << c.key;
    EXPECT_EQ(tt::item_text(*e.get(c.key)), c.toml) << c.key;
    EXPECT_EQ(tt::entry_text_or_unknown(e, c.key), c.toml) << c.key;
  }
  EXPECT_EQ(tt::entry_text_or_unknown(e, "absent"), "?");
  const tt::Item& retire = *tt::get_dotted_item((*d.root().get("domain")->as_array_of_tables())[0], "retire");
  // A table's text is its body alone: no [domain.retire] header and no line feed at the end.
  EXPECT_EQ(tt::item_text(retire), "trigger = \"uh\"\nthreshold = 2.5e1");
  const tt::Item& follow = *tt::get_dotted_item((*d.root().get("domain")->as_array_of_tables())[0], "follow");
  // Keys are printed relative to the table, so follow.field becomes field.
  EXPECT_EQ(tt::item_text(follow), "field = \"uh\"\nlevel = 850");
}

TEST(TomlRead, NumberTextsAndKinds) {
  // The flags go by the kind of value, not its size: 2.0 has the number text "2" yet is not whole,
  // while 0x10 is. A number text is plain decimal without exponent or underscores, and inf, nan
  // and non-numbers have none. Only a date with a time and no offset is a local date-time.
  struct Case {
    std::string text;
    std::optional<std::string> number;
    bool whole;
    bool finite;
    bool local_datetime;
  };
  const Case cases[] = {
      {"35", "35", true, true, false},
      {"-97.5", "-97.5", false, true, false},
      {"2.0", "2", false, true, false},
      {"0.25", "0.25", false, true, false},
      {"1e3", "1000", false, true, false},
      {"1e-7", "0.0000001", false, true, false},
      {"0x10", "16", true, true, false},
      {"1_000", "1000", true, true, false},
      {"-0.0", "-0", false, true, false},
      {"inf", std::nullopt, false, false, false},
      {"nan", std::nullopt, false, false, false},
      {"\"35\"", std::nullopt, false, false, false},
      {"true", std::nullopt, false, false, false},
      {"2026-09-05T06:00:00", std::nullopt, false, false, true},
      {"2026-09-05T06:00:00Z", std::nullopt, false, false, false},
      {"2026-09-05", std::nullopt, false, false, false},
      {"06:00:00", std::nullopt, false, false, false},
      {"[1]", std::nullopt, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = tt::parse_value_snippet(c.text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(tt::toml_number_text(*v), c.number);
    EXPECT_EQ(tt::is_whole_number(*v), c.whole);
    EXPECT_EQ(tt::is_finite_number(*v), c.finite);
    EXPECT_EQ(tt::is_local_datetime(*v), c.local_datetime);
  }
}

TEST(TomlRead, SnippetsHoldOneValue) {
  auto commented = tt::parse_value_snippet("850 # hPa");
  ASSERT_TRUE(commented.has_value());
  EXPECT_EQ(tt::value_text(*commented), "850");
  // The comment after the value must not stay attached to it, or it would be printed wherever the
  // value is set, as the document below would show.
  EXPECT_FALSE(commented->decor().suffix.has_value());
  tt::Document d;
  d.root().set("v", *commented);
  EXPECT_EQ(d.to_text(), "v = 850\n");

  // Both texts go on with valid TOML after the value, a second key or a header, so they get a kind
  // of their own, apart from text that is not TOML at all.
  EXPECT_EQ(tt::parse_value_snippet("1\nother = 2").error().kind, tt::SnippetError::NotOneValue);
  EXPECT_EQ(tt::parse_value_snippet("1\n[t]").error().kind, tt::SnippetError::NotOneValue);
  const auto bad = tt::parse_value_snippet("12.");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, tt::SnippetError::NotToml);
  // The dot is the third character of the snippet, so column 11 counts eight characters placed
  // before it for parsing.
  EXPECT_EQ(bad.error().message, "expected a line break after the statement, found character `.` at line 1 column 11");
  EXPECT_EQ(tt::parse_value_snippet("").error().kind, tt::SnippetError::NotToml);
  EXPECT_TRUE(tt::parse_value_snippet("[850, 700, 500]").has_value());
}

}  // namespace
