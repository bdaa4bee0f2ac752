/*
 * Scans one TOML token at a byte offset and gives its value, or a Fault with a message and the
 * offset it refers to. dotted_key reads its parts through key_part, which hands quoted parts to
 * the string scanners; scalar tries a plain integer, booleans, date-times, prefixed integers,
 * decimal numbers and then inf and nan. A scan that succeeds leaves pos right after its token and
 * does not judge what follows, which is up to the caller. After a fault, pos may already have
 * moved and the output may be partly filled.
 */
#include "lexer.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <system_error>

#include "base/text/utf8.hpp"

namespace tessor_tui::toml::lex {

namespace {

std::unexpected<Fault> fail(std::string what, std::size_t at) { return std::unexpected(Fault{std::move(what), at}); }

// Sets the limit flag, which faults made by fail leave false, so that a caller can tell a
// well-formed but too large integer from bad syntax.
std::unexpected<Fault> out_of_range(std::string_view text, std::size_t at) {
  return std::unexpected(Fault{fmt::format("integer {} is outside the 64-bit range", text), at, true});
}

// The test on pos comes first because substr throws when pos is past the end, which would end the
// program in a noexcept function. pos equal to the size is fine and gives an empty rest.
bool starts_with(std::string_view src, std::size_t pos, std::string_view s) noexcept {
  return pos <= src.size() && src.substr(pos).starts_with(s);
}

// Gives -1 for a character that is no hex digit; is_hex and unicode_escape rely on that.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A line break at pos: 1 for "\n", 2 for "\r\n", 0 otherwise.
std::size_t line_break_at(std::string_view src, std::size_t pos) noexcept {
  if (pos < src.size() && src[pos] == '\n') return 1;
  if (pos + 1 < src.size() && src[pos] == '\r' && src[pos + 1] == '\n') return 2;
  return 0;
}

Scan unicode_escape(std::string_view src, std::size_t& pos, int digits, std::string& out) {
  // pos is on the "u" or "U".
  const std::size_t start = pos - 1;
  // Eight hex digits fill these 32 bits exactly, so the shifting below cannot lose any.
  std::uint32_t cp = 0;
  for (int i = 1; i <= digits; ++i) {
    const std::size_t at = pos + static_cast<std::size_t>(i);
    const int h = at < src.size() ? hex_value(src[at]) : -1;
    if (h < 0) return fail(fmt::format("invalid \\{} escape: expected {} hex digits", src[pos], digits), start);
    cp = cp * 16 + static_cast<std::uint32_t>(h);
  }
  if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
    return fail(fmt::format("escape \\{}{} is not a Unicode scalar value", src[pos],
                            src.substr(pos + 1, static_cast<std::size_t>(digits))),
                start);
  }
  base::utf8::append(out, static_cast<char32_t>(cp));
  pos += static_cast<std::size_t>(digits) + 1;
  return {};
}

// An escape at pos (on the backslash) of a basic string.
Scan escape(std::string_view src, std::size_t& pos, bool multiline, std::string& out) {
  // Kept because pos may move over blanks before a fault is found, and the message should point at
  // the backslash.
  const std::size_t start = pos;
  if (pos + 1 >= src.size()) return fail("unterminated string", src.size());
  const char c = src[pos + 1];
  switch (c) {
    case 'b':
      out += '\b';
      break;
    case 't':
      out += '\t';
      break;
    case 'n':
      out += '\n';
      break;
    case 'f':
      out += '\f';
      break;
    case 'r':
      out += '\r';
      break;
    case '"':
      out += '"';
      break;
    case '\\':
      out += '\\';
      break;
    case 'u':
      // unicode_escape expects pos on the letter and moves it past the digits itself, so these two
      // cases return without the two-byte step at the end.
      ++pos;
      return unicode_escape(src, pos, 4, out);
    case 'U':
      ++pos;
      return unicode_escape(src, pos, 8, out);
    default: {
      if (multiline && (is_blank(c) || line_break_at(src, pos + 1) > 0)) {
        // A line-ending backslash: blanks up to the line break, then every
        // blank and line break up to the next other character, are dropped.
        pos += 1;
        skip_blanks(src, pos);
        // The text ended within the dropped blanks. This is no fault here: the caller's loop sees
        // the end and reports the unterminated string.
        if (pos >= src.size()) return {};
        const std::size_t lb = line_break_at(src, pos);
        if (lb == 0) return fail("a backslash followed by blanks must end the line", start);
        pos += lb;
        while (pos < src.size()) {
          if (is_blank(src[pos])) {
            ++pos;
          } else if (const std::size_t n = line_break_at(src, pos); n > 0) {
            pos += n;
          } else {
            break;
          }
        }
        return {};
      }
      // Only a printable character is quoted in the message; a raw control byte gets the plain
      // text below. Bytes from 0x80 up count as printable, hence the unsigned cast.
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
        // Show the whole character, not just its first byte.
        std::size_t end = pos + 2;
        while (end < src.size() && (static_cast<unsigned char>(src[end]) & 0xc0) == 0x80) ++end;
        return fail(fmt::format("invalid escape sequence \\{}", src.substr(pos + 1, end - pos - 1)), start);
      }
      return fail("invalid escape sequence", start);
    }
  }
  pos += 2;
  return {};
}

