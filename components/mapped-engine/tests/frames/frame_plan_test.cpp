// The field catalogue and axis checks, derived field operations, and field
// planning with lazy materialization.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/writer.hpp"
#include "mapped_engine/derive/derive.hpp"
#include "mapped_engine/frames/frames.hpp"
#include "mapped_engine/assemble/record_sets.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// The body is spliced in after a trailing comma, so it must supply at least one member and the
// brace that closes the whole document. When parsing fails, the expectation records the message
// and an empty document comes back, so the calling test carries on instead of reading a missing
// value.
MappingDocument plan_mapping(const std::string& body) {
  auto d = mapping_document_from_bytes(
      "m.json", R"({"schema":"sk-duv.mapping.v1","format":"grib2","name":"src","coordinates":{"vertical":{}},)" + body);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message);
  return d ? std::move(*d) : MappingDocument{};
}

const base::time::Instant kSixOfJanuary{1704088800, 0};  // 2024-01-01T06:00:00

// The array takes the shape and data as given, so the caller must pass as many values as the
// shape's product. Source references stay empty, and a test that looks at them has to set them
// itself.
MappedField plain_field(std::string name, std::vector<std::string> axes, std::vector<std::size_t> shape,
                        std::vector<double> data) {
  MappedField f;
  f.name = std::move(name);
  f.axes = std::move(axes);
  f.values = FieldArray{std::move(shape), std::move(data)};
  // The count is taken from the data, so a field built here starts out consistent: {1.0, nan}
  // gives 1. A test that wants a mismatch must pass or set the count by hand.
  f.missing_count = count_nan_values(f.values);
  f.valid_time = kSixOfJanuary;
  return f;
}

// Joining class and message lets one expected string pin both, so a refusal that keeps its words
// but changes class still fails the test.
std::string refusal_line(const Refusal& r) { return r.class_text + ": " + r.message; }

// Builds just the three header members that the name check is tested on: field names, policy keys
// and the atmosphere coordinate.
json::Value header_with(const std::vector<std::string>& names, const std::string& coordinate,
                        const std::vector<std::string>& policies) {
  json::Value::Array fields;
  for (const auto& n : names) fields.push_back(json::Value::Object{{"canonical_name", n}});
  // An entry whose name is a number goes into each header made here. The passing case shows that
  // such an entry is tolerated and is not reported.
  fields.push_back(json::Value::Object{{"canonical_name", 3}});
  json::Value::Object p;
  // Each policy is stored as null. The case that lists all the optional names still passes, so
  // having the key is what counts, not its value.
  for (const auto& n : policies) p.emplace(n, nullptr);
  json::Value::Object atmosphere{{"coordinate", coordinate}};
  return json::Value::Object{{"fields", std::move(fields)},
                             {"initialization_policies", std::move(p)},
                             {"vertical_coordinates", json::Value::Object{{"atmosphere", std::move(atmosphere)}}}};
}

