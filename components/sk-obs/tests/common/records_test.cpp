// The MRMS pack records: layout in both JSON forms, and the reading rules
// with the JSON reader's texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/value.hpp"
#include "obs_pack_fixture.hpp"
#include "sk_obs/common.hpp"

namespace {

// Builds one small grid pack's metadata as compact JSON and checks it in both directions, written
// text against expected text and edited text against what the reader accepts or refuses. The
// helpers edit the text itself, not the record, so a case can hold JSON that the writer would not
// produce, such as a missing field, a wrong type or a repeated key. The edited text is parsed to a
// json::Value first and then handed to read_grid_pack_meta, whose error text is compared in full.
json::Value value_of(const std::string& text) { return *json::parse_value(text); }

// The compact metadata with one member's text replaced ("key":value).
std::string with_member(std::string meta, const std::string& key, const std::string& value) {
  // The quotes and the colon belong to the search text, so a string value equal to the key is not
  // taken for it. The first match at any nesting level counts, which is how "kind" inside grid is
  // reached, and the key has to be present.
  const std::string k = "\"" + key + "\":";
  const auto at = meta.find(k);
  std::size_t end = at + k.size();
  int depth = 0;
  bool in_string = false;
  for (; end < meta.size(); ++end) {
    const char c = meta[end];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // early.
      if (c == '\\')
        ++end;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '{' || c == '[')
      ++depth;
    else if (c == '}' || c == ']') {
      // A closing bracket at depth 0 belongs to the object around the member, so the value of a
      // last member, such as j_start in grid, ends just before it.
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0)
      break;
  }
  return meta.substr(0, at + k.size()) + value + meta.substr(end);
}

// The value is first swapped for a marker of known length, so that key and value can then be cut
// as one fixed text. Only a comma after the member goes with it, so the member has to be followed
// by another, as sentinels and grid are.
std::string without_member(std::string meta, const std::string& key) {
  const std::string marked = with_member(meta, key, "\"@@\"");
  const std::string k = "\"" + key + "\":\"@@\"";
  const auto at = marked.find(k);
  const bool trailing_comma = marked[at + k.size()] == ',';
  return marked.substr(0, at) + marked.substr(at + k.size() + (trailing_comma ? 1 : 0));
}

}  // namespace

TEST(MrmsRecords, WrittenInFieldOrder) {
  const auto b = obs_test::grid_payload();
  const std::string meta = obs_test::grid_meta_text(b);
  EXPECT_TRUE(meta.starts_with(
      R"({"schema":"nimbra-obs.obs-grid.v1","status":"READY","quantity":"composite_reflectivity","units":"dBZ",)"
      R"("valid_time":"2024-05-01T12:00:38","provenance":{"source":"mrms","product":"Merge)"))
      << meta;
  // Arrays are listed by name, not by offset: values was pushed first and takes 6 x 8 = 48 bytes
  // from 0, valid follows at 48 with 6 bytes, and the payload is 54 bytes long.
  EXPECT_NE(
      meta.find(R"("grid":{"kind":"regular_latlon","nx":3,"ny":2,"source_nx":7000,"source_ny":3500,"i_start":10,)"
                R"("j_start":20},"sentinels":{"no_coverage_ceiling_dbz":-900.0,"no_echo_ceiling_dbz":-90.0,)"
                R"("no_echo_value_dbz":-35.0,"masked_fill_dbz":-35.0,"no_coverage_cells":1,"no_echo_cells":2,)"
                R"("echo_cells":3,"masked_cells":1,"observed_fraction":0.8333333333333334},"value_min_dbz":-35.0,)"
                R"("value_max_dbz":55.5,"arrays":{"valid":{"dtype":"<u1","shape":[2,3],"offset":48,"bytes":6},)"
                R"("values":{"dtype":"<f8","shape":[2,3],"offset":0,"bytes":48}},"payload_bytes":54,)"),
      std::string::npos)
      << meta;
  // Read back, it is the same record; the pretty form is the same fields.
  auto back = sk_obs::mrms::read_grid_pack_meta(value_of(meta));
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, obs_test::grid_meta(b));
  json::Writer w = sk_obs::record_writer();
  json::write(w, back->grid);
  EXPECT_EQ(w.take(),
            "{\n  \"kind\": \"regular_latlon\",\n  \"nx\": 3,\n  \"ny\": 2,\n  \"source_nx\": 7000,\n"
            "  \"source_ny\": 3500,\n  \"i_start\": 10,\n  \"j_start\": 20\n}");
}

