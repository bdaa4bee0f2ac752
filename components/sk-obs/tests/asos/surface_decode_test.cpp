// The decode core: conversions against pint, the screen and its bars,
// nearest matching against pandas merge_asof, completeness and the refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "oracle.hpp"
#include "sk_obs/asos/surface_decode.hpp"

namespace asos_decode_test {

namespace a = sk_obs::asos;
using std::nullopt;
using Opt = std::optional<double>;

// Drives decode_surface with made-up reports and checks which stations survive and which report is
// paired with which valid time. Reports are screened for gross errors, stations with too large a
// screened share are dropped, the remaining reports are matched to the valid times, and stations
// with too few matches are dropped; if none is left, the call fails. The helpers build reports,
// tables and settings whose defaults let a clean station through, so a case spells out only what
// it is about. Conversions and random matching are compared with answers from Python.
constexpr std::int64_t k0000 = 1785801600;  // 2026-08-04T00:00:00
constexpr std::int64_t kHour = 3600;

// Values are in degrees Fahrenheit, knots and hectopascals, and the defaults pass the screen.
// Passing nullopt marks a value as missing, which is not the same as leaving the argument out.
a::AsosReport rep(std::string station, std::int64_t t, Opt tmpf = 70.0, Opt dwpf = 60.0, Opt sknt = 5.0,
                  Opt mslp = 1012.0) {
  return a::AsosReport{tmpf, dwpf, sknt, mslp, std::move(station), sk_obs::Instant{t, 0}};
}

// The stations differ only in their id; the order of the ids becomes the table order, which the
// kept stations follow.
std::vector<a::Station> table(std::vector<std::string> ids) {
  std::vector<a::Station> out;
  for (auto& id : ids) out.push_back(a::Station{id, "N", 41.0, -93.0, 300.0, "IA_ASOS", "IA"});
  return out;
}

// The window includes both ends, so equal start and end give one valid time. By default one match
// is enough to keep a station, a report may lie 600 s away, and 5 % of its reports may be
// screened.
a::DecodeSettings settings(std::int64_t start, std::int64_t end, double min_rate = 0.0, std::int64_t match = 600,
                           double max_screen = 0.05, std::uint32_t step = 1) {
  return a::DecodeSettings{{sk_obs::Instant{start, 0}, sk_obs::Instant{end, 0}}, step, match, min_rate, max_screen};
}

// On failure this records an error and returns an empty decode, so the caller carries on. Cases
// that expect a refusal call decode_surface directly.
a::SurfaceDecode decode(const std::vector<a::AsosReport>& reports, const std::vector<a::Station>& stations,
                        const a::DecodeSettings& s) {
  auto d = a::decode_surface(reports, stations, s);
  EXPECT_TRUE(d) << (d ? "" : d.error().text);
  return d ? std::move(*d) : a::SurfaceDecode{};
}

TEST(AsosDecode, ConversionsAgreeWithPint) {
  std::mt19937_64 rng(106);
  std::uniform_real_distribution<double> f(-80, 140), kt(0, 200), hpa(850, 1090);
  // The fixed values include the screen's edges (-40 and 131 F, 145.78 and 145.79 kt) and absolute
  // zero, -459.67 F.
  std::vector<double> degf{-40, 131, 32, 98.6, 0, -459.67, 212, 70.25}, knots{0, 145.78, 145.79, 1, 12.5},
      hectopascals{1013.25, 1000, 870.0, 1084.8};
  for (int i = 0; i < 200; ++i) {
    degf.push_back(std::round(f(rng) * 100) / 100);
    knots.push_back(std::round(kt(rng) * 10) / 10);
    hectopascals.push_back(std::round(hpa(rng) * 10) / 10);
  }
  json::Writer w;
  w.begin_object();
  // The answers come back under other keys (kelvin, ms, pa) and are matched to the inputs by
  // position, so the lists must not be reordered after this.
  for (const auto& [key, list] : {std::pair{"degF", &degf}, {"knot", &knots}, {"hPa", &hectopascals}}) {
    w.key(key);
    w.begin_array();
    for (double x : *list) w.f64(x);
    w.end_array();
  }
  w.end_object();
  const json::Value want = asos_testing::run_oracle("units", w.take());
  // The tolerance is relative, with a floor of one unit: about 1e-4 Pa at 101325 Pa, but 1e-9 K
  // near absolute zero, where a purely relative bound would shrink to nothing.
  const auto near = [](double got, const json::Value& v, double x) {
    const double ref = *v.as_f64();
    EXPECT_LE(std::abs(got - ref), 1e-9 * std::max(1.0, std::abs(ref))) << x;
  };
  for (std::size_t i = 0; i < degf.size(); ++i)
    near(a::fahrenheit_to_kelvin(degf[i]), (*want.find("kelvin")->as_array())[i], degf[i]);
  for (std::size_t i = 0; i < knots.size(); ++i)
    near(a::knots_to_ms(knots[i]), (*want.find("ms")->as_array())[i], knots[i]);
  for (std::size_t i = 0; i < hectopascals.size(); ++i)
    near(a::hectopascals_to_pascals(hectopascals[i]), (*want.find("pa")->as_array())[i], hectopascals[i]);
  // The bounds as the screen meets them, bit for bit.
  EXPECT_EQ(a::fahrenheit_to_kelvin(-40), 233.14999999999998);
  // 131 F lands exactly on the upper bound and is kept, whereas -40 F comes out a hair under
  // 233.15 and is screened. Rearranging the conversion could flip either case.
  EXPECT_EQ(a::fahrenheit_to_kelvin(131), 328.15);
  // 145.78 kt is about 74.996 m/s and 145.79 kt about 75.001, so the wind limit falls between two
  // neighbouring hundredths of a knot.
  EXPECT_LT(a::knots_to_ms(145.78), 75.0);
  EXPECT_GT(a::knots_to_ms(145.79), 75.0);
}

TEST(AsosDecode, ScreenTestsAndCounters) {
  // The two counts are compared only when the decode succeeds, because a refusal carries no screen
  // report.
  struct Case {
    const char* what;
    a::AsosReport report;
    std::uint64_t range, dew;
    bool clean;
  };
  // The bounds themselves are allowed. The range count goes up per value, not per report, so 140 F
  // with 200 kt counts 2. A dewpoint is only held against the temperature of its own report, so
  // 500 F passes when the temperature is missing, and pressure is not tested at all.
  const std::vector<Case> cases{
      {"-40 F is below 233.15 K", rep("KDSM", k0000, -40.0, -50.0), 1, 0, false},
      {"131 F is 328.15 K", rep("KDSM", k0000, 131.0), 0, 0, true},
      {"dewpoint equal", rep("KDSM", k0000, 70.0, 70.0), 0, 0, true},
      {"dewpoint 0.1 above", rep("KDSM", k0000, 70.0, 70.1), 0, 1, false},
      {"hot and windy", rep("KDSM", k0000, 140.0, 50.0, 200.0), 2, 0, false},
      {"calm", rep("KDSM", k0000, 70.0, 60.0, 0.0), 0, 0, true},
      {"negative wind", rep("KDSM", k0000, 70.0, 60.0, -1.0), 1, 0, false},
      {"145.78 kt", rep("KDSM", k0000, 70.0, 60.0, 145.78), 0, 0, true},
      {"145.79 kt", rep("KDSM", k0000, 70.0, 60.0, 145.79), 1, 0, false},
      {"everything at once", rep("KDSM", k0000, 140.0, 150.0, 200.0), 2, 1, false},
      {"dewpoint without temperature", rep("KDSM", k0000, nullopt, 500.0, nullopt), 0, 0, true},
      {"pressure only, far out", rep("KDSM", k0000, nullopt, nullopt, nullopt, -5.0), 0, 0, true},
  };
  for (const auto& c : cases) {
    // A screen bar of 1.0 keeps the station from being dropped for its rate. A screened report
    // then simply cannot be matched, which leaves the only station empty and the decode refused.
    auto d = a::decode_surface(std::vector{c.report}, table({"KDSM"}), settings(k0000, k0000, 0.0, 600, 1.0));
    EXPECT_EQ(d.has_value(), c.clean) << c.what;
    const auto screen = d ? d->screen : a::ScreenReport{};
    if (d) {
      EXPECT_EQ(screen.range_drops, c.range) << c.what;
      EXPECT_EQ(screen.dewpoint_above_temperature_drops, c.dew) << c.what;
    }
  }
  // The counters of screened reports, through a clean station that is kept.
  const auto d = decode({rep("KDSM", k0000, 140.0, 150.0, 200.0), rep("KDSM", k0000, -40.0, -41.0), rep("KCID", k0000)},
                        table({"KCID", "KDSM"}), settings(k0000, k0000, 0.0, 600, 1.0));
  // The first report gives 2 (140 F and 200 kt) and the second gives 1 (-40 F). The 150 F dewpoint
  // adds nothing here, only the single dewpoint drop below.
  EXPECT_EQ(d.screen.range_drops, 3u);
  EXPECT_EQ(d.screen.dewpoint_above_temperature_drops, 1u);
  EXPECT_EQ(d.screen.temperature_min_k, 233.15);
  EXPECT_EQ(d.screen.wind_max_ms, 75.0);
  // Pressure only: never screened, one value.
  const auto p =
      decode({rep("KDSM", k0000, nullopt, nullopt, nullopt, 1000.5)}, table({"KDSM"}), settings(k0000, k0000));
  ASSERT_EQ(a::seam_reports(p).size(), 1u);
  // 1000.5 hPa becomes 100050 Pa, and the three missing values leave no keys in the map.
  EXPECT_EQ(a::seam_reports(p)[0].values, (std::map<std::string, double>{{"mslp", 100050.0}}));
}

TEST(AsosDecode, ScreenRateBar) {
  // 20 reports of KDSM at one-minute steps, `bad` of them screened.
  const auto reports = [](int bad) {
    std::vector<a::AsosReport> r;
    for (int i = 0; i < 20; ++i) r.push_back(rep("KDSM", k0000 + i * 60, i < bad ? 200.0 : 70.0));
    r.push_back(rep("KCID", k0000));
    return r;
  };
  const auto ids = table({"KCID", "KDSM"});
  EXPECT_EQ(decode(reports(1), ids, settings(k0000, k0000)).stations.size(), 2u);  // 0.05 is not above 0.05
  // 2 of 20 is 0.10, above the bar. A station dropped here is not listed again under completeness.
  const auto two = decode(reports(2), ids, settings(k0000, k0000));
  EXPECT_EQ(two.screen.stations_dropped_by_screen, (std::vector<std::string>{"KDSM"}));
  EXPECT_TRUE(two.screen.stations_dropped_by_completeness.empty());
  ASSERT_EQ(two.stations.size(), 1u);
  EXPECT_EQ(two.stations[0].station_id, "KCID");
  // At a bar of 0 a single screened report is enough to drop the station.
  EXPECT_EQ(decode(reports(1), ids, settings(k0000, k0000, 0.0, 600, 0.0)).screen.stations_dropped_by_screen.size(),
            1u);
  // 19 of 20 is 0.95, still under a bar of 1.0. The one clean report lies 1140 s away, out of
  // reach, so only the screen list is checked.
  EXPECT_TRUE(
      decode(reports(19), ids, settings(k0000, k0000, 0.0, 600, 1.0)).screen.stations_dropped_by_screen.empty());
  // A report without values counts, and lowers the rate: 2 screened of 39
  // drops the station, 2 of 40 keeps it.
  std::vector<a::AsosReport> many;
  for (int i = 0; i < 39; ++i) many.push_back(rep("KDSM", k0000 + i * 60, i < 2 ? 200.0 : 70.0));
  // 2 of 39 is about 0.051. KDSM is the only station, so dropping it refuses the whole decode.
  EXPECT_FALSE(a::decode_surface(many, table({"KDSM"}), settings(k0000, k0000)));
  // This report lies two hours out and has no values, so it can only change the denominator: 2 of
  // 40 is exactly 0.05.
  many.push_back(rep("KDSM", k0000 + 7200, nullopt, nullopt, nullopt, nullopt));
  EXPECT_EQ(decode(many, table({"KDSM"}), settings(k0000, k0000)).stations.size(), 1u);
  // Reports of a station outside the table leave no trace.
  auto stray = reports(0);
  // The stray report breaks both tests, yet the counters stay at zero because its station is not
  // in the table.
  stray.push_back(rep("KXXX", k0000, 500.0, 600.0, -3.0));
  const auto s = decode(stray, ids, settings(k0000, k0000));
  EXPECT_EQ(s.screen.range_drops, 0u);
  EXPECT_EQ(s.screen.dewpoint_above_temperature_drops, 0u);
}

// The valid time each kept station's reports were matched to, by station,
// with the mslp value that names the report.
std::map<std::string, std::vector<std::pair<std::string, double>>> matches(const a::SurfaceDecode& d) {
  std::map<std::string, std::vector<std::pair<std::string, double>>> out;
  // Dividing by 100 turns pascals back into the hectopascals given to rep. The lookup throws for a
  // report without pressure, so callers must give each matched report one.
  for (const auto& r : a::seam_reports(d)) out[r.station_id].push_back({r.valid_time, r.values.at("mslp") / 100});
  return out;
}

TEST(AsosDecode, NearestMatching) {
  using M = std::vector<std::pair<std::string, double>>;
  // The cases use pressures of 1 and 2 hPa as labels that show which report was picked; pressure
  // is not screened, so such values get through. A station without matches gives an empty list.
  const auto one = [](std::vector<a::AsosReport> r, a::DecodeSettings s) {
    return matches(decode(r, table({"KDSM"}), s))["KDSM"];
  };
  // 300 s either side: the earlier wins, whatever the file order.
  EXPECT_EQ(
      one({rep("KDSM", k0000 + 300, 70, 60, 5, 2), rep("KDSM", k0000 - 300, 70, 60, 5, 1)}, settings(k0000, k0000)),
      (M{{"2026-08-04T00:00:00", 1}}));
  // Same station and time: the first in the file.
  EXPECT_EQ(one({rep("KDSM", k0000 + 60, 70, 60, 5, 1), rep("KDSM", k0000 + 60, 70, 60, 5, 2)}, settings(k0000, k0000)),
            (M{{"2026-08-04T00:00:00", 1}}));
  // Exactly match_seconds away matches; one more does not.
  EXPECT_EQ(one({rep("KDSM", k0000 + 600, 70, 60, 5, 1)}, settings(k0000, k0000)).size(), 1u);
  // The only report is out of reach, so the station has no match and the decode is refused.
  EXPECT_FALSE(a::decode_surface(std::vector{rep("KDSM", k0000 + 601)}, table({"KDSM"}), settings(k0000, k0000)));
  // One report at half past serves both hours at 1800 s.
  EXPECT_EQ(one({rep("KDSM", k0000 + 1800, 70, 60, 5, 1)}, settings(k0000, k0000 + kHour, 0.0, 1800)),
            (M{{"2026-08-04T00:00:00", 1}, {"2026-08-04T01:00:00", 1}}));
  // The start is not rounded; the end belongs only on the stride.
  const auto d = decode({rep("KDSM", k0000 + 6 * kHour + 1800)}, table({"KDSM"}),
                        settings(k0000 + 6 * kHour + 1800, k0000 + 9 * kHour));
  // From 06:30 the hourly steps reach 08:30; the next would be 09:30, past the end, and 09:00
  // itself is not a step.
  EXPECT_EQ(d.valid_time_texts,
            (std::vector<std::string>{"2026-08-04T06:30:00", "2026-08-04T07:30:00", "2026-08-04T08:30:00"}));
  // Steps of two hours from 00:00 up to 05:00 fall on 00:00, 02:00 and 04:00.
  EXPECT_EQ(decode({rep("KDSM", k0000)}, table({"KDSM"}), settings(k0000, k0000 + 5 * kHour, 0.0, 600, 0.05, 2))
                .valid_time_texts.size(),
            3u);
  // A matched report without values is no report: nothing further is tried.
  const auto empty = a::decode_surface(
      std::vector{rep("KDSM", k0000, nullopt, nullopt, nullopt, nullopt), rep("KDSM", k0000 + 10, 70, 60, 5, 1)},
      table({"KDSM"}), settings(k0000, k0000));
  // The report at 0 s wins the valid time over the complete one at 10 s, which leaves the station
  // with nothing.
  ASSERT_FALSE(empty);
  // Ordering: bytes of the id (a digit before a capital), then time.
  const auto order = decode({rep("KDSM", k0000 + kHour), rep("KDSM", k0000), rep("K0CO", k0000 + kHour)},
                            table({"KDSM", "K0CO"}), settings(k0000, k0000 + kHour));
  std::vector<std::string> keys;
  for (const auto& r : a::seam_reports(order)) keys.push_back(r.station_id + " " + r.valid_time);
  EXPECT_EQ(keys, (std::vector<std::string>{"K0CO 2026-08-04T01:00:00", "KDSM 2026-08-04T00:00:00",
                                            "KDSM 2026-08-04T01:00:00"}));
  // Two orders exist side by side: the seam reports are sorted by id and time, while the station
  // list keeps the order of the table.
  ASSERT_EQ(order.stations.size(), 2u);
  EXPECT_EQ(order.stations[0].station_id, "KDSM");  // table order
}

TEST(AsosDecode, CompletenessAndTheRefusal) {
  // 100 valid times at 0.55 require 56 (the product is 55.00000000000001).
  std::vector<a::AsosReport> reports;
  for (int h = 0; h < 55; ++h) reports.push_back(rep("KDSM", k0000 + h * kHour));
  // 99 hours with both ends counted give 100 valid times. The required number is the rate times
  // that count, rounded up, so the product's tiny excess over 55 raises it to 56. Computing it in
  // exact decimals would ask for 55 and let the first decode through.
  const auto s100 = settings(k0000, k0000 + 99 * kHour, 0.55);
  const auto refused = a::decode_surface(reports, table({"KDSM"}), s100);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "no station cleared the screens for 2026-08-04T00:00:00 .. 2026-08-08T03:00:00: 100 valid times were "
            "requested, the best-covered station matched 55 of them, and 56 are required at --min-report-rate 0.55. "
            "1 station(s) were dropped for completeness and 0 by the gross-error screen. If the CSV was fetched for "
            "a shorter window than this one, refetch it before lowering the bar");
  // The 56th matched hour is the one that meets the bar.
  reports.push_back(rep("KDSM", k0000 + 55 * kHour));
  EXPECT_TRUE(a::decode_surface(reports, table({"KDSM"}), s100));