// Completeness is settled before policies: the empty header lacks both, yet only the incomplete
// frame is reported. A "hybrid" coordinate stands in for air_pressure, so the plain required list
// gets past completeness there, while the same list with "model_level" is refused for
// air_pressure_or_hybrid_coordinate.
TEST(FieldCatalogue, CompletenessAndPolicies) {
  std::vector<std::string> required;
  for (const auto n : wrf_required_field_names()) required.emplace_back(n);
  std::vector<std::string> with_pressure = required;
  with_pressure.push_back("air_pressure");
  std::vector<std::string> optional;
  for (const auto n : wrf_policy_field_names()) optional.emplace_back(n);
  // The refusal names the absent fields in alphabetical order with ", " between them, so a new
  // policy field must be inserted at its sorted place in this text.
  const std::string all_optional =
      "cloud_ice_mixing_ratio, cloud_water_mixing_ratio, graupel_or_hail_mixing_ratio, rain_water_mixing_ratio, "
      "sea_ice_fraction, snow_depth, snow_mixing_ratio, snow_water_equivalent, vertical_velocity";
  struct Case {
    json::Value header;
    std::string want;
  };
  const std::vector<Case> cases = {
      {header_with(with_pressure, "model_level", {}),
       "frame_invalid: missing explicit initialization policy for absent fields: " + all_optional},
      {header_with(with_pressure, "model_level", optional), ""},
      {header_with(
           required, "hybrid",
           {"cloud_ice_mixing_ratio", "cloud_water_mixing_ratio", "graupel_or_hail_mixing_ratio",
            "rain_water_mixing_ratio", "sea_ice_fraction", "snow_depth", "snow_mixing_ratio", "snow_water_equivalent"}),
       "frame_invalid: missing explicit initialization policy for absent fields: vertical_velocity"},
      {header_with({"vertical_velocity", "snow_depth"}, "hybrid", optional),
       "frame_invalid: source frame is incomplete for WRF initialization: air_temperature, air_temperature_2m, "
       "eastward_wind, eastward_wind_10m, geopotential_height, land_fraction, northward_wind, northward_wind_10m, "
       "skin_temperature, soil_temperature, specific_humidity, specific_humidity_2m, surface_pressure, "
       "terrain_height, volumetric_soil_moisture"},
      {header_with(required, "model_level", optional),
       "frame_invalid: source frame is incomplete for WRF initialization: air_pressure_or_hybrid_coordinate"},
      {json::Value::Object{},
       "frame_invalid: source frame is incomplete for WRF initialization: air_pressure_or_hybrid_coordinate, "
       "air_temperature, air_temperature_2m, eastward_wind, eastward_wind_10m, geopotential_height, land_fraction, "
       "northward_wind, northward_wind_10m, skin_temperature, soil_temperature, specific_humidity, "
       "specific_humidity_2m, surface_pressure, terrain_height, volumetric_soil_moisture"},
  };
  for (const auto& c : cases) {
    auto r = canonical_field_names(c.header);
    // A refusal line contains at least ": ", so an empty expected text can match nothing but
    // success.
    EXPECT_EQ(r ? std::string() : refusal_line(r.error()), c.want);
  }
}

// The cases also fix which refusal wins. {10, 10, 11} has uneven steps of 0 and 1 but is reported
// as not monotonic, an empty latitude is reported as empty and not as smaller than 2x2, and a
// single latitude is reported before the repeated longitude 2.
TEST(FieldCatalogue, FrameAxes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> lat, lon, vertical;
    std::string want;
  };
  // Descending axes pass as well as ascending ones. In {10, 10.5, 11.25} the steps are 0.5 and
  // 0.75, which is monotonic but not regular.
  const std::vector<Case> cases = {
      {{10, 10.5, 11}, {1, 2, 3, 4}, {1}, ""},
      {{11, 10.5, 10}, {1, 2, 3, 4}, {1}, ""},
      {{10, 10.5, 11.25},
       {1, 2},
       {1},
       "mapped latitude coordinate is not a regular axis; curvilinear export is not enabled"},
      {{10, 10, 11}, {1, 2}, {1}, "mapped latitude coordinate is not strictly monotonic"},
      {{10, 11}, {1, 3, 2}, {1}, "mapped longitude coordinate is not strictly monotonic"},
      {{10}, {3, 2, 2}, {1}, "mapped horizontal grid must be at least 2x2"},
      {{}, {1, 2}, {1}, "mapped latitude coordinate must be finite non-empty 1-D"},
      {{1, 2}, {1, nan}, {1}, "mapped longitude coordinate must be finite non-empty 1-D"},
      {{1, 2}, {1, 2}, {}, "mapped vertical coordinate must be finite non-empty 1-D"},
  };
  for (const auto& c : cases) {
    AssembledSource s;
    s.latitude = c.lat;
    s.longitude = c.lon;
    s.vertical = c.vertical;
    // With an empty field list only the axes themselves can cause a refusal; the shape comparisons
    // follow below.
    auto r = frame_axes(s, {});
    EXPECT_EQ(r ? std::string() : r.error().message, c.want);
  }
  AssembledSource s;
  s.latitude = {10, 10.5, 11};
  s.longitude = {1, 2, 3, 4};
  s.vertical = {1, 2};
  const auto good = plain_field("a", {"y", "x"}, {3, 4}, std::vector<double>(12));
  // Holds 12 values like the field before it, but as 4x3 instead of 3x4, so comparing element
  // counts would miss the difference and only the extents reveal it.
  const auto turned = plain_field("b", {"y", "x"}, {4, 3}, std::vector<double>(12));
  const auto levels = plain_field("c", {"vertical", "y", "x"}, {3, 3, 4}, std::vector<double>(36));
  // Five soil layers against two vertical levels must pass, because the soil axis is not held to
  // the source's vertical coordinate. The field with three vertical levels is refused for just
  // that comparison.
  const auto soil = plain_field("d", {"soil", "y", "x"}, {5, 3, 4}, std::vector<double>(60));
  // The fields are handed over as pointers, so the locals above must stay alive for the whole
  // call.
  const MappedField* ok[] = {&good, &soil};
  EXPECT_TRUE(frame_axes(s, ok).has_value());
  const MappedField* bad[] = {&good, &turned};
  EXPECT_EQ(frame_axes(s, bad).error().message, "b does not share the source horizontal grid");
  const MappedField* vertical[] = {&levels};
  EXPECT_EQ(frame_axes(s, vertical).error().message, "c does not share the vertical coordinate");
}

