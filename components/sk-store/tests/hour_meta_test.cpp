/*
 * Checks the JSON form of an hour's metadata: the exact encoded text, what the parser accepts and
 * rejects, and the rules applied to a parsed record. Each test starts from one small valid record
 * and changes a single aspect, either in the encoded text or in the struct. Text faults come back
 * from parse_hour_meta, while contradictions between well-formed fields come from
 * validate_hour_meta_rules, which also takes the number of chunk records and compares it with the
 * geometry. Error texts are compared literally, so rewording a message breaks these tests.
 */
#include "sk_store/hour_meta.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

namespace sk_store {
namespace {

// Builds a record that passes validation with 249 chunk records. The flag switches the schema and
// the two time fields together, because v1 must carry neither time field and v2 must carry both.
// Chunking is left at its defaults, 256 for tiles and 16 for columns.
SksHourMeta sample(bool exact) {
  SksHourMeta m;
  m.schema = std::string(exact ? HOUR_SCHEMA_V2 : HOUR_SCHEMA_V1);
  m.model = "gfs";
  m.run = "r";
  m.forecast_hour = 6;
  if (exact) {
    // Six hours of 3600 seconds; valid_unix minus this lead gives 1700000000.
    m.lead_seconds = 21600;
    m.valid_unix = 1700021600;
  }
  m.nx = 300;
  m.ny = 200;
  m.grid_hash = "h";
  // The keys go in as vertical, field, source, but the expected text lists them as field, source,
  // vertical, so output order does not follow insertion.
  json::Value::Object sel;
  sel.emplace("vertical", json::Value("isobaric"));
  sel.emplace("field", json::Value("temperature_iso"));
  sel.emplace("source", json::Value("wrf"));
  m.variables.push_back(SksVariableMeta{0, "t2m", "K", "surface2d", "zstd1_f32", {}, json::Value(), std::nullopt});
  m.variables.push_back(SksVariableMeta{1,
                                        "temperature_iso",
                                        "K",
                                        "pressure3d",
                                        "zstd1_affine_i16",
                                        {850, 500},
                                        json::Value(std::move(sel)),
                                        std::nullopt});
  m.writer = {"sk-store", "0.1.0", "b"};
  return m;
}

TEST(HourMeta, CompactTextAndRoundTrip) {
  const auto v1 = sample(false);
  const std::string t1 = encode_hour_meta(v1);
  // Unset time fields are left out of the text entirely, whereas an empty level list and a null
  // selector are still written.
  EXPECT_EQ(
      t1,
      R"({"schema":"sk-store.hour.v1","model":"gfs","run":"r","forecast_hour":6,"nx":300,"ny":200,"grid_hash":"h",)"
      R"("variables":[{"id":0,"name":"t2m","units":"K","kind":"surface2d","codec":"zstd1_f32","levels_hpa":[],"selector":null},)"
      R"({"id":1,"name":"temperature_iso","units":"K","kind":"pressure3d","codec":"zstd1_affine_i16","levels_hpa":[850,500],)"
      R"("selector":{"field":"temperature_iso","source":"wrf","vertical":"isobaric"}}],)"
      R"("chunking":{"tile_y":256,"tile_x":256,"col_y":16,"col_x":16},"writer":{"name":"sk-store","version":"0.1.0","build":"b"}})");
  auto back = parse_hour_meta(bytes_of(t1));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, v1);
  EXPECT_FALSE(back->exact_time());
  const std::string t2 = encode_hour_meta(sample(true));
  EXPECT_TRUE(t2.starts_with(
      R"({"schema":"sk-store.hour.v2","model":"gfs","run":"r","forecast_hour":6,"lead_seconds":21600,"valid_unix":1700021600,"nx":300)"));
  auto b2 = parse_hour_meta(bytes_of(t2));
  ASSERT_TRUE(b2);
  EXPECT_EQ(b2->exact_time(), (SksExactTime{21600, 1700021600}));
}

TEST(HourMeta, LenientReading) {
  std::string t = encode_hour_meta(sample(false));
  // Position 1 is just after the opening brace. An explicit null counts as an absent time field,
  // and the unknown key x is skipped along with its nested value.
  t.insert(1, R"("lead_seconds":null,"valid_unix":null,"x":{"y":[1,{"z":null}]},)");
  t.insert(t.find("\"units\""), R"("extra":[],)");
  t += " \n\t";
  auto m = parse_hour_meta(bytes_of(t));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_FALSE(m->lead_seconds);
  EXPECT_EQ(m->variables.size(), 2u);
  // A struct may also be given as an array in field order. Nothing can be left out there, so the
  // two time fields hold null to keep all 12 positions filled.
  auto empty_vars =
      parse_hour_meta(bytes_of(R"(["sk-store.hour.v1","m","r",0,null,null,1,1,"h",[],[256,256,16,16],["n","v","b"]])"));
  ASSERT_TRUE(empty_vars) << empty_vars.error().message();
  EXPECT_TRUE(empty_vars->variables.empty());
}

TEST(HourMeta, ParseErrors) {
  const std::string good = encode_hour_meta(sample(false));
  // Edits the first occurrence in a fresh copy of the good text. The searched string must be
  // present: a failed find would pass npos to replace, which throws.
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    std::string text;
    std::string cause;
  };
  // Where a field's value changes type, the old value is kept under an unknown key such as v or c,
  // so the text stays well-formed JSON and only the type fault is reported. The integer cases step
  // just past a range, such as 65536 for a u16.
  const std::vector<Case> cases = {
      {replace(R"("nx":300,)", R"("nx":300,"nx":300,)"), "duplicate field `nx`"},
      {replace(R"("grid_hash":"h",)", ""), "missing field `grid_hash`"},
      {replace(R"("forecast_hour":6)", R"("forecast_hour":65536)"), "invalid value: integer `65536`, expected u16"},
      {replace(R"("nx":300)", R"("nx":-1)"), "invalid value: integer `-1`, expected u64"},
      {replace(R"("nx":300)", R"("nx":2.5)"), "invalid type: floating point `2.5`, expected u64"},
      {good + "x", "trailing characters"},
      {"", "EOF while parsing a value"},
      {"[]", "invalid length 0, expected struct SksHourMeta with 12 elements"},
      {replace(R"("variables":[)", R"("variables":{"a":1},"v":[)"), "invalid type: map, expected a sequence"},
      {replace(R"({"id":0,)", R"(5,{"id":0,)"), "invalid type: integer `5`, expected struct SksVariableMeta"},
      {replace(R"("levels_hpa":[850,500])", R"("levels_hpa":[850,70000])"),
       "invalid value: integer `70000`, expected u16"},
      {replace(R"("chunking":{"tile_y":256,)", R"("chunking":{)"), "missing field `tile_y`"},
      {replace(R"("chunking":{)", R"("chunking":7,"c":{)"), "invalid type: integer `7`, expected struct SksChunking"},
      {replace(R"("schema":"sk-store.hour.v1")", R"("schema":null)"), "invalid type: unit value, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = parse_hour_meta(bytes_of(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, SkStoreErrorKind::Meta);
    // The column number is left open; the rest of the prefix must match exactly.
    EXPECT_TRUE(r.error().text.starts_with("hour meta JSON: " + c.cause + " at line 1 column "))
        << c.text << "\n -> " << r.error().text;
  }
}

TEST(HourMeta, ValidityRules) {
  struct Case {
    std::function<void(SksHourMeta&)> edit;
    std::string message;
    // Only the chunk count mismatch overrides this kind, since it concerns the index and not the
    // metadata alone.
    SkStoreErrorKind kind = SkStoreErrorKind::Meta;
  };
  const std::vector<Case> cases = {
      {[](SksHourMeta& m) { m.lead_seconds = 1; },
       "hour metadata must contain both lead_seconds and valid_unix or neither"},
      {[](SksHourMeta& m) {
         // Setting both fields satisfies the pairing rule, so the check reaches the v1 rule.
         m.lead_seconds = 1;
         m.valid_unix = 2;
       },
       "v1 hour metadata must not contain exact-time metadata"},
      {[](SksHourMeta& m) { m.schema = "sk-store.hour.v2"; }, "v2 hour metadata requires lead_seconds and valid_unix"},
      {[](SksHourMeta& m) {
         m.schema = "sk-store.hour.v2";
         // The largest unsigned 64-bit lead cannot be subtracted from zero within a signed 64-bit
         // result.
         m.lead_seconds = ~0ull;
         m.valid_unix = 0;
       },
       "v2 hour metadata cannot represent valid_unix - lead_seconds"},
      {[](SksHourMeta& m) {
         m.schema = "sk-store.hour.v2";
         // One second before INT64_MIN underflows, so even a tiny lead is refused here.
         m.lead_seconds = 1;
         m.valid_unix = INT64_MIN;
       },
       "v2 hour metadata cannot represent valid_unix - lead_seconds"},
      {[](SksHourMeta& m) { m.schema = "x"; },
       "unexpected schema 'x' (expected 'sk-store.hour.v1' or 'sk-store.hour.v2')"},
      {[](SksHourMeta& m) { m.nx = 0; }, "degenerate grid 0x200 (nx and ny must be nonzero)"},
      {[](SksHourMeta& m) {
         // 5000 x 5001 is 25005000 cells, just over the ceiling; 5000 x 5000 meets it exactly and
         // is accepted by the later cases.
         m.nx = 5000;
         m.ny = 5001;
       },
       "grid 5000x5001 is invalid or exceeds the supported ceiling of 25000000 cells"},
      {[](SksHourMeta& m) { m.chunking.tile_y = 512; },
       "unsupported chunk geometry tile=512x256, column=16x16; format v1 requires tile=256x256, column=16x16"},
      {[](SksHourMeta& m) { m.variables[1].id = 0; }, "duplicate variable id 0"},
      {[](SksHourMeta& m) { m.variables[1].name = "t2m"; }, "duplicate variable name 't2m'"},
      {[](SksHourMeta& m) { m.variables[0].levels_hpa = {1}; },
       "surface variable 't2m' must use codec 'zstd1_f32' and have no pressure levels"},
      {[](SksHourMeta& m) { m.variables[1].levels_hpa.clear(); },
       "pressure variable 'temperature_iso' must use codec 'zstd1_affine_i16' and contain 1..=4096 levels"},
      {[](SksHourMeta& m) { m.variables[1].levels_hpa.assign(4097, 0); },
       "pressure variable 'temperature_iso' must use codec 'zstd1_affine_i16' and contain 1..=4096 levels"},
      {[](SksHourMeta& m) {
         // Equal neighbours break the strict order just as rising ones do.
         m.variables[1].levels_hpa = {850, 850};
       },
       "pressure variable 'temperature_iso' levels must be strictly descending, found 850 then 850"},
      {[](SksHourMeta& m) {
         m.variables[1].levels_hpa = {500, 700};
       },
       "pressure variable 'temperature_iso' levels must be strictly descending, found 500 then 700"},
      {[](SksHourMeta& m) {
         m.nx = 5000;
         m.ny = 5000;
         // Six levels of 25000000 cells make 150000000 values; five would make 125000000 and fit.
         m.variables[1].levels_hpa = {1000, 900, 800, 700, 600, 500};
       },
       "pressure variable 'temperature_iso' has 150000000 values; limit is 134217728"},
      {[](SksHourMeta& m) { m.variables[0].kind = "volume"; }, "variable 't2m' has unknown kind 'volume'"},
      {[](SksHourMeta& m) {
         // The copy needs its own id and name, or the duplicate checks would fire before the count
         // is compared. One more surface variable adds two tiles, taking 249 to 251.
         m.variables.push_back(m.variables[0]);
         m.variables[2].id = 2;
         m.variables[2].name = "x";
       },
       "chunk index count 249 does not match metadata geometry (251)", SkStoreErrorKind::Format},
      {[](SksHourMeta& m) {
         m.nx = 5000;
         m.ny = 5000;
         // Keeps only the surface variable, then adds 99 pressure variables with one level each,
         // so the per-variable value limit is not reached. The surface plane needs 20 x 20 = 400
         // tiles and each pressure variable 313 x 313 = 97969 columns, giving 400 + 99 x 97969 =
         // 9699331 records.
         m.variables.resize(1);
         for (std::uint16_t i = 1; i < 100; ++i) {
           m.variables.push_back(SksVariableMeta{
               i, "p" + std::to_string(i), "K", "pressure3d", "zstd1_affine_i16", {500}, {}, std::nullopt});
         }
       },
       "metadata requires 9699331 chunk records; limit is 8388608"},
  };
  for (const auto& c : cases) {
    auto m = sample(false);
    c.edit(m);
    auto r = validate_hour_meta_rules(m, 249);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind, c.kind) << c.message;
    EXPECT_EQ(r.error().text, c.message);
  }
  // On success the result is the expected record count: 2 x 1 tiles for the surface variable plus
  // 19 x 13 = 247 columns for the pressure variable. Levels do not multiply it, as a column chunk
  // spans them all.
  EXPECT_EQ(validate_hour_meta_rules(sample(false), 249).value(), 249u);
  EXPECT_TRUE(validate_hour_meta_rules(sample(true), 249));
}

}  // namespace
}  // namespace sk_store
