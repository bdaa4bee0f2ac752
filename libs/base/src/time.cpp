/*
 * Converts between Unix seconds with nanoseconds, calendar fields and text, all in UTC. Formatting
 * runs from an Instant through to_civil to a walk over the pattern. Pattern parsing runs through
 * scan, which collects fields, then resolve_days, which checks them against each other, then
 * to_instant, which removes the offset. parse_rfc3339 reads its fixed layout itself and joins that
 * path at to_instant. Instants outside kMinYear to kMaxYear format as nullopt and parse as
 * OutOfRange.
 */
#include "base/time.hpp"

#include <array>
#include <chrono>
#include <limits>

#include "base/text/debug_quote.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"

namespace base::time {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

constexpr std::array<std::string_view, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kWeekdaysLong = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                           "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 12> kMonthsLong = {"January",   "February", "March",    "April",
                                                          "May",       "June",     "July",     "August",
                                                          "September", "October",  "November", "December"};

// Rounds toward negative infinity, where plain division rounds toward zero. Times before 1970
// depend on it: -1 second divided by 86400 gives day -1, leaving a second of day of 86399 instead
// of a negative one.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// 0 = Monday. 1970-01-01 was a Thursday.
unsigned weekday_from_days(std::int64_t days) {
  // Day 0 gives 3, a Thursday. The remainder keeps the sign of a negative operand, so day -4 gives
  // -1 and needs the 7 added to become 6, Sunday.
  std::int64_t w = (days + 3) % 7;
  if (w < 0) w += 7;
  return static_cast<unsigned>(w);
}

// Subtracts the day number of 1 January and adds 1 because ordinals start at 1; 1 March of a leap
// year gives 31 + 29 + 1 = 61.
unsigned day_of_year(std::int64_t y, unsigned m, unsigned d) {
  return static_cast<unsigned>(days_from_civil(y, m, d) - days_from_civil(y, 1, 1)) + 1;
}

// The width is a minimum: longer numbers are written whole, never cut.
void append_padded(std::string& out, std::uint64_t v, int width) {
  const std::string s = std::to_string(v);
  for (int i = static_cast<int>(s.size()); i < width; ++i) out.push_back('0');
  out += s;
}

// Years outside 0 to 9999 carry a sign, as in "+12345" or "-0005". The %Y branch of scan takes
// more than four digits only after a sign, so such years can be read back.
void append_year(std::string& out, std::int64_t y) {
  if (y >= 0 && y <= 9999) {
    append_padded(out, static_cast<std::uint64_t>(y), 4);
    return;
  }
  out.push_back(y < 0 ? '-' : '+');
  const std::uint64_t a = y < 0 ? static_cast<std::uint64_t>(-y) : static_cast<std::uint64_t>(y);
  append_padded(out, a, 4);
}

// ---------------------------------------------------------------- parsing

struct Parsed {
  // Fields stay empty until the pattern supplies them, which lets resolve_days and parse tell a
  // missing value from a zero.
  std::optional<std::int64_t> year;
  // The ordinal is the day of the year counted from 1; the weekday counts from 0 for Monday,
  // matching kWeekdays.
  std::optional<unsigned> month, day, ordinal, hour, minute, second, weekday;
  std::uint32_t nanos = 0;
  std::optional<std::int64_t> offset;  // seconds east of UTC
};

std::unexpected<ParseError> fail(ParseErrorKind k) { return std::unexpected(ParseError{k}); }

// Requires i < s.size(). On true, len is the byte length of the space found; on false it may be
// left as it was, so callers must not use it.
bool is_space_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    len = 1;
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
  }
  // Decode one multi-byte character.
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // A character cut off by the end of the text is not a space; this also keeps the read inside the
  // view.
  if (i + n > s.size()) return false;
  const std::u32string cps = utf8::decode(s.substr(i, n));
  if (cps.size() != 1) return false;
  len = n;
  return utf8::is_unicode_space(cps[0]);
}

void skip_space(std::string_view s, std::size_t& i) {
  std::size_t len = 0;
  while (i < s.size() && is_space_at(s, i, len)) i += len;
}

