// Time texts, the store's declared coverage (ValidTimeAuthority) and the CF
// time axis of the store's "time" array.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "json/ordered.hpp"
#include "zarr_extract/tool_error.hpp"

namespace zarr_extract {

using DateTime = base::time::Instant;

// A bare 10-byte date reads as midnight (or 23:59:59 with end_of_day); any
// other text is trimmed, its spaces become "T", and it reads as RFC 3339
// (offset applied) or else, without trailing "Z"s, as
// "%Y-%m-%dT%H:%M:%S%.f" in UTC.
std::expected<DateTime, base::time::ParseError> parse_valid_time_text(std::string_view text, bool end_of_day);

// "2024-05-01 06:00:00" with ".fff", ".ffffff" or ".fffffffff" when the
// nanosecond is not zero.
std::string display_form(DateTime t);

struct ValidTimeAuthority {
  std::string start_text;
  std::string stop_text;
  std::string accepted_through_text;
  std::string accepted_attribute;  // "valid_time_stop" or "valid_time_stop_era5t"
  DateTime start;
  DateTime stop;
  DateTime accepted_through;
};

std::expected<ValidTimeAuthority, ToolError> check_valid_time_authority(const json::Ordered& root_attributes);

// The requested times that only the ERA5T stream covers, in display form.
std::vector<std::string> provisional_times(const ValidTimeAuthority& a, const std::vector<DateTime>& times);
// The note for provisional times ("Zarr: N requested time(s) ...").
std::string provisional_note(const ValidTimeAuthority& a, std::size_t count);
// The first time outside the coverage refuses the extract.
std::expected<void, ToolError> check_coverage(const ValidTimeAuthority& a, const std::vector<DateTime>& times);

struct CfTimeUnits {
  double seconds_per_unit = 1;
  DateTime epoch;
};

std::expected<CfTimeUnits, ToolError> parse_cf_time_units(const json::Ordered& time_attributes);
double time_axis_value(const CfTimeUnits& units, DateTime t);

}  // namespace zarr_extract
