/*
 * Turns a WrfError into readable text by putting a prefix chosen by its kind before the stored
 * text, so code that creates an error supplies the detail alone.
 */
#include "morvent/error.hpp"

namespace morvent {

std::string WrfError::message() const {
  // The empty start value covers a kind that matches no case, which then yields the bare text.
  const char* prefix = "";
  switch (kind) {
    case WrfErrorKind::NetCdf:
      prefix = "NetCDF error: ";
      break;
    case WrfErrorKind::VarNotFound:
      prefix = "variable not found in WRF file: ";
      break;
    case WrfErrorKind::AttrNotFound:
      prefix = "global attribute not found: ";
      break;
    case WrfErrorKind::AttrType:
      prefix = "unexpected attribute type: ";
      break;
    case WrfErrorKind::DimMismatch:
      prefix = "dimension mismatch: ";
      break;
    case WrfErrorKind::UnknownVar:
      prefix = "unknown variable: ";
      break;
    case WrfErrorKind::UnitConversion:
      prefix = "unit conversion error: ";
      break;
    case WrfErrorKind::InvalidParam:
      prefix = "invalid parameter: ";
      break;
    case WrfErrorKind::Compute:
      prefix = "computation error: ";
      break;
  }
  return prefix + text;
}

}  // namespace morvent
