// The NetCDF reader's error value and its display and diagnostic texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/fs.hpp"

namespace layra {
struct Hdf5Error;
}

namespace varlume {

enum class NcErrorKind : std::uint8_t {
  Io,
  InvalidMagic,
  UnsupportedVersion,
  VariableNotFound,
  DimensionNotFound,
  AttributeNotFound,
  GroupNotFound,
  TypeMismatch,
  InvalidData,
  Hdf5,
  Nc4NotEnabled,
};

// One error of the reader. Only the fields of the error's kind are set:
//   Io                  io (code and text)
//   UnsupportedVersion  version
//   *NotFound           text (the name as the caller passed it)
//   TypeMismatch        expected, actual
//   InvalidData         text (the description)
//   Hdf5                hdf5 (the HDF5 reader's error, unchanged)
struct NcError {
  NcErrorKind kind = NcErrorKind::InvalidData;
  std::string text;
  std::string expected;
  std::string actual;
  std::uint8_t version = 0;
  base::fs::SysError io;
  std::shared_ptr<const layra::Hdf5Error> hdf5;

  static NcError from_io(base::fs::SysError e);
  static NcError invalid_magic();
  static NcError unsupported_version(std::uint8_t v);
  static NcError variable_not_found(std::string name);
  static NcError dimension_not_found(std::string name);
  static NcError attribute_not_found(std::string name);
  static NcError group_not_found(std::string name);
  static NcError type_mismatch(std::string expected, std::string actual);
  static NcError invalid_data(std::string message);
  static NcError from_hdf5(layra::Hdf5Error e);
  static NcError nc4_not_enabled();

  // The one-line display text ("invalid data: ...", "HDF5 error: ...").
  [[nodiscard]] std::string message() const;
};

// The display text of an error, as message() gives it.
std::string fmt_nc_error(const NcError& e);

// The structural form: "InvalidMagic", "UnsupportedVersion(3)",
// "InvalidData(\"...\")", "TypeMismatch { expected: \"a\", actual: \"b\" }".
std::string fmt_nc_error_debug(const NcError& e);

}  // namespace varlume