// Reads min..max digits.
std::expected<std::int64_t, ParseError> number(std::string_view s, std::size_t& i, std::size_t min, std::size_t max) {
  // The subtraction is unsigned, so i must not be past the end of s. On any failure i stays where
  // it was.
  if (s.size() - i < min) return fail(ParseErrorKind::TooShort);
  std::int64_t n = 0;
  std::size_t k = 0;
  for (; k < max && i + k < s.size(); ++k) {
    const char c = s[i + k];
    if (c < '0' || c > '9') break;
    // Tests before multiplying, so n * 10 plus the digit cannot overflow. Only a signed year,
    // which has no digit limit, can get this far; other callers ask for at most four digits.
    if (n > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return fail(ParseErrorKind::OutOfRange);
    n = n * 10 + (c - '0');
  }
  if (k < min) return fail(ParseErrorKind::Invalid);
  i += k;
  return n;
}

// Folds only ASCII letters, independent of the locale. Like number, it needs i to be no larger
// than s.size().
bool iprefix(std::string_view s, std::size_t i, std::string_view word) {
  if (s.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char a = s[i + k];
    char b = word[k];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// A short name (case-insensitive), optionally followed by the rest of the long name.
template <std::size_t N>
std::expected<unsigned, ParseError> name(std::string_view s, std::size_t& i,
                                         const std::array<std::string_view, N>& shorts,
                                         const std::array<std::string_view, N>& longs) {
  if (s.size() - i < 3) return fail(ParseErrorKind::TooShort);
  for (std::size_t k = 0; k < N; ++k) {
    if (iprefix(s, i, shorts[k])) {
      i += 3;
      // Each short name is the first three letters of its long one, so "Tuesday" is read as "Tue"
      // plus "sday". A partial tail is not consumed: "Tues" leaves the "s" for the next pattern
      // item, which then usually fails to match. "May" has no tail.
      const std::string_view rest = longs[k].substr(3);
      if (!rest.empty() && iprefix(s, i, rest)) i += rest.size();
      return static_cast<unsigned>(k);
    }
  }
  return fail(ParseErrorKind::Invalid);
}

// "+hh:mm" / "+hhmm".
std::expected<std::int64_t, ParseError> offset(std::string_view s, std::size_t& i, bool colon) {
  if (i >= s.size()) return fail(ParseErrorKind::TooShort);
  const char sign = s[i];
  if (sign != '+' && sign != '-') return fail(ParseErrorKind::Invalid);
  ++i;
  // Takes exactly two digits, so "+5:30" is refused while "+05:30" gives 5 * 3600 + 30 * 60 =
  // 19800.
  auto two = [&]() -> std::expected<std::int64_t, ParseError> {
    if (s.size() - i < 2) return fail(ParseErrorKind::TooShort);
    if (s[i] < '0' || s[i] > '9' || s[i + 1] < '0' || s[i + 1] > '9') return fail(ParseErrorKind::Invalid);
    const std::int64_t v = (s[i] - '0') * 10 + (s[i + 1] - '0');
    i += 2;
    return v;
  };
  TESSOR_ASSIGN_OR_RETURN(auto h, two());
  if (colon) {
    if (i >= s.size()) return fail(ParseErrorKind::TooShort);
    if (s[i] != ':') return fail(ParseErrorKind::Invalid);
    ++i;
  }
  TESSOR_ASSIGN_OR_RETURN(auto m, two());
  if (m >= 60) return fail(ParseErrorKind::OutOfRange);
  const std::int64_t v = h * 3600 + m * 60;
  // Offsets must stay below one day: "+23:59" is 86340 and passes, "+24:00" is 86400 and fails.
  if (v >= kSecondsPerDay) return fail(ParseErrorKind::OutOfRange);
  return sign == '-' ? -v : v;
}

// ".ddd…" (any digits; the first nine count) when a "." follows.
std::expected<void, ParseError> fraction(std::string_view s, std::size_t& i, Parsed& p) {
  // A missing dot is success: nothing is consumed and nanos stays 0, which makes the fraction
  // optional in every format that uses it.
  if (i >= s.size() || s[i] != '.') return {};
  ++i;
  if (i >= s.size()) return fail(ParseErrorKind::TooShort);
  std::uint32_t v = 0;
  std::size_t k = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // Digits after the ninth are consumed but dropped, so the value is truncated, not rounded, and
    // always fits 32 bits.
    if (k < 9) v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
    ++k;
    ++i;
  }
  if (k == 0) return fail(ParseErrorKind::Invalid);
  // Scales short fractions up to nanoseconds: ".25" gives v = 25 with k = 2, and seven
  // multiplications make it 250000000.
  for (std::size_t z = k; z < 9; ++z) v *= 10;
  p.nanos = v;
  return {};
}

// A field may be given twice if both values agree. %b and %m share the month, so "Mar" with "03"
// passes and "Mar" with "04" is Impossible.
template <class T>
std::expected<void, ParseError> set(std::optional<T>& slot, T v) {
  if (slot && *slot != v) return fail(ParseErrorKind::Impossible);
  slot = v;
  return {};
}

// Walks the pattern with k and the input with i. Only the syntax and the range of each single
// field are checked here; whether the fields fit together is left to resolve_days.
std::expected<Parsed, ParseError> scan(std::string_view s, std::string_view pat) {
  Parsed p;
  std::size_t i = 0;
  std::size_t k = 0;
  std::size_t len = 0;
  while (k < pat.size()) {
    const char pc = pat[k];
    if (pc != '%') {
      // Whitespace in the pattern matches any run of whitespace in the input, even an empty one,
      // so "%d %H" also accepts "0512" as day 5, hour 12.
      if (is_space_at(pat, k, len)) {
        skip_space(s, i);
        k += len;
        continue;
      }
      if (i >= s.size()) return fail(ParseErrorKind::TooShort);
      // Other literals are compared byte by byte and with case, so a multi-byte character in the
      // pattern is matched over several rounds.
      if (s[i] != pc) return fail(ParseErrorKind::Invalid);
      ++i;
      ++k;
      continue;
    }
    ++k;
    if (k >= pat.size()) return fail(ParseErrorKind::BadFormat);
    std::string_view conv;
    if (pat[k] == '.' || pat[k] == ':') {
      // %.f %.3f %.6f %.9f %:z
      const std::size_t start = k;
      // Collects specifiers of more than one character. For "%.3f", start is at the dot, k steps
      // over the "3" and the "f", and conv becomes ".3f". A pattern that ends before the final
      // letter is a BadFormat.
      ++k;
      if (pat[start] == '.' && k < pat.size() && (pat[k] == '3' || pat[k] == '6' || pat[k] == '9')) ++k;
      if (k >= pat.size()) return fail(ParseErrorKind::BadFormat);
      ++k;
      conv = pat.substr(start, k - start);
    } else {
      conv = pat.substr(k, 1);
      ++k;
    }
    // Numeric fields may have leading spaces and fewer digits than max, so both "5" and "05" work
    // for %d. The apply callback checks the range and stores the value.
    auto numeric = [&](std::size_t max, auto apply) -> std::expected<void, ParseError> {
      skip_space(s, i);
      TESSOR_ASSIGN_OR_RETURN(auto v, number(s, i, 1, max));
      return apply(v);
    };
    // Begins as success, which the "%%" branch relies on because it never assigns r.
    std::expected<void, ParseError> r;
    if (conv == "Y") {
      skip_space(s, i);
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        const bool neg = s[i] == '-';
        ++i;
        // After a sign the year takes as many digits as there are. number refuses anything above
        // the int64 maximum, so the negation below cannot overflow.
        TESSOR_ASSIGN_OR_RETURN(auto v, number(s, i, 1, std::numeric_limits<std::size_t>::max()));
        r = set(p.year, neg ? -v : v);
      } else {
        // The limit of four digits lets "%Y%m%d" split "20230520" into 2023, 05 and 20 without
        // separators.
        TESSOR_ASSIGN_OR_RETURN(auto v, number(s, i, 1, 4));
        r = set(p.year, v);
      }
    } else if (conv == "m") {
      r = numeric(2, [&](std::int64_t v) -> std::expected<void, ParseError> {
        if (v < 1 || v > 12) return fail(ParseErrorKind::OutOfRange);
        return set(p.month, static_cast<unsigned>(v));
      });
    } else if (conv == "d") {
      r = numeric(2, [&](std::int64_t v) -> std::expected<void, ParseError> {
        if (v < 1 || v > 31) return fail(ParseErrorKind::OutOfRange);
        return set(p.day, static_cast<unsigned>(v));
      });
    } else if (conv == "j") {
      r = numeric(3, [&](std::int64_t v) -> std::expected<void, ParseError> {
        if (v < 1 || v > 366) return fail(ParseErrorKind::OutOfRange);
        return set(p.ordinal, static_cast<unsigned>(v));
      });
    } else if (conv == "H") {
      r = numeric(2, [&](std::int64_t v) -> std::expected<void, ParseError> {
        if (v > 23) return fail(ParseErrorKind::OutOfRange);
        return set(p.hour, static_cast<unsigned>(v));
      });
    } else if (conv == "M") {
      r = numeric(2, [&](std::int64_t v) -> std::expected<void, ParseError> {
        if (v > 59) return fail(ParseErrorKind::OutOfRange);
        return set(p.minute, static_cast<unsigned>(v));
      });
    } else if (conv == "S") {
      r = numeric(2, [&](std::int64_t v) -> std::expected<void, ParseError> {
        // A leap second, written as 60, is refused.
        if (v > 59) return fail(ParseErrorKind::OutOfRange);
        return set(p.second, static_cast<unsigned>(v));
      });
    } else if (conv == ".f" || conv == ".3f" || conv == ".6f" || conv == ".9f") {
      // The precision digit has no effect when parsing: "%.3f" accepts any number of digits, just
      // like "%.f".
      r = fraction(s, i, p);
    } else if (conv == "a") {
      TESSOR_ASSIGN_OR_RETURN(auto v, name(s, i, kWeekdays, kWeekdaysLong));
      r = set(p.weekday, v);
    } else if (conv == "b") {
      TESSOR_ASSIGN_OR_RETURN(auto v, name(s, i, kMonths, kMonthsLong));
      // name returns an index from 0, while months count from 1 here.
      r = set(p.month, v + 1);
    } else if (conv == "z" || conv == ":z") {
      skip_space(s, i);
      TESSOR_ASSIGN_OR_RETURN(auto v, offset(s, i, conv == ":z"));
      r = set(p.offset, v);
    } else if (conv == "%") {
      if (i >= s.size()) return fail(ParseErrorKind::TooShort);
      if (s[i] != '%') return fail(ParseErrorKind::Invalid);
      ++i;
    } else {
      return fail(ParseErrorKind::BadFormat);
    }
    TESSOR_TRY(r);
  }
  // The pattern must account for the whole input, so trailing spaces fail too unless the pattern
  // ends in whitespace.
  if (i != s.size()) return fail(ParseErrorKind::TooLong);
  return p;
}

// Uses month and day if both are present, otherwise the ordinal. Fields that are not needed for
// the result still have to agree with it.
std::expected<std::int64_t, ParseError> resolve_days(const Parsed& p) {
  if (!p.year) return fail(ParseErrorKind::NotEnough);
  const std::int64_t y = *p.year;
  // Must come before the calendar arithmetic, since a signed year can be as large as an int64
  // allows and would overflow there.
  if (y < kMinYear || y > kMaxYear) return fail(ParseErrorKind::OutOfRange);
  std::int64_t days = 0;
  if (p.month && p.day) {
    // scan has already limited the month to 1-12 and the day to 1-31, so only the length of this
    // month is left to check, such as 29 February in a common year.
    if (*p.day > days_in_month(y, *p.month)) return fail(ParseErrorKind::OutOfRange);
    days = days_from_civil(y, *p.month, *p.day);
    if (p.ordinal && *p.ordinal != day_of_year(y, *p.month, *p.day)) return fail(ParseErrorKind::Impossible);
  } else if (p.ordinal) {
    const unsigned len = is_leap_year(y) ? 366 : 365;
    if (*p.ordinal > len) return fail(ParseErrorKind::OutOfRange);
    days = days_from_civil(y, 1, 1) + (*p.ordinal - 1);
    // A month without a day cannot select a date but can contradict one: ordinal 60 of 2023 is 1
    // March, so month 2 is Impossible.
    if (p.month) {
      std::int64_t yy;
      unsigned mm, dd;
      civil_from_days(days, yy, mm, dd);
      if (mm != *p.month) return fail(ParseErrorKind::Impossible);
    }
  } else {
    return fail(ParseErrorKind::NotEnough);
  }
  // Rejects a weekday that does not belong to the date, such as "Mon" with 1 January 1970, a
  // Thursday.
  if (p.weekday && *p.weekday != weekday_from_days(days)) return fail(ParseErrorKind::Impossible);
  return days;
}

std::expected<Instant, ParseError> to_instant(std::int64_t days, std::int64_t secs_of_day, std::uint32_t nanos,
                                              std::int64_t offset) {
  // Offsets are seconds east of UTC, so they are subtracted: 20:00 at +02:00 is 18:00 UTC. The
  // range is tested afterwards because the shift can move a time near a limit out of the permitted
  // years.
  const std::int64_t t = days * kSecondsPerDay + secs_of_day - offset;
  if (!is_representable(t)) return fail(ParseErrorKind::OutOfRange);
  return Instant{t, nanos};
}

}  // namespace

