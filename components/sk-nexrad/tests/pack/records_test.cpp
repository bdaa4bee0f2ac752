// The pack metadata records: their exact compact text and the reading
// rules (required and optional members, null, repeated and unknown keys,
// integer widths).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "sk_nexrad/pack/records.hpp"
#include "test_support/expected.hpp"

namespace {

using sk_nexrad::PackMeta;
using test_support::FailedWithText;
using test_support::Succeeded;
using testing::StartsWith;

// Builds one filled metadata record and checks its JSON text in both directions. sample_meta is
// the common source: text_of serializes it, mutated swaps one fragment of that text, and the
// reading tests parse the result and compare either a field, a whole record or the start of the
// error. The fragments are literal pieces of the sample's text, so a changed sample value or key
// order must be followed both in the exact-text test and in the fragments that mention it.
PackMeta sample_meta() {
  PackMeta m;
  m.schema = "nimbra-obs.radar-sweeps.v1";
  m.status = "READY";
  m.site = {"KTLX", "KTLX", 35.333099365234375, -97.27780151367188, 390.0, "message31-vol-block"};
  m.volume.file = "KTLX20230520_200012_V06";
  m.volume.bytes = 4262;
  m.volume.sha256 = std::string(64, 'a');
  m.volume.station_id = "KTLX";
  m.volume.valid_time = "2023-05-20T20:00:12Z";
  m.volume.volume_date = 19498;
  m.volume.volume_time_ms = 72012000;
  // Filled by position, in the order the exact text shows: magic, layout, gzip_wrapped,
  // block_count, bzip2_block_count, message_count, bytes, source_bytes. The last repeats
  // volume.bytes, 4262.
  m.volume.framing = sk_nexrad::Framing{"AR2V0006", "ldm-bzip2", false, 5, 5, 0, 22044, 4262};
  m.params.moments = {"REF", "VEL"};
  sk_nexrad::SweepEntry s;
  s.sweep_index = 0;
  s.elevation_number = 1;
  s.elevation_angle_deg = 0.5;
  s.radial_count = 2;
  s.azimuth_array = "a00000";
  s.elevation_array = "a00001";
  // The two trailing optionals stay empty, and the exact text then closes the moment right after
  // "array" instead of writing nulls.
  s.moments.push_back({"REF", "dBZ", 3, 2125.0, 250.0, "a00002", std::nullopt, std::nullopt});
  m.sweeps.push_back(s);
  // The arrays lie end to end: two 4-byte floats at 0, two at 8, then 2 x 3 floats (24 bytes) at
  // 16, which ends at the payload_bytes of 40.
  m.arrays["a00000"] = {"<f4", {2}, 0, 8};
  m.arrays["a00001"] = {"<f4", {2}, 8, 8};
  m.arrays["a00002"] = {"<f4", {2, 3}, 16, 24};
  m.payload_bytes = 40;
  m.content_sha256 = std::string(64, 'b');
  m.dropped_sweeps = 1;
  return m;
}

std::string text_of(const PackMeta& m) {
  std::string out;
  sk_nexrad::serialize_pack_meta(m, out);
  return out;
}

// Comparing the whole text pins key order, the lack of white space and number style: 390.0 keeps
// its fraction while counts are bare integers. Empty optionals go two ways: nyquist_velocity_ms is
// written as null, while nyquist_by_radial_array and censor_array are left out.
TEST(PackMetaText, ExactCompactForm) {
  EXPECT_EQ(
      text_of(sample_meta()),
      R"({"schema":"nimbra-obs.radar-sweeps.v1","status":"READY","site":{"id":"KTLX","name":"KTLX",)"
      R"("lat_deg":35.333099365234375,"lon_deg":-97.27780151367188,"alt_m":390.0,"source":"message31-vol-block"},)"
      R"("volume":{"file":"KTLX20230520_200012_V06","bytes":4262,"sha256":")" +
          std::string(64, 'a') +
          R"(","station_id":"KTLX","valid_time":"2023-05-20T20:00:12Z","volume_date":19498,)"
          R"("volume_time_ms":72012000,"framing":{"magic":"AR2V0006","layout":"ldm-bzip2","gzip_wrapped":false,)"
          R"("block_count":5,"bzip2_block_count":5,"message_count":0,"bytes":22044,"source_bytes":4262}},)"
          R"("params":{"moments":["REF","VEL"],"max_range_km":300.0,"max_elevation_deg":20.0},)"
          R"("sweeps":[{"sweep_index":0,"elevation_number":1,"elevation_angle_deg":0.5,"nyquist_velocity_ms":null,)"
          R"("nyquist_radials_disagree":false,"start_status":0,"end_status":0,"cut_sector":0,"complete":false,)"
          R"("radial_count":2,"azimuth_array":"a00000","elevation_array":"a00001","moments":[{"product":"REF",)"
          R"("unit":"dBZ","gate_count":3,"first_gate_range_m":2125.0,"gate_size_m":250.0,"array":"a00002"}]}],)"
          R"("arrays":{"a00000":{"dtype":"<f4","shape":[2],"offset":0,"bytes":8},"a00001":{"dtype":"<f4",)"
          R"("shape":[2],"offset":8,"bytes":8},"a00002":{"dtype":"<f4","shape":[2,3],"offset":16,"bytes":24}},)"
          R"("payload_bytes":40,"content_sha256":")" +
          std::string(64, 'b') + R"(","dropped_sweeps":1,"dropped_moments":0,"trimmed_gates":0})");
}

