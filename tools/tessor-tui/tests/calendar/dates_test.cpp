// Dates of the source calendar: month layout against Python's calendar
// module for every month of years 1 to 9999, the period text parser, and
// stepping at both ends of the calendar.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/hash/sha256.hpp"
#include "tessor_tui/calendar/dates.hpp"
#include "test_support/files.hpp"

namespace cal = tessor_tui::calendar;

namespace {

// One line per year: the SHA-256 of "d,d,d,d,d,d,d;" per week and "|" per
// month, the weeks of calendar.monthcalendar (Monday first).
constexpr const char* kPythonMonthDigests = R"PY(
import calendar, hashlib
calendar.setfirstweekday(calendar.MONDAY)
for y in range(1, 10000):
    text = "".join("".join(",".join(str(d) for d in week) + ";" for week in calendar.monthcalendar(y, m)) + "|"
                   for m in range(1, 13))
    print(hashlib.sha256(text.encode()).hexdigest())
)PY";

// Python prints one digest per year and the loop below rebuilds the same text from month_grid, so
// a year matches when its week count, day numbers and padding all agree. monthcalendar writes 0
// for cells outside the month: January 2023 starts on a Sunday, so its first week reads
// "0,0,0,0,0,0,1;" and the grid must hold zeros in those six cells too.
TEST(CalendarDatesTest, MonthLayoutMatchesPythonForEveryMonthOfYears1To9999) {
  test_support::TempDir dir("tessor-calendar");
  const auto script = dir.write("months.py", kPythonMonthDigests);
  // With -P Python leaves the script's own folder off its module path, so a file there cannot
  // stand in for the standard calendar module.
  const auto r = test_support::run_command("/usr/bin/python3 -P " + script.string());
  ASSERT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::string expected;
  for (std::int32_t y = 1; y <= 9999; ++y) {
    // Lines are matched to years by position alone, so a short output has to stop the test here;
    // otherwise a later year would be compared with a stale digest.
    ASSERT_TRUE(std::getline(lines, expected)) << y;
    std::string text;
    for (std::uint8_t m = 1; m <= 12; ++m) {
      const cal::MonthGrid g = cal::month_grid(y, m);
      for (std::size_t w = 0; w < g.rows; ++w) {
        // The comma goes before each column but the first, as Python's join places it. One extra
        // separator would change the digest of the whole year.
        for (std::size_t c = 0; c < 7; ++c) text += (c ? "," : "") + std::to_string(g.weeks[w][c]);
        text += ';';
      }
      text += '|';
    }
    // A digest tells which year differs but not which month. The assertion stops at the first such
    // year instead of reporting thousands.
    ASSERT_EQ(base::sha256::hex(text), expected) << "year " << y;
  }
}

