// Hybrid coefficients and the water masking of land-only fields.
#include <gtest/gtest.h>

#include <cmath>

#include "mapped_engine/assemble/assemble.hpp"
#include "mapped_engine/assemble/lambert_rotation.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// Checks separate steps of assembly on small hand-made inputs: splitting a pv list into hybrid A
// and B coefficients, blanking the water cells of land-only fields, spreading cycle-invariant
// fields over the valid times, and turning grid-relative winds. The date texts are checked as
// well. Apart from the coefficients and dates, the steps read a FieldTable filled through put and
// return their result separately, so a test can call a step again on the same table. Refusal
// tables compare the full message, so any change of wording must be made here too.
const std::string kMappingHead = R"({"schema":"sk-duv.mapping.v1","format":"grib2")";

// The extra text is spliced in after the kind, inside the vertical object, so it must start with a
// comma unless it is empty.
MappingDocument mapping_with_vertical(const std::string& vertical_extra) {
  auto d = mapping_document_from_bytes(
      "m.json",
      kMappingHead + R"(,"coordinates":{"vertical":{"kind":"hybrid_sigma_pressure")" + vertical_extra + "}}}");
  EXPECT_TRUE(d) << (d ? "" : d.error().message);
  return *d;
}

// The list holds m A values and then m B values. For m = 3 it is 0, 100, 200, 0, 1/3, 2/3, so
// index 1 is an A value and indices 3 to 5 are B values. The refusal cases spoil entries by these
// positions.
std::vector<double> pv_of(std::size_t m, double a0 = 100.0) {
  std::vector<double> pv;
  for (std::size_t i = 0; i < m; ++i) pv.push_back(a0 * static_cast<double>(i));
  for (std::size_t i = 0; i < m; ++i) pv.push_back(static_cast<double>(i) / static_cast<double>(m));
  return pv;
}

TEST(HybridCoefficients, HalvesOfThePvList) {
  const auto doc = mapping_with_vertical("");
  // Ten levels accept eleven coefficients, one per half-level interface, or ten, one per full
  // level.
  for (const std::size_t m : {11u, 10u}) {
    const auto pv = pv_of(m);
    auto r = hybrid_coefficients_from_pv(doc, 10, pv);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->first, std::vector<double>(pv.begin(), pv.begin() + static_cast<std::ptrdiff_t>(m)));
    EXPECT_EQ(r->second, std::vector<double>(pv.begin() + static_cast<std::ptrdiff_t>(m), pv.end()));
  }
  auto edge = pv_of(3);
  // Negative zero passes as non-negative, and a B value of exactly 1 is still within range. Index
  // 5 is the last B value.
  edge[0] = -0.0;
  edge[5] = 1.0;
  EXPECT_TRUE(hybrid_coefficients_from_pv(doc, 3, edge));
}

TEST(HybridCoefficients, LiteralsServeWithoutPvAndAgreeWithIt) {
  const auto doc = mapping_with_vertical(R"(,"hybrid_a":[0,500.0004,1000],"hybrid_b":[0,0.5,1])");
  // Three literals serve two levels as half-level interfaces, and without a pv list they are
  // returned as declared.
  auto alone = hybrid_coefficients_from_pv(doc, 2, {});
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->first, (std::vector{0.0, 500.0004, 1000.0}));
  // The literal 500.0004 counts as agreeing with the pv value 500, so agreement is judged with a
  // tolerance and not by equality. This time the three coefficients serve three full levels.
  const std::vector<double> pv = {0, 500, 1000, 0, 0.5, 1};
  auto both = hybrid_coefficients_from_pv(doc, 3, pv);
  ASSERT_TRUE(both) << both.error().message;
  EXPECT_EQ(both->first, (std::vector{0.0, 500.0, 1000.0}));  // the pv values win
}

