#include "varlume/error.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace varlume {

NcError NcError::from_io(base::fs::SysError e) {
  NcError r;
  r.kind = NcErrorKind::Io;
  r.io = std::move(e);
  return r;
}
NcError NcError::invalid_magic() {
  NcError r;
  r.kind = NcErrorKind::InvalidMagic;
  return r;
}
NcError NcError::unsupported_version(std::uint8_t v) {
  NcError r;
  r.kind = NcErrorKind::UnsupportedVersion;
  r.version = v;
  return r;
}
static NcError named(NcErrorKind k, std::string name) {
  NcError r;
  r.kind = k;
  r.text = std::move(name);
  return r;
}
NcError NcError::variable_not_found(std::string name) {
  return named(NcErrorKind::VariableNotFound, std::move(name));
}
NcError NcError::dimension_not_found(std::string name) {
  return named(NcErrorKind::DimensionNotFound, std::move(name));
}
NcError NcError::attribute_not_found(std::string name) {
  return named(NcErrorKind::AttributeNotFound, std::move(name));
}
NcError NcError::group_not_found(std::string name) {
  return named(NcErrorKind::GroupNotFound, std::move(name));
}
NcError NcError::type_mismatch(std::string expected, std::string actual) {
  NcError r;
  r.kind = NcErrorKind::TypeMismatch;
  r.expected = std::move(expected);
  r.actual = std::move(actual);
  return r;
}
NcError NcError::invalid_data(std::string message) {
  return named(NcErrorKind::InvalidData, std::move(message));
}
NcError NcError::nc4_not_enabled() {
  NcError r;
  r.kind = NcErrorKind::Nc4NotEnabled;
  return r;
}

std::string fmt_nc_error(const NcError& e) {
  switch (e.kind) {
    case NcErrorKind::Io:
      return "I/O error: " + e.io.text;
    case NcErrorKind::InvalidMagic:
      return "invalid NetCDF magic bytes";
    case NcErrorKind::UnsupportedVersion:
      return fmt::format("unsupported NetCDF format version {}", e.version);
    case NcErrorKind::VariableNotFound:
      return "variable not found: " + e.text;
    case NcErrorKind::DimensionNotFound:
      return "dimension not found: " + e.text;
    case NcErrorKind::AttributeNotFound:
      return "attribute not found: " + e.text;
    case NcErrorKind::GroupNotFound:
      return "group not found: " + e.text;
    case NcErrorKind::TypeMismatch:
      return "type mismatch: expected " + e.expected + ", got " + e.actual;
    case NcErrorKind::InvalidData:
      return "invalid data: " + e.text;
    case NcErrorKind::Hdf5:
      return "HDF5 error: " + e.text;
    case NcErrorKind::Nc4NotEnabled:
      return "NetCDF-4 support not enabled (enable 'netcdf4' feature)";
  }
  return {};
}

namespace {

bool is_combining_mark(char32_t c) {
  return (c >= 0x300 && c <= 0x36F) || (c >= 0x483 && c <= 0x489) || (c >= 0x591 && c <= 0x5BD) ||
         (c >= 0x610 && c <= 0x61A) || (c >= 0x64B && c <= 0x65F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xFE20 && c <= 0xFE2F);
}

bool is_unprintable(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xFFF0 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF ||
         (c >= 0xE000 && c <= 0xF8FF);
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string s = base::utf8::is_valid(text) ? std::string(text) : base::utf8::lossy(text);
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t w = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = w == 1 ? b : w == 2 ? (b & 0x1F) : w == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < w && i + k < s.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (is_unprintable(c) || is_combining_mark(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(s, i, w);
        }
    }
    i += w;
  }
  out += '"';
  return out;
}

std::string fmt_nc_error_debug(const NcError& e) {
  switch (e.kind) {
    case NcErrorKind::Io:
      return fmt::format("Io(SysError {{ code: {}, text: {} }})", e.io.code, debug_quote(e.io.text));
    case NcErrorKind::InvalidMagic:
      return "InvalidMagic";
    case NcErrorKind::UnsupportedVersion:
      return fmt::format("UnsupportedVersion({})", e.version);
    case NcErrorKind::VariableNotFound:
      return "VariableNotFound(" + debug_quote(e.text) + ")";
    case NcErrorKind::DimensionNotFound:
      return "DimensionNotFound(" + debug_quote(e.text) + ")";
    case NcErrorKind::AttributeNotFound:
      return "AttributeNotFound(" + debug_quote(e.text) + ")";
    case NcErrorKind::GroupNotFound:
      return "GroupNotFound(" + debug_quote(e.text) + ")";
    case NcErrorKind::TypeMismatch:
      return "TypeMismatch { expected: " + debug_quote(e.expected) + ", actual: " + debug_quote(e.actual) +
             " }";
    case NcErrorKind::InvalidData:
      return "InvalidData(" + debug_quote(e.text) + ")";
    case NcErrorKind::Hdf5:
      return "Hdf5(" + debug_quote(e.text) + ")";
    case NcErrorKind::Nc4NotEnabled:
      return "Nc4NotEnabled";
  }
  return {};
}

}  // namespace varlume