TEST(PackMetaText, OptionalMembersNumbersAndStrings) {
  PackMeta m = sample_meta();
  m.schema = "nimbra-obs.radar-sweeps.v2";
  m.params.censor_flags = true;
  // JSON has no infinity, so an unbounded limit is written as null; the reading test below turns
  // that null back into +infinity.
  m.params.max_range_km = std::numeric_limits<double>::infinity();
  // Without framing the key disappears from the text, so the volume object closes right after
  // volume_time_ms.
  m.volume.framing.reset();
  m.site.name = "tab\there \x01 \"q\" \\ / \x7f é";
  // These values straddle the switch to exponent form on the small side: 0.00001 stays decimal,
  // the next power of ten down becomes 1e-6. The altitude shows the large side, 1e+16.
  m.site.lat_deg = 0.00001;
  m.site.lon_deg = 0.000001;
  m.site.alt_m = 1e16;
  // NaN is written as null too, just like an empty value, so the text does not tell the two apart.
  m.sweeps[0].nyquist_velocity_ms = std::numeric_limits<double>::quiet_NaN();
  m.sweeps[0].nyquist_by_radial_array = "a00009";
  m.sweeps[0].moments[0].censor_array = "a00010";
  // Names sort as text, not as numbers: a100000 comes before a99999 because '1' is less than '9',
  // and a00002 comes before both.
  m.arrays["a100000"] = {"|u1", {}, 0, 1};
  m.arrays["a99999"] = {"|u1", {}, 0, 1};
  const std::string t = text_of(m);
  EXPECT_NE(t.find(R"("params":{"moments":["REF","VEL"],"max_range_km":null,"max_elevation_deg":20.0,)"
                   R"("censor_flags":true})"),
            std::string::npos);
  EXPECT_NE(t.find(R"("sha256":")" + std::string(64, 'a') +
                   R"(","station_id":"KTLX","valid_time":)"
                   R"("2023-05-20T20:00:12Z","volume_date":19498,"volume_time_ms":72012000},)"),
            std::string::npos);
  // An ordinary literal rather than a raw one, because the 0x7f byte can only be spelled with an
  // escape.
  EXPECT_NE(t.find("\"name\":\"tab\\there \\u0001 \\\"q\\\" \\\\ / \x7f é\""), std::string::npos);
  EXPECT_NE(t.find(R"("lat_deg":0.00001,"lon_deg":1e-6,"alt_m":1e+16)"), std::string::npos);
  EXPECT_NE(t.find(R"("nyquist_velocity_ms":null,)"), std::string::npos);
  EXPECT_NE(t.find(R"("elevation_array":"a00001","nyquist_by_radial_array":"a00009","moments")"), std::string::npos);
  EXPECT_NE(t.find(R"("array":"a00002","censor_array":"a00010"})"), std::string::npos);
  EXPECT_LT(t.find("\"a100000\""), t.find("\"a99999\""));
  // The colon and brace make the search hit the index entry; the bare name would first match the
  // moment's "array" reference.
  EXPECT_LT(t.find("\"a00002\":{"), t.find("\"a100000\""));
}