TEST(HybridCoefficients, Refusals) {
  struct Case {
    std::string vertical;
    std::size_t levels;
    std::vector<double> pv;
    std::string class_text, message;
  };
  // The range limits have almost no slack: -1e-9 is already refused for A, and 1.0000001 for B.
  auto neg_a = pv_of(3);
  neg_a[1] = -1e-9;
  auto big_b = pv_of(3);
  big_b[4] = 1.0000001;
  auto nan_b = pv_of(3);
  nan_b[3] = std::nan("");
  // frame_invalid covers coefficients that are absent, out of range, wrong in number or in
  // conflict with each other. mapping_invalid is used where hybrid_a and hybrid_b do not pair up.
  // In the last case the pv list would fit two levels by itself, but a lone hybrid_a is still
  // refused.
  const std::vector<Case> cases = {
      {"",
       10,
       {},
       "frame_invalid",
       "hybrid_sigma_pressure source supplies no A/B coefficients: the selected records carry no pv coordinate "
       "octets and the mapping declares no inline vertical.hybrid_a/hybrid_b literals"},
      {R"(,"hybrid_a":[1,2,3,4],"hybrid_b":[0,0,0,0])",
       2,
       {},
       "frame_invalid",
       "hybrid coefficient count mismatch: vertical.hybrid_a declares 4 coefficients; 2 levels accept 3 "
       "(half-level interfaces) or 2 (full levels)"},
      {"", 10, pv_of(12), "frame_invalid",
       "hybrid coefficient count mismatch: the pv coordinate octets carry 12 A and 12 B coefficients; 10 levels "
       "accept 11 (half-level interfaces) or 10 (full levels)"},
      {"", 10, std::vector<double>(21, 0.0), "frame_invalid", "pv coordinate list length 21 is not an even A+B split"},
      {"", 3, neg_a, "frame_invalid", "pv A coefficients must be finite and non-negative (Pa)"},
      {"", 3, big_b, "frame_invalid", "pv B coefficients must be finite within [0, 1]"},
      {"", 3, nan_b, "frame_invalid", "pv B coefficients must be finite within [0, 1]"},
      {R"(,"hybrid_a":[0,100],"hybrid_b":[0,0.5])", 3, pv_of(3), "frame_invalid",
       "inline vertical.hybrid_a declares 2 coefficients but the source's pv octets carry 3; the literals disagree "
       "with the bytes"},
      {R"(,"hybrid_a":[0,100,200],"hybrid_b":[0,0.4,0.6666666666666666])", 3, pv_of(3), "frame_invalid",
       "inline vertical.hybrid_b literals disagree with the source's pv octets at index 1: literal 0.4 vs pv "
       "0.3333333333333333"},
      {R"(,"hybrid_a":[0,100,250],"hybrid_b":[0,0.3333333333333333,0.6666666666666666])", 3, pv_of(3), "frame_invalid",
       "inline vertical.hybrid_a literals disagree with the source's pv octets at index 2: literal 250 vs pv 200"},
      // The two literal halves must pair up, with or without a pv list.
      {R"(,"hybrid_a":[0,100,200],"hybrid_b":[0,0.5])",
       2,
       {},
       "mapping_invalid",
       "vertical.hybrid_b declares 2 coefficients but vertical.hybrid_a declares 3; every level needs one A and one "
       "B"},
      {R"(,"hybrid_a":[0,100,200])", 2, pv_of(3), "mapping_invalid",
       "vertical.hybrid_a and vertical.hybrid_b must be declared together; one half of a coefficient pair prices no "
       "pressure"},
  };
  for (const auto& c : cases) {
    auto r = hybrid_coefficients_from_pv(mapping_with_vertical(c.vertical), c.levels, c.pv);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().class_text, c.class_text);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// ---- land and water masks

const base::time::Instant kT0{1714521600, 0};  // 2024-05-01 00:00:00
const base::time::Instant kT1{1714543200, 0};  // 2024-05-01 06:00:00

// No coordinates or target are declared, so the steps tested with this document work from the
// field declarations alone.
MappingDocument document_with_fields(const std::string& fields) {
  auto d = mapping_document_from_bytes("m.json", kMappingHead + R"(,"fields":{)" + fields + "}}");
  EXPECT_TRUE(d) << (d ? "" : d.error().message);
  return *d;
}

std::string field_of(const std::string& name, const std::string& kind) {
  return "\"" + name + R"(":{"missing":{"kind":")" + kind + "\"}}";
}

// The reference time is kT0 whatever valid time is given. missing_count is taken from the values,
// so a field starts out consistent and a later change in the count comes from the step under test.
MappedField field(const std::string& name, base::time::Instant t, std::vector<std::size_t> shape,
                  std::vector<double> values) {
  MappedField f;
  f.name = name;
  f.valid_time = t;
  f.reference_time = kT0;
  f.values = *FieldArray::from(std::move(shape), std::move(values));
  f.missing_count = count_nan_values(f.values);
  return f;
}

void put(FieldTable& table, MappedField f) {
  // The key must be built before the field is moved into the table, because it copies the time,
  // member and name out of it. A second field with the same key replaces the first.
  FieldKey key{f.valid_time, f.member, f.name};
  table.insert_or_assign(std::move(key), std::move(f));
}

TEST(LandMask, WaterCellsBecomeMissingAtEveryLayer) {
  const auto doc = document_with_fields(field_of("land_fraction", "none") + "," + field_of("soil_t", "landmask_water"));
  FieldTable table;
  // A cell is land from 0.5 upwards: cell 0 at exactly 0.5 is kept, while cell 1 at 0.4999 and
  // cell 3 at 0 are water.
  put(table, field("land_fraction", kT0, {2, 2}, {0.5, 0.4999, 1.0, 0.0}));
  const double nan = std::nan("");
  put(table, field("soil_t", kT0, {2, 2, 2}, {nan, 2, 3, 4, 5, 6, 7, 8}));
  put(table, field("soil_t", kT1, {2, 2}, {1, 2, 3, 4}));
  auto r = apply_landmask_water(doc, table);
  ASSERT_FALSE(r);  // kT1 has a marked field but no land_fraction
  EXPECT_EQ(r.error().message,
            "landmask_water fields [\"soil_t\"] at 2024-05-01 06:00:00 have no decoded land_fraction to key water "
            "cells from");
  table.erase(FieldKey{kT1, std::nullopt, "soil_t"});
  r = apply_landmask_water(doc, table);
  ASSERT_TRUE(r) << r.error().message;
  const auto& soil = r->at(FieldKey{kT0, std::nullopt, "soil_t"});
  EXPECT_TRUE(std::isnan(soil.values.data[0]));  // NaN over land stays
  EXPECT_TRUE(std::isnan(soil.values.data[1]));
  EXPECT_EQ(soil.values.data[2], 3.0);
  EXPECT_TRUE(std::isnan(soil.values.data[3]));
  // The second layer starts at index 4 and reuses the same mask, so index 4 is land cell 0 and
  // index 5 is water cell 1.
  EXPECT_EQ(soil.values.data[4], 5.0);
  EXPECT_TRUE(std::isnan(soil.values.data[5]));
  EXPECT_TRUE(std::isnan(soil.values.data[7]));
  // Two water cells in each of two layers make four, and the NaN that was already over land makes
  // five. The count is therefore renewed after masking.
  EXPECT_EQ(soil.missing_count, 5u);
  // The mask field itself has the kind none, so its values over water are left as they are.
  EXPECT_EQ(r->at(FieldKey{kT0, std::nullopt, "land_fraction"}).values.data[1], 0.4999);
}

TEST(LandMask, UnmarkedMappingsAndTimesNeedNoLandFraction) {
  FieldTable table;
  put(table, field("soil_t", kT0, {1, 2}, {1, 2}));
  // No field is marked landmask_water, so the absence of land_fraction is not an error.
  auto r = apply_landmask_water(document_with_fields(field_of("soil_t", "none")), table);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 1u);
}

TEST(LandMask, Refusals) {
  // b is declared before a, yet the message lists a first, so names are not reported in
  // declaration order.
  const auto doc = document_with_fields(field_of("land_fraction", "none") + "," + field_of("b", "landmask_water") +
                                        "," + field_of("a", "landmask_water"));
  struct Case {
    std::vector<MappedField> fields;
    std::string message;
  };
  const double nan = std::nan("");
  // The mask must be finite, two-dimensional and not empty, and its shape must equal the last two
  // extents of the field. In the last case both arrays hold six values, but [2, 3] against [3, 2]
  // would pair the wrong cells, so equal size is not enough.
  const std::vector<Case> cases = {
      {{field("a", kT0, {1, 1}, {1}), field("b", kT0, {1, 1}, {1})},
       "landmask_water fields [\"a\", \"b\"] at 2024-05-01 00:00:00 have no decoded land_fraction to key water cells "
       "from"},
      {{field("a", kT0, {1, 2}, {1, 2}), field("land_fraction", kT0, {1, 2}, {1, nan})},
       "land_fraction must be a finite 2-D field to serve as the landmask_water mask"},
      {{field("a", kT0, {2}, {1, 2}), field("land_fraction", kT0, {2}, {1, 1})},
       "land_fraction must be a finite 2-D field to serve as the landmask_water mask"},
      {{field("a", kT0, {0, 0}, {}), field("land_fraction", kT0, {0, 0}, {})},
       "land_fraction at 2024-05-01 00:00:00 has no cells to key water cells from"},
      {{field("a", kT0, {2, 3}, {1, 2, 3, 4, 5, 6}), field("land_fraction", kT0, {3, 2}, {1, 1, 1, 1, 1, 1})},
       "landmask_water field a at 2024-05-01 00:00:00 has shape [2, 3], whose last two extents differ from "
       "land_fraction's [3, 2]"},
  };
  for (const auto& c : cases) {
    FieldTable table;
    for (const auto& f : c.fields) put(table, f);
    auto r = apply_landmask_water(doc, table);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().class_text, "frame_invalid");
    EXPECT_EQ(r.error().message, c.message);
  }
  // A field without a missing kind is refused from the mapping alone, even when the table is
  // empty.
  auto missing_kind = apply_landmask_water(document_with_fields(R"("a":{})"), FieldTable{});
  ASSERT_FALSE(missing_kind);
  EXPECT_EQ(missing_kind.error().class_text, "mapping_invalid");
}

// ---- time binding

std::string bound_field(const std::string& name, const std::string& binding) {
  // The binding is raw JSON, so a string must bring its own quotes. Numbers and null can be passed
  // in the same way.
  return "\"" + name + R"(":{"missing":{"kind":"none"},"time_binding":)" + binding + "}";
}

