// The bounds-checked little-endian cursor every metadata parser reads with,
// and the lookup3 metadata checksum.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "layra/error.hpp"

namespace layra {

class ByteReader {
 public:
  ByteReader(std::span<const std::uint8_t> bytes, std::uint64_t position = 0) noexcept
      : bytes_(bytes), pos_(position) {}

  [[nodiscard]] std::uint64_t position() const noexcept { return pos_; }
  void set_position(std::uint64_t p) noexcept { pos_ = p; }
  [[nodiscard]] std::uint64_t length() const noexcept { return bytes_.size(); }
  // Bytes left after the position (0 when it lies beyond the end).
  [[nodiscard]] std::uint64_t available() const noexcept { return pos_ >= bytes_.size() ? 0 : bytes_.size() - pos_; }
  [[nodiscard]] std::span<const std::uint8_t> data() const noexcept { return bytes_; }

  Result<std::uint8_t> read_u8();
  Result<std::uint16_t> read_u16();
  Result<std::uint32_t> read_u32();
  Result<std::uint64_t> read_u64();
  Result<std::span<const std::uint8_t>> read_bytes(std::uint64_t n);
  Status skip(std::uint64_t n);
  Result<std::uint64_t> read_offset(std::uint8_t size_of_offsets);
  Result<std::uint64_t> read_length(std::uint8_t size_of_lengths);
  Result<std::uint64_t> read_var_uint(std::uint64_t n);
  Result<std::string> read_nul_terminated_string();
  // n bytes; trailing NULs dropped; strict UTF-8. The bytes are consumed
  // before the UTF-8 check.
  Result<std::string> read_fixed_string(std::uint64_t n);

 private:
  Status need(std::uint64_t n) const;
  std::span<const std::uint8_t> bytes_;
  std::uint64_t pos_;
};

// Jenkins lookup3 (hashlittle) with initial value 0.
std::uint32_t lookup3_hash(std::span<const std::uint8_t> bytes) noexcept;

// The little-endian unsigned value of width 2, 4 or 8 at the cursor
// (UnsupportedSizeOfOffsets for any other width).
Result<std::uint64_t> read_sized_uint(ByteReader& r, std::uint8_t width);

// Describes the first UTF-8 fault of bytes ("invalid utf-8 sequence of N
// bytes from index I" or "incomplete utf-8 byte sequence from index I"), or
// an empty text when the bytes are valid.
std::string utf8_error_description(std::span<const std::uint8_t> bytes);

}  // namespace layra
