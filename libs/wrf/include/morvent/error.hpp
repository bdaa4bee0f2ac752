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

  // The kind's prefix followed by the carried text.
  [[nodiscard]] std::string message() const;
};

template <class T>
using WrfResult = std::expected<T, WrfError>;

inline std::unexpected<WrfError> wrf_error(WrfErrorKind kind, std::string text) {
  return std::unexpected(WrfError{kind, std::move(text)});
}

}  // namespace morvent