// Three rules for single fields: required data must be finite, soil fields must have the declared
// number of layers, and a missing field is named together with the frame time.
TEST(FieldCatalogue, ValueRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::set<std::string> required = {"air_temperature", "soil_temperature"};
  const auto t = plain_field("air_temperature", {"y", "x"}, {1, 2}, {1.0, nan});
  EXPECT_EQ(refusal_line(check_required_field_finite(t, required, kSixOfJanuary).error()),
            "frame_invalid: required mapped field air_temperature is not finite at 2024-01-01 06:00:00");
  // soil_temperature is in the required set and holds a NaN, yet it passes: this check exempts it.
  // The next expectation passes for another reason, since its name is not in the set at all.
  EXPECT_TRUE(
      check_required_field_finite(plain_field("soil_temperature", {"y", "x"}, {1, 1}, {nan}), required, kSixOfJanuary));
  EXPECT_TRUE(check_required_field_finite(plain_field("other", {"y", "x"}, {1, 1}, {nan}), required, kSixOfJanuary));
  // The layer count is the extent along the axis named "soil", here 4. A soil field without that
  // axis gets its own refusal instead of being counted as one layer.
  const auto st = plain_field("soil_temperature", {"soil", "y", "x"}, {4, 1, 1}, {1, 2, 3, 4});
  EXPECT_TRUE(check_soil_layer_extent(st, 4));
  EXPECT_EQ(check_soil_layer_extent(st, 5).error().message, "soil_temperature has 4 layers, target declares 5");
  EXPECT_EQ(
      check_soil_layer_extent(plain_field("volumetric_soil_moisture", {"y", "x"}, {1, 1}, {1}), 4).error().message,
      "volumetric_soil_moisture has no soil axis");
  EXPECT_EQ(refuse_frame_lacks_field(kSixOfJanuary, "soil_temperature").message,
            "mapped frame at 2024-01-01 06:00:00 lacks soil_temperature");
}

// ---- derivations

OrderedJson ordered(const std::string& text) { return *parse_json_document(text); }

// The lookup has three outcomes: a refusal, an absent result when a needed name is missing or not
// text, and a set of names that may be empty.
TEST(Derive, DependencyNames) {
  const auto vertical = ordered(R"({"kind":"hybrid_sigma_pressure","surface_pressure_field":"ps"})");
  const auto level = ordered(R"({"kind":"isobaric"})");
  struct Case {
    std::string record;
    const OrderedJson* vertical;
    std::string want;
  };
  // A missing or non-text operation refuses, while a missing or non-text source only gives
  // "absent". Operation names match by exact case. In the humidity case two inputs both name "t",
  // and the result is "p, t": duplicates merge and the names come out sorted.
  const std::vector<Case> cases = {
      {R"({"name":"d"})", &level, "mapping_invalid: derivation for f has no operation"},
      {R"({"operation":3})", &level, "mapping_invalid: derivation for f has no operation"},
      {R"({"operation":"Copy"})", &level, "mapping_invalid: unsupported derivation operation 'Copy'"},
      {R"({"operation":"copy"})", &level, "absent"},
      {R"({"operation":"copy","source":1})", &level, "absent"},
      {R"({"operation":"copy","source":"a"})", &level, "a"},
      {R"({"operation":"specific_humidity_from_rh","temperature":"t","relative_humidity":"t","pressure":"p"})", &level,
       "p, t"},
      {R"({"operation":"pressure_from_vertical_coordinate"})", &level, ""},
      {R"({"operation":"pressure_from_vertical_coordinate"})", &vertical, "ps"},
      {R"({"operation":"geopotential_height_hydrostatic","temperature":"t","specific_humidity":"q",)"
       R"("surface_geopotential_height":"zs"})",
       &level, "mapping_invalid: f requires vertical.surface_pressure_field on a hybrid_sigma_pressure coordinate"},
      {R"({"operation":"geopotential_height_hydrostatic","temperature":"t","specific_humidity":"q",)"
       R"("surface_geopotential_height":"zs"})",
       &vertical, "ps, q, t, zs"},
  };
  for (const auto& c : cases) {
    // The vertical record matters for two operations: pressure needs nothing on isobaric levels
    // but "ps" on hybrid ones, and the hydrostatic height refuses when no surface pressure field
    // is declared.
    auto r = derivation_dependency_names(ordered(c.record), *c.vertical, "f");
    std::string got;
    // The three outcomes become one string, so "absent" stays distinct from the empty text of an
    // empty set.
    if (!r)
      got = refusal_line(r.error());
    else if (!*r)
      got = "absent";
    else
      for (const auto& n : **r) got += (got.empty() ? "" : ", ") + n;
    EXPECT_EQ(got, c.want) << c.record;
  }
}

