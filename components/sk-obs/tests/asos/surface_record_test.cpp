// The surface record file: its exact text form and the strict reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sk_obs/asos/surface_record.hpp"

namespace asos_record_test {

namespace a = sk_obs::asos;

a::SurfaceRecord sample() {
  a::SurfaceRecord r;
  r.schema = std::string(a::kSurfaceSchema);
  r.status = "READY";
  r.provenance = sk_obs::Provenance{
      "asos", "iem-asos-metar", "/data/w.csv", std::string(64, 'a'), "2026-08-04T17:05:09", false, ""};
  r.station_table_sha256 = std::string(64, 'b');
  r.valid_times = {"2026-08-04T06:00:00"};
  r.match_seconds = 600;
  r.min_report_rate = 0.8;
  r.max_screen_rate = 0.05;
  r.stations = {a::Station{"KDSM", "A \"q\" \\ \t/\xC3\xA9\x01\x7F", 41.534, -93.6531, 291.7, "IA_ASOS", "IA"}};
  a::SeamReport rep;
  rep.station_id = "KDSM";
  rep.valid_time = "2026-08-04T06:00:00";
  rep.values = {{"wind_speed_10m", 1e16}, {"temperature_2m", 273.0}, {"mslp", 0.000001}, {"dewpoint_2m", 0.00001}};
  r.reports = {rep};
  return r;
}

TEST(AsosSurfaceRecord, TextForm) {
  const std::string text = a::render_surface_record(sample());
  const std::string want = R"({
  "schema": "nimbra-obs.asos-surface.v1",
  "status": "READY",
  "provenance": {
    "source": "asos",
    "product": "iem-asos-metar",
    "uri": "/data/w.csv",
    "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "fetched_at": "2026-08-04T17:05:09",
    "is_stub": false,
    "stub_reason": ""
  },
  "station_table_sha256": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
  "valid_times": [
    "2026-08-04T06:00:00"
  ],
  "match_seconds": 600,
  "min_report_rate": 0.8,
  "max_screen_rate": 0.05,
  "screen": {
    "temperature_min_k": 233.15,
    "temperature_max_k": 328.15,
    "wind_min_ms": 0.0,
    "wind_max_ms": 75.0,
    "dewpoint_above_temperature_drops": 0,
    "range_drops": 0,
    "stations_dropped_by_screen": [],
    "stations_dropped_by_completeness": []
  },
  "stations": [
    {
      "station_id": "KDSM",
      "name": "A \"q\" \\ \t/)"
                           "\xC3\xA9\\u0001\x7F"
                           R"(",
      "latitude": 41.534,
      "longitude": -93.6531,
      "elevation_m": 291.7,
      "network": "IA_ASOS",
      "state": "IA"
    }
  ],
  "reports": [
    {
      "station_id": "KDSM",
      "valid_time": "2026-08-04T06:00:00",
      "values": {
        "dewpoint_2m": 0.00001,
        "mslp": 1e-6,
        "temperature_2m": 273.0,
        "wind_speed_10m": 1e+16
      },
      "flags": []
    }
  ]
})";
  EXPECT_EQ(text, want);
  // Every text and integer reads back as it was.
  const auto back = a::parse_surface_record(text + "\n");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, sample());
}

std::string reading(const std::string& text) {
  auto r = a::parse_surface_record(text);
  return r ? "ok" : r.error().message();
}

TEST(AsosSurfaceRecord, ReaderRefusals) {
  const std::string good = a::render_surface_record(sample());
  const auto replace = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const auto cut_member = [&](const std::string& key, const std::string& next_key) {
    std::string t = good;
    const auto from = t.find("\n  \"" + key + "\":");
    const auto to = next_key.empty() ? t.rfind("\n}") : t.find("\n  \"" + next_key + "\":");
    t.erase(from, to - from);
    if (next_key.empty()) t.erase(t.rfind(','), 1);
    return t;
  };
  const std::vector<std::pair<std::string, std::string>> cases{
      {good + "\n \t\r\n", "ok"},
      {good + "\n}", "trailing characters at line 55 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {good.substr(0, 200), "EOF while parsing a string at line 8 column 36"},
      {cut_member("reports", ""), "missing field `reports` at line 41 column 1"},
      {replace("\"screen\": {", "\"screen\": [1, 2, 3, 4, 5, 6, [], []], \"screen\": {"),
       "duplicate field `screen` at line 20 column 48"},
      {replace("\"match_seconds\": 600", "\"match_seconds\": 600.0"),
       "invalid type: floating point `600.0`, expected i64 at line 17 column 24"},
      {replace("\"range_drops\": 0", "\"range_drops\": -1"),
       "invalid value: integer `-1`, expected u64 at line 26 column 21"},
      {replace("\"range_drops\": 0", "\"range_drops\": 2.0"),
       "invalid type: floating point `2.0`, expected u64 at line 26 column 22"},
      {replace("\"range_drops\": 0", "\"range_drops\": 18446744073709551615"), "ok"},
      {replace("\"mslp\": 1e-6", "\"mslp\": null"), "invalid type: null, expected f64 at line 47 column 20"},
      {replace("\"is_stub\": false", "\"is_stub\": 0"),
       "invalid type: integer `0`, expected a boolean at line 10 column 16"},
      {replace("\"flags\": []", "\"flags\": [1]"), "invalid type: integer `1`, expected a string at line 51 column 17"},
      {replace("\"mslp\": 1e-6", "\"mslp\": 1e-6, \"mslp\": 5"), "ok"},
      {replace("\"status\": \"READY\"", "\"status\": \"DRAFT\", \"x\": [{\"y\": null}]"), "ok"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(reading(text), want) << text.substr(0, 60);
  }
  // The first absent member in declared order is named.
  std::string neither = cut_member("reports", "");
  const auto from = neither.find("\n  \"provenance\":");
  neither.erase(from, neither.find("\n  \"station_table_sha256\":") - from);
  EXPECT_EQ(reading(neither).substr(0, 26), "missing field `provenance`");
  // A later duplicate inside values wins.
  auto dup = a::parse_surface_record(replace("\"mslp\": 1e-6", "\"mslp\": 1e-6, \"mslp\": 5"));
  EXPECT_EQ(dup->reports[0].values.at("mslp"), 5.0);
  // Members in another order and the array form of records read the same.
  const std::string reordered = R"({"reports": [], "stations": [["K", "", 1, 2, 3, "N", "S"]],
    "screen": [1, 2, 3, 4, 5, 6, [], ["X"]], "max_screen_rate": 1, "min_report_rate": 0, "match_seconds": -5,
    "valid_times": [], "station_table_sha256": "", "provenance": ["a", "b", "c", "d", "e", true, "f"],
    "status": "", "schema": "s", "extra": {}})";
  const auto r = a::parse_surface_record(reordered);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->match_seconds, -5);
  EXPECT_EQ(r->screen.stations_dropped_by_completeness, std::vector<std::string>{"X"});
  EXPECT_TRUE(r->provenance.is_stub);
  EXPECT_EQ(
      reading(R"(["s", "", ["a", "b", "c", "d", "e", true, "f"], "", [], 1, 0, 0, [1, 2, 3, 4, 5, 6, [], []], []])"),
      "invalid length 10, expected struct SurfaceRecord with 11 elements at line 1 column 96");
}

}  // namespace asos_record_test
