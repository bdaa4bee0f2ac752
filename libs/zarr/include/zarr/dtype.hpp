// Element types of Zarr arrays, with the byte order they are stored in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zarr {

enum class ElementType {
  Bool,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Float16,
  Float32,
  Float64,
};

std::size_t element_size(ElementType t) noexcept;
std::string_view element_name(ElementType t) noexcept;  // "float32", "int64", ...
bool is_float(ElementType t) noexcept;
bool is_signed_int(ElementType t) noexcept;
bool is_unsigned_int(ElementType t) noexcept;

struct DataType {
  ElementType type = ElementType::Float64;
  bool big_endian = false;  // byte order of the stored elements (one-byte types: false)
};

// A version 2 "dtype" text: a byte-order character ('<', '>' or, for
// one-byte types, '|'), a kind ('b', 'i', 'u', 'f') and a size.
std::optional<DataType> parse_v2_dtype(std::string_view text);
// A version 3 "data_type" name ("bool", "int8" ... "uint64", "float16",
// "float32", "float64"); the byte order comes from the "bytes" codec.
std::optional<ElementType> parse_v3_data_type(std::string_view text);

}  // namespace zarr
