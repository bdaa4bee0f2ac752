// Damaged documents never crash a reader: random byte edits of valid
// documents are read by every reader and must give a value or an error.
#include <gtest/gtest.h>

#include <random>

#include "json/ordered.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace {

// Together the fields cover text, an optional small integer, a growing list, a map with numeric
// keys and an array of exactly two. The first seed fills them all, so edits to it can land in each
// conversion.
struct Item {
  std::string name;
  std::optional<std::uint16_t> slot;
  std::vector<double> values;
  std::map<std::uint32_t, std::string> hours;
  std::array<std::int64_t, 2> pair{};
};
const json::Record<Item>& json_record(json::Tag<Item>) {
  static const json::Record<Item> r{
      "Item",
      {json::field("name", &Item::name), json::field("slot", &Item::slot), json::field("values", &Item::values),
       json::field("hours", &Item::hours, json::Presence::Default), json::field("pair", &Item::pair)}};
  return r;
}

}  // namespace

TEST(JsonRobustness, RandomEditsNeverCrash) {
  const std::string seeds[] = {
      R"({"name":"a\u00e9\ud83d\ude00","slot":7,"values":[1.5,-0,1e300,2e-308],"hours":{"1":"x","24":"y"},"pair":[-1,2]})",
      R"(["n", null, [], {}, [9223372036854775807, -9223372036854775808]])",
      R"([[[[[{"a":[true,false,null,"\"\\\/\b\f\n\r\t"]}]]]]])",
  };
  const char alphabet[] = "{}[]\",:\\u0123456789.eE+-ntrfalsu \t\n\x80\xff";
  // The fixed seed gives the same edits on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  int parsed = 0;
  for (const auto& seed : seeds) {
    for (int round = 0; round < 3000; ++round) {
      std::string doc = seed;
      const int edits = 1 + static_cast<int>(rng() % 4);
      // One to four edits; the empty check keeps the modulo by the size from dividing by zero.
      for (int e = 0; e < edits && !doc.empty(); ++e) {
        const std::size_t pos = rng() % doc.size();
        // Minus one leaves out the literal's closing NUL.
        const char c = alphabet[rng() % (sizeof alphabet - 1)];
        switch (rng() % 3) {
          case 0:
            doc[pos] = c;
            break;
          case 1:
            doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(pos), c);
            break;
          default:
            doc.erase(pos, 1 + rng() % 3);
            break;
        }
      }
      auto v = json::parse_value(doc);
      auto o = json::parse_ordered(doc);
      auto t = json::from_text<Item>(doc);
      // The two tree readers may disagree only over repeated keys: a document the first accepts
      // may be refused by the second with an error that starts with "duplicate", and one the first
      // refuses must fail in the second for another reason.
      EXPECT_EQ(v.has_value(), o.has_value() || (!o && o.error().description.starts_with("duplicate")));
      if (v) {
        ++parsed;
        auto again = json::from_value<Item>(*v);
        (void)again;
      }
      if (!t) {
        EXPECT_FALSE(t.error().description.empty());
      }
    }
  }
  EXPECT_GT(parsed, 0);
}
