// Hostile and broken input: every one is refused with a readable text and a
// position, nothing crashes, and whatever is accepted prints back unchanged.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "tessor_tui/toml/parse.hpp"
#include "test_support/files.hpp"
#include "test_support/sweep.hpp"

namespace tt = tessor_tui::toml;

namespace {

// The tests feed the parser oversized, malformed, colliding and damaged text, and check both the
// refusals and what is still accepted. Refusals are compared by kind and by whole message, so a
// change of wording or of position counting fails here. Accepted text has to come back from
// to_text() unchanged. The nesting and size cases are built by repeating a short piece, which
// keeps their expected columns easy to work out.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// One input with its expected failure. The kind is held apart from the message because the message
// text does not spell it out.
struct Refusal {
  std::string name;
  std::string text;
  tt::ParseErrorKind kind;
  std::string message;  // the whole message, with its position
};

TEST(TomlRobustness, RefusalsNameTheFaultAndItsPlace) {
  // Columns start at 1 and point at the first thing over the limit: in "a = [[[..." bracket n
  // stands at column 4 + n, so the 128th is at 132. An enclosing [t] uses up one level, which is
  // why 127 brackets fail there, at 131. A dotted key is reported at its start, column 1. The
  // element limit counts the key too: with `a` as the first, the 250000th element is one too many,
  // and it starts at 4 + 2 * 250000 = 500004. Texts with a NUL pass their length, since a plain
  // literal would end at that byte.
  const Refusal cases[] = {
      {"deep arrays", "a = " + repeat("[", 100000), tt::ParseErrorKind::Limit,
       "nesting deeper than 127 levels at line 1 column 132"},
      {"deep inline tables", "a = " + repeat("{b = ", 100000), tt::ParseErrorKind::Limit,
       "nesting deeper than 127 levels at line 1 column 640"},
      {"long dotted key", repeat("a.", 100000) + "a = 1", tt::ParseErrorKind::Limit,
       "nesting deeper than 127 levels at line 1 column 1"},
      {"deep header", "[" + repeat("a.", 200) + "a]", tt::ParseErrorKind::Limit,
       "nesting deeper than 127 levels at line 1 column 1"},
      {"arrays under a table", "[t]\na = " + repeat("[", 127), tt::ParseErrorKind::Limit,
       "nesting deeper than 127 levels at line 2 column 131"},
      {"huge integer", "a = 99999999999999999999", tt::ParseErrorKind::Limit,
       "integer 99999999999999999999 is outside the 64-bit range at line 1 column 5"},
      {"huge hex", "a = 0x1_0000_0000_0000_0000", tt::ParseErrorKind::Limit,
       "integer 0x1_0000_0000_0000_0000 is outside the 64-bit range at line 1 column 5"},
      {"duplicate key", "a = 1\na = 2", tt::ParseErrorKind::Structure, "duplicate key `a` at line 2 column 1"},
      {"duplicate dotted key", "[t]\nx.y = 1\nx . y = 2", tt::ParseErrorKind::Structure,
       "duplicate key `x.y` at line 3 column 1"},
      {"table twice", "[a]\nb = 1\n\n[a]", tt::ParseErrorKind::Structure,
       "table `a` is defined twice at line 4 column 1"},
      {"dotted table reopened", "a.b = 1\n[a]", tt::ParseErrorKind::Structure,
       "table `a` is defined twice at line 2 column 1"},
      {"inline table extended", "a = {b = 1}\na.c = 2", tt::ParseErrorKind::Structure,
       "cannot add keys to the inline table `a` at line 2 column 1"},
      {"value used as table", "a = 1\n[a.b]", tt::ParseErrorKind::Structure,
       "key `a` already holds a value at line 2 column 1"},
      {"static array appended", "a = []\n[[a]]", tt::ParseErrorKind::Structure,
       "`a` is not an array of tables at line 2 column 1"},
      {"invalid escape", "s = \"a\\qb\"", tt::ParseErrorKind::Syntax, "invalid escape sequence \\q at line 1 column 7"},
      {"surrogate escape", "s = \"\\uD800\"", tt::ParseErrorKind::Syntax,
       "escape \\uD800 is not a Unicode scalar value at line 1 column 6"},
      {"February 30", "d = 2021-02-30", tt::ParseErrorKind::Syntax,
       "invalid date or time 2021-02-30 at line 1 column 5"},
      {"leap second", "t = 1979-05-27T23:59:60Z", tt::ParseErrorKind::Syntax,
       "expected a line break after the statement, found character `T` at line 1 column 15"},
      {"NUL in a string", std::string("s = \"a\0b\"", 9), tt::ParseErrorKind::Syntax,
       "control character U+0000 is not allowed in a string at line 1 column 7"},
      {"NUL between statements", std::string("a = 1\n\0", 7), tt::ParseErrorKind::Syntax,
       "expected a key, a table header or a comment, found control character U+0000 at line 2 column 1"},
      {"invalid UTF-8", "k = \"caf\xc3\" # \xe9", tt::ParseErrorKind::Encoding, "invalid UTF-8 at line 1 column 9"},
      {"overlong UTF-8", "k = \"\xc0\xaf\"", tt::ParseErrorKind::Encoding, "invalid UTF-8 at line 1 column 6"},
      {"CR-only line ends", "a = 1\rb = 2\r", tt::ParseErrorKind::Syntax,
       "expected a line break after the statement, found a carriage return without a line feed at line 1 column 6"},
      {"CR in a comment", "# x\ry\n", tt::ParseErrorKind::Syntax,
       "a carriage return without a line feed is not allowed in a comment at line 1 column 4"},
      {"column counts characters", "\"é\" = \"ü\\x\"", tt::ParseErrorKind::Syntax,
       "invalid escape sequence \\x at line 1 column 9"},
      {"byte order mark",
       "\xef\xbb\xbf"
       "a = 1",
       tt::ParseErrorKind::Syntax, "a byte order mark is not allowed at the start of the text at line 1 column 1"},
      {"missing equals", "a 1", tt::ParseErrorKind::Syntax,
       "expected `=` after the key, found character `1` at line 1 column 3"},
      {"unclosed array", "a = [1, 2\nb = 3", tt::ParseErrorKind::Syntax,
       "expected `,` or `]` in the array, found character `b` at line 2 column 1"},
      {"line break in inline table", "a = {b = 1\n}", tt::ParseErrorKind::Syntax,
       "expected `,` or `}` in the inline table, found a line break at line 1 column 11"},
      {"unterminated string", "a = \"abc", tt::ParseErrorKind::Syntax, "unterminated string at line 1 column 9"},
      {"too many elements", "a = [" + repeat("1,", 250'001) + "]", tt::ParseErrorKind::Limit,
       "more than 250000 keys and array elements at line 1 column 500004"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = tt::parse(c.text);
    // This has to stop the test at once, because the lines below read error(), which a parsed
    // document does not have.
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().kind, c.kind);
    EXPECT_EQ(doc.error().message(), c.message);
  }
}

// Keys made to share one slot of the key index under one seed (2,048 keys
// for a table whose index has 4,096 slots: looking them all up would take
// about two million probes) spread out in a document read and in a table
// filled by code, which take seeds of their own: each key takes a few probes.
TEST(TomlRobustness, KeysMadeToCollideTakeBoundedWork) {
  constexpr std::uint32_t kSeed = 1;
  constexpr std::size_t kKeys = 2048;
  // A power of two, 4096, so that kSlots - 1 works as a mask for the low 12 bits of the hash.
  constexpr std::uint64_t kSlots = 2 * kKeys;
  std::vector<std::string> keys;
  std::string text = "[t]\n";
  for (std::uint64_t i = 0; keys.size() < kKeys; ++i) {
    std::string key = "k" + std::to_string(i);
    // Keeps only keys whose low 12 bits are zero under kSeed, which puts them all in slot 0 for
    // that seed. About one name in 4096 qualifies, so the loop runs through some eight million
    // names to find 2048.
    if ((tt::key_index_hash(key, kSeed) & (kSlots - 1)) != 0) continue;
    text += key + " = 1\n";
    keys.push_back(std::move(key));
  }
  auto doc = tt::parse(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  const tt::Table& read = *doc->root().get("t")->as_table();
  tt::Table made;
  // The same keys go in through set(), so the table that grows by code is measured as well as the
  // one filled by the parser.
  for (const std::string& key : keys) made.set(key, tt::Value::integer(1));
  // The cast gives both list elements the type const Table*; with mixed pointer types the list
  // would not deduce.
  for (const tt::Table* table : {&read, static_cast<const tt::Table*>(&made)}) {
    // Checked first, since keys lost on the way in would make the probe total meaningless.
    ASSERT_EQ(table->size(), kKeys);
    std::size_t probes = 0;
    for (const std::string& key : keys) probes += table->index_probes(key);
    // The bound is 8192 probes for 2048 keys, fewer than four each on average. An average is used
    // because single keys may still collide by chance.
    EXPECT_LT(probes, 4 * kKeys);
  }
}

TEST(TomlRobustness, NestingUpToTheLimitIsRead) {
  // The deepest nesting accepted at the root. The pair of checks, 127 read and 128 refused, pins
  // the limit from both sides.
  const std::string arrays = "a = " + repeat("[", 127) + repeat("]", 127);
  auto doc = tt::parse(arrays);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  EXPECT_EQ(doc->to_text(), arrays);
  EXPECT_FALSE(tt::parse("a = " + repeat("[", 128) + repeat("]", 128)).has_value());
  // 127 dotted tables above the key are read, 128 are not.
  ASSERT_TRUE(tt::parse(repeat("k.", 127) + "k = 1").has_value());
  EXPECT_FALSE(tt::parse(repeat("k.", 128) + "k = 1").has_value());
  // Both ends of the signed 64-bit range. The digits of the first number exceed the positive
  // maximum by one, so the sign has to be taken into account before the range is judged.
  EXPECT_TRUE(tt::parse("a = -9223372036854775808\nb = 0x7fffffffffffffff").has_value());
}

TEST(TomlRobustness, MixedLineBreaksPrintBack) {
  // Line breaks differ between statements and also inside the multi-line string, so printing with
  // a single break style for the whole document would fail.
  const std::string text = "a = 1\nb = 2\r\n[t]\r\nc = \"\"\"x\r\ny\nz\"\"\"\n";
  auto doc = tt::parse(text);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->to_text(), text);
  // The value and the printed text part ways here: CR LF inside the string reads as a plain line
  // feed, while to_text() above still gives the original bytes.
  EXPECT_EQ(*doc->root().get("t")->as_table()->get("c")->as_value()->as_string(), "x\ny\nz");
}

// Every truncation and byte flip of the corpus files is refused with a
// positioned message or read and printed back unchanged.
TEST(TomlRobustness, TruncationsAndFlipsNeverCrash) {
  for (const char* name : {"forecast.toml", "odd_layout.toml", "crlf.toml"}) {
    SCOPED_TRACE(name);
    const auto bytes = test_support::read_bytes(test_support::data_path(std::string("toml/roundtrip/") + name));
    // An empty input would give the sweeps nothing to cut or flip.
    ASSERT_FALSE(bytes.empty());
    std::size_t accepted = 0;
    std::size_t refused = 0;
    // A fatal assertion returns from the lambda only, so it must return void, and the sweep goes
    // on with the next input after a failure.
    auto check = [&](std::span<const std::byte> input) {
      // The view is built with an explicit length, so inputs with NUL bytes reach the parser
      // whole.
      const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
      auto doc = tt::parse(text);
      if (!doc) {
        ++refused;
        ASSERT_FALSE(doc.error().description.empty());
        ASSERT_GE(doc.error().line, 1u);
        return;
      }
      // Damaged text can still be valid, for example when a flip changes one letter of a comment.
      // It is then compared with the damaged input, not with the file.
      ++accepted;
      ASSERT_EQ(doc->to_text(), text);
    };
    test_support::for_each_truncation(bytes, check);
    test_support::for_each_flip(bytes, check);
    // Both outcomes must occur for each file; otherwise one branch of the check would pass without
    // having run.
    EXPECT_GT(accepted, 0u);
    EXPECT_GT(refused, 0u);
  }
}

}  // namespace
