// CF time units ("hours since 2024-06-01 00:00:00"): the unit and the UTC
// reference instant, with strict zone designators and UTC offsets.
#pragma once

#include <optional>
#include <string_view>

#include "mapped_engine/mapping/mapping.hpp"

namespace mapped_engine {

inline constexpr std::string_view kDefaultCalendar = "standard";
inline std::string_view default_calendar_text() { return kDefaultCalendar; }

// None when the text is not a CF reference time; a mapping_invalid refusal
// when its zone designators or offset are ambiguous or malformed.
Outcome<std::optional<TimeAxisUnits>> parse_cf_time_units(std::string_view units);
Refusal refuse_time_units_not_cf(std::string_view units);

}  // namespace mapped_engine
