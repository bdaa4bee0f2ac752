/*
 * Maps types, formats and errors to the names, codes and byte widths used for NetCDF classic
 * files. The functions keep no state, and the header and data code must agree on the widths given
 * here. Switches without a default case end in a fallback return for enum values outside the named
 * ones.
 */
#include "ncsink/types.hpp"

#include <cerrno>

#include "base/fs.hpp"
#include "ncsink/error.hpp"

namespace ncsink {

std::string NcWriteError::message() const {
  switch (kind) {
    case NcWriteError::Kind::Schema:
      return "ncsink schema: " + text;
    case NcWriteError::Kind::Capacity:
      return "ncsink capacity: " + text;
    case NcWriteError::Kind::Usage:
      return "ncsink usage: " + text;
    case NcWriteError::Kind::Io:
      return "ncsink io: " + text;
  }
  return text;
}

// Turns an errno value into an error of the io kind, so its message gets the 'ncsink io: ' prefix.
NcWriteError os_error(int code) { return io_error(base::fs::os_error_text(code)); }

std::string_view type_name(ClassicType t) noexcept {
  switch (t) {
    case ClassicType::Byte:
      return "NC_BYTE";
    case ClassicType::Char:
      return "NC_CHAR";
    case ClassicType::Short:
      return "NC_SHORT";
    case ClassicType::Int:
      return "NC_INT";
    case ClassicType::Float:
      return "NC_FLOAT";
    case ClassicType::Double:
      return "NC_DOUBLE";
    case ClassicType::UByte:
      return "NC_UBYTE";
    case ClassicType::UShort:
      return "NC_USHORT";
    case ClassicType::UInt:
      return "NC_UINT";
    case ClassicType::Int64:
      return "NC_INT64";
    case ClassicType::UInt64:
      return "NC_UINT64";
  }
  return "NC_?";
}

// Width in bytes of one value in the file; the writer also uses it to choose the byte swap.
std::size_t element_size(ClassicType t) noexcept {
  switch (t) {
    case ClassicType::Byte:
    case ClassicType::Char:
    case ClassicType::UByte:
      return 1;
    case ClassicType::Short:
    case ClassicType::UShort:
      return 2;
    case ClassicType::Int:
    case ClassicType::Float:
    case ClassicType::UInt:
      return 4;
    case ClassicType::Double:
    case ClassicType::Int64:
    case ClassicType::UInt64:
      return 8;
  }
  return 1;
}

// Codes 1 to 6 (NC_BYTE to NC_DOUBLE) exist in all three formats; 7 to 11 are the unsigned and
// 64-bit integer types that CDF-5 added.
bool is_cdf5_only(ClassicType t) noexcept { return type_code(t) >= 7; }

// The range test has to come before the cast, which would accept any number: 0 and 12 give
// nullopt, 11 gives NC_UINT64.
std::optional<ClassicType> type_from_code(std::int32_t code) noexcept {
  if (code < 1 || code > 11) return std::nullopt;
  return static_cast<ClassicType>(code);
}

std::string_view format_name(NcFormat f) noexcept {
  switch (f) {
    case NcFormat::Classic:
      return "CDF-1";
    case NcFormat::Offset64:
      return "CDF-2";
    case NcFormat::Cdf5:
      return "CDF-5";
  }
  return "CDF-?";
}

std::uint8_t version_byte(NcFormat f) noexcept {
  switch (f) {
    case NcFormat::Classic:
      return 1;
    case NcFormat::Offset64:
      return 2;
    case NcFormat::Cdf5:
      return 5;
  }
  return 0;
}

// Inverse of version_byte for 1, 2 and 5; the gap means 3 and 4 are refused.
std::optional<NcFormat> format_from_code(std::int32_t code) noexcept {
  switch (code) {
    case 1:
      return NcFormat::Classic;
    case 2:
      return NcFormat::Offset64;
    case 5:
      return NcFormat::Cdf5;
    default:
      return std::nullopt;
  }
}

// Counts and file offsets widen at different formats: CDF-1 uses 4 and 4 bytes, CDF-2 uses 4 and
// 8, CDF-5 uses 8 and 8. The writer sizes the numrecs field with this one.
std::size_t non_neg_width(NcFormat f) noexcept { return f == NcFormat::Cdf5 ? 8 : 4; }
std::size_t offset_width(NcFormat f) noexcept { return f == NcFormat::Classic ? 4 : 8; }

}  // namespace ncsink
