/*
 * Feeds short JSON texts to the ordered reader, the mapping loader and the accessors built on
 * them, and compares values and refusal texts exactly. A text passes through doc_of or must into a
 * MappingDocument, which the field, target, grid and vertical accessors then read. Loading checks
 * the JSON, the schema and the format; a wrong type deeper down is reported only by the accessor
 * that reads that part. That is why many cases load without error and are refused one call later.
 * The tests share constants and text builders but no changing state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "mapped_engine/mapping/mapping.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// The name "m.json" is a label and no file is opened; it comes back inside the refusal texts.
Outcome<MappingDocument> doc_of(const std::string& json) { return mapping_document_from_bytes("m.json", json); }

// A failed load is recorded and an empty document returned, so the test carries on. Failures
// reported after such a one are usually just its consequence.
MappingDocument must(const std::string& json) {
  auto d = doc_of(json);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message);
  return d ? std::move(*d) : MappingDocument{};
}

// The object is left open on purpose: each user appends further members, starting with a comma,
// and then the closing brace.
const std::string kHead = R"({"schema":"sk-duv.mapping.v1","format":"grib2")";

TEST(OrderedJsonDoc, ReaderErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {R"({"a":1,"a":1})", "duplicate JSON object key 'a' at line 1 column 12"},
      {R"({"a":1,"\u0061":2})", "duplicate JSON object key 'a' at line 1 column 17"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"{}\f", "trailing characters at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\uzzzz\"", "invalid escape at line 1 column 7"},
      {std::string("\"a\x01\""), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"[1,2]x", "trailing characters at line 1 column 6"},
      {"\n\n  @", "expected value at line 3 column 3"},
  };
  // The loop stops at the first text that parses, because the lines after it read the error.
  for (const auto& [in, want] : cases) {
    auto r = parse_json_document(in);
    ASSERT_FALSE(r.has_value()) << in;
    // Only the form of the position is fixed; the description must match.
    EXPECT_EQ(r.error().substr(0, r.error().find(" at line")), want.substr(0, want.find(" at line"))) << in;
    // The position half is compared as well, so line and column must agree exactly. An error
    // without " at line" makes this substr throw, which fails the test too.
    EXPECT_EQ(r.error().substr(r.error().find(" at line")), want.substr(want.find(" at line"))) << in;
  }
  EXPECT_EQ(parse_json_document("").error(), "EOF while parsing a value at line 1 column 0");
}

TEST(OrderedJsonDoc, NestingAndNumbers) {
  // 127 nested arrays are the deepest accepted and 128 the first refused, so the two calls hold
  // the limit from both sides.
  EXPECT_TRUE(parse_json_document(std::string(127, '[') + std::string(127, ']')).has_value());
  auto deep = parse_json_document(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(deep.has_value());
  // rfind with position 0 can match only at the start, so this checks the beginning of the text
  // and leaves the position open.
  EXPECT_EQ(deep.error().rfind("recursion limit exceeded", 0), 0u);
  // Unknown-key style depth never needs recursion in the reader.
  auto big = parse_json_document(
      "[9223372036854775807, 9223372036854775808, -0, 42.0, 4.2e1, -7, "
      "18446744073709551615, -9223372036854775808, -9223372036854775809]");
  // A number stays an integer only if it is written without fraction or exponent and fits in 64
  // signed bits. 9223372036854775807 fits and the next one up becomes a float, as does anything
  // below INT64_MIN. 42.0 and 4.2e1 are floats despite their whole values.
  ASSERT_TRUE(big.has_value());
  const auto& a = *big->as_array();
  EXPECT_EQ(*a[0].as_integer(), INT64_MAX);
  ASSERT_NE(a[1].as_float(), nullptr);
  ASSERT_NE(a[2].as_float(), nullptr);
  // -0 is read as a float because an integer has no negative zero. The sign bit is tested since
  // -0.0 == 0.0 would hold either way.
  EXPECT_TRUE(std::signbit(*a[2].as_float()));
  EXPECT_NE(a[3].as_float(), nullptr);
  EXPECT_NE(a[4].as_float(), nullptr);
  EXPECT_EQ(*a[5].as_integer(), -7);
  EXPECT_NE(a[6].as_float(), nullptr);
  EXPECT_EQ(*a[7].as_integer(), INT64_MIN);
  EXPECT_NE(a[8].as_float(), nullptr);
  EXPECT_TRUE(parse_json_document("{}\n  \r\n").has_value());
}

TEST(OrderedJsonDoc, OrderAndHelpers) {
  auto v = *parse_json_document(R"({"z":1,"a":null,"b":[1.5,"x"]})");
  const auto& o = *v.as_object();
  // z comes first as written; a sorted object would start with a.
  EXPECT_EQ(o[0].first, "z");
  EXPECT_EQ(json_object_get(v, "a")->is_null(), true);
  // The two lookups differ on null: json_object_get returns the null value, while this one answers
  // as if the key were absent.
  EXPECT_EQ(json_object_get_present(v, "a"), nullptr);
  EXPECT_EQ(json_object_get(OrderedJson(std::int64_t{3}), "a"), nullptr);
  // A replaced key keeps its place, so z is still in front and not moved to the end.
  auto replaced = ordered_json_with_key(v, "z", OrderedJson(std::string("new")));
  EXPECT_EQ(replaced.as_object()->front().first, "z");
  EXPECT_EQ(*replaced.as_object()->front().second.as_string(), "new");
  // A base that is no object is dropped, and the result is a new object with this single key.
  auto one = ordered_json_with_key(OrderedJson(std::int64_t{1}), "k", OrderedJson(true));
  ASSERT_EQ(one.as_object()->size(), 1u);
  // Conversion to the plain JSON value gives up the written order: b, a comes out as a, b.
  auto sorted = ordered_json_to_value(*parse_json_document(R"({"b":1,"a":2})"));
  EXPECT_EQ(sorted.as_object()->begin()->first, "a");
  // A lone string counts as a list of one. One wrong element refuses the whole list, while an
  // empty list is accepted.
  EXPECT_EQ(*json_string_list(OrderedJson(std::string("x"))), std::vector<std::string>{"x"});
  EXPECT_FALSE(json_string_list(*parse_json_document(R"(["x",1])")).has_value());
  EXPECT_TRUE(json_string_list(*parse_json_document("[]"))->empty());
}

// Each text gives a single refusal, so the checks must keep their order: object first, then
// schema, then format. Format names are case-sensitive, which is why "GRIB2" is refused.
TEST(MappingLoad, Refusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "mapping m.json must be a JSON object"},
      {"{\"format\":\"grib2\"}", "mapping.schema must be a string"},
      {"{\"schema\":1,\"format\":\"grib2\"}", "mapping.schema must be a string"},
      {"{\"schema\":\"sk-duv.mapping.v2\",\"format\":\"grib2\"}",
       "mapping m.json declares schema \"sk-duv.mapping.v2\"; this engine implements sk-duv.mapping.v1"},
      {"{\"schema\":\"sk-duv.mapping.v1\"}", "mapping.format must be a string"},
      {"{\"schema\":\"sk-duv.mapping.v1\",\"format\":\"GRIB2\"}", "unsupported mapped source format \"GRIB2\""},
  };
  for (const auto& [in, want] : cases) {
    auto r = doc_of(in);
    ASSERT_FALSE(r.has_value()) << in;
    EXPECT_EQ(r.error().class_text, "mapping_invalid");
    EXPECT_EQ(r.error().message, want);
  }
  auto bad = doc_of("{\"a\":1,\"a\":2}");
  // Only the start is compared, which leaves the column open.
  EXPECT_EQ(bad.error().message.rfind("mapping m.json is not JSON: duplicate JSON object key 'a' at line 1", 0), 0u);
  auto missing = load_mapping_document("/nonexistent/m.json");
  EXPECT_EQ(missing.error().class_text, "missing_input");
  EXPECT_EQ(missing.error().message, "cannot read mapping /nonexistent/m.json: No such file or directory (os error 2)");
  TempDir dir;
  // (64 << 20) + 1 is 67108865 bytes, one past the bound. The file holds nothing but spaces, so a
  // size refusal instead of a JSON error shows that the length is tested before the text is
  // parsed.
  const std::string big = dir.write("big.json", std::string((64u << 20) + 1, ' ')).string();
  auto oversize = load_mapping_document(big);
  // The class is missing_input, as for a file that does not exist: the mapping could not be read,
  // and its content was never judged.
  EXPECT_EQ(oversize.error().class_text, "missing_input");
  EXPECT_EQ(oversize.error().message,
            "cannot read mapping " + big + ": the file is larger than the 67108864-byte bound");
  auto ok = must(kHead + "}");
  // The digest is taken over the text exactly as supplied, so a change in spacing alone would
  // change it.
  EXPECT_EQ(ok.sha256, base_sha_of(kHead + "}"));
}

TEST(MappingLoad, FieldsAndTarget) {
  auto empty = must(kHead + ",\"fields\":{}}");
  // An empty fields object is valid and gives no names; only an absent one is refused.
  EXPECT_TRUE(mapping_fields_object(empty)->empty());
  EXPECT_EQ(mapping_field_object(empty, "t").error().message, "mapping.fields.t must be an object");
  auto none = must(kHead + "}");
  EXPECT_EQ(mapping_fields_object(none).error().message, "mapping.fields must be an object");
  EXPECT_EQ(mapping_target_object(none).error().message, "mapping.target must be an object");

  // This one document mixes good values with wrong types. Field u is a number, scale is a string,
  // target_axes holds a number, derivation is a number, and two of the derivations are unusable.
  // It still loads, and the checks below show which accessors refuse such values and which fall
  // back to a default.
  auto d = must(kHead + R"(,"fields":{"t":{"units":{"target":"K","scale":"2","offset":3},"missing":{"kind":"none",
    "value":1},"location":"mass","source_axes":"y","target_axes":["z",1],"derivation":5,"selectors":[{},{}]},
    "u":3},"target":{"soil_layer_count":4.0,"required_fields":[{"name":"t"},{"name":"u"}]},
    "derivations":[1,{"name":5},{"name":"rh","x":1}]})");
  // Listing the names does not look at the values, so u appears here although reading the field
  // objects refuses it on the next line.
  auto names = *mapping_fields_object(d);
  EXPECT_EQ(names, (std::vector<std::string>{"t", "u"}));
  EXPECT_EQ(mapping_field_objects(d).error().message, "mapping.fields.u must be an object");
  auto t = *mapping_field_object(d, "t");
  EXPECT_EQ(*field_units_target(t), "K");
  // The scale "2" is a string, not a number, so the default 1.0 applies. The offset 3 is an
  // integer and is widened to 3.0.
  EXPECT_EQ(field_units_scale(t), 1.0);
  EXPECT_EQ(field_units_offset(t), 3.0);
  EXPECT_EQ(*field_missing_kind(t), "none");
  EXPECT_EQ(*field_missing_value(t), 1.0);
  EXPECT_EQ(*field_location(t), "mass");
  // A single axis may be given as a bare string, but a list with one wrong element is refused and
  // not shortened.
  EXPECT_EQ(*field_axis_names(t, "source_axes"), std::vector<std::string>{"y"});
  EXPECT_EQ(field_axis_names(t, "target_axes").error().message, "fields.t.target_axes must be a list of axis names");
  // A derivation that is not a string reads as none at all, with no error.
  EXPECT_FALSE(field_derivation(t).has_value());
  EXPECT_EQ(field_staggering(t), "none");
  EXPECT_EQ(field_selectors(t).size(), 2u);
  EXPECT_FALSE(field_provider(t).has_value());
  // 4.0 is accepted as the integer 4. There are two layers to open: the outcome of the read, then
  // the optional count.
  EXPECT_EQ(**mapping_target_object(d), 4);
  EXPECT_EQ(*mapping_required_field_names(d), (std::vector<std::string>{"t", "u"}));
  EXPECT_NE(mapping_derivations_object(d, "rh"), nullptr);
  // The entry with the number 5 for a name is passed over; numbers are not turned into text for
  // the lookup.
  EXPECT_EQ(mapping_derivations_object(d, "5"), nullptr);

  const std::pair<std::string, std::string> target_cases[] = {
      {R"({"soil_layer_count":4.5})", "mapping.target.soil_layer_count must be an integer"},
      {R"({"soil_layer_count":"4"})", "mapping.target.soil_layer_count must be an integer"},
      {R"({"required_fields":{}})", "mapping.target.required_fields must be an array"},
      {R"({"required_fields":[{"name":1}]})", "mapping.target.required_fields[].name must be a string"},
  };
  for (const auto& [target, want] : target_cases) {
    auto m = must(kHead + ",\"target\":" + target + "}");
    auto a = mapping_target_object(m);
    auto b = mapping_required_field_names(m);
    // Each case spoils only one of the two members, so it is enough that one accessor refuses with
    // the expected text.
    EXPECT_TRUE((!a && a.error().message == want) || (!b && b.error().message == want)) << target;
  }
  auto null_count = must(kHead + R"(,"target":{"soil_layer_count":null}})");
  // A null count is read as not declared: the call succeeds and the optional inside is empty.
  EXPECT_FALSE(mapping_target_object(null_count)->has_value());

  auto bare = must(kHead + R"(,"fields":{"f":{"units":5,"missing":{"kind":1}}}})");
  auto f = *mapping_field_object(bare, "f");
  // units is a number here, yet the error names units.target, the value that was wanted, and not
  // its parent.
  EXPECT_EQ(field_units_target(f).error().message, "fields.f.units.target must be a string");
  EXPECT_EQ(field_missing_kind(f).error().message, "fields.f.missing.kind must be a string");
  EXPECT_EQ(field_missing_value(f).error().message, "fields.f.missing.value must be a number");
  // Location has no default and is refused when absent, unlike staggering, which falls back to
  // "none".
  EXPECT_EQ(field_location(f).error().message, "fields.f.location must be a string");
  EXPECT_EQ(field_axis_names(f, "source_axes").error().message, "fields.f.source_axes must be a list of axis names");
}

// wind is raw JSON, so a string value has to carry its own quotes.
std::string lambert(const std::string& params, const std::string& wind = "\"earth_relative\"") {
  return kHead + R"(,"grid":{"family":"lambert_conformal","wind_basis":)" + wind + R"(,"parameters":)" + params + "}}";
}

// With a key and a value the key's number is replaced; with a key and no value it is left out.
// params("nx", "100.5") changes one entry, and params("lat1") returns the object without lat1.
std::string params(const std::string& override_key = "", const std::string& value = "") {
  std::vector<std::pair<std::string, std::string>> p = {
      {"latin1", "38.5"},     {"latin2", "38.5"}, {"lov", "262.5"}, {"lat1", "21.138"}, {"lon1", "237.28"},
      {"dx_m", "3000"},       {"dy_m", "3000"},   {"nx", "1799"},   {"ny", "1059"},     {"earth_radius_m", "6371229"},
      {"shape_of_earth", "6"}};
  std::string out = "{";
  for (auto& [k, v] : p) {
    if (k == override_key) {
      if (value.empty()) continue;
      v = value;
    }
    // Testing the text already written, not the loop position, means that leaving out the first
    // key puts no comma after the brace.
    if (out.size() > 1) out += ",";
    out += "\"" + k + "\":" + v;
  }
  return out + "}";
}

TEST(MappingGridTest, Families) {
  auto plain = *parse_mapping_grid(must(kHead + "}"));
  // A mapping without a grid is not an error: it reads as a non-Lambert grid with earth-relative
  // winds.
  EXPECT_FALSE(plain.is_lambert());
  EXPECT_EQ(plain.wind_basis, "earth_relative");
  // parameters is a number here, which shows that the regular family accepts the mapping without
  // needing an object there.
  EXPECT_FALSE(parse_mapping_grid(must(kHead + R"(,"grid":{"family":"regular_latitude_longitude","parameters":7}})"))
                   ->is_lambert());
  auto good = *parse_mapping_grid(must(lambert(params())));
  ASSERT_TRUE(good.is_lambert());
  EXPECT_EQ(good.lambert->nx, 1799);
  auto floaty = *parse_mapping_grid(must(lambert(params("nx", "100.0"))));
  EXPECT_EQ(floaty.lambert->nx, 100);

  // Every row is expected to load and then be refused by the grid parser. The last row has two
  // faults, a zero dx_m and an unknown wind basis, and the wind basis must be the one reported.
  // The radius 6371.229 would suit kilometres, but the value is read as metres.
  const std::pair<std::string, std::string> cases[] = {
      {kHead + R"(,"grid":"x"})", "mapping.grid.family must be a string"},
      {kHead + R"(,"grid":{"family":"mercator"}})",
       "unsupported mapping.grid.family \"mercator\"; supported: regular_latitude_longitude, lambert_conformal"},
      {kHead + R"(,"grid":{"family":"lambert_conformal","parameters":{}}})",
       "a lambert_conformal grid must declare wind_basis 'earth_relative' or 'grid_relative_with_rotation'"},
      {lambert("[]"), "mapping.grid.parameters must be an object"},
      {lambert(params("nx", "100.5")), "mapping.grid.parameters.nx must be an integer"},
      {lambert(params("lat1")), "mapping.grid.parameters.lat1 must be a finite number"},
      {lambert(params("dx_m", "0")), "mapping.grid.parameters dx_m/dy_m must be positive"},
      {lambert(params("earth_radius_m", "6371.229")),
       "mapping.grid.parameters.earth_radius_m must be a plausible Earth radius in metres"},
      {lambert(params("nx", "6000")),
       "declared projected grid spans 18000 km; the projected-axis representation covers grids below 18,000 km"},
      {lambert(params("dx_m", "0"), "\"grid\""),
       "a lambert_conformal grid must declare wind_basis 'earth_relative' or 'grid_relative_with_rotation'"},
  };
  for (const auto& [json, want] : cases) {
    auto g = parse_mapping_grid(must(json));
    ASSERT_FALSE(g.has_value()) << json;
    EXPECT_EQ(g.error().message, want);
    EXPECT_EQ(g.error().class_text, "mapping_invalid");
  }
  // The span is count times spacing, so 6000 columns of 3 km reach 18000 km and are refused, while
  // 5999 give 17997 km and pass. Counting gaps instead of columns would let 6000 through.
  EXPECT_TRUE(parse_mapping_grid(must(lambert(params("nx", "5999")))).has_value());
  // The counts' signs are not the reader's to check: a count below 1 is
  // carried as declared and gives an empty axis (the records' own grid then
  // disagrees with it).
  for (const auto& [key, value] : {std::pair{"nx", "0"}, std::pair{"ny", "-3"}}) {
    // Spacings and radius keep their good values, so only the count under test can cause a
    // refusal.
    auto g = parse_mapping_grid(must(lambert(params(key, value))));
    ASSERT_TRUE(g.has_value()) << key << "=" << value << ": " << g.error().message;
    const auto [ys, xs] = projected_axis_coordinates(*g->lambert);
    EXPECT_TRUE((std::string(key) == "nx" ? xs : ys).empty()) << key;
    EXPECT_EQ(std::string(key) == "nx" ? g->lambert->nx : g->lambert->ny, std::stoll(value));
  }
  LambertParameters p;
  p.nx = 3;
  p.dx_m = 3000;
  p.ny = 0;
  // The y axis comes first in the pair. Coordinates start at 0 and are the index times the spacing
  // divided by 100000, so 3000 m gives steps of 0.03.
  auto [y, x] = projected_axis_coordinates(p);
  EXPECT_TRUE(y.empty());
  EXPECT_EQ(x, (std::vector<double>{0.0, 0.03, 0.06}));
}

TEST(MappingGridTest, Vertical) {
  // The three checks go one level deeper each time, and the error names the first level that is
  // absent.
  EXPECT_EQ(mapping_vertical_kind(must(kHead + "}")).error().message, "mapping.coordinates must be an object");
  EXPECT_EQ(mapping_vertical_kind(must(kHead + R"(,"coordinates":{}})")).error().message,
            "mapping.coordinates.vertical must be an object");
  EXPECT_EQ(mapping_vertical_kind(must(kHead + R"(,"coordinates":{"vertical":{}}})")).error().message,
            "mapping.coordinates.vertical.kind must be a string");
  auto v = [&](const std::string& vertical) {
    return must(kHead + R"(,"coordinates":{"vertical":)" + vertical + "}}");
  };
  // Levels that are no list count as none, but a list holding anything other than numbers is
  // refused.
  EXPECT_TRUE(mapping_vertical_levels(v(R"({"levels":"x"})"))->empty());
  EXPECT_EQ(mapping_vertical_levels(v(R"({"levels":[1,"x"]})")).error().message,
            "mapping.coordinates.vertical.levels must be numbers");
  EXPECT_EQ(*mapping_vertical_levels(v(R"({"levels":[1,2.5]})")), (std::vector<double>{1, 2.5}));
  // A null half counts as absent, so this is one coefficient list without its partner, while two
  // nulls simply mean that no pair is declared.
  EXPECT_EQ(mapping_vertical_hybrid_pair(v(R"({"hybrid_a":[1],"hybrid_b":null})")).error().message,
            "vertical.hybrid_a and vertical.hybrid_b must be declared together; one half of a coefficient pair "
            "prices no pressure");
  EXPECT_FALSE(mapping_vertical_hybrid_pair(v(R"({"hybrid_a":null,"hybrid_b":null})"))->has_value());
  EXPECT_EQ(mapping_vertical_hybrid_pair(v(R"({"hybrid_a":["x"],"hybrid_b":[1]})")).error().message,
            "vertical.hybrid_a must be a non-empty numeric list");
  auto pair = *mapping_vertical_hybrid_pair(v(R"({"hybrid_a":3,"hybrid_b":[1,2]})"));
  ASSERT_TRUE(pair.has_value());
  // A plain number for hybrid_a gives an empty list and no refusal. The pair then holds 0 and 2
  // entries, so this call does not compare the two lengths.
  EXPECT_TRUE(pair->first.empty());
  EXPECT_EQ(pair->second.size(), 2u);
}

}  // namespace
}  // namespace mapped_engine
