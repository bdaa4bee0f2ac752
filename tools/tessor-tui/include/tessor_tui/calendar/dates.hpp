// Calendar dates of the source date picker: the proleptic Gregorian calendar
// from 0001-01-01 to 9999-12-31, UTC period texts "YYYY-MM-DDTHH", and
// stepping by days within that range.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tessor_tui::calendar {

struct Date {
  std::int32_t year = 1;   // 1 to 9999
  std::uint8_t month = 1;  // 1 to 12
  std::uint8_t day = 1;    // 1 to the month's length
  friend constexpr bool operator==(const Date&, const Date&) = default;
};

struct DateHour {
  Date date;
  std::uint8_t hour = 0;  // 0 to 23
  friend constexpr bool operator==(const DateHour&, const DateHour&) = default;
};

bool is_leap_year(std::int32_t year) noexcept;
// 31, 30 or 28/29; 0 for a month outside 1..12.
std::uint8_t days_in_month(std::int32_t year, std::uint8_t month) noexcept;
// Monday = 0 ... Sunday = 6, counting days from 0001-01-01 (a Monday).
unsigned weekday(const Date& d) noexcept;
// "January" ... "December"; "" outside 1..12.
std::string_view month_name(std::uint8_t month) noexcept;

// The days of a month in weeks from Monday to Sunday, 0 outside the month
// (day d of a month whose 1st falls on weekday w is in week (w + d - 1) / 7,
// column (w + d - 1) % 7); four to six weeks.
struct MonthGrid {
  std::array<std::array<std::uint8_t, 7>, 6> weeks{};
  std::size_t rows = 0;
};
MonthGrid month_grid(std::int32_t year, std::uint8_t month) noexcept;

// The first ten characters "YYYY-MM-DD" as a real date (year 1 to 9999);
// anything after them is ignored.
std::optional<Date> parse_date_prefix(std::string_view text) noexcept;

// A UTC period text. Surrounding white space and every trailing "Z" are
// dropped; then "YYYY-MM-DD" (the default hour), or "YYYY-MM-DDTHH" followed
// by nothing or exactly one of ":00", ":00:00", "+00:00", ":00+00:00",
// ":00:00+00:00". Errors (exact texts):
//   "Enter a real date as YYYY-MM-DD or YYYY-MM-DDTHH (UTC)."
//   "Use YYYY-MM-DDTHH in UTC."
//   "UTC hour must be 00 through 23."
//   "Choose an exact UTC hour; minutes and seconds must be zero."
std::expected<DateHour, std::string> parse_date_hour(std::string_view text, std::uint8_t default_hour);

// "YYYY-MM-DDTHH", every field zero-padded.
std::string format_date_hour(const Date& date, std::uint8_t hour);

// Steps by |n| days (backward for negative n), one day at a time; the walk
// stops at 0001-01-01 and at 9999-12-31.
Date move_days(Date d, std::int64_t n) noexcept;

// Moves by months (negative: back), clamped to 0001-01 ... 9999-12, with the
// day clamped to the new month's length.
Date move_months(Date d, std::int32_t months) noexcept;

// Today's UTC date from the system clock (1970-01-01 when the clock reads
// earlier).
Date today_utc() noexcept;

}  // namespace tessor_tui::calendar
