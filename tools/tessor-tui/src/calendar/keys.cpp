// Opening the source date calendar, its keys, mouse selection and paste.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/text/utf8.hpp"
#include "tessor_tui/calendar/calendar.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::calendar {

namespace {

using term::Key;
using term::KeyCode;

bool has_ctrl(const Key& k) noexcept { return (k.modifiers & term::key_mod::kControl) != 0; }

// Subtracting 32 gives the ASCII capital, so 'y' (121) also matches 'Y' (89). Only the character
// is compared; the caller checks modifiers where they matter.
bool is_letter(const Key& k, char lower) noexcept {
  return k.code == KeyCode::Char && (k.ch == static_cast<char32_t>(lower) || k.ch == static_cast<char32_t>(lower - 32));
}

void set_date(SourceCalendar& cal, const Date& d) noexcept {
  cal.year = d.year;
  cal.month = d.month;
  cal.day = d.day;
}

// Removes the last character (not byte) of UTF-8 text.
void pop_last_char(std::string& text) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so bytes are dropped until one that isn't a
  // continuation has gone. One Backspace thus removes all three bytes of "€", and empty text stays
  // empty.
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

// Year of the reply member's date part, if any.
std::optional<std::int32_t> reply_year(const SourceCalendar& cal, std::string_view key) {
  // No reply yet, a missing member, a non-string and an unparseable date all give nullopt, which
  // jump_to_year treats as no bound on that side.
  if (!cal.reply) return std::nullopt;
  const json::Value* m = cal.reply->find(key);
  if (m == nullptr || m->as_string() == nullptr) return std::nullopt;
  auto d = parse_date_prefix(*m->as_string());
  if (!d) return std::nullopt;
  return d->year;
}

std::string year_or_undeclared(std::optional<std::int32_t> y) { return y ? std::to_string(*y) : "undeclared"; }

// Needs cal.year_text to be set. A refused year only sets the message, so the entry stays open
// with its text for correction; an accepted one closes it through sync_date_text.
void jump_to_year(SourceCalendar& cal) {
  const std::string_view text = *cal.year_text;
  std::int64_t y = 0;
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // One leading sign is allowed, which typing can't produce but a paste can. from_chars accepts
  // '-' but not '+', so a plus is skipped by hand: "+2024" parses as 2024, while "-5" parses and
  // then fails the y < 1 test. Overflow shows up in ec, trailing characters in ptr.
  const bool digits_only =
      !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  const char* first = text.data() + (!text.empty() && text.front() == '+' ? 1 : 0);
  const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), y);
  if (!digits_only || ec != std::errc{} || ptr != text.data() + text.size() || y < 1 || y > 9999) {
    cal.message = "Enter a year from 0001 through 9999, then press Enter.";
    return;
  }
  const auto earliest = reply_year(cal, "earliest");
  const auto latest = reply_year(cal, "latest_candidate");
  // Only years are compared here, and an undeclared bound doesn't restrict. The exact period is
  // checked later, in confirm.
  if ((earliest && y < *earliest) || (latest && y > *latest)) {
    cal.message = fmt::format("This source's expected years are {} through {}. Choose a year in that range.",
                              year_or_undeclared(earliest), year_or_undeclared(latest));
    return;
  }
  cal.year = static_cast<std::int32_t>(y);
  // The day must fit the new year before the date is formatted: 29 February 2024 moved to 2023
  // becomes the 28th.
  cal.day = std::min(cal.day, days_in_month(cal.year, cal.month));
  // This resets year_text, which `text` and `digits` view, so neither may be read afterwards. It
  // can also set a cancellation message, so the jump message is written after it.
  sync_date_text(cal);
  cal.message = fmt::format("Jumped to {}. Choose the month, day and UTC hour, then Use date.", y);
}

// Keys not handled here are swallowed, so arrows and function keys do nothing until the year entry
// ends.
void year_entry_key(SourceCalendar& cal, const Key& key) {
  std::string& text = *cal.year_text;
  if (key.code == KeyCode::Backspace) {
    if (!text.empty()) text.pop_back();
  } else if (key.code == KeyCode::Enter) {
    jump_to_year(cal);
  } else if (key.code == KeyCode::Char && has_ctrl(key) && (key.ch == U'u' || key.ch == U'U')) {
    text.clear();
  } else if (key.code == KeyCode::Char && !has_ctrl(key) && key.ch >= U'0' && key.ch <= U'9') {
    // Typing stops at four digits; a fifth is dropped.
    if (text.size() <= 3) text.push_back(static_cast<char>(key.ch));
  }
}