// Empty containers are still written, as [] and {}, and reading the text gives back an equal
// record.
TEST(PackMetaText, EmptySweepsAndArraysRoundTrip) {
  PackMeta m = sample_meta();
  m.sweeps.clear();
  m.arrays.clear();
  const std::string t = text_of(m);
  EXPECT_NE(t.find(R"("sweeps":[],"arrays":{},)"), std::string::npos);
  EXPECT_THAT(sk_nexrad::parse_pack_meta(t), test_support::HoldsValue(m));
  EXPECT_THAT(sk_nexrad::parse_pack_meta(text_of(sample_meta())), test_support::HoldsValue(sample_meta()));
}

// Replaces the first occurrence of `from` in the sample text.
std::string mutated(std::string_view from, std::string_view to) {
  std::string t = text_of(sample_meta());
  // Only the first match changes, so a fragment must be long enough to hit its target:
  // "moments":[{"product" skips the earlier list in params.
  const auto at = t.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // A fragment that is not found has already failed the test; replacing at npos would throw, so
  // the text is returned unchanged.
  if (at != std::string::npos) t.replace(at, from.size(), to);
  return t;
}

TEST(PackMetaReading, RefusalsNameTheFaultAndKey) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // the start of the JSON reader's message
  };
  // Each text has one fault. Widths are tested one past their end (65536 for u16, 256 for u8), and
  // 5.0 is refused for an integer although it is whole. A null status followed by a good one fails
  // on the null, before the repeat is met. An empty array is taken as the record's array form, so
  // the complaint is its length against the twelve top-level members.
  const std::vector<Case> cases = {
      {"status twice", mutated(R"("status":"READY",)", R"("status":"READY","status":"READY",)"),
       "duplicate field `status`"},
      {"status twice, first null", mutated(R"("status":"READY",)", R"("status":null,"status":"READY",)"),
       "invalid type: null, expected a string"},
      {"no schema", mutated(R"("schema":"nimbra-obs.radar-sweeps.v1",)", ""), "missing field `schema`"},
      {"volume_date 65536", mutated(R"("volume_date":19498)", R"("volume_date":65536)"),
       "invalid value: integer `65536`, expected u16"},
      {"bytes 5.0", mutated(R"("bytes":4262)", R"("bytes":5.0)"), "invalid type: floating point `5.0`, expected u64"},
      {"censor_flags null", mutated(R"("max_elevation_deg":20.0})", R"("max_elevation_deg":20.0,"censor_flags":null})"),
       "invalid type: null, expected a boolean"},
      {"lat_deg null", mutated(R"("lat_deg":35.333099365234375)", R"("lat_deg":null)"),
       "invalid type: null, expected f64"},
      {"disagree null", mutated(R"("nyquist_radials_disagree":false)", R"("nyquist_radials_disagree":null)"),
       "invalid type: null, expected a boolean"},
      {"sweep_index 65536", mutated(R"("sweep_index":0)", R"("sweep_index":65536)"),
       "invalid value: integer `65536`, expected u16"},
      {"sweep_index -1", mutated(R"("sweep_index":0)", R"("sweep_index":-1)"),
       "invalid value: integer `-1`, expected u16"},
      {"sweep_index 1.0", mutated(R"("sweep_index":0)", R"("sweep_index":1.0)"),
       "invalid type: floating point `1.0`, expected u16"},
      {"elevation_number 256", mutated(R"("elevation_number":1)", R"("elevation_number":256)"),
       "invalid value: integer `256`, expected u8"},
      {"moments twice", mutated(R"("moments":[{"product")", R"("moments":[],"moments":[{"product")"),
       "duplicate field `moments`"},
      {"elevation null", mutated(R"("elevation_angle_deg":0.5)", R"("elevation_angle_deg":null)"),
       "invalid type: null, expected f64"},
      {"gate_size null", mutated(R"("gate_size_m":250.0)", R"("gate_size_m":null)"),
       "invalid type: null, expected f64"},
      {"trailing text", text_of(sample_meta()) + "x", "trailing characters"},
      {"not an object", "[]", "invalid length 0, expected struct PackMeta with 12 elements"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(sk_nexrad::parse_pack_meta(c.text), FailedWithText(StartsWith(c.error))) << c.what;
  }
}

