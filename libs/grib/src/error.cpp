#include "packel/error.hpp"

#include <fmt/format.h>

#include <cstring>

#include "base/debug_quote.hpp"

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

std::string quote_text(std::string_view text) { return base::debug_quote(text); }

std::string debug_sys_error(const base::fs::SysError& e) {
  if (e.code == 0) return fmt::format("Custom {{ message: {} }}", quote_text(e.text));
  return fmt::format("Os {{ code: {}, message: {} }}", e.code, quote_text(std::strerror(e.code)));
}

std::string debug_grib_error(const GribError& e) {
  switch (e.kind) {
    case GribErrorKind::Io:
      return "Io(" + debug_sys_error(e.io) + ")";
    case GribErrorKind::Parse:
      return "Parse(" + quote_text(e.text) + ")";
    case GribErrorKind::Unpack:
      return "Unpack(" + quote_text(e.text) + ")";
    case GribErrorKind::UnsupportedTemplate:
      return fmt::format("UnsupportedTemplate {{ template: {}, detail: {} }}", e.template_number, quote_text(e.detail));
  }
  return {};
}

}  // namespace packel