base::time::Instant hours(int h) { return base::time::Instant{kT0.unix_s + h * 3600, 0}; }

TEST(TimeBinding, BroadcastsOneArrayOverTheForcingAxis) {
  // u has a number as its binding and the call still succeeds, so a binding that is not a string
  // is not refused.
  const auto doc = document_with_fields(bound_field("orography", "\"cycle_invariant\"") + "," +
                                        bound_field("t", "\"per_valid_time\"") + "," + bound_field("u", "3"));
  FieldTable table;
  CycleMap cycles;
  for (int h = 0; h < 5; ++h) {
    put(table, field("t", hours(h), {1, 2}, {1.0 * h, 2}));
    cycles.emplace(ValidTimeKey{hours(h), std::nullopt}, kT0);
  }
  cycles[ValidTimeKey{hours(4), std::nullopt}] = std::nullopt;  // no known cycle: no second cycle either
  for (const int h : {0, 2, 7}) {
    put(table, field("orography", hours(h), {1, 2}, {100, -0.0}));
    // emplace leaves the existing entries for hours 0 and 2 alone, so only hour 7 is added.
    cycles.emplace(ValidTimeKey{hours(h), std::nullopt}, kT0);
  }
  auto r = broadcast_cycle_invariant_fields(doc, table, cycles);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->cycles.size(), 5u);  // hour 7 held only the invariant field
  EXPECT_FALSE(r->cycles.contains(ValidTimeKey{hours(7), std::nullopt}));
  std::size_t copies = 0;
  for (const auto& [key, f] : r->fields) {
    if (key.name != "orography") continue;
    ++copies;
    EXPECT_EQ(f.valid_time, key.valid_time);
    EXPECT_EQ(f.values.data, (std::vector{100.0, -0.0}));
    // A copy takes the cycle of the time it is placed at. Hour 4 has no known cycle, so its copy
    // has none, although the supplied arrays carry kT0.
    if (key.valid_time == hours(4))
      EXPECT_FALSE(f.reference_time.has_value());
    else
      EXPECT_EQ(f.reference_time, kT0);
  }
  EXPECT_EQ(copies, 5u);
  // Five t fields and five copies. The array supplied at hour 7 is not kept, because no
  // time-dependent field exists there.
  EXPECT_EQ(r->fields.size(), 10u);
  // No cycle-invariant declaration: both maps come back as they were.
  auto same = broadcast_cycle_invariant_fields(document_with_fields(bound_field("t", "\"x\"")), table, cycles);
  // Without a broadcast nothing is dropped: hour 7 keeps both its field and its cycle entry,
  // unlike in the result above.
  ASSERT_TRUE(same);
  EXPECT_EQ(same->fields.size(), table.size());
  EXPECT_EQ(same->cycles, cycles);
}

