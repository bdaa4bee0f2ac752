/*
 * Checks how request times and areas become positions in the source axes, using values in memory
 * and no store. Time text is parsed first, and the resulting DateTime values feed the CF axis
 * conversion, the coverage check against store attributes, and the search for matching time
 * coordinates. Level ordering and area selection both write into a GridWindow, which the selection
 * test reuses from call to call. The humidity kernels are tested separately on plain vectors. Many
 * checks compare whole error messages, so a change of wording in the library needs a matching
 * change here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "json/ordered.hpp"
#include "zarr_extract/derived.hpp"
#include "zarr_extract/forcing_file.hpp"
#include "zarr_extract/selection.hpp"
#include "zarr_extract/time_axis.hpp"

using namespace zarr_extract;

namespace {
json::Ordered doc(const std::string& text) { return json::parse_ordered(text).value(); }
// For text known to be good; tests of bad text call the parser directly. The false argument makes
// a bare date mean midnight, while true makes it mean the last second of that day.
DateTime at(const std::string& t) { return parse_valid_time_text(t, false).value(); }
}  // namespace

TEST(TimeText, FormsAndErrors) {
  EXPECT_EQ(at("2024-01-01T00:00:00"), at("2024-01-01 00:00:00"));
  EXPECT_EQ(at("2024-05-01T06:00:00Z"), at("2024-05-01 06:00:00"));
  // Offsets are removed while parsing: 08:00 at +02:00 is the same instant as 06:00 without a
  // zone.
  EXPECT_EQ(at("2024-05-01T08:00:00+02:00"), at("2024-05-01T06:00:00"));
  EXPECT_EQ(at("2024-05-01"), at("2024-05-01T00:00:00"));
  EXPECT_EQ(parse_valid_time_text("2024-05-01", true)->unix_s, at("2024-05-01T23:59:59").unix_s);
  // Fractions are shown in groups of three digits, using as few groups as keep the value: .5
  // prints as .500, one microsecond takes six digits and one nanosecond takes nine.
  EXPECT_EQ(display_form(at("2024-05-01T06:00:00.5")), "2024-05-01 06:00:00.500");
  EXPECT_EQ(display_form(at("2024-05-01T06:00:00.000001")), "2024-05-01 06:00:00.000001");
  EXPECT_EQ(display_form(at("2024-05-01T06:00:00.000000001")), "2024-05-01 06:00:00.000000001");
  // The parser trims no spaces and requires seconds once a time is given. The messages differ by
  // cause, so a day that does not exist is told apart from text that is not a date.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {" 2024-05-01 ", "premature end of input"},     {"2024-05-01 06:00", "premature end of input"},
      {"2024-02-30", "input is out of range"},        {"2024-05-01T06:00:00x", "trailing input"},
      {"hello", "input contains invalid characters"},
  };
  for (const auto& [text, message] : bad) {
    auto r = parse_valid_time_text(text, false);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), message) << text;
  }
}

TEST(CfTime, UnitsTableAndAxisValuesMatchCftime) {
  struct Case {
    std::string units;
    std::string time;
    double cftime;  // cftime.date2num
  };
  // The values cover whole and fractional steps and times before the epoch. 06:00 is a quarter of
  // a day, hence 19844.25. Noon on 1850-03-01 is 54727 days before 2000-01-01 plus half a day,
  // hence -54726.5, with 1900 not counted as a leap year.
  const std::vector<Case> ok = {
      {"hours since 1900-01-01 00:00:00.0", "2024-05-01T06:00:00", 1089870.0},
      {"hours since 1900-01-01", "1900-01-01T01:00:00", 1.0},
      {"days since 1970-01-01T00:00:00Z", "2024-05-01T06:00:00", 19844.25},
      {"seconds since 1970-01-01 00:00:00", "1969-12-31T23:59:59", -1.0},
      {"days since 2000-01-01", "1850-03-01T12:00:00", -54726.5},
  };
  for (const auto& c : ok) {
    auto u = parse_cf_time_units(doc(R"({"units":")" + c.units + R"(","calendar":"proleptic_gregorian"})"));
    ASSERT_TRUE(u) << c.units;
    EXPECT_NEAR(time_axis_value(*u, at(c.time)), c.cftime, 1e-8) << c.units;
  }
  // Unit and calendar names are matched with case, and a doubled space before "since" is not
  // forgiven. The reference time follows the same rule as request times: a time of day needs its
  // seconds.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"units":"minutes since 1970-01-01"})", "unsupported CF time unit"},
      {R"({"units":"Hours since 1900-01-01"})", "unsupported CF time unit"},
      {R"({"units":"hours  since 1900-01-01"})", "unsupported CF time unit"},
      {R"({"units":"hours after 1900-01-01"})", "unsupported CF time units"},
      {R"({"units":"hours since 1900-01-01 00:00"})", "premature end of input"},
      {R"({"units":3})", "time lacks CF units"},
      {R"({})", "time lacks CF units"},
      {R"({"units":"hours since 1900-01-01","calendar":"Gregorian"})", "unsupported CF calendar"},
      {R"({"units":"hours since 1900-01-01","calendar":"noleap"})", "unsupported CF calendar"},
  };
  for (const auto& [attrs, message] : bad) {
    auto u = parse_cf_time_units(doc(attrs));
    ASSERT_FALSE(u) << attrs;
    EXPECT_EQ(u.error().message(), message) << attrs;
  }
  // Only a calendar given as text is checked, so a number in its place does not cause an error.
  EXPECT_TRUE(parse_cf_time_units(doc(R"({"units":"hours since 1900-01-01","calendar":7})")));
}

TEST(Authority, CoverageRulesAndMessages) {
  // The later preliminary stop takes over as the accepted end, but the finalized stop still
  // decides which times count as provisional.
  auto a = check_valid_time_authority(doc(
      R"({"valid_time_start":"2024-01-01","valid_time_stop":"2024-01-31","valid_time_stop_era5t":"2024-02-10T12:00:00"})"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->accepted_attribute, "valid_time_stop_era5t");
  // A stop given as a bare date covers that whole day. 23:59:59 on 2024-01-31 is therefore still
  // final, and midnight one second later is the first provisional time.
  const std::vector<DateTime> times{at("2024-01-31T23:59:59"), at("2024-02-01T00:00:00"), at("2024-02-10T12:00:00")};
  EXPECT_EQ(provisional_times(*a, times), (std::vector<std::string>{"2024-02-01 00:00:00", "2024-02-10 12:00:00"}));
  EXPECT_TRUE(check_coverage(*a, times));
  // The accepted end is inclusive: 12:00:00 passed above, and one second later is refused.
  auto late = check_coverage(*a, {at("2024-02-10T12:00:01")});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(),
            "requested time 2024-02-10 12:00:01 is outside the coverage this store declares, 2024-01-01 "
            "(valid_time_start) through 2024-02-10T12:00:00 (valid_time_stop_era5t). 2024-02-10T12:00:00 is the last "
            "hour of the preliminary ERA5T stream, which runs ahead of the finalized reanalysis ending 2024-01-31 "
            "(valid_time_stop). Request a time inside that window, or wait for the archive to publish the hour and "
            "fetch again.");
  auto early = check_coverage(*a, {at("2023-12-31T23:00:00")});
  EXPECT_EQ(early.error().message(),
            "requested time 2023-12-31 23:00:00 is outside the coverage this store declares, 2024-01-01 "
            "(valid_time_start) through 2024-02-10T12:00:00 (valid_time_stop_era5t). 2024-01-01 is the first hour of "
            "the record. Request a time inside that window, or wait for the archive to publish the hour and fetch "
            "again.");
  EXPECT_EQ(provisional_note(*a, 2),
            "Zarr: 2 requested time(s) fall after the finalized reanalysis boundary 2024-01-31 (valid_time_stop) and "
            "are served as preliminary ERA5T, which this store declares through 2024-02-10T12:00:00 "
            "(valid_time_stop_era5t); ERA5T values are replaced when the finalized reanalysis reaches them");
  // A preliminary stop that lies before the finalized one is ignored, so the accepted end never
  // moves backwards.
  auto finalized = check_valid_time_authority(
      doc(R"({"valid_time_start":"2024-01-01","valid_time_stop":"2024-01-31","valid_time_stop_era5t":"2024-01-30"})"));
  ASSERT_TRUE(finalized);
  EXPECT_EQ(finalized->accepted_attribute, "valid_time_stop");
  // The day ends at 23:59:59 exactly, so a time half a second later already falls outside.
  auto half = check_coverage(*finalized, {at("2024-01-31T23:59:59.5")});
  EXPECT_EQ(half.error().message(),
            "requested time 2024-01-31 23:59:59.500 is outside the coverage this store declares, 2024-01-01 "
            "(valid_time_start) through 2024-01-31 (valid_time_stop). 2024-01-31 is the last hour of the finalized "
            "reanalysis, and this store declares no preliminary ERA5T stream past it. Request a time inside that "
            "window, or wait for the archive to publish the hour and fetch again.");
  // A stop of the wrong type is reported as absent. Unreadable preliminary text fails the whole
  // check and does not fall back to the finalized stop.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"valid_time_stop":"2024-01-31"})", "store lacks valid_time_start authority"},
      {R"({"valid_time_start":"2024-01-01","valid_time_stop":5})", "store lacks valid_time_stop authority"},
      {R"({"valid_time_start":"2024-01-01","valid_time_stop":"2024-01-31","valid_time_stop_era5t":"soon"})",
       "input contains invalid characters"},
  };
  for (const auto& [attrs, message] : bad) {
    auto r = check_valid_time_authority(doc(attrs));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), message);
  }
}

TEST(Selection, TimesLevelsAndWindow) {
  // Times are compared as instants, not as text: both spellings name the same moment and so count
  // as a duplicate.
  EXPECT_EQ(read_requested_times({"2024-01-01T00:00:00", "2024-01-01 00:00:00"}).error().message(),
            "requested times must be unique and increasing");
  // 3600 is the length of one axis unit in seconds. Being 1e-9 hours off, or 3.6 microseconds,
  // still matches, while 1e-8 hours, or 36 microseconds, does not.
  CfTimeUnits hours{3600, at("1970-01-01")};
  EXPECT_TRUE(resolve_time_indices({at("1970-01-01T01:00:00")}, {0.999999999}, hours));
  EXPECT_EQ(resolve_time_indices({at("1970-01-01T01:00:00")}, {0.99999999}, hours).error().message(),
            "requested time 1970-01-01 01:00:00 does not resolve to one source coordinate");

  GridWindow w;
  // level_order holds, for each requested level, its index in the source: 1000 is at source index
  // 2, so the order reads 2, 1, 0.
  ASSERT_TRUE(order_levels({500, 850, 1000}, {1000, 850, 500}, w));
  EXPECT_EQ(w.level_values, (std::vector<double>{1000, 850, 500}));
  EXPECT_EQ(w.level_order, (std::vector<std::uint64_t>{2, 1, 0}));
  // Both lists agree here, yet the repeated 1000 is refused because a level must map to one source
  // index.
  EXPECT_FALSE(order_levels({500, 850, 1000, 1000}, {500, 850, 1000, 1000}, w));
  // A subset is refused as well; the request has to name every source level.
  EXPECT_EQ(order_levels({500, 850, 1000}, {1000, 850}, w).error().message(),
            "source pressure levels differ from the declared complete inventory");

  std::vector<double> lat, lon;
  // A global quarter-degree grid: 721 rows run from 90 down to -90, and 1440 columns run from 0 to
  // 359.75. The end point 360 is left out because it repeats column 0.
  for (int i = 0; i < 721; ++i) lat.push_back(90.0 - 0.25 * i);
  for (int i = 0; i < 1440; ++i) lon.push_back(0.25 * i);
  EXPECT_EQ(*check_regular_coordinate(lat, "latitude"), -0.25);
  // Step times count must close the circle: 0.25 * 1440 is 360, but 0.25 * 1439 is only 359.75.
  EXPECT_TRUE(check_cyclic_longitude(0.25, 1440));
  EXPECT_EQ(check_cyclic_longitude(0.25, 1439).error().message(), "longitude must be an increasing global cyclic axis");
  EXPECT_EQ(check_regular_coordinate({1}, "latitude").error().message(), "latitude needs at least two coordinates");
  EXPECT_EQ(check_regular_coordinate({1, 2, 3.5}, "longitude").error().message(),
            "longitude is not a strictly regular coordinate");

  // The area is given as south, west, north, east. East 10 lies below west 350 and is read as 370,
  // so the columns run from 1400 to 1480. One more on each side gives 1399 to 1481, which is 83
  // columns.
  ASSERT_TRUE(select_grid_window({10, 350, 20, 10}, lat, -0.25, lon, 0.25, w));
  EXPECT_EQ(w.column_first, 1399);
  EXPECT_EQ(w.column_count, 83u);
  EXPECT_EQ(w.column_indices.front(), 1399u);
  EXPECT_EQ(w.column_indices[40], 1439u);
  // Column 1440 wraps to source index 0, while the longitudes keep rising past 360 so that the
  // window has no jump: the last column, 1481, reads index 41 at 370.25.
  EXPECT_EQ(w.column_indices[41], 0u);
  EXPECT_EQ(w.column_indices.back(), 41u);
  EXPECT_EQ(w.longitudes.front(), 349.75);
  EXPECT_EQ(w.longitudes.back(), 370.25);
  EXPECT_EQ(w.latitudes.front(), 20.25);  // one row beyond each edge
  EXPECT_EQ(w.latitudes.back(), 9.75);
  // A full circle plus its margins would read some columns twice, so the count stops at 1440. Rows
  // cannot extend past the poles and stay at 721.
  ASSERT_TRUE(select_grid_window({-90, 0, 90, 360}, lat, -0.25, lon, 0.25, w));
  EXPECT_EQ(w.column_count, 1440u);
  EXPECT_EQ(w.row_count, 721u);
  ASSERT_TRUE(select_grid_window({0, 10, 1, 370}, lat, -0.25, lon, 0.25, w));
  EXPECT_EQ(w.column_count, 1440u);
  // Edges far outside any axis saturate the column numbers; the window
  // stays within one circle of valid source columns.
  for (const std::array<double, 4> far : {std::array<double, 4>{0, -1e300, 1, 0}, {0, 1e300, 1, 0},
                                          {0, -9.3e18, 1, 0}, {0, 9.3e18, 1, 0}}) {
    ASSERT_TRUE(select_grid_window(far, lat, -0.25, lon, 0.25, w)) << far[1];
    EXPECT_LE(w.column_count, 1440u) << far[1];
    EXPECT_EQ(w.column_indices.size(), w.column_count) << far[1];
    for (auto c : w.column_indices) EXPECT_LT(c, 1440u) << far[1];
  }
  // Equal west and east edges mean an empty span, not the full circle that 0 to 360 gives.
  const std::vector<std::pair<std::array<double, 4>, std::string>> bad = {
      {{10, 5, 20, 5}, "requested longitude span is empty"},
      {{20, 0, 10, 5}, "invalid requested area"},
      {{-91, 0, 10, 5}, "invalid requested area"},
      {{0, NAN, 10, 5}, "invalid requested area"},
  };
  for (const auto& [area, message] : bad) {
    EXPECT_EQ(select_grid_window(area, lat, -0.25, lon, 0.25, w).error().message(), message);
  }
  std::vector<double> band{10, 11, 12, 13};
  EXPECT_EQ(select_grid_window({-5, 0, 5, 10}, band, 1, lon, 0.25, w).error().message(),
            "requested latitude window has fewer than two source rows");
  // Rows exist inside this area, but the axis ends at 13 and the north edge is 14. Partial cover
  // is an error and is not clipped.
  EXPECT_EQ(select_grid_window({11.5, 0, 14, 10}, band, 1, lon, 0.25, w).error().message(),
            "source latitude does not cover requested area");
}

TEST(Humidity, KernelsAtTheReferencePoints) {
  struct Case {
    double t, td, p, q;
  };
  // Expected bits from Python floats with the C library's exp.
  const std::vector<Case> cases = {
      {273.15, 273.15, 100000.0, 0x1.f372123f64e00p-9}, {293.15, 283.15, 100000.0, 0x1.f24cdef23c1b6p-8},
      {350.0, 350.0, 1000.0, 0x1.0c6f6873c67edp-20},    {200.0, 150.0, 100000.0, 0x1.0c6f6873c67edp-20},
      {280.0, 285.0, 90000.0, 0x1.c2d0089a115acp-8},
  };
  std::vector<double> t, td, p;
  for (const auto& c : cases) {
    t.push_back(c.t);
    td.push_back(c.td);
    p.push_back(c.p);
  }
  const auto rh = relative_humidity_from_dewpoint(td, t);
  // Equal temperature and dewpoint must give exactly 100, with no rounding error left over.
  EXPECT_EQ(rh[0], 100.0);
  EXPECT_NEAR(rh[1], 52.0679, 1e-4);
  auto w = mixing_ratio_from_rh(t, p, rh);
  EXPECT_NEAR(w[0], 0.0038250427, 1e-10);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const double q = w[i] / (w[i] + 1.0);
    // Compared without a tolerance, so even a reordering of the arithmetic in the kernels that
    // changes the last bit fails here. The looser checks below state the same results in readable
    // decimals.
    EXPECT_EQ(q, cases[i].q) << i;
  }
  EXPECT_NEAR(w[0] / (w[0] + 1.0), 0.0038104675, 1e-10);
  EXPECT_NEAR(w[1] / (w[1] + 1.0), 0.0076034588, 1e-10);
  EXPECT_EQ(mixing_ratio_from_rh({0.0}, {100000.0}, {50.0})[0], 1e-6);
  // Either NaN or the floor value passes, so a caller cannot rely on a missing humidity staying
  // visible in the result.
  EXPECT_TRUE(std::isnan(mixing_ratio_from_rh({280.0}, {100000.0}, {NAN})[0]) ||
              mixing_ratio_from_rh({280.0}, {100000.0}, {NAN})[0] == 1e-6);
  // Infinities count as missing just like NaN, while 1e308 is large but finite and stays unmasked.
  EXPECT_EQ(missing_mask({1.0, NAN, INFINITY, -INFINITY, 1e308}), (std::vector<std::int8_t>{0, 1, 1, 1, 0}));
}
