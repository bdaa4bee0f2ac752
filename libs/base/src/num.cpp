/*
 * Converts numbers to text in several fixed styles and parses text strictly back into numbers.
 * Most float writers share one path: shortest reduces the value to digits and a decimal exponent,
 * then append_plain or append_exponent lays them out, and the styles differ in where they switch
 * layout and how they write the exponent. fixed and general6 use std::to_chars directly with a
 * given precision. The parsers take the whole text or nothing, so spaces or trailing characters
 * give nullopt.
 */
#include "base/num.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace base::num {
namespace {

// The shortest round-trip digits of a finite value: sign, digits d1..dn
// (no leading zeros, except "0" for zero) and the decimal exponent of d1.
struct Digits {
  bool negative = false;
  char digits[32] = {};
  int count = 0;
  // 1234.5 is held as digits "12345" with exp10 3, and 0.00125 as "125" with exp10 -3.
  int exp10 = 0;
};

// to_chars without a precision writes the shortest text that reads back to the same value, and
// that text is taken apart here. The type matters: 0.1f yields the single digit 1, while the same
// value widened to double needs many more. Zero gives one digit "0" with exponent 0 and keeps its
// sign. The value must be finite, since "inf" has no digits to collect.
template <class F>
Digits shortest(F x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  Digits d;
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  if (p < r.ptr && *p == 'e') {
    ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') {
      neg = *p == '-';
      ++p;
    }
    int e = 0;
    for (; p < r.ptr; ++p) e = e * 10 + (*p - '0');
    d.exp10 = neg ? -e : e;
  }
  return d;
}

// Positions past the stored digits become zeros: 1500 is held as "15" with exponent 3, so
// positions 0 to 3 give "1500".
void append_digits(std::string& out, const Digits& d, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    out.push_back(i < static_cast<std::size_t>(d.count) ? d.digits[i] : '0');
  }
}

// Plain layout: all digits with a decimal point; `point_zero` adds ".0" to
// integral values.
void append_plain(std::string& out, const Digits& d, bool point_zero) {
  if (d.negative) out.push_back('-');
  const int n = d.count;
  const int e = d.exp10;
  if (e < 0) {
    out += "0.";
    // For 0.00125 the exponent is -3, so two zeros go between the point and "125".
    out.append(static_cast<std::size_t>(-e - 1), '0');
    out.append(d.digits, static_cast<std::size_t>(n));
    return;
  }
  // e >= 0: integer part holds digits 0..e.
  append_digits(out, d, 0, static_cast<std::size_t>(e) + 1);
  // Digits remain after the integer part: 1234.5 has n = 5 and e = 3, so one digit follows the
  // point.
  if (n > e + 1) {
    out.push_back('.');
    out.append(d.digits + e + 1, static_cast<std::size_t>(n - e - 1));
  } else if (point_zero) {
    out += ".0";
  }
}

// Exponent layout: d1[.d2..dn]e<exp>.
void append_exponent(std::string& out, const Digits& d, bool plus, int min_exp_digits) {
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out.push_back('e');
  int e = d.exp10;
  if (e < 0) {
    out.push_back('-');
    e = -e;
  } else if (plus) {
    out.push_back('+');
  }
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, e);
  // Pads the exponent on the left; with a minimum of 2, exponent -5 is written as "e-05".
  for (int w = static_cast<int>(r.ptr - buf); w < min_exp_digits; ++w) out.push_back('0');
  out.append(buf, r.ptr);
}

// JSON has no NaN or infinity, so those become null. The layout is chosen by decimal exponent,
// with different bounds for float and double: the double 1e15 is written "1000000000000000.0",
// while 1e16 becomes "1e+16" or "1e16" depending on plus.
template <class F>
void append_json(std::string& out, F x, bool plus) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  const Digits d = shortest(x);
  constexpr bool is_f32 = std::is_same_v<F, float>;
  const int lo = is_f32 ? -6 : -5;
  const int hi = is_f32 ? 12 : 15;
  if (d.exp10 >= lo && d.exp10 <= hi)
    append_plain(out, d, true);
  else
    append_exponent(out, d, plus, 1);
}

