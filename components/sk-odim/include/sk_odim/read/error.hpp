// The error of every step that reads an ODIM_H5 file, a directory of them,
// or the attributes and datasets inside them, with its message texts.
#pragma once

#include <cstdint>
#include <string>

namespace sk_odim {

enum class OdimErrorKind : std::uint8_t {
  Io,
  Hdf5,
  MissingGroup,
  MissingAttribute,
  AttributeType,
  Format,
  UnsupportedObject
};

struct OdimError {
  OdimErrorKind kind = OdimErrorKind::Format;
  std::string path;      // Io, Hdf5, MissingGroup, UnsupportedObject
  std::string detail;    // Hdf5, Format, UnsupportedObject; the system's text for Io
  std::string group;     // MissingAttribute, AttributeType
  std::string name;      // MissingAttribute, AttributeType
  std::string found;     // AttributeType
  std::string expected;  // AttributeType
  std::string context;   // Format
  std::string object;    // UnsupportedObject
  int os_code = 0;       // Io: the system's error number (0 for "no such file")
};

OdimError io_error(std::string path, std::string text, int code);
OdimError hdf5_error(std::string path, std::string detail);
OdimError missing_group(std::string path);
OdimError missing_attribute(std::string group, std::string name);
OdimError attribute_type(std::string group, std::string name, std::string found, std::string expected);
OdimError format_error(std::string context, std::string detail);
OdimError unsupported_object(std::string path, std::string object, std::string detail);

// The message printed after "sk_odim: ":
//   Io                "i/o error reading {path}: {text}"
//   Hdf5              "{path} did not decode as HDF5: {detail}"
//   MissingGroup      "missing ODIM group {path}"
//   MissingAttribute  "missing ODIM attribute {group}@{name}"
//   AttributeType     "ODIM attribute {group}@{name} is {found}, which is not readable as {expected}"
//   Format            "{context}: {detail}"
//   UnsupportedObject "{path} declares /what/object {object, quoted}, which this decoder does not read: {detail}"
std::string message(const OdimError& e);

// Numbers in messages: shortest round-trip digits, never an exponent; whole
// values without a point; "NaN", "inf", "-inf".
std::string number_text(double x);

}  // namespace sk_odim