  // The documented example: 24 valid times, best 10, default bar 20, three
  // stations short of it and one dropped by the screen.
  std::vector<a::AsosReport> day;
  for (int h = 0; h < 10; ++h) day.push_back(rep("KAAA", k0000 + h * kHour));
  for (int h = 0; h < 5; ++h) day.push_back(rep("KBBB", k0000 + h * kHour));
  day.push_back(rep("KCCC", k0000));
  day.push_back(rep("KEEE", k0000, 200.0));
  // 7200 * 24 seconds is 48 hours, while the window ends at hour 23.
  day.push_back(rep("KFFF", k0000 + 7200 * 24));  // reported, but never within reach
  const auto r = a::decode_surface(day, table({"KAAA", "KBBB", "KCCC", "KDDD", "KEEE", "KFFF"}),
                                   settings(k0000, k0000 + 23 * kHour, 0.8));
  // 0.8 of 24 is 19.2, rounded up to 20. The three dropped for completeness are KAAA, KBBB and
  // KCCC. KDDD has no reports and KFFF no match, so neither appears in a count, and KEEE is the
  // one lost to the screen.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "no station cleared the screens for 2026-08-04T00:00:00 .. 2026-08-04T23:00:00: 24 valid times were "
            "requested, the best-covered station matched 10 of them, and 20 are required at --min-report-rate 0.8. 3 "
            "station(s) were dropped for completeness and 1 by the gross-error screen. If the CSV was fetched for a "
            "shorter window than this one, refetch it before lowering the bar");
  // Every station screened away: best is 0.
  EXPECT_PRED2([](const std::string& text, const std::string& head) { return text.starts_with(head); },
               a::decode_surface(std::vector{rep("KEEE", k0000, 200.0)}, table({"KEEE"}), settings(k0000, k0000, 1.0))
                   .error()
                   .text,
               "no station cleared the screens for 2026-08-04T00:00:00 .. 2026-08-04T00:00:00: 1 valid times were "
               "requested, the best-covered station matched 0 of them, and 1 are required at --min-report-rate 1. 0 "
               "station(s) were dropped for completeness and 1 by");
  // No reports, no stations: the refusal too.
  EXPECT_FALSE(a::decode_surface({}, {}, settings(k0000, k0000)));

  // Rate 0 keeps every station matched once; rate 1 needs every valid time.
  const auto kept = [&](double rate) {
    std::vector<std::string> ids;
    auto d = a::decode_surface(day, table({"KAAA", "KBBB", "KCCC", "KDDD", "KEEE", "KFFF"}),
                               settings(k0000, k0000 + 23 * kHour, rate));
    if (d) {
      for (const auto& s : d->stations) ids.push_back(s.station_id);
      ids.push_back("|");
      for (const auto& s : d->screen.stations_dropped_by_completeness) ids.push_back(s);
    }
    return ids;
  };
  EXPECT_EQ(kept(0.0), (std::vector<std::string>{"KAAA", "KBBB", "KCCC", "|"}));
  // 0.4 of 24 is 9.6, rounded up to 10, which KAAA meets exactly with its ten hours while KBBB has
  // five.
  EXPECT_EQ(kept(0.4), (std::vector<std::string>{"KAAA", "|", "KBBB", "KCCC"}));
  // The refill gives KAAA all 24 hours, since a rate of 1 leaves no room for a gap.
  day.clear();
  for (int h = 0; h < 24; ++h) day.push_back(rep("KAAA", k0000 + h * kHour));
  day.push_back(rep("KBBB", k0000));
  EXPECT_EQ(kept(1.0), (std::vector<std::string>{"KAAA", "|", "KBBB"}));
}

