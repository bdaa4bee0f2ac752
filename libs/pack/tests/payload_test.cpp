// The payload builder, the index reader and the per-array proof.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "pack/payload.hpp"

namespace {

// Dereferences the parse result unchecked, so each text handed in must be well-formed JSON; a
// refusal under test has to come from the index reader, not from the parser.
json::Value parse(std::string_view text) { return *json::parse_value(text); }

}  // namespace

TEST(PackPayload, ArraysAppendUnpaddedAndReplaceByName) {
  pack::PayloadBuilder b;
  const std::uint8_t valid[] = {1, 0, 1};
  pack::push_u8_array(b, "valid", valid, {1, 3});
  const double values[] = {1.5, -2.0};
  pack::push_f64_array(b, "values", values, {1, 2});
  // Three one-byte elements, then two doubles directly behind them: 3 + 2 * 8 = 19 bytes, with no
  // gap to align the doubles to 8.
  ASSERT_EQ(b.payload.size(), 3u + 16u);
  EXPECT_EQ(b.arrays.at("values"), (pack::ArrayEntry{"<f8", {1, 2}, 3, 16}));
  double back = 0;
  // Copied out rather than read through a double pointer, which would need an alignment that
  // offset 3 does not promise.
  std::memcpy(&back, b.payload.data() + 3, 8);  // starts at an odd offset
  EXPECT_EQ(back, 1.5);
  // A name pushed again: the index holds the second, the payload both.
  const float again[] = {7.0f};
  // The new entry starts at the old end, 19, and adds 4 bytes, giving 23; bytes 0 to 2 of the
  // first push stay but no entry refers to them.
  pack::push_f32_array(b, "valid", again, {1});
  EXPECT_EQ(b.payload.size(), 23u);
  EXPECT_EQ(b.arrays.at("valid"), (pack::ArrayEntry{"<f4", {1}, 19, 4}));
  EXPECT_EQ(b.arrays.size(), 2u);
  // Written in name order with the four keys in theirs.
  EXPECT_EQ(json::write_text(b.arrays), R"({"valid":{"dtype":"<f4","shape":[1],"offset":19,"bytes":4},)"
                                        R"("values":{"dtype":"<f8","shape":[1,2],"offset":3,"bytes":16}})");
}

TEST(PackPayload, IndexReaderTakesBothFormsAndRefusesWithTheReadersText) {
  // "b" uses the positional form, in the order dtype, shape, offset, bytes. "a" uses the keyed
  // form with its keys shuffled and an unknown key, "note", whose nested value must be skipped.
  auto ok = pack::read_array_index(
      parse(R"({"b":["<u1",[3],0,3],"a":{"bytes":48,"note":{"x":[1]},"shape":[2,3],"offset":3,"dtype":"<f8"}})"));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->at("a"), (pack::ArrayEntry{"<f8", {2, 3}, 3, 48}));
  EXPECT_EQ(ok->at("b"), (pack::ArrayEntry{"<u1", {3}, 0, 3}));
  // Iteration follows the names, not the document, where "b" comes first.
  EXPECT_EQ(ok->begin()->first, "a");
  const std::vector<std::pair<const char*, const char*>> refusals{
      {R"({"a":{"dtype":"<f8","shape":[1],"offset":0}})", "missing field `bytes`"},
      {R"({"a":{"dtype":8,"shape":[1],"offset":0,"bytes":8}})", "invalid type: integer `8`, expected a string"},
      {R"({"a":{"dtype":"<f8","shape":[-1],"offset":0,"bytes":8}})", "invalid value: integer `-1`, expected u64"},
      {R"({"a":{"dtype":"<f8","shape":[1],"offset":5.0,"bytes":8}})",
       "invalid type: floating point `5.0`, expected u64"},
      {R"({"a":["<f8",[1],0]})", "invalid length 3, expected struct ArrayEntry with 4 elements"},
      {R"({"a":["<f8",[1],0,8,9]})", "invalid length 5, expected fewer elements in array"},
      {R"({"a":null})", "invalid type: unit value, expected struct ArrayEntry"},
      {R"([])", "invalid type: sequence, expected a map"},
  };
  for (const auto& [text, message] : refusals) {
    // The option supplies the words that stand for a null in the message, as the `null` case
    // expects.
    auto r = pack::read_array_index(parse(text), {.null_found_text = "unit value"});
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), message) << text;
  }
}

TEST(PackPayload, PerArrayProof) {
  using E = pack::ArrayEntry;
  // Picked to wrap 64 bits at three separate steps: top * 2 in the element count, top / 4 * 8 in
  // the byte count (the count itself still fits), and top + 2 in offset plus bytes.
  constexpr auto top = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    pack::ArrayIndex index;
    std::uint64_t payload;
    const char* text;  // empty: passes
  };
  // An empty array may sit right at the end, offset 100 of 100, since its extent 100 + 0 does not
  // pass the payload.
  const std::vector<Case> cases{
      {{}, 0, ""},
      {{{"z", E{"<f8", {0}, 100, 0}}}, 100, ""},
      {{{"a", E{"<u1", {2, 3}, 4, 6}}, {"b", E{"<f8", {1}, 0, 8}}}, 10, ""},  // ends exactly at P, overlaps allowed
      {{{"a", E{"<u1", {2, 3}, 5, 6}}}, 10, "pack array a spans bytes 5..11 of a 10-byte payload"},
      {{{"z", E{"<f8", {0}, 0, 8}}},
       100,
       "pack array z declares shape [0] of <f8 (0 elements, 0 bytes) but states 8 bytes"},
      {{{"v", E{"<f8", {3500, 7000}, 0, 1}}},
       100,
       "pack array v declares shape [3500, 7000] of <f8 (24500000 elements, 196000000 bytes) but states 1 bytes"},
      {{{"f", E{"<f4", {1}, 0, 4}}}, 100, "pack array f declares dtype <f4, which this build does not write"},
      {{{"n", E{"<u1", {}, 0, 0}}}, 100, "pack array n declares no shape"},
      {{{"s", E{"<u1", {top, 2}, 0, 0}}}, 100, "pack array s shape overflows"},
      {{{"c", E{"<f8", {top / 4}, 0, 0}}}, 100, "pack array c byte count overflows"},
      {{{"e", E{"<u1", {2}, top, 2}}}, 100, "pack array e extent overflows"},
      // The first failing name in byte order is the one reported.
      {{{"b", E{"<f4", {1}, 0, 4}}, {"a", E{"<u1", {}, 0, 0}}}, 100, "pack array a declares no shape"},
  };
  for (const auto& c : cases) {
    auto r = pack::check_array_entries(c.index, c.payload);
    if (*c.text == '\0') {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.text);
    }
  }
  // Radar and GOES packs allow "<f4".
  const std::string_view f4[] = {"<f4"};
  // The same dtype is refused in case "f" above, where no list is passed; here 2 * 4 = 8 bytes
  // also fill the payload exactly.
  EXPECT_TRUE(pack::check_array_entries({{"f", E{"<f4", {2}, 0, 8}}}, 8, f4));
}
