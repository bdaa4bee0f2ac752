// Canonical frames: contract checks, frame construction, descriptors and
// coordinate records, the field catalogue and axis checks, and field
// planning, each against its exact texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/hash/sha256.hpp"
#include "../support/frame_fixtures.hpp"
#include "json/writer.hpp"
#include "mapped_engine/derive/derive.hpp"
#include "mapped_engine/frames/frames.hpp"
#include "mapped_engine/assemble/record_sets.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// Takes the text of a whole document. If it fails to parse, the message is recorded and an empty
// document is returned, so later checks in the same test may fail too.
MappingDocument frame_mapping(const std::string& text) {
  auto d = mapping_document_from_bytes("m.json", text);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message);
  return d ? std::move(*d) : MappingDocument{};
}

// Hours may be fractional only through nanos; at_hour(1, 500000000) is half a second past 01:00.
base::time::Instant at_hour(std::int64_t hours, std::uint32_t nanos = 0) {
  return base::time::Instant{1714521600 + hours * 3600, nanos};  // 2024-05-01T00:00:00
}

// Without data the array is filled with 1.0, as many as the product of the extents: {3, 2, 2} gets
// 12 values, and an empty shape gets one. Data that is passed in is used as it stands, so its
// length must match the shape.
MappedField field_of(std::string name, std::vector<std::string> axes, std::vector<std::size_t> shape,
                     std::vector<double> data = {}) {
  MappedField f;
  f.name = std::move(name);
  f.axes = std::move(axes);
  std::size_t n = 1;
  for (const auto e : shape) n *= e;
  if (data.empty()) data.assign(n, 1.0);
  f.values = FieldArray{std::move(shape), std::move(data)};
  f.missing_count = count_nan_values(f.values);
  return f;
}

// The default grid has 3 latitudes, 4 longitudes and 2 levels, all regular, so a test only passes
// the axis it wants to change.
DecodedCollection grid_collection(std::vector<double> lat = {10, 10.5, 11}, std::vector<double> lon = {1, 2, 3, 4},
                                  std::vector<double> vertical = {85000, 50000}) {
  DecodedCollection c;
  c.latitude = std::move(lat);
  c.longitude = std::move(lon);
  c.vertical = std::move(vertical);
  return c;
}

std::string refusal_text(const Refusal& r) { return r.class_text + ": " + r.message; }

// Leaves the object open after a comma, so the text that follows must add a member and the closing
// brace. It has no coordinates member, which lets the tests below check for its absence.
const char* kFrameHead = R"({"schema":"sk-duv.mapping.v1","format":"grib2","name":"src",)";

// ---- frame contract

