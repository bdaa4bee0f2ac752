/*
 * Parses times, places them on the source's CF time axis and tests them against the coverage the
 * store declares. check_valid_time_authority builds the bounds that check_coverage and
 * provisional_times then read, and parse_cf_time_units builds the epoch and unit that
 * time_axis_value needs. Store bounds and the epoch go through parse_valid_time_text, so they
 * follow the same text rules.
 */
#include "zarr_extract/time_axis.hpp"

#include "base/result.hpp"
#include "base/text/utf8.hpp"

namespace zarr_extract {

using base::time::ParseError;

namespace {
constexpr std::int64_t kDay = 86400;

// C++ division truncates toward zero, so one is subtracted when the signs differ and a remainder
// exists: -1 / 86400 is 0, but the floor is -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

// Ten characters mean a bare date, tested before trimming. With end_of_day it stands for 23:59:59
// of that day, so an end bound given as a date includes the hours of that day.
std::expected<DateTime, ParseError> parse_valid_time_text(std::string_view text, bool end_of_day) {
  if (text.size() == 10) {
    TESSOR_ASSIGN_OR_RETURN(auto d, base::time::parse_date(text, "%Y-%m-%d"));
    if (end_of_day) d.unix_s += kDay - 1;
    return d;
  }
  std::string t = base::utf8::trim(text);
  for (char& c : t) {
    if (c == ' ') c = 'T';
  }
  if (auto r = base::time::parse_rfc3339(t)) return *r;
  // Text without an offset, such as 2024-01-01T01:00:00, is not RFC 3339 and ends up here. A
  // trailing Z is removed because this format has no zone part. If both attempts fail, the error
  // of this second one is returned.
  std::string_view rest = t;
  while (!rest.empty() && rest.back() == 'Z') rest.remove_suffix(1);
  return base::time::parse(rest, "%Y-%m-%dT%H:%M:%S%.f");
}

// Falls back to the raw seconds when formatting fails, so an error message can still name the
// time.
std::string display_form(DateTime t) {
  auto s = base::time::format_display(t);
  return s ? *s : "unix:" + std::to_string(t.unix_s);
}

// The start and stop attributes are both mandatory. A bare start date means its midnight and a
// bare stop date means its last second. The original texts are kept so that messages can quote the
// store's own words.
std::expected<ValidTimeAuthority, ToolError> check_valid_time_authority(const json::Ordered& attrs) {
  const auto* start = attrs.find("valid_time_start");
  if (!start || !start->as_string())
    return std::unexpected(tool_error_from_text("store lacks valid_time_start authority"));
  const auto* stop = attrs.find("valid_time_stop");
  if (!stop || !stop->as_string())
    return std::unexpected(tool_error_from_text("store lacks valid_time_stop authority"));
  ValidTimeAuthority a;
  a.start_text = *start->as_string();
  a.stop_text = *stop->as_string();
  auto s = parse_valid_time_text(a.start_text, false);
  if (!s) return std::unexpected(from_time(s.error()));
  auto e = parse_valid_time_text(a.stop_text, true);
  if (!e) return std::unexpected(from_time(e.error()));
  a.start = *s;
  a.stop = *e;
  // The finalized stop is the limit unless the block below moves it. accepted_attribute records
  // which attribute set the limit, and check_coverage picks its wording by it.
  a.accepted_through = a.stop;
  a.accepted_through_text = a.stop_text;
  a.accepted_attribute = "valid_time_stop";
  const auto* era5t = attrs.find("valid_time_stop_era5t");
  if (era5t && era5t->as_string()) {
    auto x = parse_valid_time_text(*era5t->as_string(), true);
    if (!x) return std::unexpected(from_time(x.error()));
    // The preliminary stop counts only when it lies beyond the finalized one. A value that is not
    // text is ignored, but text that does not parse is an error.
    if (*x > a.stop) {
      a.accepted_through = *x;
      a.accepted_through_text = *era5t->as_string();
      a.accepted_attribute = "valid_time_stop_era5t";
    }
  }
  return a;
}

// Selects times after the finalized stop, up to and including the accepted limit. A time equal to
// stop is finalized. Without a later preliminary stop the two bounds are equal and the list is
// empty.
std::vector<std::string> provisional_times(const ValidTimeAuthority& a, const std::vector<DateTime>& times) {
  std::vector<std::string> out;
  for (const auto& t : times) {
    if (a.stop < t && t <= a.accepted_through && a.start <= t) out.push_back(display_form(t));
  }
  return out;
}

std::string provisional_note(const ValidTimeAuthority& a, std::size_t count) {
  return "Zarr: " + std::to_string(count) + " requested time(s) fall after the finalized reanalysis boundary " +
         a.stop_text + " (valid_time_stop) and are served as preliminary ERA5T, which this store declares through " +
         a.accepted_through_text + " (" + a.accepted_attribute +
         "); ERA5T values are replaced when the finalized reanalysis reaches them";
}

// Both bounds are inclusive. The first time outside them ends the check, and the error explains
// which bound it crossed and where that bound comes from.
std::expected<void, ToolError> check_coverage(const ValidTimeAuthority& a, const std::vector<DateTime>& times) {
  for (const auto& t : times) {
    if (!(t < a.start) && !(t > a.accepted_through)) continue;
    std::string reason;
    if (t < a.start) {
      reason = a.start_text + " is the first hour of the record";
    } else if (a.accepted_attribute == "valid_time_stop_era5t") {
      reason = a.accepted_through_text +
               " is the last hour of the preliminary ERA5T stream, which runs ahead of the finalized reanalysis "
               "ending " +
               a.stop_text + " (valid_time_stop)";
    } else {
      reason = a.accepted_through_text +
               " is the last hour of the finalized reanalysis, and this store declares no preliminary ERA5T stream "
               "past it";
    }
    return std::unexpected(tool_error_from_text(
        "requested time " + display_form(t) + " is outside the coverage this store declares, " + a.start_text +
        " (valid_time_start) through " + a.accepted_through_text + " (" + a.accepted_attribute + "). " + reason +
        ". Request a time inside that window, or wait for the archive to publish the hour and fetch again."));
  }
  return {};
}

std::expected<CfTimeUnits, ToolError> parse_cf_time_units(const json::Ordered& attrs) {
  const auto* units = attrs.find("units");
  if (!units || !units->as_string()) return std::unexpected(tool_error_from_text("time lacks CF units"));
  const auto* cal = attrs.find("calendar");
  // A missing calendar, or one that is not text, is let through like the three accepted names,
  // which are matched with their exact case.
  if (cal && cal->as_string()) {
    const std::string& c = *cal->as_string();
    if (c != "standard" && c != "gregorian" && c != "proleptic_gregorian") {
      return std::unexpected(tool_error_from_text("unsupported CF calendar"));
    }
  }
  const std::string& u = *units->as_string();
  const auto at = u.find(" since ");
  if (at == std::string::npos) return std::unexpected(tool_error_from_text("unsupported CF time units"));
  const std::string word = u.substr(0, at);
  CfTimeUnits out;
  if (word == "days" || word == "day") {
    out.seconds_per_unit = 86400;
  } else if (word == "hours" || word == "hour") {
    out.seconds_per_unit = 3600;
  } else if (word == "seconds" || word == "second") {
    out.seconds_per_unit = 1;
  } else {
    return std::unexpected(tool_error_from_text("unsupported CF time unit"));
  }
  // 7 is the length of " since ": in "hours since 1900-01-01" it is found at 5, so the epoch text
  // begins at 12. A bare date means midnight.
  auto epoch = parse_valid_time_text(std::string_view(u).substr(at + 7), false);
  if (!epoch) return std::unexpected(from_time(epoch.error()));
  out.epoch = *epoch;
  return out;
}

// Subtracts whole days and seconds of the day as integers, so the sole rounding is in the final
// division. From an epoch of 1900-01-01, 1970-01-01T01:00 gives 25567 days and 3600 seconds, or
// 613609 hours. The floored days keep ts and es between 0 and 86399 for dates before 1970 too.
double time_axis_value(const CfTimeUnits& units, DateTime t) {
  const std::int64_t td = floor_div(t.unix_s, kDay), ed = floor_div(units.epoch.unix_s, kDay);
  const std::int64_t ts = t.unix_s - td * kDay, es = units.epoch.unix_s - ed * kDay;
  const std::int64_t seconds = (td - ed) * kDay + (ts - es);
  return static_cast<double>(seconds) / units.seconds_per_unit;
}

}  // namespace zarr_extract