// ---------------------------------------------------------------- calendar

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // Years are counted from March, which puts the leap day at the very end; January and February
  // therefore belong to the previous year. The arguments are not checked, so callers must pass a
  // real month and day.
  y -= m <= 2 ? 1 : 0;
  // The calendar repeats every 400 years, or 146097 days. Subtracting 399 makes the division round
  // down for negative years: -1 falls in era -1 as year 399 of that era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<std::int64_t>(y - era * 400);
  const std::int64_t mp = m > 2 ? m - 3 : m + 9;
  // With March as month 0, (153 * mp + 2) / 5 is the number of days before the month: 0 for March,
  // 31 for April, 61 for May.
  const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(d) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 itself, era 4 gives
  // 584388 and doe is 135080; they add up to 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil: it moves the origin back to 0000-03-01, finds the era and then
// peels off year, month and day.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The three terms take out leap days before dividing by 365. On the last day of an era, 146096 -
  // 100 + 4 - 1 = 145999 gives year 399; without them the result would be 400, one too many.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the March-based year: January and February belong to the next civil year.
  y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

bool is_leap_year(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) noexcept {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // An invalid month has 0 days, so comparing a day of 1 or more with the result rejects it.
  if (m < 1 || m > 12) return 0;
  if (m == 2 && is_leap_year(y)) return 29;
  return kDays[m - 1];
}