TEST(FrameContract, RefusalsInOrder) {
  // This fragment ends in a comma and the target fragment closes the document, so they can only be
  // joined in that order.
  const std::string fields = R"("fields":{"terrain_height":{"provider":"composition_bound"},"t":{}},)";
  const std::string target = R"("target":{"required_fields":[{"name":"t"}]}})";
  FrameIndex one{{FrameKey{at_hour(0), std::nullopt}, at_hour(0)}};
  FrameIndex two_members{{FrameKey{at_hour(0), "1"}, at_hour(0)}, {FrameKey{at_hour(0), "2"}, at_hour(0)}};
  FrameIndex three{{FrameKey{at_hour(0), {}}, {}}, {FrameKey{at_hour(3), {}}, {}}, {FrameKey{at_hour(6), {}}, {}}};
  // Gaps of 3 and then 6 hours, against two gaps of 3 hours in the index above.
  FrameIndex uneven{{FrameKey{at_hour(0), {}}, {}}, {FrameKey{at_hour(3), {}}, {}}, {FrameKey{at_hour(9), {}}, {}}};
  // The interval text is spliced in behind another member, so it must be empty or begin with a
  // comma.
  const auto lateral = [](const std::string& interval) {
    return std::string(R"("fields":{"t":{}},"target":{"required_fields":[],"require_lateral_boundaries":true)") +
           interval + "}}";
  };
  struct Case {
    std::string body;
    FrameIndex index;
    std::string want;
  };
  // Each case passes the checks before the one it names, so the list also records the order.
  // "Composition_Bound" and true are not the exact provider text, so that mapping gets past the
  // binding check and stops at the missing times. Bound fields are listed sorted, not in document
  // order.
  const std::vector<Case> cases = {
      {R"("fields":[],)" + target, one, "mapping_invalid: mapping.fields must be an object"},
      {R"("fields":{"t":3},)" + target, one, "mapping_invalid: mapping.fields.t must be an object"},
      {R"("fields":{"terrain_height":{"provider":"composition_bound"},"soil_moisture":{"provider":"composition_bound"}},)" +
           target,
       one,
       "frame_invalid: fields ['soil_moisture', 'terrain_height'] are composition_bound: this mapping cannot "
       "materialize alone, because those values live in another packaged source's decode; a cross-source "
       "composition must bind each of them to a contributing source"},
      {fields + target, one,
       "frame_invalid: fields ['terrain_height'] are composition_bound: this mapping cannot materialize alone, "
       "because those values live in another packaged source's decode; a cross-source composition must bind each "
       "of them to a contributing source"},
      {R"("fields":{"t":{"provider":"Composition_Bound"},"u":{"provider":true}},)" + target,
       {},
       "frame_invalid: mapped source has no valid times"},
      {R"("fields":{"t":{}},)" + target, two_members,
       "frame_invalid: mapped WRF initialization requires exactly one member"},
      {R"("fields":{"t":{}}})", one, "mapping_invalid: mapping.target must be an object"},
      {R"("fields":{"t":{}},"target":{}})", one, "mapping_invalid: mapping.target.required_fields must be an array"},
      {R"("fields":{"t":{}},"target":{"required_fields":[{"name":1}]}})", one,
       "mapping_invalid: mapping.target.required_fields[].name must be a string"},
      {lateral(""), one, "forcing_series: mapped lateral-boundary forcing requires at least two times"},
      {lateral(R"(,"boundary_interval_seconds":10800)"), uneven,
       "frame_invalid: mapped forcing cadence must be positive and uniform"},
      {lateral(""), three, "frame_invalid: mapped cadence 10800 seconds differs from target contract None"},
      {lateral(R"(,"boundary_interval_seconds":3600)"), three,
       "frame_invalid: mapped cadence 10800 seconds differs from target contract Some(3600)"},
      {lateral(R"(,"boundary_interval_seconds":0.5)"), three,
       "frame_invalid: mapped cadence 10800 seconds differs from target contract None"},
      {lateral(R"(,"boundary_interval_seconds":"10800")"), three,
       "frame_invalid: mapped cadence 10800 seconds differs from target contract None"},
      {lateral(R"(,"boundary_interval_seconds":1e300)"), three,
       "frame_invalid: mapped cadence 10800 seconds differs from target contract Some(9223372036854775807)"},
  };
  for (const auto& c : cases) {
    const auto doc = frame_mapping(kFrameHead + c.body);
    auto r = check_frame_contract(doc, c.index);
    // Stops the test when a case passes unexpectedly, because the next line reads the error.
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(refusal_text(r.error()), c.want) << c.body;
  }
  // The forcing refusal must also carry the remedy of its own class, which the text comparison
  // above does not cover.
  const auto forcing = check_frame_contract(frame_mapping(kFrameHead + lateral("")), one);
  EXPECT_EQ(forcing.error().remedy, refusal_class_remedy(RefusalClass::ForcingSeries));
}

