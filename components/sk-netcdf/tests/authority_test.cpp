/*
 * Checks how parse_soil_authority reads a JSON authority document: its defaults, the forms it
 * accepts and the exact text of each refusal. The helpers parse the JSON first and then hand the
 * value over, so a mistake in a test's own JSON shows up as a separate failure. Most documents
 * extend the prefix kMin, and the refusal table also fixes which fault is named when a document
 * has several.
 */
#include <gtest/gtest.h>

#include "sk_netcdf/authority.hpp"

namespace sk_netcdf {
namespace {

// An accepted document gives "<ok>", which equals no expected message, so a refusal that stops
// happening fails the comparison.
std::string fault(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto a = parse_soil_authority(*v);
  return a ? "<ok>" : a.error();
}

// EXPECT is used because ASSERT needs a function returning void. After a refusal an empty
// Authority is returned, and the calling test goes on to its own checks.
Authority ok(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto a = parse_soil_authority(*v);
  EXPECT_TRUE(a.has_value()) << (a ? "" : a.error());
  return a ? *a : Authority{};
}

// The object is left open so that a test can append members and the closing brace. It holds the
// four members that have no default: leaving any of them out is a fault in the table below.
constexpr std::string_view kMin =
    R"({"schema":"s","source_quantity":"q","source_units":"u","source_layer_bounds_m":[[0,0.1],[0.1,0.4]])";

TEST(Authority, SmallestDocumentAndDefaults) {
  auto a = ok(std::string(kMin) + "}");
  EXPECT_EQ(a.schema, "s");
  EXPECT_EQ(a.total_water.source_variable, "SOILM");
  EXPECT_EQ(a.total_water.source_depth_variable, "SOIL_LEVELS");
  EXPECT_FALSE(a.total_water.source_layer_depths_m.has_value());
  EXPECT_FALSE(a.total_water.source_depths_from_metgrid);
  EXPECT_EQ(a.total_water.source_layer_bounds_m.size(), 2u);
  // Exact equality holds only if the parser rounds 0.4 to the same double as the compiler does.
  EXPECT_EQ(a.total_water.source_layer_bounds_m[1].second, 0.4);
  EXPECT_FALSE(a.liquid.has_value());
  // Four rules in one document: an unknown member is ignored, a null liquid counts as absent, an
  // empty depth list counts as given, and the last of two equal keys wins.
  auto b = ok(
      std::string(kMin) +
      R"(,"comment":{"x":[1]},"liquid":null,"source_layer_depths_m":[],"source_variable":"A","source_variable":"B"})");
  EXPECT_EQ(b.total_water.source_variable, "B");
  ASSERT_TRUE(b.total_water.source_layer_depths_m.has_value());
  EXPECT_TRUE(b.total_water.source_layer_depths_m->empty());
  // Inside liquid, "schema", "liquid" and "comment" are unknown names and are skipped whatever
  // their type, so the number 5 for a schema is no fault here.
  auto c = ok(
      std::string(kMin) +
      R"(,"liquid":{"schema":5,"liquid":[],"comment":1,"source_quantity":"lq","source_units":"u","source_layer_bounds_m":[]}})");
  ASSERT_TRUE(c.liquid.has_value());
  EXPECT_EQ(c.liquid->source_quantity, "lq");
  // A Source may also be an array, read by position: variable, depth variable, quantity, units,
  // depths, metgrid flag, bounds.
  auto d = ok(std::string(kMin) + R"(,"liquid":["V","D","q","u",[0.05],true,[[0,1]]]})");
  EXPECT_EQ(d.liquid->source_variable, "V");
  EXPECT_TRUE(d.liquid->source_depths_from_metgrid);
}

TEST(Authority, Faults) {
  const std::string m(kMin);
  // For a short array, "invalid length" gives the index of the first absent element without a
  // default, not the array's length. ["a"] has one element; index 1 falls back to its default,
  // index 2 (the quantity) cannot, so the message says 2. With five elements the flag at index 5
  // is defaulted and the bounds at 6 are missing, hence 6. Too many elements report the real
  // count, 8. A fault inside liquid is named before a missing top-level member, as the document
  // with an empty liquid and no schema shows.
  const std::pair<std::string, std::string> cases[] = {
      {"[1]", "invalid type: sequence, expected struct Authority"},
      {"5", "invalid type: integer `5`, expected struct Authority"},
      {m + R"(,"liquid":5})", "invalid type: integer `5`, expected struct Source"},
      {m + R"(,"liquid":[1,2,3,4,5]})", "invalid type: integer `1`, expected a string"},
      {m + R"(,"liquid":["a","b","c","d",null]})", "invalid length 6, expected struct Source with 7 elements"},
      {m + R"(,"liquid":["a"]})", "invalid length 2, expected struct Source with 7 elements"},
      {m + R"(,"liquid":["a","b","c"]})", "invalid length 3, expected struct Source with 7 elements"},
      {m + R"(,"liquid":["a","b","c","d",null,false,[],8]})", "invalid length 8, expected fewer elements in array"},
      {m + R"(,"liquid":{"source_units":"u"}})", "missing field `source_quantity`"},
      {R"({"source_quantity":"q"})", "missing field `schema`"},
      {R"({"liquid":{},"source_quantity":"q"})", "missing field `source_quantity`"},
      {R"({"schema":1})", "invalid type: integer `1`, expected a string"},
      {R"({"schema":"x","source_quantity":"q","source_layer_bounds_m":[]})", "missing field `source_units`"},
      {R"({"schema":"x","source_quantity":"q","source_units":"u"})", "missing field `source_layer_bounds_m`"},
      {m + R"(,"source_variable":null})", "invalid type: null, expected a string"},
      {m + R"(,"source_depths_from_metgrid":null})", "invalid type: null, expected a boolean"},
      {m + R"(,"source_layer_depths_m":{}})", "invalid type: map, expected a sequence"},
      {m + R"(,"source_layer_depths_m":["a"]})", "invalid type: string \"a\", expected f64"},
      {R"({"schema":"s","source_quantity":"q","source_units":"u","source_layer_bounds_m":null})",
       "invalid type: null, expected a sequence"},
      {R"({"schema":"s","source_quantity":"q","source_units":"u","source_layer_bounds_m":[[0,0.1,0.2]]})",
       "invalid length 3, expected 2 elements in sequence"},
      {m + R"(,"liquid":{"source_quantity":"q","source_units":"u","source_layer_bounds_m":[[0,0.1,0.2]]}})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"schema":"s","source_quantity":"q","source_units":"u","source_layer_bounds_m":[[0.1]]})",
       "invalid length 1, expected an array of length 2"},
      {R"({"schema":"s","source_quantity":"q","source_units":"u","source_layer_bounds_m":[[]]})",
       "invalid length 0, expected an array of length 2"},
      {R"({"schema":"s","source_quantity":"q","source_units":"u","source_layer_bounds_m":[0.1]})",
       "invalid type: floating point `0.1`, expected an array of length 2"},
      {R"({"schema":"s","source_quantity":"q","source_units":"u","source_layer_bounds_m":[[true,1]]})",
       "invalid type: boolean `true`, expected f64"},
      // Top-level members are visited in key order.
      {R"({"schema":"s","source_units":7,"source_depth_variable":8,"source_quantity":"q","source_layer_bounds_m":[]})",
       "invalid type: integer `8`, expected a string"},
  };
  // The document is printed on a mismatch because several cases share one expected message.
  for (const auto& [text, expected] : cases) EXPECT_EQ(fault(text), expected) << text;
}

}  // namespace
}  // namespace sk_netcdf