Scan control_fault(std::string_view src, std::size_t at, std::string_view where) {
  return fail(fmt::format("{} is not allowed in {}", describe_byte(src, at), where), at);
}

}  // namespace

std::string describe_byte(std::string_view src, std::size_t at) {
  if (at >= src.size()) return "the end of the text";
  const auto c = static_cast<unsigned char>(src[at]);
  if (c == '\n') return "a line break";
  if (c == '\r') return "a carriage return without a line feed";
  // Comes after the tests for the two line-break bytes, which are below 0x20 as well and would
  // otherwise be shown as code points.
  if (c < 0x20 || c == 0x7f) return fmt::format("control character U+{:04X}", c);
  // The whole character, not just its first byte.
  std::size_t end = at + 1;
  while (end < src.size() && (static_cast<unsigned char>(src[end]) & 0xc0) == 0x80) ++end;
  return fmt::format("character `{}`", src.substr(at, end - at));
}

// Picks the form by the first byte. A bare key runs as far as its characters go and is never
// empty, while a quoted key may be: "" gives an empty name. Multi-line strings are not keys: of
// """a""" only the first two quotes are taken, as an empty name.
Scan key_part(std::string_view src, std::size_t& pos, std::string& name) {
  name.clear();
  if (pos < src.size() && is_bare_key_char(src[pos])) {
    const std::size_t start = pos;
    while (pos < src.size() && is_bare_key_char(src[pos])) ++pos;
    name.append(src.substr(start, pos - start));  // cleared above
    return {};
  }
  if (pos < src.size() && src[pos] == '"') return basic_string(src, pos, name);
  if (pos < src.size() && src[pos] == '\'') return literal_string(src, pos, name);
  if (pos >= src.size()) return fail("expected a key", pos);
  return fail(fmt::format("expected a key, found {}", describe_byte(src, pos)), pos);
}

Scan dotted_key(std::string_view src, std::size_t& pos, std::vector<std::string>& names) {
  names.clear();
  std::string part;
  if (auto r = key_part(src, pos, part); !r) return r;
  names.push_back(std::move(part));
  while (true) {
    // A trial offset: if no dot follows the blanks, pos stays right after the last part. For "a .
    // b = 1" the names are a and b, and pos is left on the blank before "=".
    std::size_t p = pos;
    skip_blanks(src, p);
    if (p >= src.size() || src[p] != '.') return {};
    ++p;
    skip_blanks(src, p);
    // From here a part must follow, so "a." is a fault and not the key "a".
    pos = p;
    std::string next;
    if (auto r = key_part(src, pos, next); !r) return r;
    names.push_back(std::move(next));
  }
}