TEST(PackMetaReading, WhatIsAcceptedAndItsDefaults) {
  // A sweep without sweep_index and moments names the first missing key.
  {
    std::string t = text_of(sample_meta());
    // The fragment is 16 characters long, its comma included, so the sweep still starts with a
    // well-formed key.
    t.replace(t.find(R"("sweep_index":0,)"), 16, "");
    const auto at = t.find(R"(,"moments":[{"product")");
    // The first "}]" after the key closes the sample's only moment and the list. The cut starts at
    // the comma before the key and leaves the sweep's own brace in place.
    const auto end = t.find("}]", at) + 2;
    t.replace(at, end - at, "");
    EXPECT_THAT(sk_nexrad::parse_pack_meta(t), FailedWithText(StartsWith("missing field `sweep_index`")));
  }
  const auto read = [](const std::string& t) { return sk_nexrad::parse_pack_meta(t); };
  // lat_deg written 35 reads as 35.0; framing null reads as none.
  auto a = read(mutated(R"("lat_deg":35.333099365234375)", R"("lat_deg":35)"));
  ASSERT_THAT(a, Succeeded());
  EXPECT_EQ(a->site.lat_deg, 35.0);
  // The old framing object is kept under the unknown key "x", which keeps the braces balanced and
  // is skipped when read.
  auto b = read(mutated(R"("framing":{)", R"("framing":null,"x":{)"));
  ASSERT_THAT(b, Succeeded());
  EXPECT_FALSE(b->volume.framing);
  // Unbounded limits read null as +infinity.
  auto c = read(
      mutated(R"("max_range_km":300.0,"max_elevation_deg":20.0)", R"("max_range_km":null,"max_elevation_deg":null)"));
  ASSERT_THAT(c, Succeeded());
  // isinf holds for both signs, hence the separate test that the value is positive.
  EXPECT_TRUE(std::isinf(c->params.max_range_km) && c->params.max_range_km > 0);
  EXPECT_TRUE(std::isinf(c->params.max_elevation_deg));
  // Absent disagreement reads false; unknown keys anywhere are skipped and
  // may repeat.
  auto d = read(mutated(R"("nyquist_radials_disagree":false,)", R"("later":[1,{"a":null}],"later":2,)"));
  ASSERT_THAT(d, Succeeded());
  EXPECT_FALSE(d->sweeps[0].nyquist_radials_disagree);
  auto e = read(mutated(R"({"id":"KTLX")", R"({"future":true,"id":"KTLX")"));
  EXPECT_THAT(e, Succeeded());
  auto f = read(mutated(R"({"product":"REF")", R"({"z":{},"product":"REF")"));
  EXPECT_THAT(f, Succeeded());
  // Censor array null reads as none; the sweep's radial count takes u64 max.
  auto g = read(mutated(R"("array":"a00002"})", R"("array":"a00002","censor_array":null})"));
  ASSERT_THAT(g, Succeeded());
  EXPECT_FALSE(g->sweeps[0].moments[0].censor_array);
  // This is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold exactly.
  auto h = read(mutated(R"("radial_count":2)", R"("radial_count":18446744073709551615)"));
  ASSERT_THAT(h, Succeeded());
  EXPECT_EQ(h->sweeps[0].radial_count, 18446744073709551615u);
  // Two index entries of one name: the later stays. An empty shape reads.
  auto i = read(mutated(R"("a00001":{"dtype":"<f4","shape":[2],"offset":8,"bytes":8})",
                        R"("a00001":{"dtype":"<f4","shape":[2],"offset":8,"bytes":8},)"
                        R"("a00001":{"dtype":"|u1","shape":[],"offset":3,"bytes":1})"));
  ASSERT_THAT(i, Succeeded());
  // Unlike a repeated member such as status, a repeated array name is no error: the second entry
  // replaces the first whole.
  EXPECT_EQ(i->arrays.at("a00001"), (sk_nexrad::ArrayEntry{"|u1", {}, 3, 1}));
  // White space around the object; a moment in array form with its trailing
  // optional members left off.
  EXPECT_THAT(read(" \n" + text_of(sample_meta()) + "\r\n\t "), Succeeded());
  // The array form gives the members by position, here the six from product to array; equality
  // with the sample shows that the omitted ones read as empty.
  auto j = read(mutated(R"({"product":"REF","unit":"dBZ","gate_count":3,"first_gate_range_m":2125.0,)"
                        R"("gate_size_m":250.0,"array":"a00002"})",
                        R"(["REF","dBZ",3,2125.0,250.0,"a00002"])"));
  ASSERT_THAT(j, Succeeded());
  EXPECT_EQ(j->sweeps[0].moments[0], sample_meta().sweeps[0].moments[0]);
}

}  // namespace