// 10800 and 10800.0 are the same interval and match the 3-hour gaps, while the refusals above show
// that 0.5 and the text "10800" count as undeclared. Field names keep document order, b before a,
// and the repeated required name merges in the set.
TEST(FrameContract, Passes) {
  FrameIndex three{{FrameKey{at_hour(0), {}}, {}}, {FrameKey{at_hour(3), {}}, {}}, {FrameKey{at_hour(6), {}}, {}}};
  for (const std::string interval : {"10800", "10800.0"}) {
    const auto doc = frame_mapping(
        kFrameHead + std::string(R"("fields":{"b":{},"a":{"provider":"x"}},"target":{"required_fields":)") +
        R"([{"name":"b"},{"name":"a"},{"name":"b"}],"require_lateral_boundaries":true,"boundary_interval_seconds":)" +
        interval + "}}");
    auto r = check_frame_contract(doc, three);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->frame_keys.size(), 3u);
    EXPECT_EQ(r->field_names, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(r->required_fields, (std::set<std::string>{"a", "b"}));
  }
  // Lateral rules off for anything but the literal true; one member text
  // everywhere passes.
  for (const std::string flag : {"false", "\"true\"", "1", "null"}) {
    const auto doc = frame_mapping(kFrameHead + std::string(R"("fields":{},"target":{"required_fields":[],)") +
                                   R"("require_lateral_boundaries":)" + flag + "}}");
    // Two times 5 hours apart with no declared interval would be refused if the lateral rules were
    // on, so passing shows that these flags leave them off.
    FrameIndex members{{FrameKey{at_hour(0), "7"}, {}}, {FrameKey{at_hour(5), "7"}, {}}};
    EXPECT_TRUE(check_frame_contract(doc, members).has_value()) << flag;
  }
}

// ---- descriptors, coordinate records and timestamps

TEST(FrameDescriptors, DescriptorMembers) {
  // The descriptor is built from the field, a time record and a digest that the caller supplies,
  // so a made-up digest of 64 characters is enough here. Several source references are joined with
  // ";".
  FrameField f{field_of("t", {"vertical", "y", "x"}, {3, 2, 2}), {"K", "cell_center", "none"}};
  f.field.source_references = {"t", "tmp"};
  const auto d = build_field_descriptor(f, json::Value::Object{{"lead_seconds", 0}}, std::string(64, 'a'));
  EXPECT_EQ(json::to_text(d), R"({"canonical_name":"t","data_reference":"sha256:)" + std::string(64, 'a') +
                                  R"(","dimensions":["vertical","y","x"],"dtype":"<f8","grid_location":"cell_center",)"
                                  R"("missing_value_policy":"reject_nonfinite","shape":[3,2,2],"source_field":"t;tmp",)"
                                  R"("time":{"lead_seconds":0},"units":"K","vertical_coordinate":"atmosphere"})");
  struct Case {
    std::vector<std::string> axes;
    std::uint64_t missing;
    std::string coordinate, policy;
  };
  // A vertical axis decides the coordinate even when soil comes first, soil decides when it is
  // alone, and with neither the coordinate is null.
  const std::vector<Case> cases = {
      {{"soil", "y", "x"}, 0, "\"soil\"", "\"reject_nonfinite\""},
      {{"y", "x"}, 1, "null", "\"explicit_missing\""},
      {{"soil", "vertical"}, 0, "\"atmosphere\"", "\"reject_nonfinite\""},
      {{}, 0, "null", "\"reject_nonfinite\""},
  };
  for (const auto& c : cases) {
    FrameField g{field_of("g", c.axes, std::vector<std::size_t>(c.axes.size(), 1)), {}};
    // The data is all 1.0, so a count of 1 shows that the policy follows the recorded count and
    // not a new scan of the values.
    g.field.missing_count = c.missing;
    const auto v = build_field_descriptor(g, nullptr, "");
    // This refers into v, so v must stay alive while the members are read.
    const auto& o = *v.as_object();
    EXPECT_EQ(json::to_text(o.at("vertical_coordinate")), c.coordinate);
    EXPECT_EQ(json::to_text(o.at("missing_value_policy")), c.policy);
    EXPECT_EQ(*o.at("source_field").as_string(), "");
  }
}

