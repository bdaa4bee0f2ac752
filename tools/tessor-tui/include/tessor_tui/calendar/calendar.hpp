// The source date calendar: a modal picker of the exact UTC start period
// (date and cycle hour) of a forecast, checked against the availability the
// runtime reports through the child `python -P -B -m
// nimbra.source_availability ARGS... [--resolve-latest]`. The child is
// polled once per main-loop turn without blocking; two reader threads keep
// about the first MiB of each of its output streams.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/proc.hpp"
#include "json/value.hpp"
#include "tessor_tui/calendar/dates.hpp"
#include "tessor_tui/term/event.hpp"

namespace tessor_tui::calendar {

// Bytes kept of each output stream of the query child.
inline constexpr std::size_t kQueryStreamLimit = 1'048'576;
// The tail of the child's standard error shown in a failure message.
inline constexpr std::size_t kQueryErrorTail = 4096;
inline constexpr std::string_view kAvailabilitySchema = "nimbra.source-availability.v1";

// One running query child. Dropping it kills the child's whole process
// group, reaps it and abandons the readers.
struct AvailabilityQuery {
  base::proc::Child child;
  base::proc::PipeReader out;
  base::proc::PipeReader err;
  base::proc::Clock::time_point started;

  AvailabilityQuery() = default;
  AvailabilityQuery(AvailabilityQuery&&) noexcept = default;
  AvailabilityQuery& operator=(AvailabilityQuery&& o) noexcept;
  ~AvailabilityQuery();
  void stop() noexcept;
};

struct SourceCalendar {
  std::optional<AvailabilityQuery> query;
  bool latest_check = false;
  std::filesystem::path program;
  std::filesystem::path working_dir;
  std::vector<std::string> extra_args;
  std::string date_text;
  std::string message;
  std::optional<std::string> year_text;
  std::optional<json::Value> reply;
  std::int32_t year = 1;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  bool typing = false;
  bool touched = false;
  std::uint8_t hour = 0;
  // How long a query may run before it is killed.
  std::chrono::milliseconds schedule_limit{30'000};
  std::chrono::milliseconds latest_limit{180'000};

  [[nodiscard]] Date date() const noexcept { return Date{year, month, day}; }
};

// Opens the calendar on `answer` (parsed with hour 0; otherwise today's UTC
// date at hour 0, untouched) and starts the schedule query. `today` stands
// in for the system clock when given.
SourceCalendar open_source_calendar(std::filesystem::path program, std::filesystem::path working_dir,
                                    std::vector<std::string> extra_args, std::string_view answer,
                                    std::optional<Date> today = std::nullopt);

// Starts the schedule query or, with `latest`, the latest-period check
// (refused when the reply declares `latest_supported` false). A running
// query is stopped first.
void start_availability_query(SourceCalendar& cal, bool latest);
// Stops a running latest check (a schedule query is left alone); without a
// reply yet, the schedule query starts again.
void cancel_latest_check(SourceCalendar& cal);
// Polls the running query once without blocking and applies its outcome.
void apply_source_availability(SourceCalendar& cal);

// Ends typing and year entry and shows the selection as text.
void sync_date_text(SourceCalendar& cal);
void start_year_entry(SourceCalendar& cal);

// One key (Esc excepted, which the caller handles by closing). Returns the
// chosen period "YYYY-MM-DDTHH" on a successful Enter.
std::optional<std::string> calendar_action(SourceCalendar& cal, const term::Key& key);
void select_day(SourceCalendar& cal, unsigned day);
void select_hour(SourceCalendar& cal, unsigned hour);
void paste_into_calendar(SourceCalendar& cal, std::string_view text);

// Nothing when the period may be chosen, else the refusal.
std::optional<std::string> check_period_availability(const SourceCalendar& cal, const Date& date, std::uint8_t hour);

// The reply's `cycle_hours`: its non-negative integer members below 256 in
// order (others skipped); empty without a reply.
std::vector<std::uint8_t> reply_cycle_hours(const SourceCalendar& cal);

}  // namespace tessor_tui::calendar