bool is_representable(std::int64_t unix_s) noexcept {
  // The limits run from the first second of kMinYear to the last second of kMaxYear, both
  // included, and are computed once on first use.
  static const std::int64_t lo = days_from_civil(kMinYear, 1, 1) * kSecondsPerDay;
  static const std::int64_t hi = days_from_civil(kMaxYear + 1, 1, 1) * kSecondsPerDay - 1;
  return unix_s >= lo && unix_s <= hi;
}

std::optional<Civil> to_civil(Instant t) noexcept {
  if (!is_representable(t.unix_s) || t.nanos > 999'999'999) return std::nullopt;
  // Rounding down keeps sod within 0 to 86399. For unix_s = -1 this gives day -1 and sod 86399,
  // which is 1969-12-31 23:59:59.
  const std::int64_t days = floor_div(t.unix_s, kSecondsPerDay);
  const std::int64_t sod = t.unix_s - days * kSecondsPerDay;
  Civil c;
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(sod / 3600);
  c.minute = static_cast<unsigned>(sod / 60 % 60);
  c.second = static_cast<unsigned>(sod % 60);
  c.nanos = t.nanos;
  return c;
}

std::optional<Instant> from_civil(const Civil& c) noexcept {
  // All fields are checked before any arithmetic, so the sums below cannot overflow and the result
  // lies within the limits of is_representable.
  if (c.year < kMinYear || c.year > kMaxYear) return std::nullopt;
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > days_in_month(c.year, c.month)) return std::nullopt;
  if (c.hour > 23 || c.minute > 59 || c.second > 59 || c.nanos > 999'999'999) return std::nullopt;
  const std::int64_t t =
      days_from_civil(c.year, c.month, c.day) * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second;
  return Instant{t, c.nanos};
}

