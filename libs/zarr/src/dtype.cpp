/*
 * Describes element types by size, name and class, and turns the type texts of both metadata
 * versions into them. One table serves element_name and parse_v3_data_type, so a listed name
 * converts both ways. parse_v2_dtype works from single characters instead and asks element_size
 * whether a byte order means anything for the result. Text that is not recognised gives nullopt,
 * and the caller words the error.
 */
#include "zarr/dtype.hpp"

#include <array>
#include <utility>

namespace zarr {

std::size_t element_size(ElementType t) noexcept {
  switch (t) {
    case ElementType::Bool:
    case ElementType::Int8:
    case ElementType::UInt8:
      return 1;
    case ElementType::Int16:
    case ElementType::UInt16:
    case ElementType::Float16:
      return 2;
    case ElementType::Int32:
    case ElementType::UInt32:
    case ElementType::Float32:
      return 4;
    case ElementType::Int64:
    case ElementType::UInt64:
    case ElementType::Float64:
      return 8;
  }
  // Reached only by a value outside the enumeration. A size of 0 would be worse, as chunk decoding
  // divides by it.
  return 1;
}

namespace {
// A new element type needs an entry here and a larger array size; without the entry its name is
// "?" and version 3 metadata cannot select it.
constexpr std::array<std::pair<ElementType, std::string_view>, 12> kNames{{
    {ElementType::Bool, "bool"},
    {ElementType::Int8, "int8"},
    {ElementType::Int16, "int16"},
    {ElementType::Int32, "int32"},
    {ElementType::Int64, "int64"},
    {ElementType::UInt8, "uint8"},
    {ElementType::UInt16, "uint16"},
    {ElementType::UInt32, "uint32"},
    {ElementType::UInt64, "uint64"},
    {ElementType::Float16, "float16"},
    {ElementType::Float32, "float32"},
    {ElementType::Float64, "float64"},
}};
}  // namespace

std::string_view element_name(ElementType t) noexcept {
  for (const auto& [e, n] : kNames) {
    if (e == t) return n;
  }
  return "?";
}

bool is_float(ElementType t) noexcept {
  return t == ElementType::Float16 || t == ElementType::Float32 || t == ElementType::Float64;
}
bool is_signed_int(ElementType t) noexcept {
  return t == ElementType::Int8 || t == ElementType::Int16 || t == ElementType::Int32 || t == ElementType::Int64;
}
bool is_unsigned_int(ElementType t) noexcept {
  return t == ElementType::UInt8 || t == ElementType::UInt16 || t == ElementType::UInt32 || t == ElementType::UInt64;
}

std::optional<DataType> parse_v2_dtype(std::string_view text) {
  // Also guards the three index reads below, and refuses longer sizes such as "<f16".
  if (text.size() != 3) return std::nullopt;
  const char order = text[0];
  const char kind = text[1];
  const char size = text[2];
  std::optional<ElementType> t;
  switch (kind) {
    case 'b':
      if (size == '1') t = ElementType::Bool;
      break;
    case 'i':
      // The 8-byte arm is wrapped in std::optional to give the conditional a common type with
      // std::nullopt. An unlisted size leaves t empty.
      t = size == '1'   ? ElementType::Int8
          : size == '2' ? ElementType::Int16
          : size == '4' ? ElementType::Int32
          : size == '8' ? std::optional(ElementType::Int64)
                        : std::nullopt;
      break;
    case 'u':
      t = size == '1'   ? ElementType::UInt8
          : size == '2' ? ElementType::UInt16
          : size == '4' ? ElementType::UInt32
          : size == '8' ? std::optional(ElementType::UInt64)
                        : std::nullopt;
      break;
    case 'f':
      t = size == '2'   ? ElementType::Float16
          : size == '4' ? ElementType::Float32
          : size == '8' ? std::optional(ElementType::Float64)
                        : std::nullopt;
      break;
    default:
      break;
  }
  if (!t) return std::nullopt;
  const bool one_byte = element_size(*t) == 1;
  // "|" states that there is no byte order, so "|i1" is accepted and "|i4" is refused.
  if (order == '|') {
    if (!one_byte) return std::nullopt;
    return DataType{*t, false};
  }
  if (order == '<') return DataType{*t, false};
  // ">f4" gives Float32 with big_endian set, while ">i1" gives Int8 with it clear, because one
  // byte has no order.
  if (order == '>') return DataType{*t, !one_byte};
  return std::nullopt;
}

std::optional<ElementType> parse_v3_data_type(std::string_view text) {
  for (const auto& [e, n] : kNames) {
    if (n == text) return e;
  }
  return std::nullopt;
}

}  // namespace zarr
