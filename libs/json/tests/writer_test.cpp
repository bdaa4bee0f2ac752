/*
 * Drives the JSON writer and the canonical serialiser with fixed inputs and compares the resulting
 * text byte for byte, so a change in spacing, escaping, number form or key order fails a test. One
 * shared token sequence goes through both the compact and the pretty layout, which keeps their
 * expectations comparable. Other cases drain a writer in pieces, parse escaped text back, and
 * check that canonical text built member by member equals that of the whole object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/canonical.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace {

// Any change to these tokens must be mirrored in both expected texts, compact and pretty. The
// sequence covers empty containers, directly nested arrays and a container that follows a sibling.
void sample(json::Writer& w) {
  w.begin_object();
  w.key("name");
  // The slash, the 0x7f byte and the two-byte UTF-8 character are expected to come out unescaped;
  // the quote and backslash each gain a backslash.
  w.string("a\"b\\c/\x7f\xC3\xA9");
  w.key("n");
  w.u64(18446744073709551615ull);
  w.key("i");
  // Spelled as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal.
  w.i64(-9223372036854775807 - 1);
  w.key("list");
  w.begin_array();
  w.f64(300.0);
  // The float form shows here: JsonPlus gives 1e+16, JsonRyu gives 1e16.
  w.f64(1e16);
  w.f64(std::numeric_limits<double>::quiet_NaN());
  // Digits must be the shortest for a float. Widened to double first, the value would print as
  // 0.10000000149011612.
  w.f32(0.1f);
  w.boolean(true);
  w.null();
  w.end_array();
  w.key("empty_obj");
  w.begin_object();
  w.end_object();
  w.key("empty_list");
  w.begin_array();
  w.end_array();
  w.key("nested");
  w.begin_object();
  w.key("z");
  w.begin_array();
  w.begin_array();
  w.i64(1);
  w.end_array();
  w.end_array();
  w.end_object();
  w.end_object();
}

}  // namespace

TEST(JsonWriter, CompactIsByteExact) {
  json::Writer w(json::Layout::Compact, json::FloatForm::JsonPlus);
  sample(w);
  EXPECT_EQ(w.take(),
            "{\"name\":\"a\\\"b\\\\c/\x7f\xC3\xA9\",\"n\":18446744073709551615,\"i\":-9223372036854775808,"
            "\"list\":[300.0,1e+16,null,0.1,true,null],\"empty_obj\":{},\"empty_list\":[],"
            "\"nested\":{\"z\":[[1]]}}");
}

TEST(JsonWriter, PrettyIsByteExact) {
  json::Writer w(json::Layout::Pretty, json::FloatForm::JsonRyu);
  sample(w);
  // Passing true to take adds the final newline; the plain take() further down yields "[]" without
  // one.
  EXPECT_EQ(w.take(true),
            "{\n"
            "  \"name\": \"a\\\"b\\\\c/\x7f\xC3\xA9\",\n"
            "  \"n\": 18446744073709551615,\n"
            "  \"i\": -9223372036854775808,\n"
            "  \"list\": [\n"
            "    300.0,\n"
            "    1e16,\n"
            "    null,\n"
            "    0.1,\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"empty_obj\": {},\n"
            "  \"empty_list\": [],\n"
            "  \"nested\": {\n"
            "    \"z\": [\n"
            "      [\n"
            "        1\n"
            "      ]\n"
            "    ]\n"
            "  }\n"
            "}\n");
  json::Writer top(json::Layout::Pretty);
  top.begin_array();
  top.end_array();
  EXPECT_EQ(top.take(), "[]");
}

TEST(JsonWriter, TextLeavesInPiecesWithTheSameBytes) {
  // A document drained after its tokens keeps its layout across the pieces.
  json::Writer pieces(json::Layout::Pretty);
  std::string joined;
  pieces.begin_object();
  joined += pieces.text();
  // The text is copied out before it is cleared. Indentation and the pending value after the key
  // must therefore survive an empty buffer.
  pieces.clear_text();
  pieces.key("name");
  joined += pieces.text();
  pieces.clear_text();
  pieces.string("x");
  pieces.end_object();
  joined += pieces.take();
  EXPECT_EQ(joined, "{\n  \"name\": \"x\"\n}");
}

TEST(JsonWriter, StringEscapes) {
  std::string all;
  // Built by push_back because the first character is NUL, which would end a C string literal.
  for (int c = 0; c < 0x20; ++c) all.push_back(static_cast<char>(c));
  std::string out;
  json::append_string(out, all);
  EXPECT_EQ(out,
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\"");
  // The reader takes back what the writer writes.
  auto v = json::parse_value(out);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->as_string(), all);
}

TEST(JsonCanonical, Table) {
  struct Case {
    double x;
    const char* text;
  };
  // The rows pin the switch points: 1e-5 is still written as 0.00001 while 1e-6 takes an exponent.
  // Negative zero keeps its sign, and infinity becomes null.
  const Case cases[] = {
      {1200.0, "1200.0"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1e16, "1e+16"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::canonical_json_text(json::Value(c.x)), c.text);

  auto doc =
      json::parse_ordered(R"({"b":1,"a":{"z":[1.5,-3,18446744073709551615],"ab":"x","B":null},"ab":true,"B":2})");
  ASSERT_TRUE(doc);
  // Keys sort by byte value, so "B" (0x42) precedes "a" (0x61), and "a" precedes its extension
  // "ab". On this path 18446744073709551615 is rendered as a double, rounding to
  // 1.8446744073709552e+19, yet -3 stays without a fraction.
  const std::string want = R"({"B":2,"a":{"B":null,"ab":"x","z":[1.5,-3,1.8446744073709552e+19]},"ab":true,"b":1})";
  EXPECT_EQ(json::canonical_json_text(*doc), want);
  // A Value keeps integer kinds.
  auto val = json::parse_value(R"({"b":1,"a":{"z":[1.5,-3,18446744073709551615],"ab":"x","B":null},"ab":true,"B":2})");
  ASSERT_TRUE(val);
  EXPECT_EQ(json::canonical_json_text(*val),
            R"({"B":2,"a":{"B":null,"ab":"x","z":[1.5,-3,18446744073709551615]},"ab":true,"b":1})");
  EXPECT_EQ(json::canonical_sha256_hex(json::Value(json::Value::Object{})),
            "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");  // sha256 of "{}"
}

// An object's canonical text is its members' texts in key order, each the
// key as a JSON string, ":" and the canonical text of the value.
TEST(JsonCanonical, MemberTexts) {
  auto val = json::parse_value(R"({"b":1,"a":[true,null],"q\"t":{"y":1e16,"x":"\u001b/"},"":-0.0})");
  ASSERT_TRUE(val);
  const auto& object = *val->as_object();
  struct Case {
    const char* key;
    const char* text;
  };
  // Rows must cover every member and stand in key order, since their joined texts are compared
  // with the whole object below.
  const Case cases[] = {
      {"", R"("":-0.0)"},
      {"a", R"("a":[true,null])"},
      {"b", R"("b":1)"},
      {"q\"t", R"("q\"t":{"x":"\u001b/","y":1e+16})"},
  };
  std::string joined;
  for (const auto& c : cases) {
    EXPECT_EQ(json::canonical_member_text(c.key, object), c.text) << c.key;
    joined += (joined.empty() ? "" : ",") + json::canonical_member_text(c.key, object);
  }
  EXPECT_EQ(json::canonical_json_text(*val), "{" + joined + "}");
}

#include "json/record.hpp"

TEST(JsonWriter, MemberHelpers) {
  json::Writer w(json::Layout::Pretty, json::FloatForm::JsonPlus);
  w.begin_object();
  json::write_member(w, "lead_seconds", std::uint64_t{3600});
  // An empty optional under OmitIfNone leaves out the key as well, so "valid_unix" is absent from
  // the expected text, whereas NullIfNone writes "member": null.
  json::write_optional_member(w, "valid_unix", std::optional<std::int64_t>{}, json::NoneRule::OmitIfNone);
  json::write_optional_member(w, "member", std::optional<std::uint16_t>{}, json::NoneRule::NullIfNone);
  json::write_member(w, "scale", 0.5f);
  json::write_member(w, "levels", std::vector<std::uint16_t>{850, 500});
  w.end_object();
  EXPECT_EQ(w.take(true),
            "{\n  \"lead_seconds\": 3600,\n  \"member\": null,\n  \"scale\": 0.5,\n  \"levels\": [\n    850,\n"
            "    500\n  ]\n}\n");
}