struct DeriveRun {
  Outcome<std::optional<DerivedArray>> result;
};

// Places the entry as fields.f of a fresh document and computes f from the record. The entry must
// be a JSON object, because the lookup result is dereferenced directly. The vertical record and
// the source are empty, so a result depends only on the record, the entry and the field set.
DeriveRun run_derivation(const std::string& record, const std::string& entry, const DerivationFieldSet& set) {
  const auto doc = plan_mapping(R"("fields":{"f":)" + entry + "}}");
  auto field = mapping_field_object(doc, "f");
  const auto vertical = ordered("{}");
  return {compute_derived_field(ordered(record), set, AssembledSource{}, *field, "f", vertical)};
}

// Each case runs one operation and then the shared finishing steps: the produced axes are compared
// with source_axes, the values are reordered to target_axes, and the units are converted.
TEST(Derive, Operations) {
  const auto u = plain_field("u", {"y", "x"}, {1, 2}, {3, -3});
  const auto v = plain_field("v", {"y", "x"}, {1, 2}, {4, 4});
  // Has as many values as v, but its axes are x, y, so combining it with u must be refused instead
  // of pairing values by position.
  const auto vt = plain_field("vt", {"x", "y"}, {2, 1}, {4, 4});
  // 980.665 divided by 9.80665 is exactly 100, which makes the default gravity easy to see in the
  // output. The NaN must come through as missing and not cause a refusal.
  auto phi = plain_field("phi", {"y", "x"}, {1, 2}, {980.665, std::numeric_limits<double>::quiet_NaN()});
  phi.source_references = {"first", "second"};
  auto w = plain_field("w", {"y", "x"}, {1, 2}, {500, 1000});
  // The references are deliberately out of alphabetical order, so the copy cases show that their
  // order is kept and not sorted.
  w.source_references = {"second", "third", "first"};
  // The set stores pointers to the fields above, so it must not be used after they go out of
  // scope.
  const DerivationFieldSet set = {{"u", &u}, {"v", &v}, {"vt", &vt}, {"phi", &phi}, {"w", &w}};
  const std::string yx = R"({"source_axes":["y","x"],"target_axes":["y","x"],"units":{"target":"m"}})";
  // Swaps the axes and scales by 0.01: 500 and 1000 along x become 5 and 10 in a 2x1 array.
  const std::string xy = R"({"source_axes":["y","x"],"target_axes":["x","y"],"units":{"target":"m","scale":0.01}})";
  struct Case {
    std::string record, entry, want;
  };
  // A gravity that is null or text falls back to the default and still gives 100, whereas a number
  // is used, so 10 gives about 98.0665, and zero or below is refused. The last case overflows: 500
  // times 1e308 is infinite, and the conversion must refuse it.
  const std::vector<Case> cases = {
      {R"({"operation":"wind_speed","u":"u","v":"v"})", yx, "[y, x] 5 5 |"},
      {R"({"operation":"wind_speed","u":"u","v":"vt"})", yx, "frame_invalid: f wind derivation dependencies disagree"},
      {R"({"operation":"wind_speed","u":"u","v":"nope"})", yx, "absent"},
      {R"({"operation":"copy","source":"nope"})", yx, "absent"},
      {R"({"operation":"geopotential_height","geopotential":"phi"})", yx, "[y, x] 100 nan | first second"},
      {R"({"operation":"geopotential_height","geopotential":"phi","gravity_m_s2":null})", yx,
       "[y, x] 100 nan | first second"},
      {R"({"operation":"geopotential_height","geopotential":"phi","gravity_m_s2":"9.8"})", yx,
       "[y, x] 100 nan | first second"},
      {R"({"operation":"geopotential_height","geopotential":"phi","gravity_m_s2":10})", yx,
       "[y, x] 98.06649999999999 nan | first second"},
      {R"({"operation":"geopotential_height","geopotential":"phi","gravity_m_s2":0})", yx,
       "mapping_invalid: f declares invalid gravity"},
      {R"({"operation":"geopotential_height","geopotential":"phi","gravity_m_s2":-9.8})", yx,
       "mapping_invalid: f declares invalid gravity"},
      {R"({"operation":"copy","source":"w"})", xy, "[x, y] 5 10 | second third first"},
      {R"({"operation":"copy","source":"w"})", R"({"source_axes":["x","y"],"target_axes":["x","y"],"units":{}})",
       R"(frame_invalid: derived f produced axes ["y", "x"], expected ["x", "y"])"},
      {R"({"operation":"copy","source":"w"})", R"({"source_axes":"y","target_axes":["y"]})",
       R"(frame_invalid: derived f produced axes ["y", "x"], expected ["y"])"},
      {R"({"operation":"copy","source":"w"})", R"({"source_axes":[1],"target_axes":["y"]})",
       "mapping_invalid: fields.f.source_axes must be a list of axis names"},
      {R"({"operation":"copy","source":"w"})",
       R"({"source_axes":["y","x"],"target_axes":["y","x"],)"
       R"("units":{"scale":1e308}})",
       "frame_invalid: unit conversion for f produced non-finite data"},
  };
  // Renders each outcome as text: axes in brackets, the values, a bar, then the source references.
  // The bar is written even when no references follow.
  for (const auto& c : cases) {
    auto r = run_derivation(c.record, c.entry, set).result;
    std::string got;
    if (!r)
      got = refusal_line(r.error());
    else if (!*r)
      got = "absent";
    else {
      got = "[";
      for (std::size_t i = 0; i < (*r)->axes.size(); ++i) got += (i ? ", " : "") + (*r)->axes[i];
      got += "]";
      for (const double x : (*r)->values.data) {
        auto text = repr_float(x);
        // Whole numbers lose their ".0", so 5.0 reads as 5. Other values keep all the digits of
        // their text form, so 98.06649999999999 is compared without a tolerance.
        if (text.ends_with(".0")) text.resize(text.size() - 2);
        got += " " + text;
      }
      got += " |";
      for (const auto& s : (*r)->source_references) got += " " + s;
    }
    EXPECT_EQ(got, c.want) << c.record << c.entry;
  }
}