TEST(FrameDescriptors, DigestsCoordinatesAndTimestamps) {
  std::vector<double> values(24);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i) * 0.5;
  // The same 24 values as 4x6 and as 6x4 must give different references, so the shape has to be
  // part of what is hashed.
  FrameField a{field_of("a", {"y", "x"}, {4, 6}, values), {}};
  FrameField b{field_of("a", {"y", "x"}, {6, 4}, values), {}};
  const auto da = digest_canonical_field(a, nullptr), db = digest_canonical_field(b, nullptr);
  EXPECT_NE(da.as_object()->at("data_reference"), db.as_object()->at("data_reference"));
  // The hashed text is the dtype, a zero byte, the shape, a zero byte, then the raw values. The
  // zero bytes are added as characters because a string literal would end at them and add nothing.
  std::string bytes = std::string("<f8") + '\0' + "[4, 6]" + '\0';
  for (const double x : values) bytes.append(reinterpret_cast<const char*>(&x), 8);
  EXPECT_EQ(*da.as_object()->at("data_reference").as_string(), "sha256:" + base::sha256::hex(bytes));

  // The digest covers the raw bytes of the values, 16 for two doubles, and needs no prefix because
  // an axis has only a length.
  const std::vector<double> two = {1.0, 2.0};
  const auto r = coordinate_values_record(two);
  EXPECT_EQ(json::to_text(r), R"({"count":2,"sha256":")" +
                                  base::sha256::hex(std::string_view(reinterpret_cast<const char*>(two.data()), 16)) +
                                  R"(","values":[1.0,2.0]})");
  // An empty axis still gives a complete record, with count 0, a digest and an empty list.
  EXPECT_EQ(json::to_text(coordinate_values_record({})),
            R"({"count":0,"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","values":[]})");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // JSON has no NaN, so the value is written as null and keeps its place in the list.
  EXPECT_EQ(json::to_text(coordinate_values_record(std::vector<double>{nan}).as_object()->at("values")), "[null]");

  const base::time::Instant leap_day{1709229909, 750000000};  // 2024-02-29 18:05:09.750
  // The fraction is cut, not rounded: 9.750 seconds stays 09. The message form further down keeps
  // three decimals, but writes none when the fraction is zero.
  EXPECT_EQ(format_utc_timestamp(leap_day), "2024-02-29T18:05:09");
  EXPECT_EQ(frame_time_text(leap_day), "2024-02-29T18:05:09+00:00");
  EXPECT_EQ(frame_message_time_text(leap_day), "2024-02-29 18:05:09.750");
  EXPECT_EQ(frame_message_time_text(at_hour(6)), "2024-05-01 06:00:00");
}

// ---- canonical frame construction

std::string frame_mapping_text(const std::string& vertical, const std::string& target = R"({"required_fields":[]})",
                               const std::string& grid = R"({"family":"regular_latitude_longitude"})") {
  // Each argument must be a complete JSON value, because it is placed directly after its key. The
  // fields object is empty, as these tests pass the built fields separately.
  return std::string(kFrameHead) + R"("grid":)" + grid + R"(,"coordinates":{"vertical":)" + vertical +
         R"(},"fields":{},"target":)" + target + "}";
}