TEST(MrmsRecords, ReadingRules) {
  const auto b = obs_test::grid_payload();
  const std::string meta = obs_test::grid_meta_text(b);
  // The closing bracket is left off so that the cases can end the array themselves: "]" gives
  // seven elements, ",1]" gives eight, and cutting at the last comma first gives six.
  const std::string prov = R"(["mrms","MergedReflectivityQCComposite_00.50","/data/x.grib2.gz",")" +
                           std::string(64, 'a') + R"(","2024-05-01T12:05:00",false,"")";
  struct Case {
    std::string what;
    std::string text;
    std::string error;  // empty: reads
  };
  // A number with a point or an exponent is a wrong type for a count, even when it is whole, while
  // -1 is a wrong value. An integer is taken for a float field. With grid and sentinels both gone,
  // the one named is grid, which comes first in the record. A payload_bytes of 1024 reads although
  // the arrays end at 54, so the reader does not compare the two.
  const std::vector<Case> cases{
      {"an extra key", with_member(meta, "status", R"("READY","note":"x")"), ""},
      {"an unknown key inside grid", with_member(meta, "kind", R"("regular_latlon","extra":[1,{}])"), ""},
      {"no sentinels", without_member(meta, "sentinels"), "missing field `sentinels`"},
      {"no grid and no sentinels", without_member(without_member(meta, "sentinels"), "grid"), "missing field `grid`"},
      {"payload_bytes 1024.0", with_member(meta, "payload_bytes", "1024.0"),
       "invalid type: floating point `1024.0`, expected usize"},
      {"payload_bytes 1e3", with_member(meta, "payload_bytes", "1e3"),
       "invalid type: floating point `1000.0`, expected usize"},
      {"payload_bytes -1", with_member(meta, "payload_bytes", "-1"), "invalid value: integer `-1`, expected usize"},
      {"payload_bytes 1024", with_member(meta, "payload_bytes", "1024"), ""},
      {"value_min_dbz -35", with_member(meta, "value_min_dbz", "-35"), ""},
      {"value_min_dbz null", with_member(meta, "value_min_dbz", "null"), "invalid type: unit value, expected f64"},
      {"is_stub a string", with_member(meta, "is_stub", R"("false")"),
       "invalid type: string \"false\", expected a boolean"},
      {"provenance as an array", with_member(meta, "provenance", prov + "]"), ""},
      {"provenance of six", with_member(meta, "provenance", prov.substr(0, prov.rfind(',')) + "]"),
       "invalid length 6, expected struct Provenance with 7 elements"},
      {"provenance of eight", with_member(meta, "provenance", prov + ",1]"),
       "invalid length 8, expected fewer elements in array"},
      {"grid as a string", with_member(meta, "grid", R"("regular")"),
       "invalid type: string \"regular\", expected struct GridSpec"},
      {"status twice", with_member(meta, "status", R"("READY","status":"LATER")"), ""},
      {"another kind, status and payload length",
       with_member(with_member(meta, "kind", R"("lambert")"), "status", R"("STUB")"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = json::parse_value(c.text);
    // Parsing is checked apart from reading, so a slip in an edited text is not mistaken for a
    // refusal by the record reader.
    ASSERT_TRUE(v) << c.text;
    auto r = sk_obs::mrms::read_grid_pack_meta(*v);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().text;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
    }
  }
  // Of a repeated key the last value stands; the table above shows only that such a text reads.
  auto twice = sk_obs::mrms::read_grid_pack_meta(value_of(with_member(meta, "status", R"("READY","status":"LATER")")));
  EXPECT_EQ(twice->status, "LATER");
  auto as_array = sk_obs::mrms::read_grid_pack_meta(value_of(with_member(meta, "provenance", prov + "]")));
  EXPECT_EQ(as_array->provenance, obs_test::grid_meta(b).provenance);
}
