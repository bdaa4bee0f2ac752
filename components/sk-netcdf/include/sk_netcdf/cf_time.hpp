// CF time axes ("hours since 2024-06-01 00:00:00") turned into instant
// texts "%Y-%m-%dT%H:%M:%S%.fZ", on the calendar the variable declares.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sk_netcdf {

enum class CfCalendar : std::uint8_t {
  Standard,  // mixed Julian/Gregorian, switch at 1582-10-15
  ProlepticGregorian,
  Julian,
  NoLeap,   // 365_day
  AllLeap,  // 366_day
  Day360,
};

// The calendar named by a `calendar` attribute (trimmed, ASCII case folded);
// an absent attribute is the standard calendar. None for calendars that are
// not supported.
std::optional<CfCalendar> cf_calendar_from_attribute(std::optional<std::string_view> text);

// The offset in seconds of a "+hh:mm"-style text, or the failure text.
std::expected<std::int64_t, std::string> parse_utc_offset(std::string_view offset, std::string_view reference);

// No value: the units name no time axis (or an unsupported calendar);
// otherwise one text per value. A failure text ends the dump.
using TimeAxisResult = std::expected<std::optional<std::vector<std::string>>, std::string>;
TimeAxisResult decode_cf_time_axis(std::string_view units, std::span<const double> values,
                                   CfCalendar calendar = CfCalendar::Standard);

// Calendar arithmetic of the supported calendars, exposed for tests: a day
// number (consistent per calendar) of a valid date, and back.
std::optional<std::int64_t> calendar_day_number(CfCalendar cal, std::int64_t y, unsigned m, unsigned d);
void calendar_date(CfCalendar cal, std::int64_t day, std::int64_t& y, unsigned& m, unsigned& d);

}  // namespace sk_netcdf