// ---------------------------------------------------------------- formatting

std::optional<std::string> format(Instant t, std::string_view pat) {
  const auto c = to_civil(t);
  if (!c) return std::nullopt;
  std::string out;
  for (std::size_t k = 0; k < pat.size(); ++k) {
    // A "%" at the very end of the pattern has no specifier and is copied as it is.
    if (pat[k] != '%' || k + 1 >= pat.size()) {
      out.push_back(pat[k]);
      continue;
    }
    const char f = pat[++k];
    switch (f) {
      case 'Y':
        append_year(out, c->year);
        break;
      case 'm':
        append_padded(out, c->month, 2);
        break;
      case 'd':
        append_padded(out, c->day, 2);
        break;
      case 'H':
        append_padded(out, c->hour, 2);
        break;
      case 'M':
        append_padded(out, c->minute, 2);
        break;
      case 'S':
        append_padded(out, c->second, 2);
        break;
      case 'j':
        append_padded(out, day_of_year(c->year, c->month, c->day), 3);
        break;
      case 'a':
        // The weekday is derived from the day number, since Civil is not asked for it; floor_div
        // keeps it right before 1970.
        out += kWeekdays[weekday_from_days(floor_div(t.unix_s, kSecondsPerDay))];
        break;
      case 'b':
        out += kMonths[c->month - 1];
        break;
      case 'z':
        out += "+0000";
        // An Instant carries no zone, so the offset and zone name are constants.
        break;
      case 'Z':
        out += "UTC";
        break;
      case 'f':
        append_padded(out, c->nanos, 9);
        break;
      case '%':
        out.push_back('%');
        break;
      case ':':
        if (k + 1 < pat.size() && pat[k + 1] == 'z') {
          ++k;
          out += "+00:00";
        } else {
          out += "%:";
        }
        break;
      case '.': {
        // The null character stands for the end of the pattern and matches none of the tests
        // below.
        const char w = k + 1 < pat.size() ? pat[k + 1] : '\0';
        if (w == 'f') {
          ++k;
          // A whole second prints nothing for "%.f", not even the dot.
          if (c->nanos == 0) break;
          out.push_back('.');
          // Picks the shortest of 3, 6 or 9 digits that loses nothing: 250000000 gives ".250",
          // 1500000 gives ".001500" and 1500 gives ".000001500".
          if (c->nanos % 1'000'000 == 0)
            append_padded(out, c->nanos / 1'000'000, 3);
          else if (c->nanos % 1000 == 0)
            append_padded(out, c->nanos / 1000, 6);
          else
            append_padded(out, c->nanos, 9);
        } else if ((w == '3' || w == '6' || w == '9') && k + 2 < pat.size() && pat[k + 2] == 'f') {
          k += 2;
          out.push_back('.');
          // A fixed width always prints the dot and truncates: 999999999 as "%.3f" is ".999", so
          // rounding never has to carry into the seconds.
          if (w == '3')
            append_padded(out, c->nanos / 1'000'000, 3);
          else if (w == '6')
            append_padded(out, c->nanos / 1000, 6);
          else
            append_padded(out, c->nanos, 9);
        } else {
          out += "%.";
        }
        break;
      }
      default:
        // Unknown specifiers are copied through unchanged, while scan answers them with BadFormat.
        out.push_back('%');
        out.push_back(f);
    }
  }
  return out;
}

