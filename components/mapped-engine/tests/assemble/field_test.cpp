// One mapped field from its group of records: level and soil stacks,
// scalar fields, missing-value kinds, units, axes, labels and cycles.
#include <gtest/gtest.h>

#include <cmath>

#include "mapped_engine/assemble/assemble.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// Runs assemble_mapped_field on hand-made records for one valid time and checks the array,
// metadata or refusal it gives. Fixture holds the mapping, the records and the level list, and its
// run method takes a field name and the positions of the records that make up that field. Choosing
// those records is left to the test. The mapping text in kFields is shared, so the field name
// decides which axes, missing kind and units apply.
const base::time::Instant kCycle{1714521600, 0};  // 2024-05-01 00:00:00
const base::time::Instant kValid{1714543200, 0};  // 2024-05-01 06:00:00

// The grid has 2 rows and 3 columns, so a record holds six values from base_value to base_value +
// 5. Where y and x come last in the result, a new layer starts every six values.
DecodedField record(std::uint64_t ordinal, double level, double base_value, std::uint64_t category = 0,
                    base::time::Instant cycle = kCycle) {
  DecodedField r;
  r.identity.discipline = 0;
  r.identity.category = category;
  r.identity.parameter = 0;
  r.identity.level_type = 100;
  r.identity.level_value = level;
  r.identity.index = ordinal;
  r.identity.product_templates = {0};
  r.source = "in.grib2";
  r.row_coordinates = {10.0, 20.0};
  r.column_coordinates = {1.0, 2.0, 3.0};
  for (int k = 0; k < 6; ++k) r.values.push_back(base_value + k);
  r.reference_time = cycle;
  r.valid_time = kValid;
  return r;
}

struct Fixture {
  MappingDocument mapping;
  std::vector<DecodedField> records;
  std::vector<double> levels;
  // The context is built anew on each run, so a test may change the records between runs. The
  // indices are positions in records, not ordinals.
  Outcome<AssembledField> run(const std::string& name, std::vector<std::size_t> indices) const {
    AssemblyContext c{&mapping, records, "grib2", levels};
    return assemble_mapped_field(c, FieldKey{kValid, std::nullopt, name}, indices);
  }
};

MappingDocument mapping_of(const std::string& fields, const std::string& target = "{}") {
  auto d = mapping_document_from_bytes("m.json", R"({"schema":"sk-duv.mapping.v1","format":"grib2","target":)" +
                                                     target + R"(,"fields":{)" + fields + "}}");
  EXPECT_TRUE(d) << (d ? "" : d.error().message);
  return *d;
}

// T moves its vertical axis to the end and converts units. SOIL lists its selectors for categories
// 2, 1 and 0, and this order decides the order of the layers.
const std::string kFields =
    R"("T":{"source_axes":["vertical","y","x"],"target_axes":["y","x","vertical"],"missing":{"kind":"none"},)"
    R"("units":{"scale":2,"offset":1}},)"
    R"("T2":{"source_axes":["y","x"],"target_axes":["y","x"],"missing":{"kind":"reject"}},)"
    R"("FILL":{"source_axes":["y","x"],"target_axes":["y","x"],"missing":{"kind":"value","value":-9999}},)"
    R"("NANS":{"source_axes":["y","x"],"target_axes":["y","x"],"missing":{"kind":"none"}},)"
    R"("TIMEAX":{"source_axes":["time","y","x"],"target_axes":["time","y","x"],"missing":{"kind":"none"}},)"
    R"("SOIL":{"source_axes":["soil","y","x"],"target_axes":["soil","y","x"],"missing":{"kind":"none"},)"
    R"("selectors":[{"discipline":0,"category":2,"parameter":0},{"discipline":0,"category":1,"parameter":0},)"
    R"({"discipline":0,"category":0,"parameter":0}]})";

TEST(FieldAssembly, VerticalStackFollowsTheLevelList) {
  // The levels arrive as 850, 500, 1000 with ordinals 7, 3, 5, so neither input order nor ordinal
  // order matches the level list.
  Fixture f{mapping_of(kFields), {record(7, 850, 100), record(3, 500, 200), record(5, 1000, 300)}, {500, 850, 1000}};
  auto r = f.run("T", {0, 1, 2});
  ASSERT_TRUE(r) << r.error().message;
  const auto& v = r->field.values;
  EXPECT_EQ(v.shape, (std::vector<std::size_t>{2, 3, 3}));
  // (j, i, k): level k of the list, converted by x * 2 + 1.
  EXPECT_EQ(v.data[0], 200 * 2.0 + 1);
  // With vertical as the last axis, the first three values are the three levels of one grid cell:
  // 401, 201 and 601.
  EXPECT_EQ(v.data[1], 100 * 2.0 + 1);
  EXPECT_EQ(v.data[2], 300 * 2.0 + 1);
  // The references are in sorted order and do not follow the levels: ordinal 5 stands second but
  // belongs to level 1000, the third.
  EXPECT_EQ(r->field.source_references, (std::vector<std::string>{"in.grib2:3", "in.grib2:5", "in.grib2:7"}));
  EXPECT_EQ(r->field.axes, (std::vector<std::string>{"y", "x", "vertical"}));
  EXPECT_EQ(r->source_cycle, kCycle);
  EXPECT_EQ(r->field.missing_count, 0u);
}

