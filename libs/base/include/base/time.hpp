// UTC time: instants, calendar conversion, pattern formatting and parsing.
//
// An Instant is whole Unix seconds plus nanoseconds. Calendar dates are
// proleptic Gregorian; years -262143..262142 are representable.
//
// Pattern letters (formatter and parser):
//   %Y year (4 digits zero-padded; a sign and >= 4 digits outside 0..9999)
//   %m %d %H %M %S  two digits      %j day of year, three digits
//   %a %b  English day / month abbreviation
//   %.f   nothing when the fraction is 0, else "." and 3, 6 or 9 digits
//   %.3f %.6f %.9f   "." and exactly that many digits (truncated)
//   %z "+hhmm"  %:z "+hh:mm"   (the formatter writes "+0000" / "+00:00")
//   %%  a literal "%". Every other character stands for itself.
// Fractions are truncated, never rounded.
//
// The parser needs the whole text to match. White space before a numeric
// field is skipped; %Y takes 1..4 digits, or a sign and any number of digits;
// other numeric fields take 1..2 digits (%j 1..3, %.f any 1..9 after "."),
// literals are exact. Dates and times are validated (no second 60).
// Its error texts are the familiar chrono ones (see ParseError::message).
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace base::time {

struct Instant {
  std::int64_t unix_s = 0;
  std::uint32_t nanos = 0;  // 0..999'999'999
  friend constexpr auto operator<=>(const Instant&, const Instant&) = default;
};

inline constexpr std::int64_t kMinYear = -262143;
inline constexpr std::int64_t kMaxYear = 262142;

// Broken-down UTC time.
struct Civil {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t nanos = 0;
  friend constexpr bool operator==(const Civil&, const Civil&) = default;
};

// Hinnant's algorithms in int64 (days relative to 1970-01-01).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept;
void civil_from_days(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d) noexcept;
bool is_leap_year(std::int64_t y) noexcept;
unsigned days_in_month(std::int64_t y, unsigned m) noexcept;

// None when the year lies outside kMinYear..kMaxYear.
std::optional<Civil> to_civil(Instant t) noexcept;
// None when a field is out of range or the date does not exist.
std::optional<Instant> from_civil(const Civil& c) noexcept;
bool is_representable(std::int64_t unix_s) noexcept;

// Formats with a pattern; none when the instant has no calendar date.
std::optional<std::string> format(Instant t, std::string_view pattern);

// Named forms (all none outside the calendar range).
std::optional<std::string> format_naive(Instant t);      // 2023-05-20T20:00:00
std::optional<std::string> format_z(Instant t);          // 2023-05-20T20:00:00Z
std::optional<std::string> format_display(Instant t);    // 2024-05-01 06:00:00[.fff]
std::optional<std::string> format_http_date(Instant t);  // Sat, 20 May 2023 20:00:00 GMT
// Unix milliseconds as "%Y-%m-%dT%H:%M:%S" + (".mmm" unless 0) + "Z",
// seconds by floor division.
std::optional<std::string> format_unix_ms(std::int64_t ms);
// "%Y-%m-%d %H:%M:%SZ", or "unix:" + t when t has no calendar date.
std::string format_valid_unix(std::int64_t unix_s);

enum class ParseErrorKind : std::uint8_t {
  OutOfRange,  // "input is out of range"
  Impossible,  // "no possible date and time matching input"
  NotEnough,   // "input is not enough for unique date and time"
  Invalid,     // "input contains invalid characters"
  TooShort,    // "premature end of input"
  TooLong,     // "trailing input"
  BadFormat,   // "bad or unsupported format string"
};
struct ParseError {
  ParseErrorKind kind;
  // The kind's text, as listed beside the kinds.
  [[nodiscard]] std::string message() const;
};

// A date and time (hour and minute required, second defaults to 0). With %z
// or %:z the offset is applied; otherwise the text is read as UTC.
std::expected<Instant, ParseError> parse(std::string_view text, std::string_view pattern);
// A date only (%Y %m %d or %Y %j); gives midnight UTC.
std::expected<Instant, ParseError> parse_date(std::string_view text, std::string_view pattern);

// RFC 3339: date "T" (or "t" or " ") time, optional fraction, then "Z"/"z"
// or a numeric offset, which is applied.
std::expected<Instant, ParseError> parse_rfc3339(std::string_view text);

// Option values: trims Unicode white space, then tries
// "%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%dT%H:%M:%S", "%Y%m%dT%H%M%S". Fails with
// "unparseable time {text}: expected 2023-05-20T20:00:00Z or 20230520T200000"
// (the untrimmed text in its debug form).
std::expected<Instant, std::string> parse_utc_time(std::string_view text);

// Lenient time labels: RFC 3339, offsets, " UTC"/" GMT"/"Z" suffixes,
// "_" or " " or "T" between date and time, bare dates; none otherwise.
std::optional<Instant> parse_utc_timestamp(std::string_view text);

// Object-store timestamps: "%Y-%m-%dT%H:%M:%S%.fZ", then "%Y-%m-%dT%H:%M:%SZ".
std::expected<Instant, ParseError> parse_s3_timestamp(std::string_view text);

// "%a, %d %b %Y %H:%M:%S GMT".
std::expected<Instant, ParseError> parse_http_date(std::string_view text);

// Wall-clock Unix milliseconds; 0 before the epoch.
std::uint64_t now_unix_ms();
Instant now();

}  // namespace base::time