std::optional<std::string> format_naive(Instant t) { return format(t, "%Y-%m-%dT%H:%M:%S"); }
std::optional<std::string> format_z(Instant t) { return format(t, "%Y-%m-%dT%H:%M:%SZ"); }
std::optional<std::string> format_display(Instant t) { return format(t, "%Y-%m-%d %H:%M:%S%.f"); }
std::optional<std::string> format_http_date(Instant t) { return format(t, "%a, %d %b %Y %H:%M:%S GMT"); }

std::optional<std::string> format_unix_ms(std::int64_t ms) {
  // Rounding down keeps rem within 0 to 999: -1 ms becomes second -1 with rem 999, printed as
  // "1969-12-31T23:59:59.999Z". The fraction is left out when rem is 0.
  const std::int64_t s = floor_div(ms, 1000);
  const std::int64_t rem = ms - s * 1000;
  auto text = format(Instant{s, 0}, "%Y-%m-%dT%H:%M:%S");
  if (!text) return std::nullopt;
  if (rem != 0) {
    text->push_back('.');
    append_padded(*text, static_cast<std::uint64_t>(rem), 3);
  }
  text->push_back('Z');
  return text;
}

std::string format_valid_unix(std::int64_t unix_s) {
  auto text = format(Instant{unix_s, 0}, "%Y-%m-%d %H:%M:%SZ");
  // Gives the caller some text even for seconds outside the calendar range, where format returns
  // nullopt.
  if (!text) return "unix:" + std::to_string(unix_s);
  return *text;
}