TEST(CanonicalFrame, VerticalRecordsAndTime) {
  struct Case {
    std::string vertical, coordinate, positive, units;
  };
  // Two kinds are renamed, embedded_levels to model_level and hybrid_sigma_pressure to hybrid, and
  // other text passes through unchanged, capitals included. An empty "positive" is kept because it
  // is text, while a missing or numeric one becomes "down". Units that are not text become empty.
  const std::vector<Case> cases = {
      {R"({"kind":"embedded_levels"})", "model_level", "down", ""},
      {R"({"kind":"hybrid_sigma_pressure","positive":"","units":"Pa"})", "hybrid", "", "Pa"},
      {R"({"kind":"Isobaric","positive":3,"units":7})", "Isobaric", "down", ""},
      {R"({"kind":5,"positive":"up"})", "", "up", ""},
      {R"({})", "", "down", ""},
  };
  const auto c = grid_collection();
  for (const auto& k : cases) {
    const auto doc = frame_mapping(frame_mapping_text(k.vertical));
    auto frame = build_canonical_frame(doc, at_hour(1, 500000000), at_hour(0), c, {});
    ASSERT_TRUE(frame.has_value()) << frame.error().message;
    const auto& o = *frame->as_object();
    const auto& atm = *o.at("vertical_coordinates").as_object()->at("atmosphere").as_object();
    EXPECT_EQ(*atm.at("coordinate").as_string(), k.coordinate) << k.vertical;
    EXPECT_EQ(*atm.at("positive").as_string(), k.positive) << k.vertical;
    EXPECT_EQ(*atm.at("units").as_string(), k.units) << k.vertical;
    // No soil field was passed, so the soil record must be left out entirely instead of being
    // written empty.
    EXPECT_FALSE(o.at("vertical_coordinates").as_object()->contains("soil"));
    EXPECT_EQ(json::to_text(o.at("fields")), "[]");
    EXPECT_EQ(*o.at("source_cycle").as_string(), "2024-05-01T00:00:00+00:00");
  }
  // 90 minutes later gives 5400; earlier gives a negative lead, fraction
  // dropped toward zero.
  EXPECT_EQ(json::to_text(frame_time_record(base::time::Instant{1714521600 + 5400, 0}, at_hour(0))),
            R"({"accumulation_reset":null,"interval_end":null,"interval_start":null,"lead_seconds":5400,)"
            R"("reference_time":"2024-05-01T00:00:00+00:00","statistic":"instantaneous",)"
            R"("valid_time":"2024-05-01T01:30:00+00:00"})");
  // Half a second past two seconds before the cycle is -1.5 seconds, which gives a lead of -1.
  const auto back = frame_time_record(base::time::Instant{1714521600 - 2, 500000000}, at_hour(0));
  EXPECT_EQ(*back.as_object()->at("lead_seconds").as_i64(), -1);
}

