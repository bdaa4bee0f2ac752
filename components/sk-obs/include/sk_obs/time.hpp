// UTC instants of the observation tools: option text in, record text out,
// and the inclusive window of --start and --end.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "sk_obs/error.hpp"

namespace sk_obs {

using Instant = base::time::Instant;

// Both ends belong to the window; start <= end.
struct TimeWindow {
  Instant start;
  Instant end;
};

// Trims Unicode white space, then the first of "%Y-%m-%dT%H:%M:%SZ",
// "%Y-%m-%dT%H:%M:%S", "%Y%m%dT%H%M%S" that matches the whole text. Fails
// with "unparseable time {text as given, debug-quoted}: expected
// 2023-05-20T20:00:00Z or 20230520T200000".
std::expected<Instant, ObsError> parse_utc_time(std::string_view text);

// "%Y-%m-%dT%H:%M:%S", the fraction dropped ("unix:{t}" for an instant
// outside the calendar, which the tools never produce).
std::string format_utc_naive(Instant t);

// The window rule, first failure only: "--start is required", the start's
// parse error, "--end is required", the end's parse error, "--end {end}
// precedes --start {start}". Equal ends are a window of one instant.
std::expected<TimeWindow, ObsError> parse_window_options(const std::optional<std::string>& start,
                                                         const std::optional<std::string>& end);

struct CalendarDate {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

// The UTC calendar date of an instant.
CalendarDate utc_date(Instant t);

// The number of UTC dates from start's to end's (0 or less when end's date
// is the earlier).
std::int64_t window_day_count(Instant start, Instant end);

// visit(date) for every UTC date from start's to end's, ascending, until it
// returns false (none when end's date is the earlier). Nothing is held, so
// a window of any length costs no memory.
void for_each_window_day(Instant start, Instant end, const std::function<bool(const CalendarDate&)>& visit);

// Every UTC date from start's to end's, ascending (none when end's date is
// the earlier). Every day is listed, however many.
std::vector<CalendarDate> window_days(Instant start, Instant end);

}  // namespace sk_obs