// A field's rank must match its axes, its recorded count must equal its number of NaN values, and
// infinity is refused in its own right. In {nan, inf} the count of 1 is correct, so infinity is
// not counted as missing.
TEST(Derive, InvariantCheck) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::vector<std::string> yx = {"y", "x"};
  EXPECT_TRUE(check_field_missing_count("a", yx, FieldArray{{1, 2}, {nan, 1}}, 1));
  EXPECT_EQ(check_field_missing_count("a", yx, FieldArray{{1, 2}, {nan, 1}}, 0).error().message,
            "a missing count does not match its data");
  EXPECT_EQ(check_field_missing_count("a", yx, FieldArray{{1, 2}, {nan, inf}}, 1).error().message,
            "a contains infinity");
  EXPECT_EQ(check_field_missing_count("a", yx, FieldArray{{2}, {1, 1}}, 0).error().message,
            R"(a rank 1 differs from axes ["y", "x"])");
  auto f = plain_field("g", {"y"}, {1}, {-inf});
  // Keeps the count in agreement with the data, so that infinity is the only thing left to refuse.
  f.missing_count = 0;
  EXPECT_EQ(check_derived_field(f).error().message, "g contains infinity");
}

// ---- planning

const char* kPlanFields = R"("fields":{
  "z":{"units":{"target":"m"},"location":"cell_center"},
  "b":{"derivation":"db","source_axes":["y","x"],"target_axes":["y","x"],"units":{"target":"m"},"location":"c"},
  "a":{"derivation":"da","source_axes":["y","x"],"target_axes":["y","x"],"units":{"target":"m"},"location":"c",
       "staggering":"u"},
  "t":{"units":{"target":"K"},"location":"cell_center"}},)";