// Checks a frame with fields in it: grid directions, soil levels, policy order and the
// descriptors.
TEST(CanonicalFrame, GridSoilPoliciesAndFields) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto doc = frame_mapping(frame_mapping_text(
      R"({"kind":"isobaric","units":"Pa"})",
      R"({"required_fields":[],"initialization_policies":{"soil_temperature":{"z":1,"a":2},"moisture":null}})"));
  // Both horizontal axes descend, so the scan order must read "-x,-y". The NaN level must appear
  // as null in the level values without stopping the build.
  const auto c = grid_collection({11, 10.5, 10}, {4, 3, 2, 1}, {85000, nan});
  std::vector<FrameField> fields;
  fields.push_back({field_of("t", {"y", "x"}, {3, 4}), {"K", "cell_center", "none"}});
  fields.push_back({field_of("st", {"soil", "y", "x"}, {4, 3, 4}), {"K", "cell_center", "none"}});
  // This field has 2 soil layers, on its second axis, while the one before it has 4. The soil
  // record below reports 4.
  fields.push_back({field_of("sm", {"y", "soil", "x"}, {3, 2, 4}), {"1", "cell_center", "none"}});
  auto frame = build_canonical_frame(doc, at_hour(0), at_hour(0), c, fields);
  ASSERT_TRUE(frame.has_value()) << frame.error().message;
  const auto& o = *frame->as_object();
  EXPECT_EQ(json::to_text(o.at("grid")),
            R"({"earth_shape":"source_metadata_bound","nx":4,"ny":3,"parameters":{"latitude_first":11.0,)"
            R"("latitude_last":10.0,"longitude_first":4.0,"longitude_last":1.0},)"
            R"("projection":"regular_latitude_longitude","scan_order":"-x,-y","wind_basis":"earth_relative"})");
  EXPECT_EQ(json::to_text(o.at("vertical_coordinates").as_object()->at("soil")),
            R"({"a_coefficients":[],"b_coefficients":[],"coordinate":"soil_depth","level_count":4,)"
            R"("level_values":[],"positive":"down","units":"index"})");
  EXPECT_EQ(json::to_text(o.at("vertical_coordinates").as_object()->at("atmosphere").as_object()->at("level_values")),
            "[85000.0,null]");
  // The mapping lists soil_temperature before moisture and z before a. The output is sorted at
  // both depths, so the document's order does not reach the frame.
  EXPECT_EQ(json::to_text(o.at("initialization_policies")), R"({"moisture":null,"soil_temperature":{"a":2,"z":1}})");
  const auto& descriptors = *o.at("fields").as_array();
  ASSERT_EQ(descriptors.size(), 3u);
  // Descriptors keep the order of the fields passed in, and each equals one digested separately
  // with the same time record.
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(descriptors[i], digest_canonical_field(fields[i], frame_time_record(at_hour(0), at_hour(0))));
  EXPECT_EQ(*o.at("source_id").as_string(), "src");

  const auto lambert = frame_mapping(frame_mapping_text(
      R"({"kind":"isobaric"})", R"({"required_fields":[]})",
      R"({"family":"lambert_conformal","wind_basis":"grid_relative_with_rotation","parameters":{"latin1":30,)"
      R"("latin2":60,"lov":-97,"lat1":20.5,"lon1":-120.25,"dx_m":3000,"dy_m":3000,"nx":4,"ny":3,)"
      R"("earth_radius_m":6371229,"shape_of_earth":6}})"));
  // The same descending axes are used, but a Lambert frame reports "+x,+y", so its scan order does
  // not come from them. Lengths and angles are written as floating-point numbers, while nx, ny and
  // the earth shape code stay integers. The declared wind basis moves into the parameters, as the
  // frame itself reports earth-relative winds.
  auto lf = build_canonical_frame(lambert, at_hour(0), at_hour(0), c, {});
  ASSERT_TRUE(lf.has_value()) << lf.error().message;
  EXPECT_EQ(json::to_text(lf->as_object()->at("grid")),
            R"({"earth_shape":"grib_shape_of_earth:6","nx":4,"ny":3,"parameters":{"axis_unit_m":100000.0,)"
            R"("dx_m":3000.0,"dy_m":3000.0,"earth_radius_m":6371229.0,"lat1":20.5,"latin1":30.0,"latin2":60.0,)"
            R"("lon1":-120.25,"lov":-97.0,"nx":4,"ny":3,"shape_of_earth":6,)"
            R"("source_wind_basis":"grid_relative_with_rotation"},"projection":"lambert_conformal",)"
            R"("scan_order":"+x,+y","wind_basis":"earth_relative"})");
}

TEST(CanonicalFrame, Refusals) {
  const auto c = grid_collection();
  // The mercator case has no target and is refused for its grid, and the target case has no grid
  // yet reaches the target check. The last case spells out its own head because the shared one
  // already holds a valid name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(kFrameHead) + R"("fields":{}})", "mapping_invalid: mapping.coordinates must be an object"},
      {std::string(kFrameHead) + R"("coordinates":{"vertical":[]}})",
       "mapping_invalid: mapping.coordinates.vertical must be an object"},
      {std::string(kFrameHead) + R"("coordinates":{"vertical":{}},"grid":{"family":"mercator"}})",
       "mapping_invalid: unsupported mapping.grid.family \"mercator\"; supported: regular_latitude_longitude, "
       "lambert_conformal"},
      {std::string(kFrameHead) + R"("coordinates":{"vertical":{}},"target":3})",
       "mapping_invalid: mapping.target must be an object"},
      {R"({"schema":"sk-duv.mapping.v1","format":"grib2","name":7,"coordinates":{"vertical":{}},"target":{}})",
       "mapping_invalid: mapping.name must be a string"},
  };
  for (const auto& [text, want] : cases) {
    auto r = build_canonical_frame(frame_mapping(text), at_hour(0), at_hour(0), c, {});
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(refusal_text(r.error()), want);
  }
}

}  // namespace
}  // namespace mapped_engine
