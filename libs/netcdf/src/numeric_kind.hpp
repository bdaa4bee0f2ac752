// The element type a numeric NetCDF type kind names, as one dispatch shared
// by every typed read.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>

#include "varlume/types.hpp"

namespace varlume::detail {

// Calls f with a value of the element type of `kind` (std::int8_t for Byte,
// float for Float, ...) and returns its result; nothing for the kinds that
// are not numbers (Char, String and the like), which f never sees.
template <class F>
auto with_numeric_element(NcTypeKind kind, F&& f) -> std::optional<std::invoke_result_t<F&, double>> {
  switch (kind) {
    case NcTypeKind::Byte:
      return f(std::int8_t{});
    case NcTypeKind::Short:
      return f(std::int16_t{});
    case NcTypeKind::Int:
      return f(std::int32_t{});
    case NcTypeKind::Float:
      return f(float{});
    case NcTypeKind::Double:
      return f(double{});
    case NcTypeKind::UByte:
      return f(std::uint8_t{});
    case NcTypeKind::UShort:
      return f(std::uint16_t{});
    case NcTypeKind::UInt:
      return f(std::uint32_t{});
    case NcTypeKind::Int64:
      return f(std::int64_t{});
    case NcTypeKind::UInt64:
      return f(std::uint64_t{});
    default:
      return std::nullopt;
  }
}

}  // namespace varlume::detail
