// The trees the reader builds (json::Value, last duplicate wins; and
// json::Ordered, duplicates refused) from every prefix of a document, from
// repeated keys, nested errors and the nesting limit: the values and the
// errors with their positions.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/ordered.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace {

// Puts both outcomes of the read into one string, so that a table row needs a single expected text
// for success or failure. message() carries the line and column besides the description, so
// comparing it pins the position too.
std::string value_outcome(std::string_view text) {
  auto v = json::parse_value(text);
  return v ? json::to_text(*v) : "error: " + v.error().message();
}

// The same for json::Ordered, whose text keeps the members in document order where json::Value
// writes them sorted: {"é":1,"e":2} comes back as written here, while value_outcome puts "e"
// first.
std::string ordered_outcome(std::string_view text) {
  auto v = json::parse_ordered(text);
  return v ? json::to_text(*v) : "error: " + v.error().message();
}

// One document with what the two readers make of it. The expected texts differ where a key repeats
// or where sorting moves a member.
struct Case {
  std::string text;
  std::string value;    // compact text, or "error: " and the message
  std::string ordered;  // likewise
};

// The first rows cut one document, {"b":[1,{"a":"é","a":[true,null]}],"a":-0.5e3}, after each
// character in turn; later rows take single errors and odd keys. Columns count bytes: é is two
// bytes, so the row that ends in it is at column 16, where the row before is at 14. What EOF names
// depends on what was still open: after [1 it is the list, but after [1, a value, as the comma
// promises one; -0. is an unfinished value, while -0.5 is whole and leaves the object open.
std::vector<Case> prefix_cases() {
  return {
      {"", "error: EOF while parsing a value at line 1 column 0",
       "error: EOF while parsing a value at line 1 column 0"},
      {"{", "error: EOF while parsing an object at line 1 column 1",
       "error: EOF while parsing an object at line 1 column 1"},
      {"{\"", "error: EOF while parsing a string at line 1 column 2",
       "error: EOF while parsing a string at line 1 column 2"},
      {"{\"b", "error: EOF while parsing a string at line 1 column 3",
       "error: EOF while parsing a string at line 1 column 3"},
      {"{\"b\"", "error: EOF while parsing an object at line 1 column 4",
       "error: EOF while parsing an object at line 1 column 4"},
      {"{\"b\":", "error: EOF while parsing a value at line 1 column 5",
       "error: EOF while parsing a value at line 1 column 5"},
      {"{\"b\":[", "error: EOF while parsing a list at line 1 column 6",
       "error: EOF while parsing a list at line 1 column 6"},
      {"{\"b\":[1", "error: EOF while parsing a list at line 1 column 7",
       "error: EOF while parsing a list at line 1 column 7"},
      {"{\"b\":[1,", "error: EOF while parsing a value at line 1 column 8",
       "error: EOF while parsing a value at line 1 column 8"},
      {"{\"b\":[1,{", "error: EOF while parsing an object at line 1 column 9",
       "error: EOF while parsing an object at line 1 column 9"},
      {"{\"b\":[1,{\"", "error: EOF while parsing a string at line 1 column 10",
       "error: EOF while parsing a string at line 1 column 10"},
      {"{\"b\":[1,{\"a", "error: EOF while parsing a string at line 1 column 11",
       "error: EOF while parsing a string at line 1 column 11"},
      {"{\"b\":[1,{\"a\"", "error: EOF while parsing an object at line 1 column 12",
       "error: EOF while parsing an object at line 1 column 12"},
      {"{\"b\":[1,{\"a\":", "error: EOF while parsing a value at line 1 column 13",
       "error: EOF while parsing a value at line 1 column 13"},
      {"{\"b\":[1,{\"a\":\"", "error: EOF while parsing a string at line 1 column 14",
       "error: EOF while parsing a string at line 1 column 14"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9", "error: EOF while parsing a string at line 1 column 16",
       "error: EOF while parsing a string at line 1 column 16"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\"", "error: EOF while parsing an object at line 1 column 17",
       "error: EOF while parsing an object at line 1 column 17"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",", "error: EOF while parsing a value at line 1 column 18",
       "error: EOF while parsing a value at line 1 column 18"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"", "error: EOF while parsing a string at line 1 column 19",
       "error: EOF while parsing a string at line 1 column 19"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a", "error: EOF while parsing a string at line 1 column 20",
       "error: EOF while parsing a string at line 1 column 20"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\"", "error: EOF while parsing an object at line 1 column 21",
       "error: EOF while parsing an object at line 1 column 21"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":", "error: EOF while parsing a value at line 1 column 22",
       "error: EOF while parsing a value at line 1 column 22"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[", "error: EOF while parsing a list at line 1 column 23",
       "error: EOF while parsing a list at line 1 column 23"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[t", "error: EOF while parsing a value at line 1 column 24",
       "error: EOF while parsing a value at line 1 column 24"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[tr", "error: EOF while parsing a value at line 1 column 25",
       "error: EOF while parsing a value at line 1 column 25"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[tru", "error: EOF while parsing a value at line 1 column 26",
       "error: EOF while parsing a value at line 1 column 26"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true", "error: EOF while parsing a list at line 1 column 27",
       "error: EOF while parsing a list at line 1 column 27"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,", "error: EOF while parsing a value at line 1 column 28",
       "error: EOF while parsing a value at line 1 column 28"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,n", "error: EOF while parsing a value at line 1 column 29",
       "error: EOF while parsing a value at line 1 column 29"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,nu", "error: EOF while parsing a value at line 1 column 30",
       "error: EOF while parsing a value at line 1 column 30"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,nul", "error: EOF while parsing a value at line 1 column 31",
       "error: EOF while parsing a value at line 1 column 31"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,null", "error: EOF while parsing a list at line 1 column 32",
       "error: EOF while parsing a list at line 1 column 32"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,null]", "error: EOF while parsing an object at line 1 column 33",
       "error: duplicate JSON object key 'a' at line 1 column 33"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,null]}", "error: EOF while parsing a list at line 1 column 34",
       "error: duplicate JSON object key 'a' at line 1 column 33"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,null]}]", "error: EOF while parsing an object at line 1 column 35",
       "error: duplicate JSON object key 'a' at line 1 column 33"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,null]}],", "error: EOF while parsing a value at line 1 column 36",
       "error: duplicate JSON object key 'a' at line 1 column 33"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,null]}],\"", "error: EOF while parsing a string at line 1 column 37",
       "error: duplicate JSON object key 'a' at line 1 column 33"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,null]}],\"a", "error: EOF while parsing a string at line 1 column 38",
       "error: duplicate JSON object key 'a' at line 1 column 33"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,null]}],\"a\"",
       "error: EOF while parsing an object at line 1 column 39",
       "error: duplicate JSON object key 'a' at line 1 column 33"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,null]}],\"a\":",
       "error: EOF while parsing a value at line 1 column 40",
       "error: duplicate JSON object key 'a' at line 1 column 33"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,null]}],\"a\":-",
       "error: EOF while parsing a value at line 1 column 41",
       "error: duplicate JSON object key 'a' at line 1 column 33"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,null]}],\"a\":-0",
       "error: EOF while parsing an object at line 1 column 42",
       "error: duplicate JSON object key 'a' at line 1 column 33"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,null]}],\"a\":-0.",
       "error: EOF while parsing a value at line 1 column 43",
       "error: duplicate JSON object key 'a' at line 1 column 33"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,null]}],\"a\":-0.5",
       "error: EOF while parsing an object at line 1 column 44",
       "error: duplicate JSON object key 'a' at line 1 column 33"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,null]}],\"a\":-0.5e",
       "error: EOF while parsing a value at line 1 column 45",
       "error: duplicate JSON object key 'a' at line 1 column 33"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,null]}],\"a\":-0.5e3",
       "error: EOF while parsing an object at line 1 column 46",
       "error: duplicate JSON object key 'a' at line 1 column 33"},
      {"{\"b\":[1,{\"a\":\"\xc3\xa9\",\"a\":[true,null]}],\"a\":-0.5e3}",
       "{\"a\":-500.0,\"b\":[1,{\"a\":[true,null]}]}", "error: duplicate JSON object key 'a' at line 1 column 33"},
      {"{\"a\":1,\"a\":{\"x\":[1,2", "error: EOF while parsing a list at line 1 column 20",
       "error: EOF while parsing a list at line 1 column 20"},
      {"{\"a\":1,\"a\":{\"x\":[1,2]}}", "{\"a\":{\"x\":[1,2]}}",
       "error: duplicate JSON object key 'a' at line 1 column 22"},
      {"{\"a\":{\"b\":1,\"b\":2},\"a\":[3]}", "{\"a\":[3]}",
       "error: duplicate JSON object key 'b' at line 1 column 17"},
      {"[{\"k\":1,\"k\":2},{\"k\":3}]", "[{\"k\":2},{\"k\":3}]",
       "error: duplicate JSON object key 'k' at line 1 column 13"},
      {"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}", "error: duplicate JSON object key 'a' at line 1 column 18"},
      {"{\"a\":[1,2,3],\"a\":null}", "{\"a\":null}", "error: duplicate JSON object key 'a' at line 1 column 21"},
      {"{\"a\":1,\"a\":}", "error: expected value at line 1 column 12", "error: expected value at line 1 column 12"},
      {"{\"a\":1,\"a\"}", "error: expected `:` at line 1 column 11", "error: expected `:` at line 1 column 11"},
      {"{\"a\":1 \"a\":2}", "error: expected `,` or `}` at line 1 column 8",
       "error: expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,\"a\":tru}", "error: expected ident at line 1 column 15", "error: expected ident at line 1 column 15"},
      {"{\"a\":\"x\",\"a\":\"\\ud800\"}", "error: unexpected end of hex escape at line 1 column 21",
       "error: unexpected end of hex escape at line 1 column 21"},
      {"{\"a\":[01]}", "error: invalid number at line 1 column 8", "error: invalid number at line 1 column 8"},
      {"[1,[2,[3,]]]", "error: trailing comma at line 1 column 10", "error: trailing comma at line 1 column 10"},
      {"{\"a\":{\"b\":{\"c\":1e999}}}", "error: number out of range at line 1 column 20",
       "error: number out of range at line 1 column 20"},
      {"{\"\":0,\"\":1}", "{\"\":1}", "error: duplicate JSON object key '' at line 1 column 10"},
      {"{\"b\":1,\"a\":2} x", "error: trailing characters at line 1 column 15",
       "error: trailing characters at line 1 column 15"},
      {"[[],{},[{}],{\"a\":[]}]", "[[],{},[{}],{\"a\":[]}]", "[[],{},[{}],{\"a\":[]}]"},
      {"{\"z\":1,\"y\":2,\"x\":3,\"y\":4,\"w\":5}", "{\"w\":5,\"x\":3,\"y\":4,\"z\":1}",
       "error: duplicate JSON object key 'y' at line 1 column 24"},
      {" {\t\"a\" :\r[ 1 , 2 ] } ", "{\"a\":[1,2]}", "{\"a\":[1,2]}"},
      // Keys: escaped, long, UTF-8 (good and bad), cut short, with control bytes.
      {"{\"k\\u00e9y\":1,\"k\xc3\xa9y\":2}", "{\"k\xc3\xa9y\":2}",
       "error: duplicate JSON object key 'k\xc3\xa9y' at line 1 column 22"},
      {"{\"a\\\"b\":1,\"a\":2}", "{\"a\":2,\"a\\\"b\":1}", "{\"a\\\"b\":1,\"a\":2}"},
      {"{\"abcdefghijklmnopqrstuvwxyz\":1,\"abcdefghijklmnopqrstuvwxyz\":[2]}", "{\"abcdefghijklmnopqrstuvwxyz\":[2]}",
       "error: duplicate JSON object key 'abcdefghijklmnopqrstuvwxyz' at line 1 column 64"},
      {"{\"\xc3\xa9\":1,\"e\":2}", "{\"e\":2,\"\xc3\xa9\":1}", "{\"\xc3\xa9\":1,\"e\":2}"},
      {"{\"\\ud83d\\ude00\":1}", "{\"\xf0\x9f\x98\x80\":1}", "{\"\xf0\x9f\x98\x80\":1}"},
      {"{\"a\x01\":1}", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4",
       "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"{\"ab\\x\":1}", "error: invalid escape at line 1 column 6", "error: invalid escape at line 1 column 6"},
      {"{\"abcdefghij", "error: EOF while parsing a string at line 1 column 12",
       "error: EOF while parsing a string at line 1 column 12"},
      {"{\"abcdefghij\"", "error: EOF while parsing an object at line 1 column 13",
       "error: EOF while parsing an object at line 1 column 13"},
      {"{\"\\u00", "error: EOF while parsing a string at line 1 column 6",
       "error: EOF while parsing a string at line 1 column 6"},
      {"{\"b\":1,\"a\":2,\"b\\u0000\":3}", "{\"a\":2,\"b\":1,\"b\\u0000\":3}", "{\"b\":1,\"a\":2,\"b\\u0000\":3}"},
      {"{\"ok\xe2\x82\xac\":{\"inner\\n\":[{\"\\/\":null}]}}", "{\"ok\xe2\x82\xac\":{\"inner\\n\":[{\"/\":null}]}}",
       "{\"ok\xe2\x82\xac\":{\"inner\\n\":[{\"/\":null}]}}"},
      {"{\"\xc3\":1}", "error: invalid unicode code point at line 1 column 4",
       "error: invalid unicode code point at line 1 column 4"},
      {"{\"ab\xc3\xa9"
       "cdefghijk\xff\":1}",
       "error: invalid unicode code point at line 1 column 17",
       "error: invalid unicode code point at line 1 column 17"},
  };
}

