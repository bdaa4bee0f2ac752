// The LZW decoder of TIFF compression 5: codes read most significant bit
// first, 8-bit symbols, Clear = 256, EndOfInformation = 257, and a code
// width that grows one code before the table fills its current width.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "landbase/raster.hpp"

namespace landbase {

namespace {
constexpr std::uint32_t kClear = 256;
constexpr std::uint32_t kEoi = 257;
constexpr std::uint32_t kFirst = 258;
constexpr std::uint32_t kTableSize = 4096;
constexpr const char* kInvalid = "invalid code in LZW stream";
}  // namespace

// Strings are stored as chains: each table entry holds its last byte and the code of the string
// before it. A stream that stops without an end code, or in the middle of a code, returns what was
// decoded so far, so the caller has to check the length.
std::expected<std::vector<std::uint8_t>, std::string> tiff_lzw_decode(const std::uint8_t* data, std::size_t size,
                                                                      std::size_t limit) {
  std::array<std::uint16_t, kTableSize> prefix{};
  std::array<std::uint8_t, kTableSize> suffix{};
  std::array<std::uint8_t, kTableSize> head{};  // first byte of each string
  std::array<std::uint16_t, kTableSize> length{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    suffix[i] = static_cast<std::uint8_t>(i);
    head[i] = static_cast<std::uint8_t>(i);
    length[i] = 1;
  }
  std::vector<std::uint8_t> out;
  // Only a starting guess; limit caps it so that a large input cannot reserve more than the caller
  // accepts.
  out.reserve(std::min<std::size_t>(limit, size * 4 + 64));

  std::uint32_t next = kFirst;
  std::uint32_t width = 9;
  std::int32_t old = -1;
  std::uint64_t bitpos = 0;
  const std::uint64_t total_bits = static_cast<std::uint64_t>(size) * 8;

  // Appends string `code` (or only the bytes that still fit under the cap).
  auto emit = [&](std::uint32_t code) {
    const std::size_t len = length[code];
    const std::size_t start = out.size();
    if (start >= limit) return;
    const std::size_t keep = std::min(len, limit - start);
    out.resize(start + keep);
    std::uint32_t c = code;
    // The chain yields bytes last to first, so the string is filled from its end. Bytes past the
    // cap are walked over but not stored.
    for (std::size_t i = len; i-- > 0;) {
      if (i < keep) out[start + i] = suffix[c];
      c = prefix[c];
    }
  };

  while (bitpos + width <= total_bits) {
    std::uint32_t code = 0;
    for (std::uint32_t b = 0; b < width; ++b, ++bitpos) {
      code = (code << 1) | ((data[bitpos >> 3] >> (7 - (bitpos & 7))) & 1u);
    }
    if (code == kEoi) break;
    if (code == kClear) {
      next = kFirst;
      width = 9;
      old = -1;
      continue;
    }
    if (old < 0) {
      // After a Clear there is no previous string to extend, so the first code must be a plain
      // byte.
      if (code > 255) return std::unexpected(std::string(kInvalid));
      emit(code);
      old = static_cast<std::int32_t>(code);
    } else {
      std::uint8_t first_byte = 0;
      // A code may name the entry about to be created. That string is the previous one plus its
      // own first byte: codes 97, 258 give "a", then "aa".
      if (code < next) {
        first_byte = head[code];
      } else if (code == next && next < kTableSize) {
        first_byte = head[static_cast<std::uint32_t>(old)];
      } else {
        return std::unexpected(std::string(kInvalid));
      }
      // Once 4096 entries exist the table stays as it is, and later codes still decode against it.
      if (next < kTableSize) {
        prefix[next] = static_cast<std::uint16_t>(old);
        suffix[next] = first_byte;
        head[next] = head[static_cast<std::uint32_t>(old)];
        length[next] = static_cast<std::uint16_t>(length[static_cast<std::uint32_t>(old)] + 1);
        ++next;
      }
      emit(code);
      old = static_cast<std::int32_t>(code);
    }
    // With next at 511 the following code is already read with 10 bits. The width stops at 12.
    if (next + 1 >= (1u << width) && width < 12) ++width;
    if (out.size() >= limit) break;
  }
  return out;
}

}  // namespace landbase
