#include "packel/error.hpp"

#include <fmt/format.h>

#include <cstring>

#include "base/utf8.hpp"

namespace packel {

void fmt_grib_error(const GribError& e, std::string& sink) {
  switch (e.kind) {
    case GribErrorKind::Io:
      sink += "I/O error: ";
      sink += e.io.text;
      return;
    case GribErrorKind::Parse:
      sink += "Parse error: ";
      sink += e.text;
      return;
    case GribErrorKind::Unpack:
      sink += "Unpack error: ";
      sink += e.text;
      return;
    case GribErrorKind::UnsupportedTemplate:
      sink += fmt::format("Unsupported {} template: {}", e.detail, e.template_number);
      return;
  }
}

std::string fmt_grib_error(const GribError& e) {
  std::string s;
  fmt_grib_error(e, s);
  return s;
}

std::string quote_text(std::string_view text) {
  std::string valid = base::utf8::is_valid(text) ? std::string(text) : base::utf8::lossy(text);
  std::string out = "\"";
  for (unsigned char c : valid) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_sys_error(const base::fs::SysError& e) {
  if (e.code == 0) return fmt::format("Custom {{ message: {} }}", quote_text(e.text));
  return fmt::format("Os {{ code: {}, message: {} }}", e.code, quote_text(std::strerror(e.code)));
}

std::string debug_grib_error(const GribError& e) {
  switch (e.kind) {
    case GribErrorKind::Io: return "Io(" + debug_sys_error(e.io) + ")";
    case GribErrorKind::Parse: return "Parse(" + quote_text(e.text) + ")";
    case GribErrorKind::Unpack: return "Unpack(" + quote_text(e.text) + ")";
    case GribErrorKind::UnsupportedTemplate:
      return fmt::format("UnsupportedTemplate {{ template: {}, detail: {} }}", e.template_number,
                         quote_text(e.detail));
  }
  return {};
}

}  // namespace packel
