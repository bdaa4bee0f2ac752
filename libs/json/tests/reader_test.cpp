/*
 * Pins down what the JSON reader accepts, what it makes of numbers and strings, and the exact
 * wording and position of its errors. Most tests feed text to parse_value and compare the
 * resulting tree or message, many of them from tables of cases. One drives a Reader by hand, step
 * by step, to show that skipping is free of the nesting limit. The last covers the ordered
 * document, which keeps the order of its members and refuses repeated keys.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <system_error>

#include "base/error.hpp"
#include "json/error.hpp"
#include "json/ordered.hpp"
#include "json/value.hpp"

// Checked at compile time: the build stops if the error type no longer meets the concept.
static_assert(base::ErrorRecord<json::Error>);

namespace {

// Gives "ok" on success, so accepted and refused inputs can share one table.
std::string parse_error(std::string_view text) {
  auto v = json::parse_value(text);
  if (v) return "ok";
  return v.error().message();
}

// Nested empty arrays: nested(3) is "[[[]]]", three levels deep.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

}  // namespace

TEST(JsonReader, ErrorTextsWithPositions) {
  struct Case {
    std::string in;
    const char* text;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"fals3", "expected ident at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1.5e999", "number out of range at line 1 column 8"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"{\"k\":1, \"x\xc3\":2}", "invalid unicode code point at line 1 column 12"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"-Infinity", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"/* c */ 1", "expected value at line 1 column 1"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
      {nested(127), "ok"},
      {nested(128), "recursion limit exceeded at line 1 column 128"},
      {"[[[[\"\\u00e9\\ud83d\\ude00\", -0, 1e-400]]]]", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.in), c.text) << c.in;
  }
}

