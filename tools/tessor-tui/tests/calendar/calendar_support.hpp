// A source calendar on a given selection and reply, with no query running.
#pragma once

#include <optional>
#include <string_view>

#include "json/value.hpp"
#include "tessor_tui/calendar/calendar.hpp"

namespace calendar_test {

inline tessor_tui::calendar::SourceCalendar calendar_on(tessor_tui::calendar::Date d, std::uint8_t hour,
                                                        std::optional<std::string_view> reply) {
  tessor_tui::calendar::SourceCalendar c;
  c.year = d.year;
  c.month = d.month;
  c.day = d.day;
  c.hour = hour;
  c.date_text = tessor_tui::calendar::format_date_hour(d, hour);
  if (reply) c.reply = *json::parse_value(*reply);
  return c;
}

}  // namespace calendar_test