// Documents at and just past the limit of 127 open arrays and objects, in pure and mixed shapes.
// The error's column is that of the bracket that opens level 128, so the expected columns follow
// from the lengths of the openers.
std::vector<Case> nesting_cases() {
  // n arrays, one in the other: arrays(2) is [[]]. With one byte to a level, bracket 128 is at
  // column 128.
  const auto arrays = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  // objects(3) is {"a":{"a":{}}}. The innermost is written as {} by itself, hence n - 1 openers
  // and closers, and n must be at least 1. For 128 levels, 127 openers of five bytes take 635
  // columns and the last opening brace is at 636.
  const auto objects = [](int n) {
    std::string s;
    for (int i = 1; i < n; ++i) s += "{\"a\":";
    s += "{}";
    return s + std::string(n - 1, '}');
  };
  // Arrays and objects take turns, with an empty array innermost: mixed(3) is [{"k":[]}]. For
  // mixed(128) the 127 openers are 64 of one byte and 63 of five, 379 columns, so the innermost
  // bracket is at 380.
  const auto mixed = [](int n) {
    std::string s;
    for (int i = 0; i < n - 1; ++i) s += i % 2 == 0 ? "[" : "{\"k\":";
    s += "[]";
    // Walks back from the last opener to the first, so that the same parity test picks the closer
    // that matches.
    for (int i = n - 2; i >= 0; --i) s += i % 2 == 0 ? "]" : "}";
    return s;
  };
  // One array around 126 objects reaches level 127 and is allowed. The 1 after the closers checks
  // that reading goes on in the outer array once the deep member is closed.
  std::string deep_object_members = "[";
  for (int i = 0; i < 126; ++i) deep_object_members += "{\"k\":";
  deep_object_members += "0" + std::string(126, '}') + ",1]";
  const std::string limit = "error: recursion limit exceeded at line 1 column ";
  // The accepted texts are already compact and have no members to reorder, so the expected text is
  // the input itself. In the row with the repeated key the object is level 1 and eleven bytes come
  // before the arrays, so the 127th bracket opens level 128 at column 11 + 127 = 138; the limit is
  // hit before the duplicate could be reported.
  return {
      {arrays(127), arrays(127), arrays(127)},
      {arrays(128), limit + "128", limit + "128"},
      {objects(127), objects(127), objects(127)},
      {objects(128), limit + "636", limit + "636"},
      {mixed(127), mixed(127), mixed(127)},
      {mixed(128), limit + "380", limit + "380"},
      // The limit reached inside a repeated key's value.
      {"{\"a\":1,\"a\":" + arrays(127) + "}", limit + "138", limit + "138"},
      {deep_object_members, deep_object_members, deep_object_members},
  };
}

