/*
 * Builds the error values that the ODIM reader returns and turns them into text. Each builder
 * fills only the fields its kind uses, and message() picks its wording by kind from those same
 * fields, so a builder and its case in message() have to change together.
 */
#include "sk_odim/read/error.hpp"

#include <utility>

#include "base/text/debug_quote.hpp"
#include "base/num.hpp"

namespace sk_odim {

// `code` is kept beside the text, and message() does not print it, so whatever the reader of the
// message should see has to be in `text`. probe_odim_file_exists passes 0 for an absent path.
OdimError io_error(std::string path, std::string text, int code) {
  OdimError e;
  e.kind = OdimErrorKind::Io;
  e.path = std::move(path);
  e.detail = std::move(text);
  e.os_code = code;
  return e;
}

OdimError hdf5_error(std::string path, std::string detail) {
  OdimError e;
  e.kind = OdimErrorKind::Hdf5;
  e.path = std::move(path);
  e.detail = std::move(detail);
  return e;
}

OdimError missing_group(std::string path) {
  OdimError e;
  e.kind = OdimErrorKind::MissingGroup;
  e.path = std::move(path);
  return e;
}

OdimError missing_attribute(std::string group, std::string name) {
  OdimError e;
  e.kind = OdimErrorKind::MissingAttribute;
  e.group = std::move(group);
  e.name = std::move(name);
  return e;
}

OdimError attribute_type(std::string group, std::string name, std::string found, std::string expected) {
  OdimError e;
  e.kind = OdimErrorKind::AttributeType;
  e.group = std::move(group);
  e.name = std::move(name);
  e.found = std::move(found);
  e.expected = std::move(expected);
  return e;
}

OdimError format_error(std::string context, std::string detail) {
  OdimError e;
  e.kind = OdimErrorKind::Format;
  e.context = std::move(context);
  e.detail = std::move(detail);
  return e;
}

OdimError unsupported_object(std::string path, std::string object, std::string detail) {
  OdimError e;
  e.kind = OdimErrorKind::UnsupportedObject;
  e.path = std::move(path);
  e.object = std::move(object);
  e.detail = std::move(detail);
  return e;
}

std::string message(const OdimError& e) {
  switch (e.kind) {
    case OdimErrorKind::Io:
      return "i/o error reading " + e.path + ": " + e.detail;
    case OdimErrorKind::Hdf5:
      return e.path + " did not decode as HDF5: " + e.detail;
    case OdimErrorKind::MissingGroup:
      return "missing ODIM group " + e.path;
    case OdimErrorKind::MissingAttribute:
      return "missing ODIM attribute " + e.group + "@" + e.name;
    case OdimErrorKind::AttributeType:
      return "ODIM attribute " + e.group + "@" + e.name + " is " + e.found + ", which is not readable as " + e.expected;
    case OdimErrorKind::Format:
      return e.context + ": " + e.detail;
    case OdimErrorKind::UnsupportedObject:
      // The object name comes from the file, so it is quoted to set it apart from the sentence
      // around it.
      return e.path + " declares /what/object " + base::debug_quote(e.object) +
             ", which this decoder does not read: " + e.detail;
  }
  // Reached only when `kind` holds none of the values handled above.
  return e.detail;
}

// Shared by the refusals in the reader, so that a double looks the same in each message.
std::string number_text(double x) { return base::num::display_float(x); }

}  // namespace sk_odim