TEST(FieldAssembly, MissingValueKinds) {
  Fixture f{mapping_of(kFields), {record(1, 0, 0)}, {}};
  f.records[0].values[1] = std::nan("");
  f.records[0].values[2] = INFINITY;
  auto fill = f.run("FILL", {0});
  ASSERT_TRUE(fill);
  EXPECT_EQ(fill->field.values.data[1], -9999.0);
  EXPECT_EQ(fill->field.values.data[2], -9999.0);
  // Infinity is filled like NaN, and the count describes the filled array, so nothing is left to
  // report.
  EXPECT_EQ(fill->field.missing_count, 0u);
  auto nans = f.run("NANS", {0});
  ASSERT_TRUE(nans);
  // Without a fill value infinity is turned into NaN, so later code has one form of missing value
  // to test for.
  EXPECT_TRUE(std::isnan(nans->field.values.data[2]));
  EXPECT_EQ(nans->field.missing_count, 2u);
  auto reject = f.run("T2", {0});
  ASSERT_FALSE(reject);
  EXPECT_EQ(reject.error().message, "T2 contains missing/non-finite GRIB data");
}

TEST(FieldAssembly, SoilLayersInSelectorOrder) {
  Fixture f{mapping_of(kFields, R"({"soil_layer_count":3})"),
            {record(1, 0, 10, 0), record(2, 0, 20, 1), record(3, 0, 30, 2)},
            {}};
  auto r = f.run("SOIL", {0, 1, 2});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->field.values.shape, (std::vector<std::size_t>{3, 2, 3}));
  // Layer 0 belongs to the first selector, category 2, whose record was passed last with base
  // value 30. Each layer has six cells, so the next ones start at 6 and 12.
  EXPECT_EQ(r->field.values.data[0], 30.0);
  EXPECT_EQ(r->field.values.data[6], 20.0);
  EXPECT_EQ(r->field.values.data[12], 10.0);
}

TEST(FieldAssembly, Refusals) {
  struct Case {
    std::string target;
    std::vector<DecodedField> records;
    std::vector<double> levels;
    std::string field;
    std::vector<std::size_t> indices;
    std::string class_text, message;
  };
  // Coverage mismatches give selector_unmatched, while the other cases give frame_invalid. A soil
  // record must match exactly one selector, and no selector may be used twice. The selector number
  // in the message counts from zero, so two records of category 0 are reported as selector 2. The
  // last case passes kValid as the cycle of its second record to mix cycles within one field.
  const std::vector<Case> cases = {
      {"{}",
       {record(1, 0, 0)},
       {},
       "TIMEAX",
       {0},
       "frame_invalid",
       "GRIB embedded time/member metadata must not also appear in TIMEAX.source_axes"},
      {"{}",
       {record(1, 850, 0), record(2, 850, 0)},
       {850},
       "T",
       {0, 1},
       "frame_invalid",
       "duplicate T GRIB level 850 at 2024-05-01 06:00:00"},
      {"{}",
       {record(1, 1000, 0), record(2, 850, 0), record(3, 500, 0)},
       {1000, 850, 700, 500},
       "T",
       {0, 1, 2},
       "selector_unmatched",
       "T vertical coverage mismatch; missing=[700.0], extra=[]"},
      {"{}",
       {record(1, 850.0000004, 0)},
       {850},
       "T",
       {0},
       "selector_unmatched",
       "T vertical coverage mismatch; missing=[850.0], extra=[850.0000004]"},
      {"{}",
       {record(1, 0, 0), record(2, 0, 0)},
       {},
       "T2",
       {0, 1},
       "frame_invalid",
       "duplicate GRIB messages for scalar field T2 at 2024-05-01 06:00:00"},
      {"{}",
       {record(1, 0, 0)},
       {},
       "SOIL",
       {0},
       "frame_invalid",
       "soil_layer_count is required to stack GRIB soil fields"},
      {R"({"soil_layer_count":4})",
       {record(1, 0, 0), record(2, 0, 0)},
       {},
       "SOIL",
       {0, 1},
       "frame_invalid",
       "SOIL has 2 GRIB soil records; the mapping declares 3 ordered soil selectors"},
      {R"({"soil_layer_count":3})",
       {record(1, 0, 0, 0), record(2, 0, 0, 1), record(9, 0, 0, 5)},
       {},
       "SOIL",
       {0, 1, 2},
       "frame_invalid",
       "SOIL GRIB soil record 9 matches 0 selectors; expected exactly one"},
      {R"({"soil_layer_count":3})",
       {record(1, 0, 0, 0), record(2, 0, 0, 0), record(3, 0, 0, 1)},
       {},
       "SOIL",
       {0, 1, 2},
       "frame_invalid",
       "duplicate SOIL GRIB soil selector 2 at 2024-05-01 06:00:00"},
      {"{}",
       {record(1, 850, 0), record(2, 500, 0, 0, kValid)},
       {850, 500},
       "T",
       {0, 1},
       "frame_invalid",
       "T GRIB records mix source cycles at 2024-05-01 06:00:00"},
  };
  for (const auto& c : cases) {
    Fixture f{mapping_of(kFields, c.target), c.records, c.levels};
    auto r = f.run(c.field, c.indices);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().class_text, c.class_text);
    EXPECT_EQ(r.error().message, c.message);
  }
}

}  // namespace
}  // namespace mapped_engine
