/*
 * Pins the JSON forms of field selectors and grid projections in both directions, along with the
 * exact error texts for malformed input. Selectors pass through a json::Value tree, so text is
 * parsed first and then deserialised; projections are written and read directly with json::Writer
 * and json::Reader. The two paths differ in member order and in some error texts, so expectations
 * for one do not carry over to the other. The last test covers stored variables whose selector
 * names a derived plane instead of a field.
 */
#include "skarvel/selector_json.hpp"

#include <gtest/gtest.h>

#include "json/writer.hpp"

namespace skarvel {
namespace {

// Turns test text into a value tree. It uses EXPECT because the ASSERT macros need a function
// returning void; on bad text it records the failure and returns a default value, so the caller
// can go on.
json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value{};
}

std::string text_of(const FieldSelector& s) { return json::to_text(selector_to_json(s)); }

TEST(SelectorJson, WritesSortedForms) {
  using CF = CanonicalField;
  struct Case {
    FieldSelector sel;
    const char* text;
  };
  // Members come out in alphabetical order, so product stands between field and vertical, and
  // lower_limit_milli precedes probability_type. A default product is left out. Variants without
  // data are bare strings; those with data are objects with a single key. Absent probability
  // limits are written as null, not dropped.
  const Case cases[] = {
      {FieldSelector::height_agl(CF::Temperature, 2),
       R"({"field":"Temperature","vertical":{"HeightAboveGroundMeters":2}})"},
      {{CF::Temperature, VerticalSelector::height_agl(2), ProductSelector::make(ProductKind::EnsembleMean)},
       R"({"field":"Temperature","product":"ensemble_mean","vertical":{"HeightAboveGroundMeters":2}})"},
      {FieldSelector::surface(CF::Temperature), R"({"field":"Temperature","vertical":"Surface"})"},
      {FieldSelector::height_layer_agl(CF::UpdraftHelicity, 2000, 5000),
       R"({"field":"UpdraftHelicity","vertical":{"HeightAboveGroundLayerMeters":{"bottom_m":2000,"top_m":5000}}})"},
      {{CF::TotalPrecipitation, VerticalSelector::surface(),
        ProductSelector::of_probability({3, std::nullopt, std::nullopt})},
       R"({"field":"TotalPrecipitation","product":{"probability":{"lower_limit_milli":null,"probability_type":3,"upper_limit_milli":null}},"vertical":"Surface"})"},
      {{CF::Temperature, VerticalSelector::isobaric(500), ProductSelector::of_percentile(90)},
       R"({"field":"Temperature","product":{"percentile":90},"vertical":{"IsobaricHpa":500}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(c.sel), c.text);
    // Reads the expected text rather than the writer's output, so the reader is checked on its
    // own.
    auto back = deserialize_field_selector(parse(c.text));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.sel);
  }
}

TEST(SelectorJson, ReadsAlternativeForms) {
  const auto t2 = FieldSelector::surface(CanonicalField::Temperature);
  // All of these mean surface temperature with the default product. The product may be absent or
  // spelled out, members may come in any order, an unknown member such as note is ignored, and a
  // variant without data may be an object holding null. The array form gives field, vertical and
  // an optional product by position.
  for (const char* text : {R"({"field":"Temperature","vertical":"Surface"})",
                           R"({"field":"Temperature","vertical":"Surface","product":"default"})",
                           R"({"vertical":"Surface","field":"Temperature","note":1})",
                           R"({"field":"Temperature","vertical":{"Surface":null}})", R"(["Temperature","Surface"])",
                           R"(["Temperature","Surface","default"])"}) {
    auto s = deserialize_field_selector(parse(text));
    ASSERT_TRUE(s) << text << ": " << s.error().message();
    EXPECT_EQ(*s, t2) << text;
  }
  auto arr = deserialize_field_selector(parse(R"(["Temperature","Surface",{"probability":[1,null,5]}])"));
  ASSERT_TRUE(arr);
  // By position the array holds type, lower limit and upper limit, with null for a limit that is
  // not set.
  EXPECT_EQ(arr->product.probability, (ProbabilitySelection{1, std::nullopt, 5}));
  // Limits missing from the object read as not set.
  auto partial = deserialize_field_selector(
      parse(R"({"field":"Temperature","vertical":"Surface","product":{"probability":{"probability_type":7}}})"));
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->product.probability, (ProbabilitySelection{7, std::nullopt, std::nullopt}));
  // Writing is not a copy of the input: the two omitted limits come back as explicit nulls.
  EXPECT_EQ(
      text_of(*partial),
      R"({"field":"Temperature","product":{"probability":{"lower_limit_milli":null,"probability_type":7,"upper_limit_milli":null}},"vertical":"Surface"})");
}

