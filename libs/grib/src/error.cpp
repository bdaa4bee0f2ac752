/*
 * Renders a GribError as text in two styles. fmt_grib_error, which message() returns, gives a
 * readable line, and debug_grib_error shows the kind with its fields quoted. In both, an Io error
 * takes its wording from the nested system error and an unsupported template from its detail and
 * number.
 */
#include "packel/error.hpp"

#include <fmt/format.h>

#include <cstring>

#include "base/text/debug_quote.hpp"

namespace packel {

std::string GribError::message() const { return fmt_grib_error(*this); }

std::string fmt_grib_error(const GribError& e) {
  switch (e.kind) {
    case GribErrorKind::Io:
      return "I/O error: " + e.io.text;
    case GribErrorKind::Parse:
      return "Parse error: " + e.text;
    case GribErrorKind::Unpack:
      return "Unpack error: " + e.text;
    case GribErrorKind::UnsupportedTemplate:
      return fmt::format("Unsupported {} template: {}", e.detail, e.template_number);
  }
  return {};
}

std::string debug_sys_error(const base::fs::SysError& e) {
  // Code 0 stands for an error without a system error number, so its own text is shown; otherwise
  // the text comes from strerror.
  if (e.code == 0) return fmt::format("Custom {{ message: {} }}", base::debug_quote(e.text));
  return fmt::format("Os {{ code: {}, message: {} }}", e.code, base::debug_quote(std::strerror(e.code)));
}

std::string debug_grib_error(const GribError& e) {
  switch (e.kind) {
    case GribErrorKind::Io:
      return "Io(" + debug_sys_error(e.io) + ")";
    case GribErrorKind::Parse:
      return "Parse(" + base::debug_quote(e.text) + ")";
    case GribErrorKind::Unpack:
      return "Unpack(" + base::debug_quote(e.text) + ")";
    case GribErrorKind::UnsupportedTemplate:
      return fmt::format("UnsupportedTemplate {{ template: {}, detail: {} }}", e.template_number,
                         base::debug_quote(e.detail));
  }
  return {};
}

}  // namespace packel
