// A source's decoded records assembled: selection, the source-wide checks
// and the finishing steps, with refusals in one table.
#include <gtest/gtest.h>

#include <cmath>

#include "mapped_engine/assemble/assemble.hpp"
#include "mapped_engine/assemble/record_sets.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// Builds a small in-memory set of GRIB records and a JSON mapping, runs them through
// assemble_grib_fields, and checks the resulting fields, axes and refusal texts. Tests start from
// a copy of good_records and edit it by position, so the order of its records matters to the
// expected messages. mapping_text gives the matching mapping, with the vertical declaration
// swapped per test. Two helpers of the assembly, coordinate_axes_differ and field_accepts_level,
// are also called directly for their edge cases.
const base::time::Instant kCycle0{1714521600, 0};    // 2024-05-01 00:00:00
const base::time::Instant kSixOfMay{1714543200, 0};  // 2024-05-01 06:00:00
const base::time::Instant kTwelve{1714564800, 0};    // 2024-05-01 12:00:00

// The record covers a 2 by 2 grid, so its four values run from base_value to base_value + 3 in row
// order. good_records restarts the ordinal at 12:00, so an ordinal alone does not identify a
// record.
DecodedField grib_record(std::uint64_t ordinal, std::uint64_t category, double level, base::time::Instant valid,
                         double base_value) {
  DecodedField r;
  r.identity.discipline = 0;
  r.identity.category = category;
  r.identity.parameter = 0;
  r.identity.level_type = category == 3 ? 1 : 100;
  r.identity.level_value = level;
  r.identity.index = ordinal;
  r.identity.product_templates = {0};
  r.generating_process = GeneratingProcess{2, 96};
  r.source = "a.grib2";
  r.row_coordinates = {50.0, 49.0};
  r.column_coordinates = {0.0, 1.0};
  for (int k = 0; k < 4; ++k) r.values.push_back(base_value + k);
  r.grid_fingerprint = "fp";
  r.reference_time = kCycle0;
  r.valid_time = valid;
  return r;
}

// t (category 0) on levels, z (category 3) cycle-invariant at the surface.
std::string mapping_text(const std::string& vertical = R"("kind":"isobaric")", const std::string& t_extra = "") {
  // The vertical text goes inside coordinates.vertical and has no leading comma, while t_extra
  // follows the selectors of t and must bring its own. td is a derived field without selectors, so
  // no record feeds it and it is absent from the assembled result.
  return R"({"schema":"sk-duv.mapping.v1","format":"grib2","grid":{"family":"regular_latitude_longitude"},)"
         R"("coordinates":{"vertical":{)" +
         vertical +
         R"(}},"fields":{)"
         R"("t":{"source_axes":["vertical","y","x"],"target_axes":["vertical","y","x"],"missing":{"kind":"none"},)"
         R"("selectors":[{"discipline":0,"category":0,"parameter":0}])" +
         t_extra +
         R"(},)"
         R"("z":{"source_axes":["y","x"],"target_axes":["y","x"],"missing":{"kind":"none"},)"
         R"("time_binding":"cycle_invariant","selectors":[{"discipline":0,"category":3,"parameter":0}]},)"
         R"("td":{"derivation":"dewpoint","source_axes":["y","x"],"target_axes":["y","x"],"missing":{"kind":"none"}}}})";
}

MappingDocument doc_from(const std::string& text) {
  auto d = mapping_document_from_bytes("m.json", text);
  EXPECT_TRUE(d) << (d ? "" : d.error().message);
  return *d;
}

// Level 850 comes before 500 at 06:00 and after it at 12:00, so an ascending result at both times
// cannot come from input order alone. z is supplied only at 06:00, leaving 12:00 to the broadcast.
std::vector<DecodedField> good_records() {
  return {grib_record(0, 0, 850, kSixOfMay, 10), grib_record(1, 0, 500, kSixOfMay, 20),
          grib_record(2, 3, 0, kSixOfMay, 5), grib_record(0, 0, 500, kTwelve, 30), grib_record(1, 0, 850, kTwelve, 40)};
}

TEST(GribAssembly, InfersLevelsAndBroadcastsInvariantFields) {
  const auto doc = doc_from(mapping_text());
  const auto records = good_records();
  auto r = assemble_grib_fields(doc, records);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->vertical, (std::vector{500.0, 850.0}));
  EXPECT_EQ(r->grid_fingerprint, "fp");
  EXPECT_EQ(r->latitude, (std::vector{50.0, 49.0}));
  // Two valid times with t and z each; the fourth field is the broadcast copy of z at 12:00.
  EXPECT_EQ(r->fields.size(), 4u);
  const auto& t12 = r->fields.at(FieldKey{kTwelve, std::nullopt, "t"});
  // Each level holds 2 x 2 = 4 cells, so index 4 starts the 850 level, which comes from the last
  // record with base value 40.
  EXPECT_EQ(t12.values.shape, (std::vector<std::size_t>{2, 2, 2}));
  EXPECT_EQ(t12.values.data[0], 30.0);  // level 500 first
  EXPECT_EQ(t12.values.data[4], 40.0);
  EXPECT_EQ(r->fields.at(FieldKey{kTwelve, std::nullopt, "z"}).values.data[0], 5.0);
  EXPECT_EQ(r->valid_time_cycles.size(), 2u);
  EXPECT_TRUE(r->hybrid_a.empty());
}

