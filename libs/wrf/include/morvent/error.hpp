// The error value of the WRF reader and its diagnostics.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace morvent {

enum class WrfErrorKind : std::uint8_t {
  NetCdf,
  VarNotFound,
  AttrNotFound,
  AttrType,
  DimMismatch,
  UnknownVar,
  UnitConversion,
  InvalidParam,
  Compute,
};

struct WrfError {
  WrfErrorKind kind;
  std::string text;
};

template <class T>
using WrfResult = std::expected<T, WrfError>;

inline std::unexpected<WrfError> wrf_error(WrfErrorKind kind, std::string text) {
  return std::unexpected(WrfError{kind, std::move(text)});
}

// The text form: the kind's prefix followed by the carried text.
std::string fmt_wrf_error(const WrfError& e);
// The debugging form: the kind's name and the quoted text in parentheses.
std::string debug_wrf_error(const WrfError& e);
const char* wrf_error_kind_name(WrfErrorKind kind);

}  // namespace morvent
