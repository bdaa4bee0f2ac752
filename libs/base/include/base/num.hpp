// Number text: the float and integer text forms used in files and messages.
//
// Every float form starts from the shortest round-trip digits of the value
// (std::to_chars, scientific, no precision) and lays them out:
//
//   json_plus      plain for decimal exponents -5..15 (f32: -6..12), else
//                  "1e+16", "1.5e-7"; "300.0", "0.0", "-0.0"; non-finite: "null"
//   json_ryu       as json_plus without "+" in the exponent: "1e16"
//   py_repr        plain for 1e-4 <= |x| < 1e16, else "1e-05", "2.5e-07",
//                  "1e+16"; "1.0", "-0.0"; "nan", "inf", "-inf"
//   debug_float    plain for 1e-4 <= |x| < 1e16, else "1e-5", "1e16";
//                  "700.0"; "NaN", "inf", "-inf"
//   display_float  always plain, shortest digits padded with zeros, no ".0":
//                  "30", "-0", "0.5", "1e300" -> "1" followed by 300 zeros;
//                  "NaN", "inf", "-inf"
//   fixed(x, n)    n fraction digits of the exact value, ties to even
//   general6       the C "%g" form: "1.23457e+06", "1e-05", "170"; "nan", "inf"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::num {

std::string json_plus(double x);
std::string json_plus(float x);
std::string json_ryu(double x);
std::string json_ryu(float x);
std::string py_repr(double x);
std::string debug_float(double x);
std::string debug_float(float x);
std::string display_float(double x);
std::string display_float(float x);
std::string fixed(double x, int fraction_digits);
std::string general6(double x);

// Appending forms (no temporary string).
void append_json_plus(std::string& out, double x);
void append_json_ryu(std::string& out, double x);

// Text -> integer: one optional "+" ("-" too for signed types), then ASCII
// digits only. No blanks, no overflow; an empty text or a lone sign is none.
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::int64_t> parse_i64(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::int32_t> parse_i32(std::string_view text);
std::optional<std::uint16_t> parse_u16(std::string_view text);
std::optional<std::uint8_t> parse_u8(std::string_view text);

// Text -> f64: [+-]? digits with an optional fraction ("5." and ".5" are
// fine) and an optional e[+-]digits; or "inf", "infinity", "nan" in any
// case, with an optional sign. No blanks, no hex. Overflow gives +-inf and
// underflow +-0.
std::optional<double> parse_f64(std::string_view text);

// unsigned 128-bit integers.
__extension__ using u128 = unsigned __int128;
std::string u128_to_string(u128 v);
// ASCII digits only (optional "+"), no overflow.
std::optional<u128> parse_u128(std::string_view text);

}  // namespace base::num
