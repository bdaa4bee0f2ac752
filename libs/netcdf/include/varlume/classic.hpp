// Classic (CDF-1, CDF-2, CDF-5) header parsing and data reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ndarray.hpp"
#include "varlume/error.hpp"
#include "varlume/file.hpp"
#include "varlume/model.hpp"
#include "varlume/slice.hpp"

namespace varlume {

struct ClassicHeader {
  std::vector<NcDimension> dimensions;
  std::vector<NcAttribute> attributes;
  std::vector<NcVariable> variables;
  std::uint64_t numrecs = 0;
  // The record count was written as the streaming marker (all ones): the
  // file does not say how many records it holds.
  bool numrecs_unknown = false;
};

// Parses the header from the bytes of the whole file; format is Classic,
// Offset64 or Cdf5. Every failure is InvalidData.
std::expected<ClassicHeader, NcError> parse_classic_header(std::span<const std::byte> bytes, NcFormat format);

// Product of the variable's dimension lengths ("variable element count
// exceeds u64 capacity").
std::expected<std::uint64_t, NcError> nc_variable_element_count(const NcVariable& v);
// Bytes between consecutive records of the file's record variables.
std::expected<std::uint64_t, NcError> classic_record_stride(std::span<const NcVariable> variables);

// Whether the file holds the data of every variable its header declares:
// the block of each fixed-size variable and, up to the header's record
// count, every record of each record variable (the padding after the last
// record is not needed). The first variable in header order whose data runs
// past the end of the file gives the error its read would give ("variable
// 'T' data extends beyond file: offset=..., size=..., file_len=...",
// "record 3 for variable 'T' extends beyond file"). Nothing for a NetCDF-4
// file.
std::expected<void, NcError> classic_check_data_extent(const NcFile& file);

// Whole numeric variable as f64 (record variables across all records).
std::expected<base::NdArray<double>, NcError> classic_read_variable_f64(const NcFile& file, std::string_view name);
// Raw bytes of a variable with one-byte elements.
std::expected<base::NdArray<std::uint8_t>, NcError> classic_read_variable_bytes(const NcFile& file,
                                                                                const NcVariable& variable);
// The stored bytes of the UByte variable of that name, in row-major order
// (record variables record by record). Any other type is TypeMismatch with
// "UByte" expected and the variable's type as actual.
std::expected<base::NdArray<std::uint8_t>, NcError> classic_read_variable_u8(const NcFile& file, std::string_view name);
// A Char variable as one text per row of its last dimension.
std::expected<std::vector<std::string>, NcError> classic_read_strings(const NcFile& file, std::string_view name);
// A selection of a numeric variable as f64: the typed read of its element
// type below, each value promoted to f64.
std::expected<base::NdArray<double>, NcError> classic_read_variable_slice_f64(const NcFile& file, std::string_view name,
                                                                              const NcSliceInfo& selection);
// A selection of a variable of a classic file in its own element type T
// (std::int8_t for Byte, float for Float, ... for the ten numeric types).
// A variable of any other type is TypeMismatch, with the type T reads as
// expected and the variable's type as actual.
template <class T>
using TypedSlice = std::expected<base::NdArray<T>, NcError>;
template <class T>
TypedSlice<T> classic_read_typed_slice(const NcFile& file, const NcVariable& variable, const NcSliceInfo& selection);

// Big-endian element decoding: exactly n values from the first n * width
// bytes, or InvalidData "need N bytes for n elements of T, got M".
std::expected<std::vector<std::int16_t>, NcError> decode_be_i16(std::span<const std::byte> b, std::uint64_t n);
std::expected<std::vector<std::uint16_t>, NcError> decode_be_u16(std::span<const std::byte> b, std::uint64_t n);
std::expected<std::vector<std::int32_t>, NcError> decode_be_i32(std::span<const std::byte> b, std::uint64_t n);
std::expected<std::vector<std::uint32_t>, NcError> decode_be_u32(std::span<const std::byte> b, std::uint64_t n);
std::expected<std::vector<std::int64_t>, NcError> decode_be_i64(std::span<const std::byte> b, std::uint64_t n);
std::expected<std::vector<std::uint64_t>, NcError> decode_be_u64(std::span<const std::byte> b, std::uint64_t n);
std::expected<std::vector<float>, NcError> decode_be_f32(std::span<const std::byte> b, std::uint64_t n);
std::expected<std::vector<double>, NcError> decode_be_f64(std::span<const std::byte> b, std::uint64_t n);

}  // namespace varlume