void cycle_hour(SourceCalendar& cal, bool forward) {
  const std::vector<std::uint8_t> hours = reply_cycle_hours(cal);
  if (hours.empty()) return;
  const std::size_t n = hours.size();
  const auto at = std::find(hours.begin(), hours.end(), cal.hour);
  // An hour that isn't in the list counts as index 0. With hours 0, 6, 12, 18 and a current hour
  // of 3, forward gives 6 and backward gives 18.
  const std::size_t i = at == hours.end() ? 0 : static_cast<std::size_t>(at - hours.begin());
  // Both directions wrap: from 18 forward, (3 + 1) % 4 selects 0. Adding n before subtracting
  // keeps the unsigned index from underflowing at 0.
  const std::uint8_t next = hours[forward ? (i + 1) % n : (i + n - 1) % n];
  // reply_cycle_hours lets values up to 255 through, so the hour is capped here.
  cal.hour = std::min<std::uint8_t>(next, 23);
  sync_date_text(cal);
}

// Leaves date_text as it stands, so the caller decides whether to edit or clear it. While typing
// is set, the date fields may lag behind the text.
void start_typing(SourceCalendar& cal) {
  cancel_latest_check(cal);
  cal.typing = true;
  cal.touched = true;
}

// Returns the normalized period when it can be used. Otherwise it returns nullopt with the reason
// in cal.message, and the date fields and text stay unchanged.
std::optional<std::string> confirm(SourceCalendar& cal) {
  if (cal.query && cal.latest_check) {
    cal.message = "The latest-period check is still running; Esc cancels it.";
    return std::nullopt;
  }
  auto parsed = parse_date_hour(cal.date_text, cal.hour);
  if (!parsed) {
    cal.message = parsed.error();
    return std::nullopt;
  }
  if (auto refusal = check_period_availability(cal, parsed->date, parsed->hour)) {
    cal.message = *refusal;
    return std::nullopt;
  }
  return format_date_hour(parsed->date, parsed->hour);
}

}  // namespace

SourceCalendar open_source_calendar(std::filesystem::path program, std::filesystem::path working_dir,
                                    std::vector<std::string> extra_args, std::string_view answer,
                                    std::optional<Date> today) {
  SourceCalendar cal;
  cal.program = std::move(program);
  cal.working_dir = std::move(working_dir);
  cal.extra_args = std::move(extra_args);
  // A usable earlier answer sets touched, which stops the first schedule reply from replacing it
  // with the latest candidate. The fallback date doesn't set it, so apply_reply can still move
  // that one.
  if (auto p = parse_date_hour(answer, 0)) {
    set_date(cal, p->date);
    cal.hour = p->hour;
    cal.touched = true;
  } else {
    set_date(cal, today.value_or(today_utc()));
    cal.hour = 0;
  }
  cal.date_text = format_date_hour(cal.date(), cal.hour);
  start_availability_query(cal, false);
  return cal;
}

std::vector<std::uint8_t> reply_cycle_hours(const SourceCalendar& cal) {
  std::vector<std::uint8_t> hours;
  if (!cal.reply) return hours;
  const json::Value* m = cal.reply->find("cycle_hours");
  if (m == nullptr || m->as_array() == nullptr) return hours;
  for (const json::Value& v : *m->as_array()) {
    const auto u = v.as_u64();
    // Larger values are dropped rather than narrowed, since 262 would wrap to a plausible 6.
    // Numbers stored as floating point are dropped too.
    if (u && *u <= 255 && v.kind() != json::Value::Kind::F64) hours.push_back(static_cast<std::uint8_t>(*u));
  }
  return hours;
}

// Returns the reason for refusing a period, or nullopt if it's acceptable. Until a schedule reply
// has arrived, every period is refused.
std::optional<std::string> check_period_availability(const SourceCalendar& cal, const Date& date, std::uint8_t hour) {
  if (!cal.reply) return "Wait for the source schedule, or return to the guide for manual date entry.";
  const json::Value* grid = cal.reply->find("cycle_grid");
  // A declared grid restricts the hour to the listed cycles, so a grid with no usable hours
  // refuses every hour. With a null or missing grid, only the bounds below apply.
  if (grid != nullptr && !grid->is_null()) {
    const auto hours = reply_cycle_hours(cal);
    if (std::find(hours.begin(), hours.end(), hour) == hours.end())
      return "Choose one of the UTC cycles that covers the requested duration.";
  }
  const std::string t = format_date_hour(date, hour);
  const json::Value* earliest = cal.reply->find("earliest");
  // Text order stands in for time order here, which holds only while both sides use the same
  // fixed-width, zero-padded form. Both bounds are inclusive.
  if (earliest != nullptr && earliest->as_string() != nullptr && t < *earliest->as_string())
    return fmt::format("This acquisition layout begins {} UTC. Earlier history needs another input route.",
                       *earliest->as_string());
  const json::Value* latest = cal.reply->find("latest_candidate");
  if (latest != nullptr && latest->as_string() != nullptr && t > *latest->as_string())
    return fmt::format("This period is later than the expected publication boundary: {} UTC.", *latest->as_string());
  return std::nullopt;
}

// Call this after changing the date fields: it rebuilds the text from them and ends both typing
// and year entry. It also cancels a running latest check, whose result would otherwise overwrite
// the new choice.
void sync_date_text(SourceCalendar& cal) {
  cancel_latest_check(cal);
  cal.typing = false;
  cal.year_text.reset();
  cal.touched = true;
  cal.date_text = format_date_hour(cal.date(), cal.hour);
}

