// The element types the typed reads are compiled for. Each file that
// instantiates its templates expands its own X(T) over this one list.
#pragma once

#include <cstdint>

#define LAYRA_FOR_EACH_ELEMENT_TYPE(X) \
  X(std::int8_t)                       \
  X(std::uint8_t)                      \
  X(std::int16_t)                      \
  X(std::uint16_t)                     \
  X(std::int32_t)                      \
  X(std::uint32_t)                     \
  X(std::int64_t)                      \
  X(std::uint64_t)                     \
  X(float)                             \
  X(double)
