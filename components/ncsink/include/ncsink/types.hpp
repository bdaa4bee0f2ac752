// The classic formats and the eleven classic element types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ncsink {

enum class NcFormat {
  Classic,   // CDF-1
  Offset64,  // CDF-2
  Cdf5,      // CDF-5
};

enum class ClassicType : std::int32_t {
  Byte = 1,
  Char = 2,
  Short = 3,
  Int = 4,
  Float = 5,
  Double = 6,
  UByte = 7,
  UShort = 8,
  UInt = 9,
  Int64 = 10,
  UInt64 = 11,
};

// "NC_BYTE" ... "NC_UINT64".
std::string_view type_name(ClassicType t) noexcept;
std::size_t element_size(ClassicType t) noexcept;
// The five unsigned/64-bit types that only CDF-5 can hold.
bool is_cdf5_only(ClassicType t) noexcept;
// Codes 1 to 11; anything else is none.
std::optional<ClassicType> type_from_code(std::int32_t code) noexcept;
inline std::int32_t type_code(ClassicType t) noexcept { return static_cast<std::int32_t>(t); }

// "CDF-1", "CDF-2", "CDF-5".
std::string_view format_name(NcFormat f) noexcept;
// The byte after "CDF": 1, 2 or 5.
std::uint8_t version_byte(NcFormat f) noexcept;
// 1, 2 or 5 as passed across the C interface; anything else is none.
std::optional<NcFormat> format_from_code(std::int32_t code) noexcept;
// Width of the NON_NEG fields (counts, lengths, vsize): 4, or 8 in CDF-5.
std::size_t non_neg_width(NcFormat f) noexcept;
// Width of the begin offsets: 4 in CDF-1, 8 otherwise.
std::size_t offset_width(NcFormat f) noexcept;

}  // namespace ncsink