// A 2x3 grid with t and z for the frame that has no member, and both fields hold 1 to 6. The
// references differ by name, so a derived field shows which inputs it came from.
AssembledSource plan_collection() {
  AssembledSource c;
  c.latitude = {1, 2};
  c.longitude = {1, 2, 3};
  c.vertical = {1};
  for (const auto& name : {"t", "z"}) {
    auto f = plain_field(name, {"y", "x"}, {2, 3}, {1, 2, 3, 4, 5, 6});
    f.source_references = {std::string(name) + ".grib2:0"};
    c.fields.emplace(FieldKey{kSixOfJanuary, std::nullopt, name}, std::move(f));
  }
  // Same time and name under member "1", with zeros for data. Planning the frame without a member
  // must neither pick this field nor remove it.
  auto other = plain_field("t", {"y", "x"}, {2, 3}, {0, 0, 0, 0, 0, 0});
  c.fields.emplace(FieldKey{kSixOfJanuary, std::string("1"), "t"}, std::move(other));
  return c;
}

// Planning takes a contract that has already been checked, so this runs the check on an index with
// the single frame that the tests plan. A failed check is recorded and an empty contract is
// returned.
FrameContract plan_contract(const MappingDocument& doc) {
  FrameIndex index{{FrameKey{kSixOfJanuary, std::nullopt}, std::nullopt}};
  auto c = check_frame_contract(doc, index);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message);
  return c ? std::move(*c) : FrameContract{};
}

// Prints a plan in three parts: the entries with their inputs as name@index, the output order, and
// the consumer count of each entry. "a=da(t@0 z@1 )" means that a uses derivation da and reads
// entries 0 and 1.
std::string plan_text(const FramePlan& p) {
  std::string out;
  for (const auto& e : p.entries) {
    out += e.name + (e.derivation ? "=" + *e.derivation : "") + "(";
    for (const auto& i : e.inputs) out += i.name + "@" + std::to_string(i.index) + " ";
    out += ") ";
  }
  out += "|";
  for (const auto i : p.output_order) out += " " + std::to_string(i);
  out += " |";
  for (const auto n : p.consumer_counts) out += " " + std::to_string(n);
  return out;
}

// Entries are stored with inputs before the fields that read them, while the output order follows
// the mapping's own field order z, b, a, t. A consumer count is one for the output plus one for
// each derivation that reads the entry: in the first case t is read by a and written once, giving
// 2, and b is only written, giving 1.
TEST(FramePlanning, OrderCountsAndRefusals) {
  struct Case {
    std::string derivations, required, want;
  };
  const std::string req_tz = R"([{"name":"t"},{"name":"z"}])";
  // An unknown input, a copy without a source and a real cycle share one refusal that lists the
  // fields left unresolved. If only a reads the unknown q, b resolves and only a is listed. The
  // last case lists missing required fields sorted and leaves out t, which is present.
  const std::vector<Case> cases = {
      // b reads a, which reads t: a is visited first, so both land in pass one.
      {R"([{"name":"db","operation":"copy","source":"a"},{"name":"da","operation":"wind_speed","u":"t","v":"z"}])",
       req_tz, "t() z() a=da(t@0 z@1 ) b=db(a@2 ) | 1 3 2 0 | 2 2 2 1"},
      // a reads b: b in pass one, a in pass two.
      {R"([{"name":"db","operation":"copy","source":"t"},{"name":"da","operation":"copy","source":"b"}])", req_tz,
       "t() z() b=db(t@0 ) a=da(b@2 ) | 1 2 3 0 | 2 1 2 1"},
      {R"([{"name":"db","operation":"copy","source":"a"},{"name":"da","operation":"copy","source":"b"}])", req_tz,
       "frame_invalid: derived fields have missing dependencies or a cycle: a, b"},
      {R"([{"name":"db","operation":"copy","source":"t"},{"name":"da","operation":"copy","source":"q"}])", req_tz,
       "frame_invalid: derived fields have missing dependencies or a cycle: a"},
      {R"([{"name":"db","operation":"copy","source":"t"},{"name":"da","operation":"copy"}])", req_tz,
       "frame_invalid: derived fields have missing dependencies or a cycle: a"},
      {R"([{"name":"db","operation":"copy","source":"t"}])", req_tz,
       "mapping_invalid: field a names unknown derivation 'da'"},
      {R"([{"name":"db","operation":"copy","source":"t"},{"name":"da","operation":"copy","source":"t"}])",
       R"([{"name":"terrain_height"},{"name":"air_pressure"},{"name":"t"}])",
       "frame_invalid: mapped frame at 2024-01-01 06:00:00 lacks required fields ['air_pressure', "
       "'terrain_height']"},
  };
  for (const auto& c : cases) {
    const auto doc = plan_mapping(std::string(kPlanFields) + R"("derivations":)" + c.derivations +
                                  R"(,"target":{"required_fields":)" + c.required + "}}");
    auto plan = plan_frame_fields(doc, plan_collection(), plan_contract(doc), FrameKey{kSixOfJanuary, std::nullopt});
    EXPECT_EQ(plan ? plan_text(*plan) : refusal_line(plan.error()), c.want) << c.derivations;
  }
}