template <class F>
std::string debug_impl(F x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  const Digits d = shortest(x);
  std::string out;
  const F a = std::fabs(x);
  if (x == 0 || (a >= F(1e-4) && a < F(1e16)))
    append_plain(out, d, true);
  else
    append_exponent(out, d, false, 1);
  return out;
}

// Never uses an exponent, so 1.0 gives "1" and 1e300 gives 301 characters.
template <class F>
std::string display_impl(F x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  std::string out;
  append_plain(out, shortest(x), false);
  return out;
}

// Allows one leading "+", then digits only. The digit loop turns away "-", spaces and a second
// "+". A value too large for U fails in from_chars, so "256" is nullopt for an 8-bit type.
template <class U>
std::optional<U> parse_unsigned_as(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  U v{};
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

template <class S>
std::optional<S> parse_signed_as(std::string_view t) {
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    // Once the "+" is gone, "-5" would parse, so "+-5" has to be refused here.
    if (!t.empty() && t.front() == '-') return std::nullopt;
  }
  std::string_view digits = t;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  S v{};
  // The minus sign stays in the text given to from_chars, so the lowest value, such as -2147483648
  // for 32 bits, parses without overflowing.
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

// Only a is folded to lower case, and only ASCII letters; b must already be lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

// The plus and ryu forms differ only in positive exponents: 1e20 is "1e+20" in the first and
// "1e20" in the second.
void append_json_plus(std::string& out, double x) { append_json(out, x, true); }
void append_json_ryu(std::string& out, double x) { append_json(out, x, false); }

std::string json_plus(double x) {
  std::string s;
  append_json(s, x, true);
  return s;
}
std::string json_plus(float x) {
  std::string s;
  append_json(s, x, true);
  return s;
}
std::string json_ryu(double x) {
  std::string s;
  append_json(s, x, false);
  return s;
}
std::string json_ryu(float x) {
  std::string s;
  append_json(s, x, false);
  return s;
}

// Follows Python's repr: plain for exponents -4 to 15, otherwise a signed exponent of at least two
// digits. So 0.0001 stays "0.0001", 0.00001 becomes "1e-05" and 1e16 becomes "1e+16".
std::string py_repr(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  const Digits d = shortest(x);
  std::string out;
  if (d.exp10 >= -4 && d.exp10 < 16)
    append_plain(out, d, true);
  else
    append_exponent(out, d, true, 2);
  return out;
}

std::string debug_float(double x) { return debug_impl(x); }
std::string debug_float(float x) { return debug_impl(x); }
std::string display_float(double x) { return display_impl(x); }
std::string display_float(float x) { return display_impl(x); }

std::string fixed(double x, int fraction_digits) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // Clamped before it sizes the buffer and reaches to_chars, so a negative count means no
  // fraction.
  if (fraction_digits < 0) fraction_digits = 0;
  // Exact digits: at most 309 integer digits plus the requested fraction.
  std::string buf(static_cast<std::size_t>(fraction_digits) + 330, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, fraction_digits);
  buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
  return buf;
}

// Gives six significant digits in the manner of printf's %g, without trailing zeros: 1234567
// becomes "1.23457e+06".
std::string general6(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 6);
  return std::string(buf, r.ptr);
}

std::optional<std::uint64_t> parse_u64(std::string_view t) { return parse_unsigned_as<std::uint64_t>(t); }
std::optional<std::uint32_t> parse_u32(std::string_view t) { return parse_unsigned_as<std::uint32_t>(t); }
std::optional<std::uint16_t> parse_u16(std::string_view t) { return parse_unsigned_as<std::uint16_t>(t); }
std::optional<std::uint8_t> parse_u8(std::string_view t) { return parse_unsigned_as<std::uint8_t>(t); }
std::optional<std::int64_t> parse_i64(std::string_view t) { return parse_signed_as<std::int64_t>(t); }
std::optional<std::int32_t> parse_i32(std::string_view t) { return parse_signed_as<std::int32_t>(t); }

