// Time stamps of the runtime's native metadata: TOML date-time text in,
// Unix milliseconds out, and the reverse for display.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tessor_tui::local_progress {

// RFC 3339 as TOML writes it ("T", "t" or one space between date and time,
// an optional fraction, an optional "Z"/"z" or ±HH:MM offset; no offset means
// UTC) to Unix milliseconds, the fraction truncated. Errors:
//   "Invalid UTC timestamp in native metadata"       (not a TOML date-time)
//   "Native timestamp has no date" / "Native timestamp has no time"
//   "Invalid calendar timestamp in native metadata"  (year 1-9999, real day,
//                                                     second 0-59)
std::expected<std::int64_t, std::string> parse_native_timestamp(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS[.mmm]Z" by floor division; outside 0001-01-01 ..
// 9999-12-31: "Forecast time is outside the supported calendar".
std::expected<std::string, std::string> format_utc_millis(std::int64_t ms);

}  // namespace tessor_tui::local_progress
