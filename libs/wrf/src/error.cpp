#include "morvent/error.hpp"

namespace morvent {

const char* wrf_error_kind_name(WrfErrorKind kind) {
  switch (kind) {
    case WrfErrorKind::NetCdf:
      return "NetCdf";
    case WrfErrorKind::VarNotFound:
      return "VarNotFound";
    case WrfErrorKind::AttrNotFound:
      return "AttrNotFound";
    case WrfErrorKind::AttrType:
      return "AttrType";
    case WrfErrorKind::DimMismatch:
      return "DimMismatch";
    case WrfErrorKind::UnknownVar:
      return "UnknownVar";
    case WrfErrorKind::UnitConversion:
      return "UnitConversion";
    case WrfErrorKind::InvalidParam:
      return "InvalidParam";
    case WrfErrorKind::Compute:
      return "Compute";
  }
  return "Unknown";
}

std::string fmt_wrf_error(const WrfError& e) {
  const char* prefix = "";
  switch (e.kind) {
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
  return prefix + e.text;
}

std::string debug_wrf_error(const WrfError& e) {
  std::string quoted = "\"";
  for (char c : e.text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return std::string(wrf_error_kind_name(e.kind)) + "(" + quoted + ")";
}

}  // namespace morvent