void start_year_entry(SourceCalendar& cal) {
  cancel_latest_check(cal);
  cal.touched = true;
  cal.year_text = std::string();
  cal.message = "Type a year and press Enter to jump directly. The source's available years still apply.";
}

// Only Enter outside year entry can return a value, through confirm; every other key changes the
// calendar and returns nullopt.
std::optional<std::string> calendar_action(SourceCalendar& cal, const Key& key) {
  // Terminals that report key releases would otherwise run each action twice.
  if (key.kind == term::KeyKind::Release) return std::nullopt;
  if (cal.year_text) {
    year_entry_key(cal, key);
    return std::nullopt;
  }
  const bool ctrl = has_ctrl(key);
  const bool shift = (key.modifiers & term::key_mod::kShift) != 0;
  switch (key.code) {
    case KeyCode::Backspace:
      start_typing(cal);
      pop_last_char(cal.date_text);
      return std::nullopt;
    case KeyCode::Enter:
      return confirm(cal);
    case KeyCode::Left:
    case KeyCode::Right:
    case KeyCode::Up:
    case KeyCode::Down: {
      // Arrow keys move the date fields, and the following sync would discard the half-typed text.
      if (cal.typing) return std::nullopt;
      const std::int64_t step = key.code == KeyCode::Left    ? -1
                                : key.code == KeyCode::Right ? 1
                                : key.code == KeyCode::Up    ? -7
                                                             : 7;
      set_date(cal, move_days(cal.date(), step));
      sync_date_text(cal);
      return std::nullopt;
    }
    case KeyCode::PageUp:
    case KeyCode::PageDown: {
      // Ctrl turns a month step into a year: Ctrl+PageUp moves by -12 months.
      const std::int32_t months = (key.code == KeyCode::PageUp ? -1 : 1) * (ctrl ? 12 : 1);
      set_date(cal, move_months(cal.date(), months));
      sync_date_text(cal);
      return std::nullopt;
    }
    case KeyCode::Tab:
    case KeyCode::BackTab: {
      const bool forward = key.code == KeyCode::Tab && !shift;
      if (!cal.typing) {
        cycle_hour(cal, forward);
      } else {
        // Tab while typing commits the text instead of changing the hour. If it doesn't parse, the
        // sync below restores the text from the last date fields.
        if (auto p = parse_date_hour(cal.date_text, cal.hour)) {
          set_date(cal, p->date);
          cal.hour = p->hour;
        }
        sync_date_text(cal);
      }
      return std::nullopt;
    }
    case KeyCode::F:
      if (key.f == 2) start_year_entry(cal);
      if (key.f == 4) start_availability_query(cal, true);
      return std::nullopt;
    case KeyCode::Char:
      break;
    default:
      return std::nullopt;
  }
  // The plain letter shortcuts work only outside typing, where they must be tested before the
  // general character case. While typing, the same letters go into the text.
  if (!cal.typing && is_letter(key, 'y')) {
    start_year_entry(cal);
  } else if (!cal.typing && is_letter(key, 'l')) {
    start_availability_query(cal, true);
  } else if (!cal.typing && is_letter(key, 'e')) {
    start_typing(cal);
  } else if (ctrl && is_letter(key, 'u')) {
    start_typing(cal);
    cal.date_text.clear();
  } else if (!ctrl && !term::unicode::is_control(key.ch)) {
    cancel_latest_check(cal);
    // The first character typed replaces the shown date, whereas 'e' and Backspace keep it for
    // editing.
    if (!cal.typing) {
      cal.date_text.clear();
      cal.typing = true;
    }
    cal.touched = true;
    base::utf8::append(cal.date_text, key.ch);
  }
  return std::nullopt;
}

void select_day(SourceCalendar& cal, unsigned day) {
  // Out-of-range days are clamped to the shown month: in April, 31 becomes 30 and 0 becomes 1.
  cal.day = static_cast<std::uint8_t>(std::clamp<unsigned>(day, 1, days_in_month(cal.year, cal.month)));
  sync_date_text(cal);
}

void select_hour(SourceCalendar& cal, unsigned hour) {
  if (cal.typing) {
    // Keeps a date the user has typed but not committed; its hour is ignored because the selected
    // one replaces it. Text that doesn't parse leaves the previous date in place.
    if (auto p = parse_date_hour(cal.date_text, cal.hour)) set_date(cal, p->date);
  }
  cal.hour = static_cast<std::uint8_t>(std::min(hour, 23u));
  sync_date_text(cal);
}

void paste_into_calendar(SourceCalendar& cal, std::string_view text) {
  cancel_latest_check(cal);
  const std::string trimmed = base::utf8::trim(text);
  if (cal.year_text) {
    // The paste replaces the entry without a check of length or digits; jump_to_year validates it
    // on Enter.
    cal.year_text = trimmed;
    return;
  }
  cal.typing = true;
  cal.touched = true;
  cal.date_text = trimmed;
}

}  // namespace tessor_tui::calendar