// Walks a whole frame in output order, computing and then releasing each entry, and checks which
// results are held in between.
TEST(FramePlanning, LazyMaterializationAndRelease) {
  // a = |(t, z)|, b = copy of a; t is written after both derivations read it.
  const auto doc = plan_mapping(
      std::string(kPlanFields) +
      R"("derivations":[{"name":"db","operation":"copy","source":"a"},{"name":"da","operation":"wind_speed","u":"t",)"
      R"("v":"z"}],"target":{"required_fields":[]}})");
  auto plan = plan_frame_fields(doc, plan_collection(), plan_contract(doc), FrameKey{kSixOfJanuary, std::nullopt});
  // An assertion and not an expectation, because the steps below dereference the plan.
  ASSERT_TRUE(plan.has_value()) << plan.error().message;
  // Output order z, b, a, t.
  ASSERT_EQ(plan->output_order, (std::vector<std::size_t>{1, 3, 2, 0}));
  // z is a direct field, so this only brings it into the results. Its count starts at 2, one for a
  // and one for its own output, and the release that follows leaves 1.
  ASSERT_TRUE(run_planned_derivations(*plan, 1));
  release_planned_field(*plan, 1);  // z: its derivation a still reads it
  EXPECT_TRUE(plan->results.contains(1));
  ASSERT_TRUE(run_planned_derivations(*plan, 3));  // b pulls a, which pulls t and z
  // The first, second and last keys of the ordered results must be t, a and b. With the size of 3
  // checked next, nothing else can be held.
  EXPECT_EQ((std::set<std::size_t>{0, 2, 3}),
            (std::set<std::size_t>{plan->results.begin()->first, std::next(plan->results.begin())->first,
                                   std::prev(plan->results.end())->first}));
  EXPECT_EQ(plan->results.size(), 3u);  // z released after a was computed
  const auto& b = plan->results.at(3);
  // a gathers the references of t and z, and b copies a, so both references reach b in input
  // order.
  EXPECT_EQ(b.field.source_references, (std::vector<std::string>{"t.grib2:0", "z.grib2:0"}));
  EXPECT_EQ(b.placement.location, "c");
  // The entry for b declares no staggering and gets "none", while a declares "u" and keeps it.
  EXPECT_EQ(b.placement.staggering, "none");
  // The second element of both t and z is 2, so the wind speed there is the square root of 8.
  EXPECT_EQ(b.field.values.data[1], std::hypot(2.0, 2.0));
  release_planned_field(*plan, 3);
  // a was already computed as an input of b and is still held for its own output, so asking for it
  // again finds it in the results.
  ASSERT_TRUE(run_planned_derivations(*plan, 2));
  EXPECT_EQ(plan->results.at(2).placement.staggering, "u");
  release_planned_field(*plan, 2);
  ASSERT_TRUE(run_planned_derivations(*plan, 0));
  release_planned_field(*plan, 0);
  // After the last output each count has reached zero, so an entry still held here would mean that
  // a reader was counted but never released.
  EXPECT_TRUE(plan->results.empty());
  // Direct fields were moved out; the other member's field stays.
  EXPECT_EQ(plan->collection.fields.size(), 1u);
}

