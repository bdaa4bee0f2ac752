// UTC instants of the observation tools: option text in, record text out,
// and the inclusive window of --start and --end.
#pragma once

#include <cstdint>
#include <expected>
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

// At most this many UTC days are listed for one window.
inline constexpr std::int64_t kMaxWindowDays = 401;

struct CalendarDate {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

// The UTC calendar date of an instant.
CalendarDate utc_date(Instant t);

// Every UTC date from start's to end's, ascending (none when end's date is
// the earlier); a window touching more than kMaxWindowDays days is refused:
// "time window touches {n} UTC days; at most 401 are listed".
std::expected<std::vector<CalendarDate>, ObsError> window_days(Instant start, Instant end);

}  // namespace sk_obs
