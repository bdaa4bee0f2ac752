// Parsing CF time units into a unit and a UTC reference instant.
#include "mapped_engine/netcdf/cf_time.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "base/time.hpp"

namespace mapped_engine {

namespace {

using NotCf = std::optional<TimeAxisUnits>;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The result is a view into the caller's text, not a copy.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Expects text already trimmed and in lower case, as parse_cf_time_units prepares it. Months and
// years are not in the lists, so they give nullopt.
std::optional<TimeUnit> unit_of(std::string_view u) {
  for (const auto* n : {"s", "sec", "secs", "second", "seconds"})
    if (u == n) return TimeUnit::Seconds;
  for (const auto* n : {"min", "mins", "minute", "minutes"})
    if (u == n) return TimeUnit::Minutes;
  for (const auto* n : {"h", "hr", "hrs", "hour", "hours"})
    if (u == n) return TimeUnit::Hours;
  for (const auto* n : {"d", "day", "days"})
    if (u == n) return TimeUnit::Days;
  return std::nullopt;
}

// Reads 1..max digits at the cursor; none when there are none.
std::optional<unsigned> read_number(std::string_view s, std::size_t& at, std::size_t max) {
  // The cursor moves only on success, and digits beyond max stay unread for the next check. With
  // max 4, "12345-" reads 1234 and then fails on the '-' that should follow. Callers pass 2 or 4,
  // so v cannot overflow.
  std::size_t n = 0;
  unsigned v = 0;
  while (at + n < s.size() && n < max && is_digit(s[at + n])) v = v * 10 + static_cast<unsigned>(s[at + n++] - '0');
  if (n == 0) return std::nullopt;
  at += n;
  return v;
}

// On a mismatch the cursor stays where it is, which lets read_time probe for optional separators.
bool read_char(std::string_view s, std::size_t& at, char c) {
  if (at < s.size() && s[at] == c) {
    ++at;
    return true;
  }
  return false;
}

// "%Y-%m-%d" or "%Y-%-m-%-d": up to four year digits, a date that exists.
std::optional<std::int64_t> read_date_days(std::string_view s) {
  std::size_t at = 0;
  const auto y = read_number(s, at, 4);
  if (!y || !read_char(s, at, '-')) return std::nullopt;
  const auto m = read_number(s, at, 2);
  if (!m || !read_char(s, at, '-')) return std::nullopt;
  const auto d = read_number(s, at, 2);
  // Text left after the day makes the date invalid, so "2000-01-015" is refused.
  if (!d || at != s.size()) return std::nullopt;
  // The month is tested first, so days_in_month is called only with a month from 1 to 12.
  if (*m < 1 || *m > 12 || *d < 1 || *d > base::time::days_in_month(*y, *m)) return std::nullopt;
  return base::time::days_from_civil(*y, *m, *d);
}

struct TimeOfDay {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
};

// "%H:%M:%S%.f", "%H:%M:%S", "%H:%M" or "%H"; a second of 60 is the next
// minute's second 0.
std::optional<TimeOfDay> read_time(std::string_view s) {
  std::size_t at = 0;
  const auto h = read_number(s, at, 2);
  if (!h || *h > 23) return std::nullopt;
  unsigned m = 0, sec = 0;
  std::uint32_t nanos = 0;
  // Each finer part is tried only after its separator was found, so a fraction can follow seconds
  // but not hours or minutes.
  if (read_char(s, at, ':')) {
    const auto mm = read_number(s, at, 2);
    if (!mm || *mm > 59) return std::nullopt;
    m = *mm;
    if (read_char(s, at, ':')) {
      const auto ss = read_number(s, at, 2);
      // 60 passes, and the sum below carries it over: 23:59:60 gives 82800 + 3540 + 60 = 86400,
      // which is second 0 of the next day.
      if (!ss || *ss > 60) return std::nullopt;
      sec = *ss;
      if (read_char(s, at, '.')) {
        std::size_t digits = 0;
        while (at < s.size() && is_digit(s[at])) {
          // Digits after the ninth are read but dropped, so the fraction is truncated to
          // nanoseconds and stays below one billion.
          if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[at] - '0');
          ++digits;
          ++at;
        }
        if (digits == 0) return std::nullopt;
        // Scales a short fraction up to nine digits: ".25" reads 25 with two digits, then seven
        // multiplications give 250000000.
        for (std::size_t k = digits; k < 9; ++k) nanos *= 10;
      }
    }
  }
  if (at != s.size()) return std::nullopt;
  return TimeOfDay{static_cast<std::int64_t>(*h) * 3600 + m * 60 + sec, nanos};
}

Refusal refuse_offset(std::string_view offset, std::string_view reference, const std::string& reason) {
  return refuse_mapping_invalid("UTC offset " + std::string(offset) + " in reference time " + std::string(reference) +
                                " is malformed: " + reason);
}

// True for empty text as well, which is why read_offset tests for empty hours separately.
bool all_digits(std::string_view s) {
  for (const char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// The offset must include its sign and so must not be empty; the caller checks that. Results are
// in seconds: "+5" gives 18000, "-0330" gives -12600 and "+5:30" gives 19800. "+530" is refused
// because its split is ambiguous.
Outcome<std::int64_t> read_offset(std::string_view offset, std::string_view reference) {
  const std::string_view body = offset.substr(1);
  if (body.empty()) return std::unexpected(refuse_offset(offset, reference, "the sign has no digits behind it"));
  std::string_view hours, minutes;
  if (const auto colon = body.find(':'); colon != std::string_view::npos) {
    hours = body.substr(0, colon);
    minutes = body.substr(colon + 1);
    // Only the first colon splits, so "+05:30:00" leaves "30:00" as minutes and is refused by its
    // length.
    if (minutes.size() != 2)
      return std::unexpected(refuse_offset(
          offset, reference,
          "minutes must be exactly two digits, got " + std::string(minutes) + "; an offset carries no seconds field"));
  } else if (body.size() <= 2) {
    hours = body;
    minutes = "00";
  } else if (body.size() == 4) {
    hours = body.substr(0, 2);
    minutes = body.substr(2);
  } else {
    return std::unexpected(
        refuse_offset(offset, reference,
                      "a colonless offset must be one or two hour digits or exactly four digits (hhmm); " +
                          std::string(body) + " cannot be split into hours and minutes without guessing"));
  }
  // Must stay ahead of the conversions below, since std::stoll throws on text that does not start
  // with a number.
  if (hours.empty() || hours.size() > 2 || !all_digits(hours) || !all_digits(minutes))
    return std::unexpected(refuse_offset(
        offset, reference,
        std::string(hours) + " hours and " + std::string(minutes) + " minutes are not one- or two-digit numbers"));
  const std::int64_t h = std::stoll(std::string(hours)), m = std::stoll(std::string(minutes));
  if (m >= 60)
    return std::unexpected(refuse_offset(offset, reference, std::to_string(m) + " is not a minute count below 60"));
  const std::int64_t magnitude = h * 3600 + m * 60;
  // 64800 is 18 hours, and exactly 18:00 passes; "+18:01" gives 64860 and is refused.
  if (magnitude > 64800)
    return std::unexpected(refuse_offset(offset, reference,
                                         "its magnitude passes 18:00, and no timezone is that far from UTC (the "
                                         "widest civil offset on Earth is +14:00)"));
  return offset.front() == '-' ? -magnitude : magnitude;
}

// Changes s only when the suffix matches, then trims again so that the next suffix or token starts
// without blanks.
bool strip_suffix(std::string_view& s, std::string_view suffix) {
  if (!s.ends_with(suffix)) return false;
  s.remove_suffix(suffix.size());
  s = trimmed(s);
  return true;
}

}  // namespace

Refusal refuse_time_units_not_cf(std::string_view units) {
  return refuse_mapping_invalid("time units '" + std::string(units) + "' are not a CF reference time");
}

// There are three results: an empty optional when the text does not have the expected form, a
// refusal when the UTC offset is malformed or contradicts another zone designator, and otherwise
// the unit with its reference instant.
Outcome<std::optional<TimeAxisUnits>> parse_cf_time_units(std::string_view units) {
  std::string text(trimmed(units));
  // Lower case lets the unit names, "since", "UTC", "GMT", "T" and "Z" match in either case.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto since = text.find(" since ");
  if (since == std::string::npos) return NotCf{};
  const auto unit = unit_of(trimmed(std::string_view(text).substr(0, since)));
  if (!unit) return NotCf{};
  const std::string_view reference = trimmed(std::string_view(text).substr(since + 7));
  std::string_view rest = reference;
  bool names_utc = false;
  // Zone names must go before 't' is replaced below, because "utc" and "gmt" contain that letter
  // and would be torn apart.
  names_utc = strip_suffix(rest, " utc") || names_utc;
  names_utc = strip_suffix(rest, "z") || names_utc;
  names_utc = strip_suffix(rest, " gmt") || names_utc;
  // The tokens, and the date, time and offset taken from them, are views into this string, so it
  // has to live until the end. The reference view still shows the text before the replacement, for
  // use in messages.
  std::string spaced(rest);
  for (char& c : spaced)
    if (c == 't') c = ' ';
  std::vector<std::string_view> tokens;
  {
    std::string_view s = spaced;
    while (true) {
      s = trimmed(s);
      if (s.empty()) break;
      std::size_t n = 0;
      while (n < s.size() && !is_blank(s[n])) ++n;
      tokens.push_back(s.substr(0, n));
      s.remove_prefix(n);
    }
  }
  // The parts are a date, then optionally a time and a separate offset, so one to three tokens are
  // allowed.
  if (tokens.empty() || tokens.size() >= 4) return NotCf{};
  std::string_view date = tokens[0], time, offset;
  if (tokens.size() >= 2) {
    time = tokens[1];
    // Only the second token is searched for a sign, as the dashes in the date would match too.
    const auto sign = time.find_first_of("+-");
    if (tokens.size() == 3) {
      if (tokens[2].front() != '+' && tokens[2].front() != '-') return NotCf{};
      if (sign != std::string_view::npos)
        return std::unexpected(refuse_mapping_invalid("reference time " + std::string(reference) +
                                                      " carries two UTC offsets; one epoch cannot be shifted twice"));
      offset = tokens[2];
    } else if (sign != std::string_view::npos) {
      // "00:00+05:30" splits into "00:00" and "+05:30". If the token is only an offset, the time
      // becomes empty and midnight is used.
      offset = time.substr(sign);
      time = time.substr(0, sign);
    }
  }
  if (!offset.empty() && names_utc)
    return std::unexpected(refuse_mapping_invalid(
        "reference time " + std::string(reference) + " names UTC and also carries the numeric offset " +
        std::string(offset) + "; an epoch with two zone designators cannot be placed on the timeline"));
  std::int64_t offset_seconds = 0;
  if (!offset.empty()) {
    // The offset is read before the date and time, so a malformed one is refused even when the
    // date would give an empty result.
    TESSOR_ASSIGN_OR_RETURN(auto o, read_offset(offset, reference));
    offset_seconds = o;
  }
  const auto days = read_date_days(date);
  if (!days) return NotCf{};
  TimeOfDay tod;
  if (!time.empty()) {
    const auto t = read_time(time);
    if (!t) return NotCf{};
    tod = *t;
  }
  TimeAxisUnits out;
  out.unit = *unit;
  // Local time minus the offset is UTC: 1970-01-01 00:00 with +01:00 gives 0 + 0 - 3600 = -3600,
  // that is 23:00 on the day before. References before 1970 have negative seconds, while nanos
  // still counts forward.
  out.reference = base::time::Instant{*days * 86400 + tod.seconds - offset_seconds, tod.nanos};
  return std::optional<TimeAxisUnits>{out};
}

}  // namespace mapped_engine