// Copies the content in runs: `run` marks the first byte not yet copied, and the bytes up to pos
// are appended at an escape or at the closing quote. After an escape, run must restart at the new
// pos, or the raw escape would be copied too.
Scan basic_string(std::string_view src, std::size_t& pos, std::string& out) {
  out.clear();
  ++pos;
  std::size_t run = pos;
  while (true) {
    if (pos >= src.size()) return fail("unterminated string", pos);
    const char c = src[pos];
    if (c == '"') {
      out.append(src.substr(run, pos - run));
      ++pos;
      return {};
    }
    if (c == '\\') {
      out.append(src.substr(run, pos - run));
      if (auto r = escape(src, pos, false, out); !r) return r;
      run = pos;
      continue;
    }
    // Both bytes also count as forbidden controls, so this test has to come first to give the
    // clearer message.
    if (c == '\n' || c == '\r') return fail("line break in a single-line string", pos);
    if (is_forbidden_control(static_cast<unsigned char>(c))) return control_fault(src, pos, "a string");
    ++pos;
  }
}

// Has no escapes, so a backslash is content and the string is a single run. Here `out` is written
// only once the closing quote is found.
Scan literal_string(std::string_view src, std::size_t& pos, std::string& out) {
  ++pos;
  const std::size_t start = pos;
  while (true) {
    if (pos >= src.size()) return fail("unterminated string", pos);
    const char c = src[pos];
    if (c == '\'') {
      out.clear();
      out.append(src.substr(start, pos - start));
      ++pos;
      return {};
    }
    if (c == '\n' || c == '\r') return fail("line break in a single-line string", pos);
    if (is_forbidden_control(static_cast<unsigned char>(c))) return control_fault(src, pos, "a string");
    ++pos;
  }
}

namespace {

// Up to two quote characters right after the closing delimiter belong to the string.
void closing_quotes(std::string_view src, std::size_t& pos, char quote, std::string& out) {
  // The scan stops at the first three quotes in a row, so """a""""" closes after the a and the two
  // quotes left over are added here, giving a"". A third one is not taken.
  for (int i = 0; i < 2 && pos < src.size() && src[pos] == quote; ++i) {
    out += quote;
    ++pos;
  }
}

// A line break right after the opening quotes is not content. Only one is dropped, so a second one
// stays in the string.
void skip_opening_line_break(std::string_view src, std::size_t& pos) { pos += line_break_at(src, pos); }

}  // namespace

namespace {

// A multi-line string closed by three `quote`s; basic strings (quote '"')
// take escapes. "\r\n" reads as "\n"; a carriage return on its own is refused.
Scan multiline_string(std::string_view src, std::size_t& pos, std::string& out, char quote) {
  const char delimiter[3] = {quote, quote, quote};
  const bool basic = quote == '"';
  out.clear();
  pos += 3;
  skip_opening_line_break(src, pos);
  std::size_t run = pos;
  while (true) {
    if (pos >= src.size()) return fail("unterminated string", pos);
    const char c = src[pos];
    // One or two quotes followed by something else fail this test and are passed over as content.
    if (c == quote && starts_with(src, pos, std::string_view(delimiter, 3))) {
      out.append(src.substr(run, pos - run));
      pos += 3;
      closing_quotes(src, pos, quote, out);
      return {};
    }
    if (basic && c == '\\') {
      out.append(src.substr(run, pos - run));
      if (auto r = escape(src, pos, true, out); !r) return r;
      run = pos;
      continue;
    }
    if (c == '\r') {
      // Anything but 2 means that no line feed follows this carriage return.
      if (line_break_at(src, pos) != 2) return control_fault(src, pos, "a string");
      // The run is cut before the "\r" so that only the "\n" added next reaches the string.
      out.append(src.substr(run, pos - run));
      out += '\n';
      pos += 2;
      run = pos;
      continue;
    }
    // A raw "\n" is exempt although it is a control byte; it stays in the current run and is
    // copied with it.
    if (c != '\n' && is_forbidden_control(static_cast<unsigned char>(c))) return control_fault(src, pos, "a string");
    ++pos;
  }
}

}  // namespace

Scan multiline_basic_string(std::string_view src, std::size_t& pos, std::string& out) {
  return multiline_string(src, pos, out, '"');
}

Scan multiline_literal_string(std::string_view src, std::size_t& pos, std::string& out) {
  return multiline_string(src, pos, out, '\'');
}

// The month must be 1 to 12, since it indexes the table unchecked; datetime_at checks it before
// calling. Of the century years only those divisible by 400 are leap years: 2000 has 29 days in
// February, 1900 has 28.
int days_in_month(std::int32_t year, int month) noexcept {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return kDays[month - 1];
}