TEST(SelectorJson, Errors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // When both required members are missing, field is reported first, as the derived row shows. An
  // array of one element is too short and one of four too long, though the text for the short one
  // speaks of 3 elements where 2 are accepted. A number outside the target range, such as 70000
  // for u16 or 256 for u8, is an invalid value, while 1.5 is an invalid type. Variant names are
  // case-sensitive, so surface does not match Surface.
  const Case cases[] = {
      {R"({"field":"Temperature"})", "missing field `vertical`"},
      {R"({"vertical":"Surface"})", "missing field `field`"},
      {R"({"derived":"approx_sbcape"})", "missing field `field`"},
      {R"(["Temperature"])", "invalid length 1, expected struct FieldSelector with 3 elements"},
      {R"([])", "invalid length 0, expected struct FieldSelector with 3 elements"},
      {R"(["Temperature","Surface","default",1])", "invalid length 4, expected fewer elements in array"},
      {R"("Temperature")", "invalid type: string \"Temperature\", expected struct FieldSelector"},
      {R"(null)", "invalid type: unit value, expected struct FieldSelector"},
      {R"({"field":"Temperature","vertical":"IsobaricHpa"})", "invalid type: unit variant, expected newtype variant"},
      {R"({"field":"Temperature","vertical":"HeightAboveGroundLayerMeters"})",
       "invalid type: unit variant, expected struct variant"},
      {R"({"field":"Temperature","vertical":{"IsobaricHpa":500,"Surface":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"field":"Temperature","vertical":{}})", "invalid value: map, expected map with a single key"},
      {R"({"field":"Temperature","vertical":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"field":"Temperature","vertical":{"IsobaricHpa":70000}})", "invalid value: integer `70000`, expected u16"},
      {R"({"field":"Temperature","vertical":{"IsobaricHpa":-1}})", "invalid value: integer `-1`, expected u16"},
      {R"({"field":"Temperature","vertical":{"IsobaricHpa":1.5}})", "invalid type: floating point `1.5`, expected u16"},
      {R"({"field":"Temperature","vertical":{"Surface":0}})", "invalid type: integer `0`, expected unit"},
      {R"({"field":"Temperature","vertical":{"HeightAboveGroundLayerMeters":[1,2]}})",
       "invalid type: sequence, expected struct variant"},
      {R"({"field":"Temperature","vertical":{"HeightAboveGroundLayerMeters":{"bottom_m":1}}})",
       "missing field `top_m`"},
      {R"({"field":"Temperature","vertical":"Surface","product":{"percentile":256}})",
       "invalid value: integer `256`, expected u8"},
      {R"({"field":"Temperature","vertical":"surface"})",
       "unknown variant `surface`, expected one of `Surface`, `MeanSeaLevel`, `AltitudeMeters`, "
       "`HeightAboveGroundMeters`, `HeightAboveGroundLayerMeters`, `HybridLevel`, `IsobaricHpa`, "
       "`EntireAtmosphere`, `NominalTop`"},
      {R"({"field":"Temperature","vertical":"Surface","product":"mean"})",
       "unknown variant `mean`, expected one of `default`, `ensemble_mean`, `ensemble_standard_deviation`, "
       "`ensemble_spread`, `ensemble_minimum`, `ensemble_maximum`, `percentile`, `probability`"},
  };
  for (const auto& c : cases) {
    auto s = deserialize_field_selector(parse(c.text));
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().message(), c.error) << c.text;
  }
  auto unknown = deserialize_field_selector(parse(R"({"field":"temperature","vertical":"Surface"})"));
  ASSERT_FALSE(unknown);
  // The message lists the field names, so just its start and end are compared.
  EXPECT_TRUE(
      unknown.error().message().starts_with("unknown variant `temperature`, expected one of `Pressure`, "
                                            "`GeopotentialHeight`, `Temperature`,"));
  EXPECT_TRUE(unknown.error().message().ends_with("`SmokeMassDensity`, `ColumnIntegratedSmoke`"));
}

// Returns the text a writer produces for one optional projection.
std::string write_projection(const std::optional<GridProjection>& p) {
  json::Writer w;
  write_grid_projection(w, p);
  return w.take();
}

// Two layers: the expected carries a read error, and the optional inside it is empty when the text
// is null.
std::expected<std::optional<GridProjection>, json::Error> read_projection(std::string_view text) {
  return json::read_document(text, [](json::Reader& r) { return parse_grid_projection(r); });
}