// Small set helpers, each checked with repeated, absent or wrongly typed input.
TEST(RecordSets, Selections) {
  const std::vector<base::time::Instant> even = {
      kSixOfJanuary, {kSixOfJanuary.unix_s + 10800, 0}, {kSixOfJanuary.unix_s + 21600, 0}};
  EXPECT_EQ(valid_time_steps(even), (std::set<std::int64_t>{10800}));
  // The gaps are 3 hours and then 6, since 32400 minus 10800 is 21600. More than one element in
  // the set means an uneven cadence.
  const std::vector<base::time::Instant> uneven = {
      kSixOfJanuary, {kSixOfJanuary.unix_s + 10800, 0}, {kSixOfJanuary.unix_s + 32400, 0}};
  EXPECT_EQ(valid_time_steps(uneven), (std::set<std::int64_t>{10800, 21600}));
  // Steps are whole seconds with the fraction dropped toward zero: 1.5 gives 1 and 0.5 gives 0. In
  // the last of these cases -1.5 gives -1, where rounding down would give -2.
  const std::vector<base::time::Instant> fractions = {kSixOfJanuary, {kSixOfJanuary.unix_s + 1, 500000000}};
  EXPECT_EQ(valid_time_steps(fractions), (std::set<std::int64_t>{1}));
  const std::vector<base::time::Instant> half = {kSixOfJanuary, {kSixOfJanuary.unix_s, 500000000}};
  EXPECT_EQ(valid_time_steps(half), (std::set<std::int64_t>{0}));
  const std::vector<base::time::Instant> back = {kSixOfJanuary, {kSixOfJanuary.unix_s - 2, 500000000}};
  EXPECT_EQ(valid_time_steps(back), (std::set<std::int64_t>{-1}));

  // Two records share a grid and a member, while the third has another grid and no member. The
  // absent member counts as a value of its own, so the member set has two elements.
  std::vector<DecodedField> records(3);
  records[0].grid_fingerprint = records[1].grid_fingerprint = "g";
  records[2].grid_fingerprint = "h";
  records[0].identity.member = records[1].identity.member = "1";
  const std::vector<std::size_t> all = {0, 1, 2};
  EXPECT_EQ(record_fingerprint_set(records, all).size(), 2u);
  EXPECT_EQ(record_member_set(records, all).size(), 2u);
  EXPECT_TRUE(record_member_set(records, {}).empty());

  // The name "a" appears twice, one name is a number and one entry is not an object. Only text
  // names of object entries count, and the repeat merges.
  const json::Value frame =
      json::Value::Object{{"fields", json::Value::Array{json::Value::Object{{"canonical_name", "a"}},
                                                        json::Value::Object{{"canonical_name", 3}},
                                                        json::Value::Object{{"canonical_name", "a"}}, json::Value(2)}}};
  EXPECT_EQ(present_canonical_names(frame), (std::set<std::string>{"a"}));
  EXPECT_EQ(soil_pair_sources({{"soil_temperature", "s1"}, {"volumetric_soil_moisture", "s1"}}).size(), 1u);
  EXPECT_TRUE(soil_pair_sources({{"terrain_height", "s1"}}).empty());
  // "z" is in the list but not among the keys, and "c" is a key but not in the list, so both drop
  // out and the list's order has no effect. The map version looks at keys and ignores values.
  const std::vector<std::string> bound = {"b", "a", "z"};
  EXPECT_EQ(keys_in_name_list(std::map<std::string, std::string>{{"a", "x"}, {"b", "y"}, {"c", "w"}}, bound),
            (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(keys_in_name_list(std::set<std::string>{"a", "b", "c"}, bound), (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(keys_in_name_list(std::set<std::string>{"c"}, bound).empty());
  // One element that is not text makes the whole list absent instead of being skipped. An empty
  // list is still a valid result of size 0.
  const auto list = ordered(R"(["a",3,"b"])");
  EXPECT_FALSE(text_list_elements(*list.as_array()).has_value());
  EXPECT_EQ(text_list_elements(*ordered("[]").as_array())->size(), 0u);
}

}  // namespace
}  // namespace mapped_engine
