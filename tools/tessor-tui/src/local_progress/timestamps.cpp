/*
 * Converts between the timestamps of native metadata and Unix milliseconds. Reading has two
 * stages: read_grammar checks only the shape of the text and fills a NativeTime, then
 * parse_native_timestamp requires both a date and a time, checks the calendar ranges and does the
 * arithmetic. The reading helpers share a cursor, pos, and move it past the characters they
 * accept. Failures are returned as message text in the unexpected side of the result.
 */
#include "tessor_tui/local_progress/timestamps.hpp"

#include <optional>

#include "base/time.hpp"

namespace tessor_tui::local_progress {

namespace {

constexpr std::string_view kInvalidTimestamp = "Invalid UTC timestamp in native metadata";
constexpr std::string_view kInvalidCalendar = "Invalid calendar timestamp in native metadata";

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Reads exactly n digits at pos.
std::optional<unsigned> take_digits(std::string_view s, std::size_t& pos, std::size_t n) {
  // On failure pos stays where it was, since it moves only after all n digits have passed.
  if (pos + n > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_digit(s[pos + i])) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[pos + i] - '0');
  }
  pos += n;
  return v;
}

bool take_char(std::string_view s, std::size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

struct NativeTime {
  bool has_date = false;
  bool has_time = false;
  unsigned year = 0, month = 0, day = 0;
  unsigned hour = 0, minute = 0, second = 0;
  std::uint32_t millis = 0;
  // Minutes east of UTC. Empty when the text names no zone, and the time is then taken as UTC.
  std::optional<int> offset_minutes;
};

// HH:MM:SS[.fraction] at pos.
bool read_time(std::string_view s, std::size_t& pos, NativeTime& t) {
  auto h = take_digits(s, pos, 2);
  if (!h || !take_char(s, pos, ':')) return false;
  auto m = take_digits(s, pos, 2);
  if (!m || !take_char(s, pos, ':')) return false;
  auto sec = take_digits(s, pos, 2);
  if (!sec) return false;
  t.hour = *h;
  t.minute = *m;
  t.second = *sec;
  if (take_char(s, pos, '.')) {
    const std::size_t start = pos;
    std::uint32_t millis = 0;
    while (pos < s.size() && is_digit(s[pos])) {
      // Digits after the third are consumed but dropped, so .1239 gives 123 with no rounding.
      if (pos - start < 3) millis = millis * 10 + static_cast<std::uint32_t>(s[pos] - '0');
      ++pos;
    }
    if (pos == start) return false;
    // Scales short fractions up: .5 leaves millis at 5 after one digit, and two passes make it
    // 500.
    for (std::size_t k = pos - start; k < 3; ++k) millis *= 10;
    t.millis = millis;
  }
  t.has_time = true;
  return true;
}

std::optional<NativeTime> read_grammar(std::string_view s) {
  NativeTime t;
  std::size_t pos = 0;
  // A dash at index 4 marks a date. Other text must be a bare time such as 12:30:00, which is
  // accepted here and refused by parse_native_timestamp for having no date.
  if (s.size() >= 5 && s[4] == '-') {
    auto y = take_digits(s, pos, 4);
    if (!y || !take_char(s, pos, '-')) return std::nullopt;
    auto mo = take_digits(s, pos, 2);
    if (!mo || !take_char(s, pos, '-')) return std::nullopt;
    auto d = take_digits(s, pos, 2);
    if (!d) return std::nullopt;
    t.year = *y;
    t.month = *mo;
    t.day = *d;
    t.has_date = true;
    if (pos == s.size()) return t;
    const char sep = s[pos];
    if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
    ++pos;
    if (!read_time(s, pos, t)) return std::nullopt;
    if (pos == s.size()) return t;
    if (s[pos] == 'Z' || s[pos] == 'z') {
      t.offset_minutes = 0;
      ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
      // The sign is kept apart from the hours, so that -00:30 gives -30 and not 30.
      const int sign = s[pos] == '-' ? -1 : 1;
      ++pos;
      auto oh = take_digits(s, pos, 2);
      if (!oh || !take_char(s, pos, ':')) return std::nullopt;
      auto om = take_digits(s, pos, 2);
      if (!om || *oh > 23 || *om > 59) return std::nullopt;
      t.offset_minutes = sign * static_cast<int>(*oh * 60 + *om);
    } else {
      return std::nullopt;
    }
    return pos == s.size() ? std::optional(t) : std::nullopt;
  }
  if (!read_time(s, pos, t) || pos != s.size()) return std::nullopt;
  return t;
}

}  // namespace

std::expected<std::int64_t, std::string> parse_native_timestamp(std::string_view text) {
  const auto t = read_grammar(text);
  if (!t) return std::unexpected(std::string(kInvalidTimestamp));
  if (!t->has_date) return std::unexpected(std::string("Native timestamp has no date"));
  if (!t->has_time) return std::unexpected(std::string("Native timestamp has no time"));
  // The month is tested before days_in_month is called, so that call only sees 1 to 12. Second 60
  // is refused, which rules out leap seconds.
  if (t->year < 1 || t->year > 9999 || t->month < 1 || t->month > 12 || t->day < 1 ||
      t->day > base::time::days_in_month(t->year, t->month) || t->hour > 23 || t->minute > 59 || t->second > 59) {
    return std::unexpected(std::string(kInvalidCalendar));
  }
  const std::int64_t days = base::time::days_from_civil(t->year, t->month, t->day);
  const std::int64_t seconds = days * 86'400 + t->hour * 3'600 + t->minute * 60 + t->second;
  std::int64_t ms = seconds * 1'000 + t->millis;
  // Local time minus offset is UTC: midnight at +02:00 has an offset of 120, so 7,200,000 ms come
  // off and the result is 22:00 on the day before.
  if (t->offset_minutes) ms -= static_cast<std::int64_t>(*t->offset_minutes) * 60'000;
  return ms;
}

std::expected<std::string, std::string> format_utc_millis(std::int64_t ms) {
  // 0001-01-01T00:00:00Z and the last millisecond of 9999-12-31.
  constexpr std::int64_t kFirst = -62'135'596'800'000;
  constexpr std::int64_t kLast = 253'402'300'799'999;
  if (ms < kFirst || ms > kLast) return std::unexpected(std::string("Forecast time is outside the supported calendar"));
  auto text = base::time::format_unix_ms(ms);
  if (!text) return std::unexpected(std::string("Forecast time is outside the supported calendar"));
  return *text;
}

}  // namespace tessor_tui::local_progress