TEST(GribAssembly, HybridCoefficientsFromTheSharedPvList) {
  auto records = good_records();
  const std::vector<double> pv = {0, 100, 200, 0, 0.5, 1};
  // z is selected too but keeps an empty pv, and the assembly still succeeds, so a surface record
  // without a list does not break the rule of one shared list.
  for (auto& rec : records)
    if (rec.identity.category == 0) rec.pv = pv;
  auto r = assemble_grib_fields(doc_from(mapping_text(R"("kind":"hybrid_sigma_pressure")")), records);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->hybrid_a, (std::vector<double>{0, 100, 200}));
  EXPECT_EQ(r->hybrid_b, (std::vector<double>{0, 0.5, 1}));
}

TEST(GribAssembly, CoordinateAxesDiffer) {
  const auto nan = std::nan("");
  // Edits to these records stay in place for the later checks, which is why the index lists
  // further down leave out records that already differ.
  std::vector<DecodedField> records = good_records();
  const std::vector<double> rows = {50.0, 49.0}, columns = {0.0, 1.0};
  const std::vector<std::size_t> all = {0, 1, 2, 3, 4};
  EXPECT_FALSE(coordinate_axes_differ(records, all, rows, columns));
  EXPECT_FALSE(coordinate_axes_differ(records, {}, {}, {}));
  // -0.0 equals 0.0.
  records[1].column_coordinates = {-0.0, 1.0};
  EXPECT_FALSE(coordinate_axes_differ(records, all, rows, columns));
  // A NaN never equals, even in the same place on both sides.
  records[1].row_coordinates = {nan, 49.0};
  EXPECT_TRUE(coordinate_axes_differ(records, all, std::vector<double>{nan, 49.0}, columns));
  // Only the listed records count; a longer first axis differs.
  records[3].row_coordinates = {50.0, 49.0, 48.0};
  EXPECT_FALSE(coordinate_axes_differ(records, std::vector<std::size_t>{0, 2}, rows, columns));
  EXPECT_TRUE(coordinate_axes_differ(records, std::vector<std::size_t>{0, 3}, rows, columns));
  records[4].column_coordinates = {0.0};
  EXPECT_TRUE(coordinate_axes_differ(records, std::vector<std::size_t>{4}, rows, columns));
}

