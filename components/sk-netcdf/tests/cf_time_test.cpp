/*
 * Checks the decoding of CF time axes ("hours since ...") into UTC timestamps, along with the
 * parsing of UTC offsets and calendar names. decode_cf_time_axis has three outcomes, and the tests
 * keep them apart: a list of texts, no times at all when the units are not a usable time
 * reference, and an error. decode and failure flatten these into plain values for comparison. A
 * data file of cases then covers the calendars in bulk.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "sk_netcdf/cf_time.hpp"

namespace sk_netcdf {
namespace {

std::vector<std::string> decode(std::string_view units, std::vector<double> values,
                                CfCalendar cal = CfCalendar::Standard) {
  auto r = decode_cf_time_axis(units, values, cal);
  EXPECT_TRUE(r.has_value()) << units << ": " << (r ? "" : r.error());
  if (!r || !*r) return {"<none>"};
  return **r;
}

std::string failure(std::string_view units, std::vector<double> values) {
  auto r = decode_cf_time_axis(units, values);
  return r ? "<ok>" : r.error();
}

using V = std::vector<std::string>;

TEST(CfTime, Forms) {
  // The fraction of a unit carries into smaller ones: 1.5 hours is 01:30, and 24 hours moves to
  // the next day.
  EXPECT_EQ(decode("hours since 1970-01-01 00:00:00", {0, 1.5, 24}),
            (V{"1970-01-01T00:00:00Z", "1970-01-01T01:30:00Z", "1970-01-02T00:00:00Z"}));
  EXPECT_EQ(decode("Days Since 2000-1-1", {0.25}), V{"2000-01-01T06:00:00Z"});
  // Fractions of a second print with 3, 6 or 9 digits, whichever is the fewest that holds the
  // value: .500 here, .000001 and .000000001 below.
  EXPECT_EQ(decode("seconds since 2024-06-01T12:00:00Z", {0.5}), V{"2024-06-01T12:00:00.500Z"});
  EXPECT_EQ(decode("seconds since 2024-06-01 12:30:00", {1e-6, 1e-9}),
            (V{"2024-06-01T12:30:00.000001Z", "2024-06-01T12:30:00.000000001Z"}));
  // The reference is local time, so its offset is subtracted: 06:00 at +05:30 is 00:30 UTC, and
  // 06:00 at -0700 below is 13:00 UTC.
  EXPECT_EQ(decode("minutes since 2024-06-01 06:00 +05:30", {0}), V{"2024-06-01T00:30:00Z"});
  EXPECT_EQ(decode("hours since 2024-06-01T06:00:00-0700", {0}), V{"2024-06-01T13:00:00Z"});
  EXPECT_EQ(decode("hours since 2024-06-01 06:00:00 +05", {0}), V{"2024-06-01T01:00:00Z"});
  EXPECT_EQ(decode("hours since 2024-06-01 06:00:00 UTC", {1}), V{"2024-06-01T07:00:00Z"});
  EXPECT_EQ(decode("days since 2024-06-01", {}), V{});
  // Years past 9999 take a plus sign and a fifth digit.
  EXPECT_EQ(decode("days since 9999-12-31", {1}), V{"+10000-01-01T00:00:00Z"});
}

TEST(CfTime, NoTimes) {
  // None of these is an error; they simply do not name a time axis. "m" is not read as minutes, a
  // trailing "05" without a sign is no offset, and dates that do not exist count as no reference.
  for (const char* u :
       {"months since 2000-01-01", "m since 2000-01-01", "hours after 2000-01-01", "kg m-2", "hours since 2024-13-01",
        "hours since 2024-06-01 06:00:00Z +01:00", "hrs. since 2000-01-01", "hours since",
        "hours since 2000-01-01 00:00 a b", "hours since 2000-01-01 00:00 05", "days since 2000-02-30"}) {
    auto r = decode_cf_time_axis(u, std::vector<double>{0});
    ASSERT_TRUE(r.has_value()) << u;
    EXPECT_FALSE(r->has_value()) << u;
  }
}

TEST(CfTime, Failures) {
  // Here a numeric offset followed by UTC is an error, unlike "06:00:00Z +01:00" above, which
  // gives no times. The message quotes the reference in lower case.
  EXPECT_EQ(
      failure("hours since 2024-06-01 06:00:00 +01:00 UTC", {0}),
      R"(reference time "2024-06-01 06:00:00 +01:00 utc" names UTC and also carries the numeric offset "+01:00"; an epoch with two zone designators cannot be placed on the timeline)");
  EXPECT_EQ(
      failure("hours since 2024-06-01 06:00+01:00 +02:00", {0}),
      R"(reference time "2024-06-01 06:00+01:00 +02:00" carries two UTC offsets; one epoch cannot be shifted twice)");
  // Common middle of the messages below; the quoted reference stays open so that each case can add
  // its own offset.
  const std::string ref = R"( in reference time "2024-06-01 06:00 )";
  // Three digits could mean 5:30 or 53:0, so they are refused.
  EXPECT_EQ(
      failure("hours since 2024-06-01 06:00 +530", {0}),
      R"(UTC offset "+530")" + ref +
          R"(+530" is malformed: a colonless offset must be one or two hour digits or exactly four digits (hhmm); "530" cannot be split into hours and minutes without guessing)");
  EXPECT_EQ(
      failure("hours since 2024-06-01 06:00 +5:3", {0}),
      R"(UTC offset "+5:3")" + ref +
          R"(+5:3" is malformed: minutes must be exactly two digits, got "3"; an offset carries no seconds field)");
  EXPECT_EQ(failure("hours since 2024-06-01 06:00 +05:75", {0}),
            R"(UTC offset "+05:75")" + ref + R"(+05:75" is malformed: 75 is not a minute count below 60)");
  // The limit is inclusive: OffsetValues accepts +18:00 as 64800 seconds.
  EXPECT_EQ(
      failure("hours since 2024-06-01 06:00 +19:00", {0}),
      R"(UTC offset "+19:00")" + ref +
          R"(+19:00" is malformed: its magnitude passes 18:00, and no timezone is that far from UTC (the widest civil offset on Earth is +14:00))");
  // Without a colon the minutes default to "0", which is why the message quotes a value the input
  // never had.
  EXPECT_EQ(
      failure("hours since 2024-06-01 06:00 +a", {0}),
      R"(UTC offset "+a")" + ref + R"(+a" is malformed: "a" hours and "0" minutes are not one- or two-digit numbers)");
  EXPECT_EQ(failure("hours since 2024-06-01", {std::nan("")}), "time coordinate is not finite: NaN");
  // The first 44 characters are exactly the fixed part of the message; the number after it is
  // checked in the next case.
  EXPECT_EQ(failure("hours since 2024-06-01", {1e300}).substr(0, 44), "time coordinate out of representable range: ");
  // 1.5e300 is written out as 15 and 299 zeros: the shortest digits padded with zeros, not the
  // exact binary value.
  EXPECT_EQ(failure("hours since 2024-06-01", {1.5e300}),
            "time coordinate out of representable range: 15" + std::string(299, '0'));
  // The reference date itself is accepted and only the added day goes past the end, which gives a
  // different text from the two cases above.
  EXPECT_EQ(failure("days since +262142-12-31", {1}), "time coordinate out of range: 1");
}

TEST(CfTime, OffsetValues) {
  // Expected values are seconds: +0530 is 5 * 3600 + 30 * 60 = 19800.
  const std::pair<const char*, std::int64_t> ok[] = {{"+5", 18000},    {"-05", -18000},    {"+0530", 19800},
                                                     {"+5:30", 19800}, {"-07:00", -25200}, {"+18:00", 64800}};
  for (auto [text, seconds] : ok) {
    // The second argument is the reference time and serves only to be quoted in the error text, as
    // the "r" cases below show.
    auto r = parse_utc_offset(text, "x");
    ASSERT_TRUE(r.has_value()) << text;
    EXPECT_EQ(*r, seconds);
  }
  EXPECT_EQ(parse_utc_offset("5", "r").error(),
            R"(UTC offset "5" in reference time "r" is malformed: it does not start with a sign)");
  EXPECT_EQ(parse_utc_offset("-", "r").error(),
            R"(UTC offset "-" in reference time "r" is malformed: the sign has no digits behind it)");
}

TEST(CfTime, CalendarNames) {
  // A missing calendar attribute means the standard calendar, whereas an unknown name, or "none",
  // gives no calendar.
  EXPECT_EQ(cf_calendar_from_attribute(std::nullopt), CfCalendar::Standard);
  EXPECT_EQ(cf_calendar_from_attribute(" NoLeap "), CfCalendar::NoLeap);
  EXPECT_EQ(cf_calendar_from_attribute("365_day"), CfCalendar::NoLeap);
  EXPECT_EQ(cf_calendar_from_attribute("366_day"), CfCalendar::AllLeap);
  EXPECT_EQ(cf_calendar_from_attribute("gregorian"), CfCalendar::Standard);
  EXPECT_EQ(cf_calendar_from_attribute("proleptic_gregorian"), CfCalendar::ProlepticGregorian);
  EXPECT_EQ(cf_calendar_from_attribute("julian"), CfCalendar::Julian);
  EXPECT_EQ(cf_calendar_from_attribute("360_day"), CfCalendar::Day360);
  EXPECT_FALSE(cf_calendar_from_attribute("none").has_value());
  EXPECT_FALSE(cf_calendar_from_attribute("lunar").has_value());
}

// Every case decoded by python3-cftime (tests/data/make_cftime_cases.py).
TEST(CfTime, MatchesCftimeForEveryCalendar) {
  std::ifstream in(std::string(TESSOR_TEST_DATA_DIR) + "/cftime_cases.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string cal;
    std::string units;
    std::string value;
    std::string expected;
    // Fields are separated by tabs because the units contain spaces. Their order is calendar,
    // units, value, expected text.
    std::getline(fields, cal, '\t');
    std::getline(fields, units, '\t');
    std::getline(fields, value, '\t');
    std::getline(fields, expected, '\t');
    auto calendar = cf_calendar_from_attribute(cal);
    ASSERT_TRUE(calendar.has_value()) << cal;
    EXPECT_EQ(decode(units, {std::stod(value)}, *calendar), V{expected}) << line;
    ++count;
  }
  // Guards against a data file that is empty or cut short, with which the loop would pass after
  // checking little or nothing.
  EXPECT_GT(count, 300);
}

TEST(CfTime, ReferenceDatesFollowTheCalendar) {
  // Whether a reference date exists depends on the calendar: 30 February is real in a year of
  // twelve 30-day months, and 1900 is a leap year in the Julian calendar but not in the Gregorian
  // one.
  EXPECT_EQ(decode("days since 2001-02-30", {0}, CfCalendar::Day360), V{"2001-02-30T00:00:00Z"});
  EXPECT_EQ(decode("days since 1900-02-29", {0}, CfCalendar::Julian), V{"1900-02-29T00:00:00Z"});
  auto r = decode_cf_time_axis("days since 1900-02-29", std::vector<double>{0}, CfCalendar::ProlepticGregorian);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
  // The standard calendar jumps from 4 to 15 October 1582, so the 10th lies in the gap and gives
  // no times.
  auto gap = decode_cf_time_axis("days since 1582-10-10", std::vector<double>{0}, CfCalendar::Standard);
  ASSERT_TRUE(gap.has_value());
  EXPECT_FALSE(gap->has_value());
}

}  // namespace
}  // namespace sk_netcdf
