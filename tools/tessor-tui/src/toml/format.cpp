/*
 * Turns strings, key names, floats and date-times into TOML text. The functions keep no state and
 * return new strings; key falls back on basic_string for names that need quotes, and both use the
 * scanner's own character tests, so writing and reading agree on what may stand raw.
 */
#include "format.hpp"

#include <fmt/format.h>

#include <cmath>

#include "base/num.hpp"
#include "lexer.hpp"

namespace tessor_tui::toml::format {

std::string basic_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (lex::is_forbidden_control(static_cast<unsigned char>(c))) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string key(std::string_view name) {
  // An empty name has no bare form and comes out as "".
  bool bare = !name.empty();
  for (char c : name) bare = bare && lex::is_bare_key_char(c);
  return bare ? std::string(name) : basic_string(name);
}

std::string floating(double v) {
  // A NaN compares false with 0 whatever its sign, so the sign bit is read instead.
  if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string text = base::num::display_float(v);
  // Without the dot, 3.0 written as "3" would read back as an integer.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string datetime(const Datetime& dt) {
  std::string out;
  if (dt.date) out += fmt::format("{:04d}-{:02d}-{:02d}", dt.date->year, dt.date->month, dt.date->day);
  if (dt.time) {
    if (dt.date) out += 'T';
    out += fmt::format("{:02d}:{:02d}:{:02d}", dt.time->hour, dt.time->minute, dt.time->second);
    if (dt.time->nanosecond != 0) {
      // Padding to nine digits keeps leading zeros: 5000000 gives "005000000", then "005". The
      // trimming ends because the value is not zero.
      std::string frac = fmt::format("{:09d}", dt.time->nanosecond);
      while (frac.back() == '0') frac.pop_back();
      out += '.';
      out += frac;
    }
    if (dt.date && dt.offset) {
      if (dt.offset->z) {
        out += 'Z';
      } else {
        // Splitting the absolute value keeps the sign out of both fields: -450 becomes "-07:30".
        const int m = dt.offset->minutes;
        const int a = m < 0 ? -m : m;
        out += fmt::format("{}{:02d}:{:02d}", m < 0 ? '-' : '+', a / 60, a % 60);
      }
    }
  }
  return out;
}

}  // namespace tessor_tui::toml::format
