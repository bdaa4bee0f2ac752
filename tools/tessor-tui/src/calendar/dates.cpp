// Dates of the source date picker.
#include "tessor_tui/calendar/dates.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "base/text/utf8.hpp"

namespace tessor_tui::calendar {

// Checks, parses, formats and moves proleptic Gregorian dates, and lays a month out as a
// Monday-first grid. The month length function, with its leap year rule, is the shared base:
// weekday counting, grid filling, validation and stepping rely on it. Typed text passes through
// the date prefix parser first and then through the hour checks. The functions keep no state, and
// the moving functions stop at the ends of years 1 to 9999 instead of leaving that range.
bool is_leap_year(std::int32_t year) noexcept { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::uint8_t days_in_month(std::int32_t year, std::uint8_t month) noexcept {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return is_leap_year(year) ? 29 : 28;
    default:
      // A month outside 1 to 12 gives 0, so a loop over its days runs zero times and no day passes
      // a range check against it.
      return month >= 1 && month <= 12 ? 31 : 0;
  }
}

// Counts the days since 0001-01-01, which was a Monday, so 0 is Monday and 6 is Sunday. For
// 2024-02-01 the count is 738916, which leaves 3, a Thursday. Years must start at 1 for the count
// to stay non-negative.
unsigned weekday(const Date& d) noexcept {
  const std::int64_t y = d.year - 1;
  std::int64_t days = 365 * y + y / 4 - y / 100 + y / 400;
  for (std::uint8_t m = 1; m < d.month; ++m) days += days_in_month(d.year, m);
  days += d.day - 1;
  return static_cast<unsigned>(days % 7);
}

MonthGrid month_grid(std::int32_t year, std::uint8_t month) noexcept {
  MonthGrid g;
  const unsigned first = weekday(Date{year, month, 1});
  const unsigned n = days_in_month(year, month);
  for (unsigned d = 1; d <= n; ++d) {
    // The index counts cells from the Monday of the first week. February 2024 starts at 3, so day
    // 29 lands at index 31, row 4, column 3, and rows becomes 5. The largest index is 6 + 30 = 36,
    // so six rows are enough.
    const unsigned k = first + d - 1;
    g.weeks[k / 7][k % 7] = static_cast<std::uint8_t>(d);
    g.rows = k / 7 + 1;
  }
  return g;
}

std::string_view month_name(std::uint8_t month) noexcept {
  static constexpr std::array<std::string_view, 12> kNames = {"January",   "February", "March",    "April",
                                                              "May",       "June",     "July",     "August",
                                                              "September", "October",  "November", "December"};
  return month >= 1 && month <= 12 ? kNames[month - 1] : std::string_view{};
}

namespace {

bool all_digits(std::string_view s) noexcept {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits that were checked beforehand; the callers here pass at most four, so the sum
// cannot overflow.
unsigned digits_value(std::string_view s) noexcept {
  unsigned v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

}  // namespace

// Reads the first ten bytes and ignores what follows, so callers that care about the tail must
// check it themselves. The size test comes first because the fixed positions are indexed directly.
std::optional<Date> parse_date_prefix(std::string_view text) noexcept {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const std::string_view y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
  if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return std::nullopt;
  const unsigned year = digits_value(y), month = digits_value(m), day = digits_value(d);
  if (year < 1 || month < 1 || month > 12) return std::nullopt;
  const auto y32 = static_cast<std::int32_t>(year);
  const auto m8 = static_cast<std::uint8_t>(month);
  if (day < 1 || day > days_in_month(y32, m8)) return std::nullopt;
  return Date{y32, m8, static_cast<std::uint8_t>(day)};
}

std::expected<DateHour, std::string> parse_date_hour(std::string_view text, std::uint8_t default_hour) {
  std::string_view t = base::utf8::trim_view(text);
  while (!t.empty() && t.back() == 'Z') t.remove_suffix(1);
  const std::optional<Date> date = parse_date_prefix(t);
  if (!date) return std::unexpected(std::string("Enter a real date as YYYY-MM-DD or YYYY-MM-DDTHH (UTC)."));
  // A bare date takes the caller's hour as given; a trailing Z is already gone here, so
  // "2024-03-05Z" counts as bare too.
  if (t.size() == 10) return DateHour{*date, default_hour};
  if (t.size() < 13 || t[10] != 'T' || !all_digits(t.substr(11, 2)))
    return std::unexpected(std::string("Use YYYY-MM-DDTHH in UTC."));
  const unsigned hour = digits_value(t.substr(11, 2));
  if (hour > 23) return std::unexpected(std::string("UTC hour must be 00 through 23."));
  const std::string_view rest = t.substr(13);
  // What may follow the hour, once trailing Z's are removed: "2024-03-05T06:00Z" leaves ":00" and
  // passes, while ":30" is refused.
  static constexpr std::array<std::string_view, 6> kZeroTails = {"",       ":00",       ":00:00",
                                                                 "+00:00", ":00+00:00", ":00:00+00:00"};
  if (std::find(kZeroTails.begin(), kZeroTails.end(), rest) == kZeroTails.end())
    return std::unexpected(std::string("Choose an exact UTC hour; minutes and seconds must be zero."));
  return DateHour{*date, static_cast<std::uint8_t>(hour)};
}

std::string format_date_hour(const Date& date, std::uint8_t hour) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}", date.year, date.month, date.day, hour);
}

// Steps one day at a time and stops early at 0001-01-01 or 9999-12-31. Counting n towards zero
// avoids negating it, and one call never runs both loops.
Date move_days(Date d, std::int64_t n) noexcept {
  for (; n < 0; ++n) {
    if (d.day > 1) {
      --d.day;
    } else if (d.month > 1) {
      --d.month;
      d.day = days_in_month(d.year, d.month);
    } else if (d.year > 1) {
      --d.year;
      d.month = 12;
      d.day = 31;
    } else {
      break;
    }
  }
  for (; n > 0; --n) {
    if (d.day < days_in_month(d.year, d.month)) {
      ++d.day;
    } else if (d.month < 12) {
      ++d.month;
      d.day = 1;
    } else if (d.year < 9999) {
      ++d.year;
      d.month = 1;
      d.day = 1;
    } else {
      break;
    }
  }
  return d;
}

// Works on a single month count, clamped to January of year 1 and December 9999. 2024-01-31 plus
// one month gives index 24289, which is February 2024, and the day drops to 29. Moving back then
// gives January 29, as the old day is not remembered.
Date move_months(Date d, std::int32_t months) noexcept {
  const std::int64_t index =
      std::clamp<std::int64_t>(std::int64_t{d.year} * 12 + d.month - 1 + months, 12, 9999 * 12 + 11);
  d.year = static_cast<std::int32_t>(index / 12);
  d.month = static_cast<std::uint8_t>(index % 12 + 1);
  d.day = std::min(d.day, days_in_month(d.year, d.month));
  return d;
}

Date today_utc() noexcept {
  const auto now = std::chrono::system_clock::now();
  // A clock before 1970 or past 9999 falls back to 1970-01-01, so the result stays within the
  // years the other functions accept.
  if (now < std::chrono::system_clock::time_point{}) return Date{1970, 1, 1};
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(now)};
  const int y = static_cast<int>(ymd.year());
  if (y < 1970 || y > 9999) return Date{1970, 1, 1};
  return Date{y, static_cast<std::uint8_t>(static_cast<unsigned>(ymd.month())),
              static_cast<std::uint8_t>(static_cast<unsigned>(ymd.day()))};
}

}  // namespace tessor_tui::calendar
