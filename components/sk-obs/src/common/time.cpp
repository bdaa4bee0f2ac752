/*
 * Parses and prints UTC times and walks time windows by calendar day. Days are handled as whole
 * numbers counted from 1970-01-01, which keeps the stepping free of month and year rules, and both
 * ends of a window belong to it.
 */
#include "sk_obs/time.hpp"

namespace sk_obs {
namespace {

// Division in C++ rounds toward zero, so times before 1970 need a correction: -1 second gives 0
// with remainder -1, then day -1, which is 1969-12-31.
std::int64_t days_of(Instant t) {
  std::int64_t d = t.unix_s / 86400;
  if (t.unix_s % 86400 < 0) --d;
  return d;
}

CalendarDate date_of_days(std::int64_t days) {
  CalendarDate c;
  base::time::civil_from_days(days, c.year, c.month, c.day);
  return c;
}

}  // namespace

std::expected<Instant, ObsError> parse_utc_time(std::string_view text) {
  auto t = base::time::parse_utc_time(text);
  if (!t) return std::unexpected(obs_error(ObsErrorKind::Usage, t.error()));
  return *t;
}

std::string format_utc_naive(Instant t) {
  // Changes only the local copy. Times that differ by a fraction of a second print alike.
  t.nanos = 0;
  auto text = base::time::format_naive(t);
  return text ? *text : "unix:" + std::to_string(t.unix_s);
}

std::expected<TimeWindow, ObsError> parse_window_options(const std::optional<std::string>& start,
                                                         const std::optional<std::string>& end) {
  if (!start) return std::unexpected(obs_error(ObsErrorKind::Usage, "--start is required"));
  auto s = parse_utc_time(*start);
  if (!s) return std::unexpected(s.error());
  if (!end) return std::unexpected(obs_error(ObsErrorKind::Usage, "--end is required"));
  auto e = parse_utc_time(*end);
  if (!e) return std::unexpected(e.error());
  // Equal times are accepted and make a window of a single instant.
  if (*e < *s) {
    return std::unexpected(
        obs_error(ObsErrorKind::Usage, "--end " + format_utc_naive(*e) + " precedes --start " + format_utc_naive(*s)));
  }
  return TimeWindow{*s, *e};
}

CalendarDate utc_date(Instant t) { return date_of_days(days_of(t)); }

// Counts calendar days touched, not spans of 24 hours: 23:00 to 01:00 the next day gives 2.
std::int64_t window_day_count(Instant start, Instant end) { return days_of(end) - days_of(start) + 1; }

// Visits days in ascending order until visit returns false. If end falls on an earlier day than
// start, nothing is visited.
void for_each_window_day(Instant start, Instant end, const std::function<bool(const CalendarDate&)>& visit) {
  const std::int64_t last = days_of(end);
  for (std::int64_t d = days_of(start); d <= last; ++d) {
    if (!visit(date_of_days(d))) return;
  }
}

std::vector<CalendarDate> window_days(Instant start, Instant end) {
  std::vector<CalendarDate> out;
  for_each_window_day(start, end, [&](const CalendarDate& d) {
    out.push_back(d);
    return true;
  });
  return out;
}

}  // namespace sk_obs