TEST(ProjectionJson, RoundTrips) {
  struct Case {
    std::optional<GridProjection> p;
    const char* text;
  };
  // Unlike selectors, projections keep a fixed member order that is not alphabetical: the standard
  // parallels come before central_meridian_deg. Whole doubles are written with .0, so 30 becomes
  // 30.0, and small ones switch to an exponent between 0.00001 and 1e-6. The template number is an
  // integer without a fraction, up to 65535.
  const Case cases[] = {
      {std::nullopt, "null"},
      {Geographic{}, R"("geographic")"},
      {LambertConformal{30, 60, -98},
       R"({"lambert_conformal":{"standard_parallel_1_deg":30.0,"standard_parallel_2_deg":60.0,"central_meridian_deg":-98.0}})"},
      {PolarStereographic{60, -105, true},
       R"({"polar_stereographic":{"true_latitude_deg":60.0,"central_meridian_deg":-105.0,"south_pole_on_projection_plane":true}})"},
      {Mercator{1e-6, 0.00001}, R"({"mercator":{"latitude_of_true_scale_deg":1e-6,"central_meridian_deg":0.00001}})"},
      {OtherProjection{32769}, R"({"other":{"template":32769}})"},
      {OtherProjection{65535}, R"({"other":{"template":65535}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_projection(c.p), c.text);
    auto back = read_projection(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error().message();
    // Compares the inner optional, so the null row must come back as an empty optional and not as
    // an error.
    EXPECT_EQ(*back, c.p);
  }
}

TEST(ProjectionJson, ReadsAlternativeForms) {
  struct Case {
    const char* text;
    GridProjection p;
  };
  // Integers are accepted for double parameters, members may come in any order, and the unknown
  // member x is skipped even though its value is an array. The array form fills members by
  // position, so [10,20] is a true-scale latitude of 10 and a central meridian of 20.
  const Case cases[] = {
      {R"({"geographic":null})", Geographic{}},
      {R"({"lambert_conformal":{"central_meridian_deg":-98,"standard_parallel_2_deg":60,"standard_parallel_1_deg":30,"x":[1]}})",
       LambertConformal{30, 60, -98}},
      {R"({"mercator":[10,20]})", Mercator{10, 20}},
      {R"( { "other" : { "template" : 7 } } )", OtherProjection{7}},
  };
  for (const auto& c : cases) {
    auto back = read_projection(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error().message();
    // The first star opens the expected, the second the optional.
    EXPECT_EQ(**back, c.p);
  }
}

TEST(ProjectionJson, Errors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // An empty object, a second key and a bare number all give the short text expected value, where
  // the selector path has longer ones. A repeated member is an error even if the other one is also
  // missing. Booleans are not converted from 1 or from the string true, and null does not stand
  // for a double. 65536 is one past the u16 range.
  const Case cases[] = {
      {R"("mercator")", "invalid type: unit variant, expected struct variant"},
      {R"("utm")",
       "unknown variant `utm`, expected one of `geographic`, `lambert_conformal`, "
       "`polar_stereographic`, `mercator`, `other`"},
      {R"({"geographic":0})", "invalid type: integer `0`, expected unit"},
      {R"({})", "expected value"},
      {R"({"geographic":null,"other":{"template":1}})", "expected value"},
      {R"(5)", "expected value"},
      {R"({"other":{"template":65536}})", "invalid value: integer `65536`, expected u16"},
      {R"({"polar_stereographic":{"true_latitude_deg":60,"central_meridian_deg":0,"south_pole_on_projection_plane":1}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"polar_stereographic":{"true_latitude_deg":60,"central_meridian_deg":0,"south_pole_on_projection_plane":"true"}})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"mercator":{"central_meridian_deg":0}})", "missing field `latitude_of_true_scale_deg`"},
      {R"({"mercator":{"central_meridian_deg":0,"central_meridian_deg":1}})", "duplicate field `central_meridian_deg`"},
      {R"({"mercator":5})", "invalid type: integer `5`, expected struct variant GridProjection::Mercator"},
      {R"({"mercator":{"latitude_of_true_scale_deg":null,"central_meridian_deg":0}})",
       "invalid type: null, expected f64"},
  };
  for (const auto& c : cases) {
    auto r = read_projection(c.text);
    ASSERT_FALSE(r) << c.text;
    // Compares the bare description; message() just helps to identify a failing row.
    EXPECT_TRUE(r.error().description == c.error) << c.text << " -> " << r.error().message();
  }
}

// A stored variable is a derived plane exactly when its selector is an
// object whose `derived` member is a string.
TEST(StoredSelector, DerivedPlaneName) {
  // An empty string is still a name, so that row expects an optional holding "" and not an empty
  // one. Having a field member as well does not change the result. The array row contains the word
  // derived but is no object, so it gives no name.
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {R"({"derived":"approx_sbcape"})", "approx_sbcape"},
      {R"({"derived":""})", ""},
      {R"({"derived":"x","field":"Temperature"})", "x"},
      {R"({"derived":5})", std::nullopt},
      {R"({"derived":null})", std::nullopt},
      {R"({"field":"Temperature","vertical":"Surface"})", std::nullopt},
      {R"(["derived","x"])", std::nullopt},
      {R"("derived")", std::nullopt},
      {"null", std::nullopt},
  };
  // The result is the plane's name itself, not a yes or no.
  for (const auto& [text, name] : cases) EXPECT_EQ(variable_is_derived(parse(text)), name) << text;
  // Such a selector is no field selector.
  auto back = deserialize_field_selector(parse(R"({"derived":"approx_sbcape"})"));
  // The derived member is passed over as unknown, so the failure is about the absent field.
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().description, "missing field `field`");
}

}  // namespace
}  // namespace skarvel