// Checks the grammar by hand before from_chars sees the text. Forms such as "+1", ".5" and "5."
// are accepted, as are inf, infinity and nan in any letter case. Values beyond the range of double
// become a signed infinity or zero instead of nullopt.
std::optional<double> parse_f64(std::string_view text) {
  std::string_view t = text;
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (iequals(t, "inf") || iequals(t, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (iequals(t, "nan")) {
    const double n = std::numeric_limits<double>::quiet_NaN();
    return negative ? -n : n;
  }
  // digits [. digits] | . digits, then [eE][+-]digits.
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++int_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++frac_digits;
  }
  // A lone sign or point has no digit and is refused.
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  std::int64_t exp_value = 0;  // saturating
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
      eneg = t[i] == '-';
      ++i;
    }
    std::size_t ed = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      // Growth stops once the value reaches a thousand million, so it stays below ten thousand
      // million and cannot overflow, while the remaining digits are still consumed.
      if (exp_value < 1'000'000'000) exp_value = exp_value * 10 + (t[i] - '0');
      ++i, ++ed;
    }
    if (ed == 0) return std::nullopt;
    if (eneg) exp_value = -exp_value;
  }
  if (i != t.size()) return std::nullopt;

  // from_chars takes no "+" and no trailing "." before the exponent in every
  // form, so give it a normalised copy.
  std::string norm;
  norm.reserve(t.size() + 3);
  if (negative) norm.push_back('-');
  // Turns ".5e3" into "0.5e3"; the pop below turns "5.e3" into "5e3".
  if (int_digits == 0) norm.push_back('0');
  norm.append(t.substr(0, mantissa_end));
  if (frac_digits == 0 && !norm.empty() && norm.back() == '.') norm.pop_back();
  norm.append(t.substr(mantissa_end));
  double v = 0;
  auto r = std::from_chars(norm.data(), norm.data() + norm.size(), v, std::chars_format::general);
  if (r.ptr != norm.data() + norm.size()) return std::nullopt;
  // The same error code covers values too large and too small, and v is left unset, so the result
  // has to be picked here.
  if (r.ec == std::errc::result_out_of_range) {
    // Decide the direction from the decimal exponent of the first
    // significant digit.
    std::int64_t lead = 0;
    bool found = false;
    for (std::size_t k = 0; k < mantissa_end; ++k) {
      const char c = t[k];
      if (c == '.' || c == '0') continue;
      const auto ki = static_cast<std::int64_t>(k);
      const auto n_int = static_cast<std::int64_t>(int_digits);
      // Gives the power of ten of the first nonzero digit. In "123.4" it is at index 0 of 3
      // integer digits, giving 2; in "0.005" it is at index 4 with 1 integer digit, giving -3.
      lead = ki < n_int ? n_int - 1 - ki : -(ki - n_int);
      found = true;
      break;
    }
    const double inf = std::numeric_limits<double>::infinity();
    // "1e400" has lead 0 and sum 400, so it is infinity; "0.001e-400" sums to -403 and becomes
    // zero.
    if (found && lead + exp_value > 0) return negative ? -inf : inf;
    return negative ? -0.0 : 0.0;
  }
  if (r.ec != std::errc()) return std::nullopt;
  return v;
}

std::string u128_to_string(u128 v) {
  if (v == 0) return "0";
  // The largest 128-bit value has 39 digits. They are produced lowest first and copied out in
  // reverse.
  char buf[40];
  int n = 0;
  while (v != 0) {
    buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(n));
  while (n > 0) out.push_back(buf[--n]);
  return out;
}

std::optional<u128> parse_u128(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  u128 v = 0;
  const u128 max = ~u128{0};
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned dgt = static_cast<unsigned>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. The maximum ends in
    // 5, so when v equals max / 10 a digit of 5 still passes and 6 is refused.
    if (v > (max - dgt) / 10) return std::nullopt;
    v = v * 10 + dgt;
  }
  return v;
}

}  // namespace base::num