TEST(AsosDecode, WindowGuards) {
  // A million hourly steps after the start make 1000001 valid times, one more than allowed.
  const auto huge =
      a::decode_surface(std::vector{rep("KDSM", k0000)}, table({"KDSM"}), settings(k0000, k0000 + 1000000 * kHour));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text, "the window holds 1000001 valid times at a stride of 1 h; at most 1000000 are decoded");
  // The span of 1.6e13 seconds holds about 185 million daily steps. Only the refusal is checked,
  // not its wording.
  const auto years =
      a::decode_surface(std::vector{rep("KDSM", k0000)}, table({"KDSM"}), settings(-8e12, 8e12, 0.0, 600, 0.05, 24));
  EXPECT_FALSE(years);
}

// Random windows of several stations (no two reports of a station at one
// time) against a vectorised screen and pandas merge_asof per station.
TEST(AsosDecode, MatchingAgreesWithPandasMergeAsof) {
  // One random case: its settings, its reports in file order and the ids of its table.
  struct Round {
    std::int64_t tolerance;
    double min_rate;
    std::vector<a::AsosReport> reports;
    std::vector<std::string> ids;
  };
  std::mt19937_64 rng(6);
  std::vector<Round> rounds;
  json::Writer w;
  w.begin_array();
  for (int k = 0; k < 4; ++k) {
    // Each round pairs one match tolerance with one completeness bar, from 600 s at 0.8 down to 59
    // s at 0.3.
    Round round{
        std::array<std::int64_t, 4>{600, 300, 1800, 59}[k], std::array<double, 4>{0.8, 0.55, 0.0, 0.3}[k], {}, {}};
    // The serial number gives each report of a round its own pressure in steps of 0.001 hPa, so a
    // pressure in an answer names exactly one report.
    int serial = 0;
    for (int s = 0; s < 12; ++s) {
      const std::string id = "K" + std::string(1, static_cast<char>('A' + s)) + "X" + std::to_string(s % 3);
      round.ids.push_back(id);
      std::vector<std::int64_t> times;
      const int per_hour = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < 24 * per_hour; ++i) {
        if (rng() % 5 == 0) continue;
        // Times run from half an hour before the first valid time to about an hour and a half
        // after the last, so some reports fall outside the window's reach.
        times.push_back(k0000 - 1800 + static_cast<std::int64_t>(rng() % (25 * 3600)));
      }
      // Exact ties around a valid time.
      times.push_back(k0000 + 5 * kHour - round.tolerance / 2);
      // Half the tolerance (300, 150, 900 and 29 s) is within reach in each round, so the two
      // reports compete at equal distance unless a random one lies closer.
      times.push_back(k0000 + 5 * kHour + round.tolerance / 2);
      // Duplicates have to go, because the choice between two reports at one time depends on file
      // order. unique only removes neighbours, hence the sort; the shuffle afterwards keeps the
      // decoder from relying on time order.
      std::sort(times.begin(), times.end());
      times.erase(std::unique(times.begin(), times.end()), times.end());
      std::shuffle(times.begin(), times.end(), rng);
      for (const auto t : times) {
        // About one report in 120 gets 200 F, far over the limit; the others lie between 60.0 and
        // 89.9 F.
        const double temp = rng() % 120 == 0 ? 200.0 : 60.0 + static_cast<double>(rng() % 300) / 10.0;
        // About one dewpoint in 90 is set a degree above the temperature. If the temperature is
        // then left out below, that report passes the screen, since there is nothing to compare
        // with.
        const Opt dew = rng() % 90 == 0 ? Opt(temp + 1) : rng() % 7 == 0 ? nullopt : Opt(temp - 5);
        const Opt wind = rng() % 9 == 0 ? nullopt : Opt(static_cast<double>(rng() % 30));
        // Pressure is the one value that is not left out, so a matched report has something to
        // count and matches can read it.
        round.reports.push_back(
            rep(id, t, rng() % 11 == 0 ? nullopt : Opt(temp), dew, wind, 1000.0 + ++serial / 1000.0));
      }
    }
    // Kept stations come out in table order, so sorted ids fix the order for the list comparisons
    // below.
    std::sort(round.ids.begin(), round.ids.end());
    w.begin_object();
    w.key("valid");
    w.begin_array();
    // These 24 hours must stay the same as the window given to decode_surface below.
    for (int h = 0; h < 24; ++h) w.i64(k0000 + h * kHour);
    w.end_array();
    w.key("tolerance");
    w.i64(round.tolerance);
    w.key("min_rate");
    w.f64(round.min_rate);
    w.key("max_screen");
    // Repeats the default screen bar of settings, which the decode below relies on; the two must
    // change together.
    w.f64(0.05);
    w.key("reports");
    w.begin_array();
    for (const auto& r : round.reports) {
      w.begin_array();
      w.string(r.station);
      w.i64(r.valid.unix_s);
      // The order is temperature, dewpoint, wind and pressure, with null for a missing value.
      for (const auto& v : {r.tmpf, r.dwpf, r.sknt, r.mslp}) v ? w.f64(*v) : w.null();
      w.end_array();
    }
    w.end_array();
    w.end_object();
    // The round is moved away here, so its reports must already have been written to the request.
    rounds.push_back(std::move(round));
  }
  w.end_array();
  const json::Value answers = asos_testing::run_oracle("match", w.take());
  ASSERT_TRUE(answers.as_array());
  // Needs a present array of strings: both pointers are followed without a check.
  const auto strings = [](const json::Value* v) {
    std::vector<std::string> out;
    for (const auto& x : *v->as_array()) out.push_back(*x.as_string());
    return out;
  };
  std::size_t kept_total = 0, matched_total = 0, screened_total = 0, short_total = 0;
  for (std::size_t k = 0; k < rounds.size(); ++k) {
    const json::Value& want = (*answers.as_array())[k];
    const auto d = a::decode_surface(rounds[k].reports, table(rounds[k].ids),
                                     settings(k0000, k0000 + 23 * kHour, rounds[k].min_rate, rounds[k].tolerance));
    screened_total += strings(want.find("screen")).size();
    short_total += strings(want.find("completeness")).size();
    // When Python keeps no station the decode has to refuse, and there is nothing more to compare
    // in that round.
    if (strings(want.find("kept")).empty()) {
      EXPECT_FALSE(d) << "round " << k;
      continue;
    }
    ASSERT_TRUE(d) << d.error().text;
    std::vector<std::string> kept;
    for (const auto& st : d->stations) kept.push_back(st.station_id);
    EXPECT_EQ(kept, strings(want.find("kept"))) << "round " << k;
    EXPECT_EQ(d->screen.stations_dropped_by_screen, strings(want.find("screen"))) << "round " << k;
    EXPECT_EQ(d->screen.stations_dropped_by_completeness, strings(want.find("completeness"))) << "round " << k;
    const auto got = matches(*d);
    kept_total += kept.size();
    for (const auto& id : kept) {
      // There is one entry per valid time, null where nothing matched, so the index also selects
      // the text of the time. An entry is the pressure of the chosen report in hectopascals.
      const auto& picks = *want.find("chosen")->find(id)->as_array();
      std::vector<std::pair<std::string, double>> expected;
      for (std::size_t h = 0; h < picks.size(); ++h) {
        if (!picks[h].is_null()) expected.push_back({d->valid_time_texts[h], *picks[h].as_f64()});
      }
      // The lengths must agree before the loop below indexes both lists.
      ASSERT_EQ(got.at(id).size(), expected.size()) << id;
      matched_total += expected.size();
      for (std::size_t m = 0; m < expected.size(); ++m) {
        EXPECT_EQ(got.at(id)[m].first, expected[m].first) << id;
        // The tolerance covers the trip to pascals and back, and is far smaller than the 0.001 hPa
        // between two reports.
        EXPECT_NEAR(got.at(id)[m].second, expected[m].second, 1e-9) << id << " " << expected[m].first;
      }
    }
  }
  // The rounds exercise every outcome.
  EXPECT_GT(kept_total, 10u) << matched_total << " " << screened_total << " " << short_total;
  // Without these floors a change of seed or odds could leave the comparisons with nothing to
  // compare, and the test would still pass.
  EXPECT_GT(matched_total, 200u);
  EXPECT_GT(screened_total, 0u);
  EXPECT_GT(short_total, 0u);
}

}  // namespace asos_decode_test