// ---------------------------------------------------------------- parsing

std::string ParseError::message() const {
  switch (kind) {
    case ParseErrorKind::OutOfRange:
      return "input is out of range";
    case ParseErrorKind::Impossible:
      return "no possible date and time matching input";
    case ParseErrorKind::NotEnough:
      return "input is not enough for unique date and time";
    case ParseErrorKind::Invalid:
      return "input contains invalid characters";
    case ParseErrorKind::TooShort:
      return "premature end of input";
    case ParseErrorKind::TooLong:
      return "trailing input";
    case ParseErrorKind::BadFormat:
      return "bad or unsupported format string";
  }
  return "input is out of range";
}

std::expected<Instant, ParseError> parse(std::string_view text, std::string_view pattern) {
  TESSOR_ASSIGN_OR_RETURN(auto p, scan(text, pattern));
  TESSOR_ASSIGN_OR_RETURN(auto days, resolve_days(p));
  // Hour and minute are required, but a missing second counts as 0 and a missing offset as UTC.
  if (!p.hour || !p.minute) return fail(ParseErrorKind::NotEnough);
  const std::int64_t sod = *p.hour * 3600 + *p.minute * 60 + p.second.value_or(0);
  return to_instant(days, sod, p.nanos, p.offset.value_or(0));
}

// Yields midnight UTC of the date. Any time or offset the pattern reads is checked by scan and
// then ignored.
std::expected<Instant, ParseError> parse_date(std::string_view text, std::string_view pattern) {
  TESSOR_ASSIGN_OR_RETURN(auto p, scan(text, pattern));
  TESSOR_ASSIGN_OR_RETURN(auto days, resolve_days(p));
  return to_instant(days, 0, 0, 0);
}

std::expected<Instant, ParseError> parse_rfc3339(std::string_view s) {
  std::size_t i = 0;
  auto fixed_digits = [&](std::size_t n) -> std::expected<std::int64_t, ParseError> {
    // When too few characters remain, a non-digit among them makes the text Invalid; if all are
    // digits it merely stopped early and is TooShort.
    if (s.size() - i < n) {
      for (std::size_t k = i; k < s.size(); ++k) {
        if (s[k] < '0' || s[k] > '9') return fail(ParseErrorKind::Invalid);
      }
      return fail(ParseErrorKind::TooShort);
    }
    std::int64_t v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const char c = s[i + k];
      if (c < '0' || c > '9') return fail(ParseErrorKind::Invalid);
      v = v * 10 + (c - '0');
    }
    i += n;
    return v;
  };
  auto lit = [&](auto pred) -> std::expected<void, ParseError> {
    if (i >= s.size()) return fail(ParseErrorKind::TooShort);
    if (!pred(s[i])) return fail(ParseErrorKind::Invalid);
    ++i;
    return {};
  };
  auto is = [](char want) { return [want](char c) { return c == want; }; };
  Parsed p;
  TESSOR_ASSIGN_OR_RETURN(auto y, fixed_digits(4));
  TESSOR_TRY(lit(is('-')));
  TESSOR_ASSIGN_OR_RETURN(auto mo, fixed_digits(2));
  TESSOR_TRY(lit(is('-')));
  TESSOR_ASSIGN_OR_RETURN(auto d, fixed_digits(2));
  TESSOR_TRY(lit([](char c) { return c == 'T' || c == 't' || c == ' '; }));
  TESSOR_ASSIGN_OR_RETURN(auto h, fixed_digits(2));
  TESSOR_TRY(lit(is(':')));
  TESSOR_ASSIGN_OR_RETURN(auto mi, fixed_digits(2));
  TESSOR_TRY(lit(is(':')));
  TESSOR_ASSIGN_OR_RETURN(auto se, fixed_digits(2));
  // Only nanos of p is used here; the other fields live in local variables.
  TESSOR_TRY(fraction(s, i, p));
  std::int64_t off = 0;
  // Unlike parse, this requires a zone: "Z" in either case, or an offset with a colon.
  if (i >= s.size()) return fail(ParseErrorKind::TooShort);
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else {
    TESSOR_ASSIGN_OR_RETURN(auto o, offset(s, i, true));
    off = o;
  }
  if (i != s.size()) return fail(ParseErrorKind::TooLong);
  // Field ranges are tested only once the whole text has matched, so "2023-13-01" with a missing
  // time reports the missing part, not the month.
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59) return fail(ParseErrorKind::OutOfRange);
  if (static_cast<unsigned>(d) > days_in_month(y, static_cast<unsigned>(mo))) {
    return fail(ParseErrorKind::OutOfRange);
  }
  const std::int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  return to_instant(days, h * 3600 + mi * 60 + se, p.nanos, off);
}