// An integer token becomes U64 if non-negative and I64 if negative, and falls back to F64 outside
// those ranges. A fraction or exponent gives F64 even for a whole number, as in 5.0 and 1e2. "-0"
// is F64 because an integer would lose the sign.
TEST(JsonReader, NumberKinds) {
  struct Case {
    const char* in;
    json::Value::Kind kind;
  };
  const Case cases[] = {
      {"0", json::Value::Kind::U64},
      {"18446744073709551615", json::Value::Kind::U64},
      {"18446744073709551616", json::Value::Kind::F64},
      {"-1", json::Value::Kind::I64},
      {"-9223372036854775808", json::Value::Kind::I64},
      {"-9223372036854775809", json::Value::Kind::F64},
      {"-0", json::Value::Kind::F64},
      {"5.0", json::Value::Kind::F64},
      {"1e2", json::Value::Kind::F64},
  };
  for (const auto& c : cases) {
    auto v = json::parse_value(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(v->kind(), c.kind) << c.in;
  }
  auto z = json::parse_value("-0");
  EXPECT_TRUE(std::signbit(*z->as_f64()));
  auto u = json::parse_value("-1e-400");
  ASSERT_TRUE(u);
  // -0.0 compares equal to 0.0, so this passes for either sign; the signbit check tells them
  // apart.
  EXPECT_EQ(*u->as_f64(), 0.0);
  EXPECT_TRUE(std::signbit(*u->as_f64()));
  auto big = json::parse_value("18446744073709551616");
  // 2^64 is a power of two, so the double holds it exactly and equality is fair here.
  EXPECT_EQ(*big->as_f64(), 18446744073709551616.0);
}

// Integer tokens of every length up to 21 digits, both signs: the value and
// kind are those of the full conversion (u64, else i64 for negatives other
// than -0, else the nearest double).
TEST(JsonReader, IntegerValuesAtEveryLength) {
  struct Case {
    const char* in;
    json::Value expected;
  };
  // These sit around the lengths where overflow begins. Any 19-digit number fits in u64, while a
  // 20-digit one may or may not: 10000000000000000000 fits, 18446744073709551616 does not. For
  // negatives the limit falls within 19 digits.
  const Case cases[] = {
      {"9999999999999999999", json::Value(std::uint64_t{9999999999999999999ULL})},
      {"10000000000000000000", json::Value(std::uint64_t{10000000000000000000ULL})},
      {"-9223372036854775807", json::Value(std::int64_t{-9223372036854775807LL})},
      {"-9223372036854775808", json::Value(std::numeric_limits<std::int64_t>::min())},
      {"-9999999999999999999", json::Value(-9999999999999999999.0)},
      {"-10000000000000000000", json::Value(-1e19)},
      {"123456789012345678901", json::Value(123456789012345678901.0)},
      {"-0", json::Value(-0.0)},
      {"0", json::Value(std::uint64_t{0})},
      {"-7", json::Value(std::int64_t{-7})},
  };
  for (const auto& c : cases) {
    auto v = json::parse_value(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(*v, c.expected) << c.in;
  }
  // A fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937_64 rng(66);
  for (int round = 0; round < 4000; ++round) {
    // Lengths cycle through 1 to 21 while the sign alternates. As 21 is odd, each length meets
    // both signs: round 0 is one digit without a sign, round 21 one digit with a minus.
    const int digits = 1 + round % 21;
    std::string text = round % 2 == 0 ? "" : "-";
    // The first digit is 1 to 9, since a leading zero would make the token invalid JSON.
    text += static_cast<char>('1' + rng() % 9);
    for (int d = 1; d < digits; ++d) text += static_cast<char>('0' + rng() % 10);
    const char* b = text.data();
    const char* e = text.data() + text.size();
    json::Value want;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    // The expected value comes from std::from_chars, independent of the reader. When the integer
    // conversion reports overflow, the last branch converts the same text to a double.
    if (text[0] != '-' && std::from_chars(b, e, u).ec == std::errc()) {
      want = json::Value(u);
    } else if (text[0] == '-' && std::from_chars(b, e, i).ec == std::errc()) {
      want = json::Value(i);
    } else {
      std::from_chars(b, e, f);
      want = json::Value(f);
    }
    auto v = json::parse_value(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(*v, want) << text;
  }
}

TEST(JsonReader, StringsAndEscapes) {
  auto v = json::parse_value(R"(["\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "raw é"])");
  ASSERT_TRUE(v);
  const auto& a = *v->as_array();
  EXPECT_EQ(*a[0].as_string(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(*a[1].as_string(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(*a[2].as_string(), "raw \xC3\xA9");
}

// 100000 levels is far beyond the 127 that parse_value accepts, so skip_value must neither apply
// that limit nor use stack per level.
TEST(JsonReader, SkipsDeepValuesIteratively) {
  const std::string doc = R"({"a": )" + nested(100000) + "}";
  json::Reader r(doc);
  ASSERT_TRUE(r.begin_object("a map"));
  // Shared by the next_key calls, so the reader can tell the first member, which has no comma
  // before it, from later ones.
  bool first = true;
  std::string key;
  ASSERT_TRUE(r.next_key(first, key).value());
  ASSERT_TRUE(r.colon());
  ASSERT_TRUE(r.skip_value());
  // False without an error means that the object has no further member.
  ASSERT_FALSE(r.next_key(first, key).value());
  ASSERT_TRUE(r.end_object());
  ASSERT_TRUE(r.finish());
  // A skipped value must still be valid.
  json::Reader bad("[1, \"\xff\"]");
  EXPECT_EQ(bad.skip_value().error().message(), "invalid unicode code point at line 1 column 7");
  const std::string open_only(300000, '[');
  json::Reader unclosed(open_only);
  // description is the text without the position, which message appends.
  EXPECT_EQ(unclosed.skip_value().error().description, "EOF while parsing a list");
}

TEST(JsonOrdered, DocumentOrderAndDuplicates) {
  auto o = json::parse_ordered(R"({"b": 1, "a": [true, null], "c": -0, "d": 18446744073709551615, "e": 2.5})");
  ASSERT_TRUE(o);
  const auto& m = *o->as_object();
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].first, "b");
  EXPECT_EQ(m[1].first, "a");
  EXPECT_EQ(*o->find("b")->as_integer(), 1);
  ASSERT_TRUE(o->find("c")->as_float());
  EXPECT_TRUE(std::signbit(*o->find("c")->as_float()));
  // The ordered document has signed integers only, so a value above the i64 range becomes a
  // double. The literal below rounds to 2^64, as the parsed value does.
  ASSERT_TRUE(o->find("d")->as_float());
  EXPECT_EQ(*o->find("d")->as_float(), 18446744073709551615.0);
  EXPECT_EQ(o->find("zz"), nullptr);

  // Unlike parse_value, where the last value wins, a repeated key is an error here. Column 12 is
  // that of the second value, not of the key.
  EXPECT_EQ(json::parse_ordered(R"({"a":1,"a":2})").error().message(),
            "duplicate JSON object key 'a' at line 1 column 12");
  EXPECT_EQ(json::parse_ordered(R"({"a\"b":1,"a\"b":{}})").error().description, "duplicate JSON object key 'a\"b'");
  EXPECT_EQ(json::parse_ordered("").error().message(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(json::parse_ordered(nested(128)).error().description, "recursion limit exceeded");

  auto v = json::ordered_json_to_value(*o);
  // The conversion gives up document order: "b" was written first, but the Value's object is
  // sorted by key.
  EXPECT_EQ(v.as_object()->begin()->first, "a");
  // The integer keeps its signed kind, where parse_value on the same text would give U64.
  EXPECT_EQ(v.find("b")->kind(), json::Value::Kind::I64);
}