TEST(CalendarDatesTest, ParseDateHourTable) {
  struct Case {
    std::string_view text;
    // Used when the text names no hour: "2024-05-01" with 7 gives T07, while "2024-05-01T06" with
    // 0 keeps 06.
    std::uint8_t default_hour;
    std::string_view expected;  // the formatted period, or the error text
  };
  // The message depends on which part fails. "2024-5-01T06" has no valid ten-character date and
  // gets the date message, "2024-05-01 06" has a good date but no T and gets the format message,
  // and T24 is well formed but out of range. 1900 has no 29 February, being a century not
  // divisible by 400, and year 0 is refused.
  const Case cases[] = {
      {"2024-05-01", 7, "2024-05-01T07"},
      {"2024-05-01T06", 0, "2024-05-01T06"},
      {"2024-05-01T06:00:00Z", 0, "2024-05-01T06"},
      {"2024-05-01T06+00:00", 0, "2024-05-01T06"},
      {"  2024-05-01T06Z \t", 0, "2024-05-01T06"},
      {"2024-05-01T06ZZ", 0, "2024-05-01T06"},
      {"2024-05-01T06:00", 0, "2024-05-01T06"},
      {"2024-05-01T06:00+00:00", 0, "2024-05-01T06"},
      {"2024-05-01T06:00:00+00:00", 0, "2024-05-01T06"},
      {"2024-02-29", 0, "2024-02-29T00"},
      {"0001-01-01T00", 0, "0001-01-01T00"},
      {"9999-12-31T23", 0, "9999-12-31T23"},
      {"2024-05-01T06:30", 0, "Choose an exact UTC hour; minutes and seconds must be zero."},
      {"2024-05-01T06:00:01", 0, "Choose an exact UTC hour; minutes and seconds must be zero."},
      {"2024-05-01T06+01:00", 0, "Choose an exact UTC hour; minutes and seconds must be zero."},
      {"2024-05-01T24", 0, "UTC hour must be 00 through 23."},
      {"2024-05-01T99", 0, "UTC hour must be 00 through 23."},
      {"2024-05-01 06", 0, "Use YYYY-MM-DDTHH in UTC."},
      {"2024-05-01T6", 0, "Use YYYY-MM-DDTHH in UTC."},
      {"2024-05-01Tx6", 0, "Use YYYY-MM-DDTHH in UTC."},
      {"2024-02-30", 0, "Enter a real date as YYYY-MM-DD or YYYY-MM-DDTHH (UTC)."},
      {"2023-02-29", 0, "Enter a real date as YYYY-MM-DD or YYYY-MM-DDTHH (UTC)."},
      {"1900-02-29", 0, "Enter a real date as YYYY-MM-DD or YYYY-MM-DDTHH (UTC)."},
      {"0000-01-01", 0, "Enter a real date as YYYY-MM-DD or YYYY-MM-DDTHH (UTC)."},
      {"2024-13-01", 0, "Enter a real date as YYYY-MM-DD or YYYY-MM-DDTHH (UTC)."},
      {"2024-5-01T06", 0, "Enter a real date as YYYY-MM-DD or YYYY-MM-DDTHH (UTC)."},
      {"+024-05-01", 0, "Enter a real date as YYYY-MM-DD or YYYY-MM-DDTHH (UTC)."},
      {"", 0, "Enter a real date as YYYY-MM-DD or YYYY-MM-DDTHH (UTC)."},
      {"latest", 0, "Enter a real date as YYYY-MM-DD or YYYY-MM-DDTHH (UTC)."},
      {"２０２４-05-01", 0, "Enter a real date as YYYY-MM-DD or YYYY-MM-DDTHH (UTC)."},
  };
  for (const Case& c : cases) {
    const auto r = cal::parse_date_hour(c.text, c.default_hour);
    // Success and failure fold into one string, so a row that should fail but parses shows the
    // period it produced.
    const std::string got = r ? cal::format_date_hour(r->date, r->hour) : r.error();
    EXPECT_EQ(got, c.expected) << "'" << c.text << "'";
  }
}

TEST(CalendarDatesTest, StepsStopAtBothEndsOfTheCalendar) {
  struct Case {
    cal::Date from;
    std::int64_t days;
    cal::Date expected;
  };
  // A step past an end lands on that end instead of being refused: 3 January of year 1 minus 7
  // days gives 1 January. Inside the range days carry over months: 26 February 2024 plus 7 is day
  // 33, less the 29 days of that leap month, so 4 March.
  const Case cases[] = {
      {{1, 1, 1}, -1, {1, 1, 1}},          {{1, 1, 3}, -7, {1, 1, 1}},        {{9999, 12, 31}, 1, {9999, 12, 31}},
      {{9999, 12, 28}, 7, {9999, 12, 31}}, {{2024, 3, 1}, -1, {2024, 2, 29}}, {{2023, 12, 31}, 1, {2024, 1, 1}},
      {{2024, 1, 1}, -1, {2023, 12, 31}},  {{2024, 2, 26}, 7, {2024, 3, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(cal::move_days(c.from, c.days), c.expected) << c.from.year;
  // Month steps keep the day number unless the target month is shorter, and then take its last
  // day.
  EXPECT_EQ(cal::move_months({2024, 2, 29}, -12), (cal::Date{2023, 2, 28}));
  EXPECT_EQ(cal::move_months({2024, 1, 31}, 1), (cal::Date{2024, 2, 29}));
  // At the ends the month is clamped and the day kept: March of year 1 minus 12 months stops at
  // January, still on the 15th.
  EXPECT_EQ(cal::move_months({1, 3, 15}, -12), (cal::Date{1, 1, 15}));
  EXPECT_EQ(cal::move_months({9999, 6, 30}, 12), (cal::Date{9999, 12, 30}));
  EXPECT_EQ(cal::format_date_hour({7, 3, 9}, 5), "0007-03-09T05");
}

}  // namespace