TEST(TimeBinding, Refusals) {
  const auto doc = document_with_fields(bound_field("a_inv", "\"cycle_invariant\"") + "," +
                                        bound_field("b_inv", "\"cycle_invariant\"") + "," + bound_field("t", "null"));
  const double nan = std::nan("");
  struct Case {
    std::vector<MappedField> fields;
    std::vector<std::pair<int, int>> cycles;  // (valid hour, cycle hour)
    std::string message;
  };
  // The first case has no time-dependent field, so there are no times to broadcast onto. In the
  // third, a_inv has equal values but shape {2} against {1, 2}, which counts as a change, and it
  // is the name reported although b_inv would fail too. In the fourth, the two b_inv arrays are
  // alike, but a NaN never equals itself, so they also count as changed.
  const std::vector<Case> cases = {
      {{field("a_inv", hours(0), {1}, {1}), field("a_inv", hours(1), {1}, {1})},
       {},
       "every decoded mapped field is declared time-invariant; there is no time-dependent state to define the "
       "forcing axis"},
      {{field("t", hours(6), {1}, {1}), field("t", hours(12), {1}, {1}), field("a_inv", hours(6), {1}, {1})},
       {{6, 0}, {12, 6}},
       "cycle-invariant fields cannot broadcast across mixed source cycles {2024-05-01T00:00:00, "
       "2024-05-01T06:00:00}; one broadcast belongs to one cycle"},
      {{field("t", hours(0), {2}, {1, 2}), field("b_inv", hours(0), {2}, {1, nan}),
        field("b_inv", hours(1), {2}, {1, nan}), field("a_inv", hours(0), {2}, {1, 2}),
        field("a_inv", hours(1), {1, 2}, {1, 2})},
       {},
       "cycle-invariant field a_inv changes across its supplied valid times; the declaration promises one array per "
       "source cycle"},
      {{field("t", hours(0), {2}, {1, 2}), field("b_inv", hours(0), {2}, {1, nan}),
        field("b_inv", hours(1), {2}, {1, nan})},
       {},
       "cycle-invariant field b_inv changes across its supplied valid times; the declaration promises one array per "
       "source cycle"},
  };
  for (const auto& c : cases) {
    FieldTable table;
    for (const auto& f : c.fields) put(table, f);
    CycleMap cycles;
    for (const auto& [v, cy] : c.cycles) cycles.emplace(ValidTimeKey{hours(v), std::nullopt}, hours(cy));
    auto r = broadcast_cycle_invariant_fields(doc, table, cycles);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().class_text, "frame_invalid");
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(TimeBinding, DateTimeTexts) {
  // The fraction takes three, six or nine digits, whichever is the shortest that holds it:
  // 500000000 ns gives .500, 1000 ns gives .000001, and 7 ns needs all nine.
  EXPECT_EQ(naive_datetime_text(base::time::Instant{kT0.unix_s, 500000000}, 'T'), "2024-05-01T00:00:00.500");
  EXPECT_EQ(naive_datetime_text(base::time::Instant{kT0.unix_s, 1000}, ' '), "2024-05-01 00:00:00.000001");
  EXPECT_EQ(naive_datetime_text(base::time::Instant{kT0.unix_s, 7}, ' '), "2024-05-01 00:00:00.000000007");
  // This instant lies 731 days before the start of year 1: 366 for leap year 0 and 365 for year
  // -1. The minus sign comes on top of the four year digits.
  EXPECT_EQ(naive_datetime_text(base::time::Instant{-62198755200, 0}, 'T'), "-0001-01-01T00:00:00");
}

// ---- wind rotation

LambertParameters small_lambert(std::int64_t nx, std::int64_t ny) {
  LambertParameters p;
  p.latin1 = 30;
  p.latin2 = 60;
  // The first grid point has this same longitude, so its rotation angle is zero and its wind must
  // come out unchanged.
  p.lov = -100;
  p.lat1 = 40;
  p.lon1 = -100;
  p.dx_m = 50000;
  p.dy_m = 50000;
  p.nx = nx;
  p.ny = ny;
  p.earth_radius_m = 6371229;
  return p;
}

MappedField wind(const std::string& name, std::vector<std::string> axes, std::vector<std::size_t> shape,
                 std::vector<double> values, base::time::Instant t = kT0) {
  auto f = field(name, t, std::move(shape), std::move(values));
  f.axes = std::move(axes);
  return f;
}

TEST(WindRotation, TurnsEachLevelWithTheSameAngles) {
  const auto grid = small_lambert(3, 1);
  const auto tables = lambert_rotation_sin_cos(grid);
  const double nan = std::nan("");
  FieldTable table;
  put(table, wind("eastward_wind", {"vertical", "y", "x"}, {2, 1, 3}, {1, 2, 3, 4, 5, 6}));
  put(table, wind("northward_wind", {"vertical", "y", "x"}, {2, 1, 3}, {0, 1, nan, 1, 1, 1}));
  put(table, wind("t", {"y", "x"}, {1, 3}, {7, 8, 9}));
  auto r = rotate_grid_relative_winds(table, grid);
  ASSERT_TRUE(r) << r.error().message;
  const auto& e = r->at(FieldKey{kT0, std::nullopt, "eastward_wind"}).values.data;
  const auto& n = r->at(FieldKey{kT0, std::nullopt, "northward_wind"}).values.data;
  const std::vector<double> e0 = {1, 2, 3, 4, 5, 6}, n0 = {0, 1, nan, 1, 1, 1};
  for (std::size_t p = 0; p < 6; ++p) {
    // Each level repeats the same three grid cells, so p modulo 3 finds the angle: p = 4 is cell 1
    // of the second level.
    const double s = tables.sines[p % 3], c = tables.cosines[p % 3];
    // The expected eastward part is e cos - n sin and the northward part is e sin + n cos. The
    // comparison is exact, so a change in the order of operations in the rotation can fail here
    // through rounding alone.
    const double a = e0[p] * c;
    const double b = n0[p] * s;
    // The cell with the NaN has no number to compare; the missing counts below cover it.
    if (std::isnan(n0[p])) continue;
    EXPECT_EQ(e[p], a - b);
    const double a2 = e0[p] * s;
    const double b2 = n0[p] * c;
    EXPECT_EQ(n[p], a2 + b2);
  }
  EXPECT_EQ(e[0], 1.0);  // the first point lies on the orientation meridian
  // The NaN of one component reaches both after the rotation, and both counts say so.
  EXPECT_EQ(r->at(FieldKey{kT0, std::nullopt, "eastward_wind"}).missing_count, 1u);
  EXPECT_EQ(r->at(FieldKey{kT0, std::nullopt, "northward_wind"}).missing_count, 1u);
  EXPECT_EQ(r->at(FieldKey{kT0, std::nullopt, "t"}).values.data, (std::vector{7.0, 8.0, 9.0}));
}

TEST(WindRotation, Refusals) {
  const auto grid = small_lambert(2, 1);
  struct Case {
    std::vector<MappedField> fields;
    LambertParameters grid;
    std::string class_text, message;
  };
  auto flat = small_lambert(2, 1);
  // With both standard parallels at 0 the cone factor is the sine of 0, which is the 0.0 shown in
  // the message.
  flat.latin1 = flat.latin2 = 0.0;
  // In the first case the 10 m wind at 06:00 lacks its partner too, but only the 00:00 pair is
  // named. In the second the shapes agree and the axes do not. Agreement between the components is
  // not enough either: the third case has both in x, y order, and the fourth has both with three
  // columns on a grid where nx is 2.
  const std::vector<Case> cases = {
      {{wind("eastward_wind", {"y", "x"}, {1, 2}, {1, 2}),
        wind("eastward_wind_10m", {"y", "x"}, {1, 2}, {1, 2}, hours(6))},
       grid,
       "frame_invalid",
       "grid-relative wind rotation at 2024-05-01 00:00:00 needs both components of (eastward_wind, northward_wind); "
       "northward_wind is not mapped"},
      {{wind("eastward_wind", {"y", "x"}, {1, 2}, {1, 2}), wind("northward_wind", {"vertical", "x"}, {1, 2}, {1, 2})},
       grid,
       "frame_invalid",
       "(eastward_wind, northward_wind) at 2024-05-01 00:00:00 disagree in axes/shape; rotation needs one shared grid"},
      {{wind("eastward_wind_10m", {"x", "y"}, {2, 1}, {1, 2}), wind("northward_wind_10m", {"x", "y"}, {2, 1}, {1, 2})},
       grid,
       "frame_invalid",
       "(eastward_wind_10m, northward_wind_10m) must end in y/x axes to rotate"},
      {{wind("eastward_wind", {"y", "x"}, {1, 3}, {1, 2, 3}), wind("northward_wind", {"y", "x"}, {1, 3}, {1, 2, 3})},
       grid,
       "frame_invalid",
       "(eastward_wind, northward_wind) at 2024-05-01 00:00:00 do not share the declared grid shape"},
      {{wind("eastward_wind", {"y", "x"}, {1, 2}, {1, 2}), wind("northward_wind", {"y", "x"}, {1, 2}, {1, 2})},
       flat,
       "mapping_invalid",
       "mapping.grid lambert_conformal standard parallels give a degenerate cone factor (0.0); grid-relative winds "
       "cannot be rotated"},
  };
  for (const auto& c : cases) {
    FieldTable table;
    for (const auto& f : c.fields) put(table, f);
    auto r = rotate_grid_relative_winds(table, c.grid);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().class_text, c.class_text);
    EXPECT_EQ(r.error().message, c.message);
  }
  FieldTable calm;
  put(calm, wind("t", {"y", "x"}, {1, 2}, {1, 2}));
  EXPECT_TRUE(rotate_grid_relative_winds(calm, flat));  // no wind: nothing to rotate, nothing refused
}

}  // namespace
}  // namespace mapped_engine