TEST(JsonTrees, PrefixesRepeatedKeysAndNestedErrors) {
  for (const auto& c : prefix_cases()) {
    EXPECT_EQ(value_outcome(c.text), c.value) << c.text;
    EXPECT_EQ(ordered_outcome(c.text), c.ordered) << c.text;
  }
}

TEST(JsonTrees, NestingLimitInEveryShape) {
  for (const auto& c : nesting_cases()) {
    // The length is printed in place of the text, which runs to hundreds of repeated brackets; it
    // differs from row to row and so still tells them apart.
    EXPECT_EQ(value_outcome(c.text), c.value) << c.text.size();
    EXPECT_EQ(ordered_outcome(c.text), c.ordered) << c.text.size();
  }
}

// Keeping some members of a top-level object accepts and refuses exactly
// what the whole read does, with the same errors, and keeps the same values
// of those members; a document that is no object gives null.
TEST(JsonTrees, KeptMembersReadAsTheWholeDocument) {
  // Names looked for in the top-level object alone. "k" also occurs deeper, as in the "c" member
  // added below, where it must not be picked up.
  const std::string_view keep[] = {"a", "k", "z"};
  // Only the texts matter here: what is expected comes from parse_value, so the rows added below
  // leave the other two fields empty.
  std::vector<Case> cases = prefix_cases();
  for (auto& c : nesting_cases()) cases.push_back(std::move(c));
  // The repeated "a" must end as 3, the last one, "z" must be decoded, "b" is dropped and the "k"
  // inside "c" is no top-level member, so the result has "a" and "z" alone.
  cases.push_back({R"({"b": [[[1]]], "a": {"x": [2]}, "z": "\u00e9", "a": 3, "c": {"k": 4}})", "", ""});
  // The number is too large for a double and sits in a member that is dropped; the document must
  // still be refused.
  cases.push_back({R"({"b": [1e999]})", "", ""});
  // The nesting limit holds in dropped members too; a dropped object cut short.
  for (const std::size_t depth : {126U, 127U}) {
    // The outer object is level 1, so 126 arrays end at level 127 and are read, while 127 reach
    // level 128 and are refused.
    cases.push_back({"{\"b\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"a\":1}", "", ""});
    cases.push_back({"{\"b\":" + std::string(depth, '{') + "}", "", ""});
  }
  // A lone surrogate in a dropped string: its escapes are checked though its text is not wanted.
  cases.push_back({R"({"b": "\ud800", "a": 1})", "", ""});
  for (const auto& c : cases) {
    const auto whole = json::parse_value(c.text);
    const auto kept = json::parse_value_members(c.text, keep);
    // ASSERT, because the lines below take the error or the value from both results after looking
    // only at whole.
    ASSERT_EQ(kept.has_value(), whole.has_value()) << c.text;
    if (!whole) {
      // The messages hold line and column, so skipping a member must move the position just as
      // reading it does.
      EXPECT_EQ(kept.error().message(), whole.error().message()) << c.text;
      continue;
    }
    if (whole->as_object() == nullptr) {
      EXPECT_TRUE(kept->is_null()) << c.text;
      continue;
    }
    // The expected object is picked out of the whole read. An absent name is left out and not set
    // to null, while a member whose value is null is kept; an object with none of the names gives
    // an empty object, not null.
    json::Value::Object want;
    for (std::string_view k : keep) {
      if (const json::Value* v = whole->find(k)) want.emplace(std::string(k), *v);
    }
    EXPECT_EQ(*kept, json::Value(want)) << c.text;
  }
}

}  // namespace
