// Drawing of the source date calendar: header, month grid, cycle hours,
// input line, hint, availability notes and the action buttons, with the
// click targets that drive it by mouse.
#pragma once

#include <optional>
#include <vector>

#include "tessor_tui/calendar/calendar.hpp"
#include "tessor_tui/main/text/click.hpp"
#include "tessor_tui/term/buffer.hpp"
#include "tessor_tui/term/geometry.hpp"

namespace tessor_tui::calendar {

// Click kinds of the calendar's targets (beside main::click_kind::kKey for
// its key targets): the controller's own kinds, so its mouse handling routes
// them without translation.
namespace calendar_click {
inline constexpr std::uint8_t kDay = main::click_kind::kCalendarDay;    // value: the day of the shown month
inline constexpr std::uint8_t kHour = main::click_kind::kCalendarHour;  // value: the UTC hour
}  // namespace calendar_click

// Draws the calendar into `area` and its buttons into `button_area`, and
// appends its click targets. Returns where the terminal cursor goes while
// the date or the year is being typed. The message is not drawn here.
std::optional<term::Position> draw_source_calendar(const SourceCalendar& cal, term::Buffer& buf,
                                                   std::vector<main::ClickTarget>& targets, term::Rect area,
                                                   term::Rect button_area);

}  // namespace tessor_tui::calendar
