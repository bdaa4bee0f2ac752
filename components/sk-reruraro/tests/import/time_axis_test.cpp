/*
 * Checks how timestamps, WRF attributes, XTIME values and CF units become a time axis: a list of
 * records, each with an index, a Unix time and a label, plus an optional run reference. The tests
 * start with the string parsers, go on to the helpers that build records and references, and end
 * with the readers that combine them, wrf_source_times on a WrfFile and netcdf_source_times on a
 * velloq file. A failure in an early test can therefore explain later ones. Many error texts are
 * compared word for word, so a change of wording in the importer has to be made here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "morvent/file.hpp"
#include "sk_reruraro/import/field_conversions.hpp"
#include "sk_reruraro/import/local_import.hpp"
#include "../support/test_helpers.hpp"

namespace sk = sk_reruraro;
using sk_reruraro_test::data_path;

TEST(wrf_import_time, ParseUtcTimestampMatchesPythonDatetime) {
  const auto rows = sk_reruraro_test::read_tsv("time_cases.txt");
  // Guards against an empty or cut-off table, with which the loop would pass without testing
  // anything.
  ASSERT_GE(rows.size(), 40u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 2u);
    // The first column holds the text as hex, and the failure messages print that form. The second
    // holds the expected Unix seconds, or "none" where the parser must refuse the text.
    const std::string text = sk_reruraro_test::unhex(row[0]);
    const auto got = sk::parse_utc_timestamp(text);
    if (row[1] == "none") {
      EXPECT_FALSE(got.has_value()) << row[0];
    } else {
      ASSERT_TRUE(got.has_value()) << row[0];
      EXPECT_EQ(*got, std::stoll(row[1])) << row[0];
    }
  }
}

TEST(wrf_import_time, LabelsAndNames) {
  EXPECT_EQ(sk::format_valid_unix(1'700'000'000), "2023-11-14 22:13:20Z");
  // A time too far out for a calendar date falls back to the raw number, so formatting still
  // yields a label.
  EXPECT_EQ(sk::format_valid_unix(std::numeric_limits<std::int64_t>::max()), "unix:9223372036854775807");
  EXPECT_EQ(sk::format_cycle_label(*sk::parse_utc_timestamp("2026-08-01T00:00:00Z")), "08/01 00Z");
  for (auto n : {"Time", "XTIME", "valid_time", "forecast_time", "t", "T", "time_counter", "TIMEstep"})
    EXPECT_TRUE(sk::is_time_dimension(n)) << n;
  // A single t counts in either case, but not as a prefix. Names such as time_counter pass by
  // their beginning, while xtime has to match as a whole, so xtime2 is refused.
  for (auto n : {"", "tt", "TT", "xtime2", "t2", "abc", "xt"}) EXPECT_FALSE(sk::is_time_dimension(n)) << n;
  EXPECT_EQ(sk::timestamp_from_path("/x/wrfout_d02_1974-04-03_09:00:00"), "19740403_090000");
  EXPECT_EQ(sk::timestamp_from_path("wrfout_d02_1974-04-03_09_00_00.nc"), "19740403_090000");
  // Colons and underscores may be mixed between hour, minute and second; the result has one fixed
  // form, YYYYMMDD_HHMMSS.
  EXPECT_EQ(sk::timestamp_from_path("a_2024-05-01_12:00_00"), "20240501_120000");
  EXPECT_FALSE(sk::timestamp_from_path("wrfout_d02").has_value());
  EXPECT_FALSE(sk::timestamp_from_path("short").has_value());
  // The stamp itself is well formed here, but the name starts with a two-byte UTF-8 character. The
  // second hex escape ends before the x because x is not a hex digit.
  EXPECT_FALSE(sk::timestamp_from_path("\xc3\xa9x_1974-04-03_09:00:00").has_value());
  EXPECT_EQ(sk::timestamp_unix_from_path("snap_2024-05-01_12_00_00.nc"), 1714564800);
  // Month 13 has the right shape for a stamp but is no date, so there is no Unix time.
  EXPECT_FALSE(sk::timestamp_unix_from_path("snap_2024-13-01_12_00_00.nc").has_value());
}

TEST(wrf_import_time, InitialConditionDisclosure) {
  // The lead is padded to at least three digits: 6 gives f006, while 1000 keeps all four. The date
  // is printed as passed in, not shifted by the lead.
  EXPECT_EQ(sk::compose_initial_condition_disclosure(174, "GFS", "2026-08-01_00:00:00"), "GFS 08/01 00Z f174");
  EXPECT_EQ(sk::compose_initial_condition_disclosure(6, "GFS", "2026-08-01_00:00:00"), "GFS 08/01 00Z f006");
  EXPECT_EQ(sk::compose_initial_condition_disclosure(1000, "GFS", "2026-08-01_00:00:00"), "GFS 08/01 00Z f1000");
  // No text is composed for a lead of zero or less, a blank model name or an unreadable time.
  EXPECT_FALSE(sk::compose_initial_condition_disclosure(0, "GFS", "2026-08-01_00:00:00"));
  EXPECT_FALSE(sk::compose_initial_condition_disclosure(-3, "GFS", "2026-08-01_00:00:00"));
  EXPECT_FALSE(sk::compose_initial_condition_disclosure(6, "   ", "2026-08-01_00:00:00"));
  EXPECT_FALSE(sk::compose_initial_condition_disclosure(6, "GFS", "not-a-timestamp"));
  const auto path = data_path("wrf_disclosure.nc");
  auto wrf = morvent::WrfFile::open(path);
  ASSERT_TRUE(wrf) << wrf.error().message();
  // Both ways of opening the same file have to give the same text.
  EXPECT_EQ(sk::initial_condition_disclosure(**wrf), "GFS 08/01 00Z f174");
  auto nc = velloq::open(path);
  ASSERT_TRUE(nc);
  EXPECT_EQ(sk::netcdf_initial_condition_disclosure(*nc), "GFS 08/01 00Z f174");
  auto plain = velloq::open(data_path("wrf_ref_ok.nc"));
  EXPECT_FALSE(sk::netcdf_initial_condition_disclosure(*plain));
}

TEST(wrf_import_time, RecordsFromLabels) {
  // The record limit is tested before the label count: no labels are passed for 65537 records, yet
  // the error names the limit. 65536 is the largest count allowed.
  EXPECT_EQ(sk::source_records_from_labels({}, 65'537, "hostile WRF Times").error().message(),
            "invalid or unrepresentable model time axis: hostile WRF Times contains 65537 records; the per-run limit "
            "is 65536");
  EXPECT_EQ(sk::source_records_from_labels({"2024-05-01"}, 2, "Times").error().message(),
            "invalid or unrepresentable model time axis: Times contains 1 timestamps for 2 time records");
  // 19 characters of timestamp and 238 spaces make 257 bytes, one over the limit. Cut to 256 bytes
  // the same label is accepted, so the limit is inclusive and trailing spaces do no harm.
  const std::string long_label = "2024-05-01_12:00:00" + std::string(238, ' ');
  ASSERT_EQ(long_label.size(), 257u);
  // The text member lacks the "invalid or unrepresentable model time axis" prefix that message()
  // puts in front.
  EXPECT_EQ(sk::source_records_from_labels({long_label}, 1, "Times").error().text,
            "Times record 0 timestamp is 257 bytes; the limit is 256");
  EXPECT_TRUE(sk::source_record_from_label("Times", 0, long_label.substr(0, 256)));
  // Quotes and newlines of a bad label are escaped, so the error stays on one line.
  EXPECT_EQ(sk::source_records_from_labels({"2024-05-01_12:00:00", "x\"y\n"}, 2, "Times").error().text,
            "Times record 1 has invalid timestamp \"x\\\"y\\n\"");
  const auto r = sk::source_record_from_label("Times", 3, "1974-04-03_23:00:00");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (sk::SourceTimeRecord{3, 134262000, "1974-04-03 23:00:00Z"}));
}

TEST(wrf_import_time, ReferenceAttributes) {
  // One readable attribute is enough: the other is reported as a diagnostic and does not spoil the
  // reference.
  auto a = sk::parse_matching_wrf_reference_attributes(
      {{"START_DATE", "1974-04-03_23:00:00"}, {"SIMULATION_START_DATE", "1"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->reference, 134262000);
  EXPECT_EQ(a->diagnostics, std::vector<std::string>{"SIMULATION_START_DATE=\"1\" is not a valid UTC timestamp"});
  EXPECT_EQ(sk::parse_matching_wrf_reference_attributes(
                {{"START_DATE", "1974-04-03_23:00:00"}, {"SIMULATION_START_DATE", "1974-04-03_23:01:00"}})
                .error(),
            "conflicting WRF references START_DATE=1974-04-03 23:00:00Z and SIMULATION_START_DATE=1974-04-03 "
            "23:01:00Z");
  // The two spellings differ but name the same instant. Agreement is judged by the parsed time,
  // not by the text.
  auto same = sk::parse_matching_wrf_reference_attributes(
      {{"START_DATE", "1974-04-03_23:00:00"}, {"SIMULATION_START_DATE", "1974-04-03T23:00:00Z"}});
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->diagnostics.empty());
}

TEST(wrf_import_time, XtimeOrigins) {
  const std::int64_t origin = 134262000;
  const std::vector<sk::SourceTimeRecord> recs{{0, origin + 2220, ""}, {1, origin + 2281, ""}};
  // Going through float imitates an XTIME stored in single precision. 2281 / 60 has no exact
  // float, so the product with 60 is slightly off 2281 and has to be rounded to the whole second
  // before it is subtracted.
  const double second = static_cast<double>(static_cast<float>(2281.0 / 60.0));
  const std::vector<double> ok{37.0, second};
  // The origin is the valid time less the lead: origin + 2220 minus 37 * 60 gives origin, and
  // record 1 has to lead to the same value.
  EXPECT_EQ(sk::wrf_reference_from_xtime(recs, ok).value(), origin);
  // Valid times 37 and 38 minutes after the origin. In the cases below, 37.005 minutes is 2220.3
  // s, 0.3 s off a whole second; 39 minutes puts the second origin 60 s too early; 1e308 * 60
  // exceeds the double range; 2e17 * 60 = 1.2e19 is finite but exceeds a signed 64-bit integer.
  const std::vector<sk::SourceTimeRecord> hourly{{0, origin + 2220, ""}, {1, origin + 2280, ""}};
  struct Case {
    std::vector<double> xtime;
    const char* error;
  } cases[] = {
      {{37.0}, "XTIME contains 1 values for 2 WRF Times records"},
      {{37.0, std::nan("")}, "XTIME record 1 must be finite and nonnegative, got NaN"},
      {{37.0, -1.0}, "XTIME record 1 must be finite and nonnegative, got -1.0"},
      {{37.005, 38.0},
       "XTIME record 0 (37.005 minutes) is 0.300000 seconds from whole-second WRF Times precision; tolerance is "
       "0.250 seconds"},
      {{37.0, 39.0}, "XTIME-derived origins disagree at record 1 by 60.000000 seconds; tolerance is 0.500 seconds"},
      {{37.0, 1e308}, "XTIME record 1 overflows when converted from minutes to seconds"},
      {{37.0, 2e17}, "XTIME record 1 cannot be represented as an integral lead time in seconds"},
  };
  for (const auto& c : cases) EXPECT_EQ(sk::wrf_reference_from_xtime(hourly, c.xtime).error(), c.error);
  EXPECT_EQ(sk::wrf_reference_from_xtime({}, {}).error(), "cannot derive a WRF run origin from an empty Times axis");
  // The valid time lies 5 s above the smallest 64-bit value, so subtracting a lead of 60 s would
  // wrap around; it has to be reported instead.
  const std::vector<sk::SourceTimeRecord> low{{0, std::numeric_limits<std::int64_t>::min() + 5, ""}};
  EXPECT_EQ(sk::wrf_reference_from_xtime(low, std::vector<double>{1.0}).error(),
            "XTIME record 0 underflows UTC while deriving the WRF run origin");
  // Half-second ties are beyond the rounding tolerance.
  EXPECT_TRUE(sk::wrf_reference_from_xtime(hourly, std::vector<double>{37.0 + 0.5 / 60, 38.0})
                  .error()
                  .find("whole-second WRF Times precision") != std::string::npos);
}

TEST(wrf_import_time, WrfSourceTimesOnFiles) {
  const auto axis_of = [](const char* name) {
    auto wrf = morvent::WrfFile::open(data_path(name));
    EXPECT_TRUE(wrf) << name;
    return sk::wrf_source_times(**wrf, data_path(name));
  };
  auto ok = axis_of("wrf_ref_ok.nc");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->reference_unix, 134262000);
  ASSERT_EQ(ok->records.size(), 2u);
  // 2281 s is 38 min 1 s, hence 23:38:01. The odd second shows that times are not rounded to the
  // minute.
  EXPECT_EQ(ok->records[1], (sk::SourceTimeRecord{1, 134262000 + 2281, "1974-04-03 23:38:01Z"}));

  const std::string conflict = data_path("wrf_ref_conflict.nc").string();
  // References that contradict each other end in an error that names the file and both values;
  // neither one is preferred.
  EXPECT_EQ(axis_of("wrf_ref_conflict.nc").error(),
            conflict +
                " has conflicting WRF references START_DATE=1974-04-03 23:00:00Z and "
                "SIMULATION_START_DATE=1974-04-03 23:01:00Z");
  auto xt = axis_of("wrf_xtime_origin.nc");
  ASSERT_TRUE(xt) << xt.error();
  EXPECT_EQ(xt->reference_unix, 134262000);

  const std::string none = data_path("wrf_no_origin.nc").string();
  const auto e = axis_of("wrf_no_origin.nc").error();
  // With no usable origin the error gives the reasons for both attempts, first the start
  // attribute, then XTIME. Only the two ends are compared, which leaves the detail in the
  // parentheses free.
  EXPECT_TRUE(e.starts_with(none + " has no sound WRF run origin: START_DATE unavailable (")) << e;
  EXPECT_TRUE(e.ends_with("; XTIME fallback failed: XTIME is unavailable")) << e;

  const std::string bad = data_path("wrf_bad_label.nc").string();
  EXPECT_EQ(axis_of("wrf_bad_label.nc").error(),
            bad +
                ": invalid or unrepresentable model time axis: WRF Times record 1 has invalid timestamp "
                "\"1974-04-03 xx:38:01\"");

  // The bundled sample states its run start.
  auto sample = axis_of("../../../../samples/wrfout_d01_small.nc");
  ASSERT_TRUE(sample) << sample.error();
  // 1714564800 is 2024-05-01 12:00:00Z.
  EXPECT_EQ(sample->reference_unix, 1714564800);
  EXPECT_EQ(sample->records.size(), 3u);
}

TEST(wrf_import_time, CfUnits) {
  auto h = sk::cf_time_unit("hours since 2026-07-09 18:30:00 UTC");
  ASSERT_TRUE(h);
  // The pair is the number of seconds per unit, then the origin in Unix seconds.
  EXPECT_EQ(h->first, 3600.0);
  EXPECT_EQ(h->second, 1783621800);
  EXPECT_EQ(sk::cf_time_unit("HOURS SINCE 2026-07-09 18:30:00 UTC").value(), *h);
  // An origin without a time of day means midnight UTC. Unit and "since" are matched without
  // regard to case, but "since" must be a word of its own, as the second case below shows.
  EXPECT_EQ(sk::cf_time_unit("Days Since 2000-01-01").value(), (std::pair<double, std::int64_t>{86400.0, 946684800}));
  struct Case {
    const char* units;
    const char* error;
  } cases[] = {
      {"hours after 2000-01-01", "CF time units \"hours after 2000-01-01\" do not contain 'since'"},
      {"hours since2000-01-01", "CF time units \"hours since2000-01-01\" do not contain 'since'"},
      {"hours", "CF time units \"hours\" do not contain 'since'"},
      {"fortnights since 2000-01-01", "unsupported CF time unit \"fortnights\" in \"fortnights since 2000-01-01\""},
      {"days since yesterday", "CF time origin \"yesterday\" is not an unambiguous UTC timestamp"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sk::cf_time_unit(c.units).error().message(),
              std::string("invalid or unrepresentable model time axis: ") + c.error);
}

TEST(wrf_import_time, NetcdfAxesMatchNum2date) {
  // Each row holds a file name, a verdict and a detail. For "ok" the detail is a comma-separated
  // list of Unix seconds; otherwise it is a piece of the expected error text.
  const auto rows = sk_reruraro_test::read_tsv("cf_expected.txt");
  ASSERT_GE(rows.size(), 14u);
  for (const auto& row : rows) {
    const auto path = data_path(row[0]);
    auto nc = velloq::open(path);
    ASSERT_TRUE(nc) << row[0];
    auto axis = sk::netcdf_source_times(*nc, path);
    if (row[1] == "ok") {
      ASSERT_TRUE(axis) << row[0] << ": " << axis.error().message();
      const auto expected = sk_reruraro_test::split(row[2], ',');
      // Has to stop the test on a mismatch, because the loop below indexes both lists by the same
      // i.
      ASSERT_EQ(axis->records.size(), expected.size()) << row[0];
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(axis->records[i].valid_unix, std::stoll(expected[i])) << row[0];
        EXPECT_EQ(axis->records[i].time_index, i);
        EXPECT_EQ(axis->records[i].label, sk::format_valid_unix(std::stoll(expected[i])));
      }
      EXPECT_FALSE(axis->reference_unix.has_value()) << "a CF epoch is never a reference";
    } else {
      ASSERT_FALSE(axis) << row[0];
      EXPECT_NE(axis.error().message().find(row[2]), std::string::npos) << axis.error().message();
    }
  }
}

TEST(wrf_import_time, NetcdfAxisOfTheSample) {
  const auto path = sk_reruraro_test::sample_path();
  auto nc = velloq::open(path);
  ASSERT_TRUE(nc);
  auto axis = sk::netcdf_source_times(*nc, path);
  ASSERT_TRUE(axis) << axis.error().message();
  EXPECT_EQ(axis->reference_unix, 1714564800);
  ASSERT_EQ(axis->records.size(), 3u);
  // The third record lies two hours after the run reference, at 14:00Z.
  EXPECT_EQ(axis->records[2].valid_unix, 1714564800 + 7200);
}

TEST(wrf_import_time, NetcdfAxisRules) {
  const std::int64_t may1 = 1714521600;  // 2024-05-01T00:00:00Z
  struct Ok {
    const char* file;
    std::vector<std::int64_t> valid;
    // Stays empty where the file yields no run reference. It is kept apart from the valid times
    // because the two can differ: in the first case the snapshot is valid 12 hours (43200 s) after
    // its reference.
    std::optional<std::int64_t> reference;
  } oks[] = {
      {"snap_2024-05-01_12_00_00.nc", {may1 + 43200}, may1},
      {"snap_nostamp.nc", {may1 + 21600}, may1 + 21600},
      {"axis_wide_times.nc", {may1, may1 + 3600}, std::nullopt},
      {"axis_time_and_valid_time.nc", {may1, may1 + 3600}, std::nullopt},
      {"axis_one_record_ref.nc", {may1 + 21600}, may1 + 21600},
      {"axis_one_record_ref_nc4.nc", {may1 + 21600}, may1 + 21600},
  };
  // Times and reference are compared separately, so a failure shows which of the two is wrong.
  for (const auto& c : oks) {
    const auto path = data_path(c.file);
    auto nc = velloq::open(path);
    ASSERT_TRUE(nc) << c.file;
    auto axis = sk::netcdf_source_times(*nc, path);
    ASSERT_TRUE(axis) << c.file << ": " << axis.error().message();
    std::vector<std::int64_t> got;
    for (const auto& r : axis->records) got.push_back(r.valid_unix);
    EXPECT_EQ(got, c.valid) << c.file;
    EXPECT_EQ(axis->reference_unix, c.reference) << c.file;
  }
  struct Bad {
    const char* file;
    const char* error;  // after "{path} " unless it starts with '!'
  } bads[] = {
      {"axis_ambiguous_dims.nc", "has ambiguous time dimensions: Time, time_counter"},
      {"snap_none.nc", "has no time dimension and no exact WRF timestamp in its filename"},
      {"axis_advertised.nc",
       "advertises time coordinate(s) time(record) on unrecognized dimension names; refusing to read the file as a "
       "single snapshot"},
      {"axis_bad_start.nc", "!global attribute START_DATE is not a valid UTC timestamp"},
      {"axis_conflict_refs.nc",
       "!conflicting forecast reference attributes START_DATE=2024-05-01 00:00:00Z and "
       "SIMULATION_START_DATE=2024-05-01 01:00:00Z"},
      {"axis_xtime_and_time.nc", "!ambiguous time coordinates for dimension Time: XTIME, time"},
      {"axis_one_record.nc", "has one time record but no Times/CF coordinate or exact filename timestamp"},
      {"axis_two_records.nc", "has 2 time records but no unambiguous Times or CF time coordinate"},
      // The record dimension of a NetCDF-4 file is a dimension scale without
      // values, not a time coordinate: both forms give the same refusal.
      {"axis_one_record_nc4.nc", "has one time record but no Times/CF coordinate or exact filename timestamp"},
      {"axis_one_record_classic.nc", "has one time record but no Times/CF coordinate or exact filename timestamp"},
      {"axis_three_records_nc4.nc", "has 3 time records but no unambiguous Times or CF time coordinate"},
      {"axis_three_records_classic.nc", "has 3 time records but no unambiguous Times or CF time coordinate"},
      {"axis_inexact.nc", "!time coordinate time record 1 cannot be represented as exact seconds"},
      {"axis_nonfinite.nc", "!time coordinate time record 1 is non-finite"},
      {"axis_no_units.nc", "!time coordinate time is missing CF units"},
  };
  for (const auto& c : bads) {
    const auto path = data_path(c.file);
    auto nc = velloq::open(path);
    ASSERT_TRUE(nc) << c.file;
    auto axis = sk::netcdf_source_times(*nc, path);
    ASSERT_FALSE(axis) << c.file;
    // Most rows name the file in the error, so the path is put in front. A leading '!' marks a
    // message without the path and is itself skipped: "!time coordinate time is missing CF units"
    // is compared from "time" on.
    const std::string tail = c.error[0] == '!' ? std::string(c.error + 1) : path.string() + " " + c.error;
    EXPECT_EQ(axis.error().message(), "invalid or unrepresentable model time axis: " + tail) << c.file;
  }
  // A record dimension without records opens (every record variable is
  // empty), and a time axis without a single time is refused as such.
  const auto empty = data_path("axis_empty.nc");
  auto nc = velloq::open(empty);
  ASSERT_TRUE(nc);
  auto axis = sk::netcdf_source_times(*nc, empty);
  ASSERT_FALSE(axis);
  // Checks the kind of the error and leaves its wording open.
  EXPECT_EQ(axis.error().kind, sk::ImportErrorKind::TimeAxis);
}