TEST(GribAssembly, Refusals) {
  using Edit = std::function<void(std::vector<DecodedField>&)>;
  // An empty message marks a case that must succeed; the loop then checks the missing count
  // instead of an error.
  struct Case {
    std::string mapping;
    // Edits address records by their position in good_records: 0 and 1 are t at 06:00, 2 is z at
    // 06:00, 3 and 4 are t at 12:00.
    Edit edit;
    std::string class_text, message;
  };
  const std::string plain = mapping_text();
  const std::string hybrid = mapping_text(R"("kind":"hybrid_sigma_pressure")");
  const std::string declared = mapping_text(R"("kind":"isobaric","levels":[500,850])");
  const std::vector<Case> cases = {
      {plain, [](auto& r) { r.clear(); }, "selector_unmatched", "no mapped GRIB records were decoded"},
      {plain,
       [](auto& r) {
         for (auto& x : r) x.identity.category = 9;
       },
       "selector_unmatched", "no GRIB messages match the mapping selectors"},
      {plain, [](auto& r) { r[3].grid_fingerprint = "other"; }, "frame_invalid",
       "selected GRIB fields do not share one source grid"},
      {plain, [](auto& r) { r[4].row_coordinates.push_back(48.0); }, "frame_invalid",
       "selected GRIB coordinate axes differ"},
      {plain, [](auto& r) { r[2].identity.member = "1"; }, "frame_invalid",
       "mapped WRF initialization requires exactly one GRIB member"},
      {plain,
       [](auto& r) {
         // Record 0 keeps process 96, so 06:00 now mixes two identities. 12:00 stays uniform and
         // is not listed.
         r[1].generating_process = GeneratingProcess{2, 81};
       },
       "frame_invalid",
       "selected GRIB2 fields mix generating-process identities within a valid time: [(2024-05-01T06:00:00, None)]"},
      {plain,
       [](auto& r) {
         // The two templates sit at different valid times and both appear in one message, so
         // offenders are gathered across the source before the refusal.
         r[0].identity.product_templates = {8};
         r[3].identity.product_templates = {11};
       },
       "frame_invalid",
       "selected GRIB fields use interval/derived time semantics that sk-duv.mapping.v1 cannot bind: [(0, [8]), (0, "
       "[11])]"},
      {plain, [](auto& r) { r.pop_back(); }, "frame_invalid",
       "GRIB atmospheric fields do not share one complete vertical inventory"},
      {declared, [](auto& r) { r[1].identity.level_value = 850; }, "frame_invalid",
       "duplicate t GRIB level 850 at 2024-05-01 06:00:00"},
      {hybrid, [](auto& r) { r[0].pv = {0, 100, 200, 0, 0.5, 1}; }, "frame_invalid",
       "selected GRIB records do not share one pv coordinate list; hybrid A/B coefficients must be identical across "
       "the source"},
      {hybrid, [](auto&) {}, "frame_invalid",
       "hybrid_sigma_pressure source supplies no A/B coefficients: the selected records carry no pv coordinate "
       "octets and the mapping declares no inline vertical.hybrid_a/hybrid_b literals"},
      {plain, [](auto& r) { r[2].reference_time = kSixOfMay; }, "frame_invalid",
       "mapped GRIB fields mix source cycles at 2024-05-01 06:00:00"},
      {plain,
       [](auto& r) {
         // Both 12:00 records move together, so each valid time still has one cycle of its own.
         // Only the broadcast of z, which spans both times, meets the 00:00 and 06:00 cycles
         // together.
         r[3].reference_time = kSixOfMay;
         r[4].reference_time = kSixOfMay;
       },
       "frame_invalid",
       "cycle-invariant fields cannot broadcast across mixed source cycles {2024-05-01T00:00:00, "
       "2024-05-01T06:00:00}; one broadcast belongs to one cycle"},
      {plain,
       [](auto& r) {
         // NaN and infinity both count as missing, which gives the 2 checked in the loop. Neither
         // is refused, since t declares the missing kind none.
         r[1].values[0] = std::nan("");
         r[1].values[1] = INFINITY;
       },
       "", ""},
  };
  for (const auto& c : cases) {
    auto records = good_records();
    c.edit(records);
    auto r = assemble_grib_fields(doc_from(c.mapping), records);
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->fields.at(FieldKey{kSixOfMay, std::nullopt, "t"}).missing_count, 2u);
      continue;
    }
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().class_text, c.class_text);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(GribAssembly, DeclaredLevelsAdmitWithinTolerance) {
  auto records = good_records();
  records.push_back(grib_record(9, 0, 700, kSixOfMay, 0));  // not declared: not selected
  records[0].identity.level_value = 850.0000004;            // admitted, but a level of its own
  const auto doc = doc_from(mapping_text(R"("kind":"isobaric","levels":[500,850])"));
  auto r = assemble_grib_fields(doc, records);
  ASSERT_FALSE(r);
  // Admission uses a tolerance but coverage compares levels exactly, so 850.0000004 leaves 850
  // uncovered and is itself surplus.
  EXPECT_EQ(r.error().message, "t vertical coverage mismatch; missing=[850.0], extra=[850.0000004]");
  // The 700 record is still in the list for this second run, and the successful result shows that
  // it is left out.
  records[0].identity.level_value = 850;
  r = assemble_grib_fields(doc, records);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->vertical, (std::vector{500.0, 850.0}));
}

TEST(GribAssembly, FieldAcceptsLevelOnlyNearADeclaredLevel) {
  struct Case {
    const char* field;
    std::vector<double> levels;
    double level;
    bool accepted;
  };
  const char* vertical = R"({"source_axes":["vertical","y","x"]})";
  const char* flat = R"({"source_axes":["y","x"]})";
  // The offsets 0.0000009 and 0.0000012 bracket the tolerance. An empty level list accepts any
  // level, and a field without a vertical source axis ignores the list.
  const std::vector<Case> cases = {
      {vertical, {500, 850}, 850.0000009, true},
      {vertical, {500, 850}, 850.0000012, false},
      {vertical, {500, 850}, 700, false},
      {vertical, {}, 700, true},
      {flat, {500, 850}, 700, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.level));
    auto object = parse_json_document(c.field);
    ASSERT_TRUE(object.has_value()) << object.error();
    const auto r = field_accepts_level(c.levels, MappingField{"t", &*object}, c.level);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, c.accepted);
  }
  // A source_axes value that is not a list gives an error, which callers must tell apart from a
  // plain false.
  auto bad = parse_json_document(R"({"source_axes":5})");
  ASSERT_TRUE(bad.has_value());
  EXPECT_FALSE(field_accepts_level(std::vector{850.0}, MappingField{"t", &*bad}, 850).has_value());
}

}  // namespace
}  // namespace mapped_engine