namespace {

bool digit_at(std::string_view src, std::size_t at) noexcept { return at < src.size() && is_digit(src[at]); }

// Reads both bytes without a bounds or digit check; callers test them first.
int two_digits(std::string_view src, std::size_t at) noexcept { return (src[at] - '0') * 10 + (src[at + 1] - '0'); }

// A two-digit field at `at` whose first digit is in [lo1, hi1] and whose value is in [lo, hi].
bool field_at(std::string_view src, std::size_t at, int lo, int hi) noexcept {
  if (!digit_at(src, at) || !digit_at(src, at + 1)) return false;
  const int v = two_digits(src, at);
  return v >= lo && v <= hi;
}

// HH:MM:SS with an optional fraction of at least one digit; the time and the
// end offset, or false.
bool time_at(std::string_view src, std::size_t at, Time& t, std::size_t& end) noexcept {
  if (!field_at(src, at, 0, 23) || at + 2 >= src.size() || src[at + 2] != ':') return false;
  if (!field_at(src, at + 3, 0, 59) || at + 5 >= src.size() || src[at + 5] != ':') return false;
  if (!field_at(src, at + 6, 0, 59)) return false;
  // The output is written only after every field has passed, so a false result leaves t and end as
  // they were.
  t.hour = static_cast<std::uint8_t>(two_digits(src, at));
  t.minute = static_cast<std::uint8_t>(two_digits(src, at + 3));
  t.second = static_cast<std::uint8_t>(two_digits(src, at + 6));
  t.nanosecond = 0;
  std::size_t p = at + 8;
  if (p < src.size() && src[p] == '.' && digit_at(src, p + 1)) {
    ++p;
    // Counts the digits kept. ".25" gives 25 with n = 2, and seven more factors of ten make
    // 250000000 nanoseconds. Digits after the ninth are consumed but dropped, without rounding.
    int n = 0;
    while (digit_at(src, p)) {
      if (n < 9) {
        t.nanosecond = t.nanosecond * 10 + static_cast<std::uint32_t>(src[p] - '0');
        ++n;
      }
      ++p;
    }
    for (; n < 9; ++n) t.nanosecond *= 10;
  }
  end = p;
  return true;
}

// None lets scalar go on to the number forms, while Invalid stops it: the text has the shape of a
// date, but no such day exists.
enum class Match : std::uint8_t { None, Found, Invalid };

// A date with an optional time and offset ("1979-05-27", "1979-05-27T07:32:00Z",
// "1979-05-27 07:32:00.5-07:00"), or a local time ("07:32:00").
Match datetime_at(std::string_view src, std::size_t pos, Scalar& out, std::size_t& end) noexcept {
  Datetime dt;
  if (digit_at(src, pos) && digit_at(src, pos + 1) && digit_at(src, pos + 2) && digit_at(src, pos + 3) &&
      pos + 4 < src.size() && src[pos + 4] == '-') {
    // A month or day outside these ranges gives None, not Invalid. For "1979-13-01" scalar then
    // reads the integer 1979 and leaves pos on the first "-".
    if (!field_at(src, pos + 5, 1, 12) || pos + 7 >= src.size() || src[pos + 7] != '-' ||
        !field_at(src, pos + 8, 1, 31)) {
      return Match::None;
    }
    Date d;
    d.year = (src[pos] - '0') * 1000 + (src[pos + 1] - '0') * 100 + two_digits(src, pos + 2);
    d.month = static_cast<std::uint8_t>(two_digits(src, pos + 5));
    d.day = static_cast<std::uint8_t>(two_digits(src, pos + 8));
    std::size_t p = pos + 10;
    Time t;
    std::size_t time_end = 0;
    // A blank after a date may also be plain spacing, as in "1979-05-27 # note". The separator is
    // taken only if a whole time follows; otherwise p stays right after the day.
    if (p < src.size() && (src[p] == 'T' || src[p] == 't' || src[p] == ' ') && time_at(src, p + 1, t, time_end)) {
      dt.time = t;
      p = time_end;
      if (p < src.size() && (src[p] == 'Z' || src[p] == 'z')) {
        // The flag keeps "Z" apart from "+00:00", which also has zero minutes, so that
        // format::datetime can write each back in its own form.
        dt.offset = Offset{0, true};
        ++p;
      } else if (p < src.size() && (src[p] == '+' || src[p] == '-') && field_at(src, p + 1, 0, 23) &&
                 p + 3 < src.size() && src[p + 3] == ':' && field_at(src, p + 4, 0, 59)) {
        const int minutes = two_digits(src, p + 1) * 60 + two_digits(src, p + 4);
        // The sign applies to the whole sum: "-07:30" gives -(7 * 60 + 30) = -450.
        dt.offset = Offset{static_cast<std::int16_t>(src[p] == '-' ? -minutes : minutes), false};
        p += 6;
      }
    }
    dt.date = d;
    // Set before the check below because scalar quotes the text up to `end` in its message for
    // Invalid too.
    end = p;
    // Years before 1 and days past the month's end are refused.
    if (d.year < 1 || d.day > days_in_month(d.year, d.month)) return Match::Invalid;
    out.datetime = dt;
    // An offset is only looked for after a time, so these three kinds cover each case that has a
    // date.
    out.kind = !dt.time ? ValueKind::LocalDate : dt.offset ? ValueKind::OffsetDateTime : ValueKind::LocalDateTime;
    return Match::Found;
  }
  Time t;
  if (time_at(src, pos, t, end)) {
    dt.time = t;
    out.datetime = dt;
    out.kind = ValueKind::LocalTime;
    return Match::Found;
  }
  return Match::None;
}

// Digits of one base with single underscores between them, at least one digit.
std::size_t digit_run(std::string_view src, std::size_t pos, bool (*is_digit_of)(char)) noexcept {
  // Returning pos unchanged means that there was no digit; callers compare the result with the
  // start. "1_000" is taken whole, while "1__0" and "1_" stop after the 1, because an underscore
  // counts only with a digit right after it.
  if (pos >= src.size() || !is_digit_of(src[pos])) return pos;
  ++pos;
  while (pos < src.size()) {
    if (is_digit_of(src[pos])) {
      ++pos;
    } else if (src[pos] == '_' && pos + 1 < src.size() && is_digit_of(src[pos + 1])) {
      pos += 2;
    } else {
      break;
    }
  }
  return pos;
}

bool is_dec(char c) { return is_digit(c); }
bool is_hex(char c) { return hex_value(c) >= 0; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_bin(char c) { return c == '0' || c == '1'; }

// Accumulates digits of a base into an integer no larger than limit.
bool accumulate(std::string_view digits, unsigned base, std::uint64_t limit, std::uint64_t& v) noexcept {
  v = 0;
  for (char c : digits) {
    if (c == '_') continue;
    const auto d = static_cast<std::uint64_t>(hex_value(c));
    // Tests before multiplying, so v never passes the limit or wraps. With limit 127 and base 10,
    // the 8 of "128" meets v = 12 > (127 - 8) / 10 = 11 and fails, while the 7 of "127" passes as
    // 12 > 12 is false. The limit must be at least base - 1, or the subtraction would wrap.
    if (v > (limit - d) / base) return false;
    v = v * base + d;
  }
  return true;
}

// Whether an out-of-range decimal float text (underscores removed) is too
// large (rather than too small) for a double.
bool overflows(std::string_view text) noexcept {
  std::size_t p = 0;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
  std::int64_t magnitude = 0;
  bool seen = false;
  std::int64_t leading_zeros = 0;
  for (; p < text.size() && is_digit(text[p]); ++p) {
    // Leading zeros of the whole part do not count towards the magnitude: "0.5" has magnitude 0.
    if (seen || text[p] != '0') {
      seen = true;
      ++magnitude;
    }
  }
  if (p < text.size() && text[p] == '.') {
    for (++p; p < text.size() && is_digit(text[p]); ++p) {
      if (!seen && text[p] == '0')
        ++leading_zeros;
      else
        seen = true;
    }
  }
  std::int64_t exponent = 0;
  if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
    ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    for (; p < text.size() && is_digit(text[p]); ++p) {
      // Once the exponent reaches a billion, further digits are consumed but not added, so a very
      // long one cannot overflow the sum.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[p] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // The power of ten of the first nonzero digit: "123e5" gives 3 - 1 + 5 = 7 and "0.00123" gives 0
  // - 2 - 1 = -3. An out-of-range value lies far from 1, so the sign is enough to tell too large
  // from too small.
  const std::int64_t e10 = magnitude > 0 ? magnitude - 1 + exponent : exponent - leading_zeros - 1;
  return e10 > 0;
}

// A plain decimal integer at pos: an optional sign, then "0" or up to 18
// digits without a leading zero, ended by a blank, a line break, a
// separator, a comment or the end of the text. Those read the same as by the
// general scan (no date, time, float or underscore can follow), so the most
// common scalar skips it.
bool plain_integer(std::string_view src, std::size_t& pos, Scalar& out) noexcept {
  constexpr std::size_t kMostDigits = 18;  // below 2^63 whatever they are
  std::size_t p = pos;
  const bool signed_ = p < src.size() && (src[p] == '+' || src[p] == '-');
  const bool negative = signed_ && src[p] == '-';
  if (signed_) ++p;
  const std::size_t first = p;
  std::uint64_t v = 0;
  while (p < src.size() && p - first < kMostDigits && is_digit(src[p])) {
    v = v * 10 + static_cast<std::uint64_t>(src[p] - '0');
    ++p;
  }
  const std::size_t n = p - first;
  // "0" passes but "007" does not. On each false return pos and out are untouched, so scalar can
  // start over from the same place.
  if (n == 0 || (n > 1 && src[first] == '0')) return false;
  if (p < src.size()) {
    // A 19th digit also ends up in the default case, which leaves long integers to the general
    // scan and its range check.
    switch (src[p]) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case ',':
      case ']':
      case '}':
      case '#':
        break;
      default:
        return false;
    }
  }
  out.kind = ValueKind::Integer;
  out.integer = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
  pos = p;
  return true;
}

}  // namespace

Scan scalar(std::string_view src, std::size_t& pos, Scalar& out) {
  const std::size_t start = pos;
  // The order of the attempts matters: dates must come before decimal numbers, or "1979-05-27"
  // would be read as the integer 1979.
  if (plain_integer(src, pos, out)) return {};
  // Only the four letters are compared, so "truex" gives true and leaves pos on the x.
  if (pos < src.size() && src[pos] == 't' && starts_with(src, pos, "true")) {
    out.kind = ValueKind::Boolean;
    out.boolean = true;
    pos += 4;
    return {};
  }
  if (pos < src.size() && src[pos] == 'f' && starts_with(src, pos, "false")) {
    out.kind = ValueKind::Boolean;
    out.boolean = false;
    pos += 5;
    return {};
  }
  std::size_t end = 0;
  switch (datetime_at(src, pos, out, end)) {
    case Match::Found:
      pos = end;
      return {};
    case Match::Invalid:
      return fail(fmt::format("invalid date or time {}", src.substr(start, end - start)), start);
    case Match::None:
      break;
  }
  // Integers with a base prefix.
  if (pos + 2 < src.size() && src[pos] == '0' && (src[pos + 1] == 'x' || src[pos + 1] == 'o' || src[pos + 1] == 'b')) {
    const char prefix = src[pos + 1];
    bool (*digit_of)(char) = prefix == 'x' ? is_hex : prefix == 'o' ? is_oct : is_bin;
    const unsigned base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : 2;
    const std::size_t digits_end = digit_run(src, pos + 2, digit_of);
    // Without a digit after the prefix the text falls through to the decimal scan, which reads
    // "0x" as 0 and leaves pos on the x. A sign before a prefix is not handled here either.
    if (digits_end > pos + 2) {
      std::uint64_t v = 0;
      // The limit is the largest signed value, so 0xffffffffffffffff is out of range and not read
      // as -1.
      if (!accumulate(src.substr(pos + 2, digits_end - pos - 2), base,
                      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), v)) {
        return out_of_range(src.substr(start, digits_end - start), start);
      }
      out.kind = ValueKind::Integer;
      out.integer = static_cast<std::int64_t>(v);
      pos = digits_end;
      return {};
    }
  }
  // Decimal integers and floats.
  std::size_t p = pos;
  bool negative = false;
  if (p < src.size() && (src[p] == '+' || src[p] == '-')) negative = src[p++] == '-';
  const std::size_t int_start = p;
  std::size_t int_end = p;
  // A leading zero stands alone: "012" gives 0 with pos on the 1, while "0.5" and "0e3" go on as
  // floats below.
  if (p < src.size() && src[p] == '0') {
    int_end = p + 1;
  } else if (p < src.size() && src[p] >= '1' && src[p] <= '9') {
    int_end = digit_run(src, p, is_dec);
  }
  if (int_end > int_start) {
    p = int_end;
    bool is_float = false;
    // The dot is taken only with a digit after it, so "1." gives the integer 1 and leaves pos on
    // the dot.
    if (p + 1 < src.size() && src[p] == '.' && is_digit(src[p + 1])) {
      p = digit_run(src, p + 1, is_dec);
      is_float = true;
    }
    if (p < src.size() && (src[p] == 'e' || src[p] == 'E')) {
      std::size_t q = p + 1;
      if (q < src.size() && (src[q] == '+' || src[q] == '-')) ++q;
      const std::size_t exp_end = digit_run(src, q, is_dec);
      // An "e" without digits is likewise not part of the number, so p is moved only now that some
      // were found.
      if (exp_end > q) {
        p = exp_end;
        is_float = true;
      }
    }
    if (!is_float) {
      std::uint64_t v = 0;
      // The negative side reaches one further: -9223372036854775808 fits, the same digits without
      // the sign do not.
      const std::uint64_t limit =
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
      if (!accumulate(src.substr(int_start, int_end - int_start), 10, limit, v)) {
        return out_of_range(src.substr(start, int_end - start), start);
      }
      out.kind = ValueKind::Integer;
      // Negates while still unsigned, because for 2^63 the positive value has no signed form to
      // negate.
      out.integer = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
      pos = int_end;
      return {};
    }
    std::string text;
    text.reserve(p - start);
    // from_chars accepts neither underscores nor a leading plus. Dropping the plus of an exponent
    // as well does not change the value.
    for (std::size_t i = start; i < p; ++i) {
      if (src[i] != '_' && src[i] != '+') text += src[i];
    }
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars leaves v unchanged in this case and does not tell which end was passed, so
    // overflows decides: "1e400" becomes infinity and "1e-400" becomes zero.
    if (r.ec == std::errc::result_out_of_range) {
      v = overflows(text) ? std::numeric_limits<double>::infinity() : 0.0;
      // v has no sign yet here, unlike a result of from_chars, which has read the minus from the
      // text.
      if (negative) v = -v;
    } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
      return fail(fmt::format("invalid number {}", src.substr(start, p - start)), start);
    }
    out.kind = ValueKind::Float;
    out.floating = v;
    pos = p;
    return {};
  }
  // inf and nan, with an optional sign.
  p = pos;
  negative = false;
  if (p < src.size() && (src[p] == '+' || src[p] == '-')) negative = src[p++] == '-';
  if (starts_with(src, p, "inf") || starts_with(src, p, "nan")) {
    out.kind = ValueKind::Float;
    out.floating = src[p] == 'i' ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    // Negation also flips the sign bit of a NaN, which format::floating reads to write "-nan".
    if (negative) out.floating = -out.floating;
    pos = p + 3;
    return {};
  }
  if (pos >= src.size()) return fail("expected a value", pos);
  return fail(fmt::format("expected a value, found {}", describe_byte(src, pos)), pos);
}

bool spells_key(std::string_view text, std::span<const std::string_view> names) {
  // Part by part into one buffer: the printer asks this for every dotted key
  // and header it writes.
  std::size_t pos = 0;
  // The text is unescaped part by part before comparing, so "a.b" and "\"a\" . b" both spell the
  // names a and b.
  skip_blanks(text, pos);
  std::string part;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      skip_blanks(text, pos);
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
      skip_blanks(text, pos);
    }
    // A text that cannot be scanned as a key is simply no match; the fault is dropped.
    if (!key_part(text, pos, part) || part != names[i]) return false;
  }
  skip_blanks(text, pos);
  // The whole text must be used up, so "a.b.c" does not spell a and b. An empty list of names
  // matches no text.
  return !names.empty() && pos == text.size();
}

}  // namespace tessor_tui::toml::lex
