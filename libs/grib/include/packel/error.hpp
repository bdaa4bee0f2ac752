// The decoder's error: one type for every GRIB reader and unpacker, with its
// one-line display text and its debug form.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/fs.hpp"

namespace packel {

enum class GribErrorKind : std::uint8_t { Io, Parse, Unpack, UnsupportedTemplate };

struct GribError {
  GribErrorKind kind = GribErrorKind::Parse;
  std::string text;                   // Parse and Unpack
  std::uint16_t template_number = 0;  // UnsupportedTemplate
  std::string detail;                 // UnsupportedTemplate: the kind of template, in words
  base::fs::SysError io;              // Io

  static GribError parse(std::string t) { return {GribErrorKind::Parse, std::move(t), 0, {}, {}}; }
  static GribError unpack(std::string t) { return {GribErrorKind::Unpack, std::move(t), 0, {}, {}}; }
  static GribError unsupported(std::uint16_t number, std::string what) {
    return {GribErrorKind::UnsupportedTemplate, {}, number, std::move(what), {}};
  }
  static GribError from_io(base::fs::SysError e) { return {GribErrorKind::Io, {}, 0, {}, std::move(e)}; }

  // "I/O error: ...", "Parse error: ...", "Unpack error: ...",
  // "Unsupported {detail} template: {number}".
  [[nodiscard]] std::string message() const;
};

template <class T>
using Result = std::expected<T, GribError>;

// The display text of an error, as message() gives it.
std::string fmt_grib_error(const GribError& e);

// The debug form: Parse("text"), Unpack("text"),
// UnsupportedTemplate { template: 7, detail: "data representation" },
// Io(Os { code: 2, message: "..." }).
std::string debug_grib_error(const GribError& e);
// The debug form of an operating-system error: Os { code: N, message: "..." }.
std::string debug_sys_error(const base::fs::SysError& e);

}  // namespace packel