std::expected<Instant, std::string> parse_utc_time(std::string_view text) {
  const std::string trimmed = utf8::trim(text);
  // The compact form has no separators and works because %Y stops after four digits and the other
  // fields after two. None of the patterns accepts a fraction.
  for (std::string_view pat : {"%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%dT%H:%M:%S", "%Y%m%dT%H%M%S"}) {
    auto t = parse(trimmed, pat);
    if (t && t->nanos == 0) return *t;
  }
  return std::unexpected("unparseable time " + debug_quote(text) +
                         ": expected 2023-05-20T20:00:00Z or 20230520T200000");
}

// Tries the strict form first, then forms with an explicit offset. Only then is a UTC marker
// stripped and the rest read as UTC, so a numeric offset is honoured before the fallbacks assume
// zero.
std::optional<Instant> parse_utc_timestamp(std::string_view text) {
  std::string s = utf8::trim(text);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  // Trimming again removes spaces that stood in front of the trailing null characters.
  s = utf8::trim(s);
  if (s.empty()) return std::nullopt;
  if (auto t = parse_rfc3339(s)) return *t;
  for (std::string_view pat :
       {"%Y-%m-%d %H:%M:%S%.f %:z", "%Y-%m-%d %H:%M:%S%.f%:z", "%Y-%m-%d %H:%M:%S%.f %z", "%Y-%m-%dT%H:%M:%S%.f %:z"}) {
    if (auto t = parse(s, pat)) return *t;
  }
  std::string_view rest = s;
  bool removed = false;
  if (rest.size() >= 4) {
    for (std::string_view suffix : {" UTC", " utc", " GMT", " gmt"}) {
      if (rest.ends_with(suffix)) {
        rest.remove_suffix(4);
        removed = true;
        break;
      }
    }
  }
  // At most one marker is removed: a "Z" is dropped only if no " UTC" or " GMT" suffix was.
  if (!removed && rest.ends_with('Z')) rest.remove_suffix(1);
  const std::string bare = utf8::trim(rest);
  for (std::string_view pat :
       {"%Y-%m-%d_%H:%M:%S%.f", "%Y-%m-%d_%H_%M_%S%.f", "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%dT%H:%M:%S%.f"}) {
    if (auto t = parse(bare, pat)) return *t;
  }
  // A date without a time counts as midnight UTC.
  if (auto t = parse_date(bare, "%Y-%m-%d")) return *t;
  return std::nullopt;
}

std::expected<Instant, ParseError> parse_s3_timestamp(std::string_view text) {
  // "%.f" also matches no fraction at all, so times with and without milliseconds both fit this
  // pattern.
  auto t = parse(text, "%Y-%m-%dT%H:%M:%S%.fZ");
  if (t) return t;
  auto u = parse(text, "%Y-%m-%dT%H:%M:%SZ");
  if (u) return u;
  return t;
}

// The weekday must match the date, or resolve_days reports Impossible. Day and month names ignore
// case, but "GMT" has to be in capitals.
std::expected<Instant, ParseError> parse_http_date(std::string_view text) {
  return parse(text, "%a, %d %b %Y %H:%M:%S GMT");
}

Instant now() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  // Rounding down keeps the nanosecond part within 0 to 999999999 even if the clock is set before
  // 1970.
  const std::int64_t s = floor_div(ns, 1'000'000'000);
  return Instant{s, static_cast<std::uint32_t>(ns - s * 1'000'000'000)};
}

std::uint64_t now_unix_ms() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // A clock set before 1970 gives 0, since a negative count would wrap to a huge unsigned value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace base::time
