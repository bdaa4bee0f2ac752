/*
 * Builds NetCDF error values and renders them as text for users and for debugging. Each factory
 * sets the kind and only the fields that belong to it, and both formatters switch on the kind and
 * read just those fields. A change to what a factory fills in must therefore be followed in both
 * switches, and a new kind needs a case in each.
 */
#include "varlume/error.hpp"

#include <fmt/format.h>

#include "base/text/debug_quote.hpp"

namespace varlume {

NcError NcError::from_io(base::fs::SysError e) {
  NcError r;
  r.kind = NcErrorKind::Io;
  // The system error is kept whole because the debug form also prints its code.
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
// Shared by the kinds that carry a single string; the formatters expect it in text.
static NcError named(NcErrorKind k, std::string name) {
  NcError r;
  r.kind = k;
  r.text = std::move(name);
  return r;
}
NcError NcError::variable_not_found(std::string name) { return named(NcErrorKind::VariableNotFound, std::move(name)); }
NcError NcError::dimension_not_found(std::string name) {
  return named(NcErrorKind::DimensionNotFound, std::move(name));
}
NcError NcError::attribute_not_found(std::string name) {
  return named(NcErrorKind::AttributeNotFound, std::move(name));
}
NcError NcError::group_not_found(std::string name) { return named(NcErrorKind::GroupNotFound, std::move(name)); }
NcError NcError::type_mismatch(std::string expected, std::string actual) {
  NcError r;
  r.kind = NcErrorKind::TypeMismatch;
  r.expected = std::move(expected);
  r.actual = std::move(actual);
  return r;
}
// The text field holds a full message here, not a name.
NcError NcError::invalid_data(std::string message) { return named(NcErrorKind::InvalidData, std::move(message)); }
NcError NcError::nc4_not_enabled() {
  NcError r;
  r.kind = NcErrorKind::Nc4NotEnabled;
  return r;
}

// Gives the user-facing form; the debug form has to be asked for by its own function.
std::string NcError::message() const { return fmt_nc_error(*this); }

std::string fmt_nc_error(const NcError& e) {
  switch (e.kind) {
    case NcErrorKind::Io:
      // Leaves out the error code, which only the debug form shows.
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
      // text was filled with the HDF5 error's own message when the error was wrapped, so the hdf5
      // member is not needed here.
      return "HDF5 error: " + e.text;
    case NcErrorKind::Nc4NotEnabled:
      return "NetCDF-4 support not enabled (enable 'netcdf4' feature)";
  }
  // Reached only when kind holds a value outside the cases above. Leaving out a default case lets
  // compilers warn about an unhandled kind.
  return {};
}

// Prints the kind's name with its fields, and strings pass through debug_quote. The result is laid
// out differently from message(), so the two must not be swapped where text is compared.
std::string fmt_nc_error_debug(const NcError& e) {
  using base::debug_quote;
  switch (e.kind) {
    case NcErrorKind::Io:
      // Doubled braces are how fmt writes a literal brace. The TypeMismatch case below is joined
      // with + and so uses single ones.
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
      return "TypeMismatch { expected: " + debug_quote(e.expected) + ", actual: " + debug_quote(e.actual) + " }";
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
