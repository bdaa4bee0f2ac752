/*
 * Bounds-checked reads of big-endian integers at a byte offset. Each unsigned reader asks fits for
 * its N octets before load assembles them, and a read that would pass the end returns a Parse
 * error naming the reader, the offset and the buffer length.
 */
#include "packel/bytes.hpp"

#include <fmt/format.h>

#include "base/result.hpp"

namespace packel {
namespace {

template <unsigned N>
bool fits(Bytes b, std::size_t offset) {
  // The subtraction is evaluated only once offset is known to lie inside the buffer, so it cannot
  // wrap, whereas offset + N could for a huge offset.
  return offset <= b.size() && N <= b.size() - offset;
}

template <unsigned N>
std::uint64_t load(Bytes b, std::size_t offset) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < N; ++i) v = (v << 8) | b[offset + i];
  return v;
}

GribError out_of_range(const char* name, std::size_t offset, std::size_t len) {
  return GribError::parse(fmt::format("{}: offset {} out of range (len={})", name, offset, len));
}

}  // namespace

Result<std::uint8_t> read_u8(Bytes b, std::size_t offset) {
  if (!fits<1>(b, offset)) return std::unexpected(out_of_range("read_u8", offset, b.size()));
  return b[offset];
}
Result<std::uint16_t> read_u16(Bytes b, std::size_t offset) {
  if (!fits<2>(b, offset)) return std::unexpected(out_of_range("read_u16", offset, b.size()));
  return static_cast<std::uint16_t>(load<2>(b, offset));
}
Result<std::uint32_t> read_u32(Bytes b, std::size_t offset) {
  if (!fits<4>(b, offset)) return std::unexpected(out_of_range("read_u32", offset, b.size()));
  return static_cast<std::uint32_t>(load<4>(b, offset));
}
Result<std::uint64_t> read_u64(Bytes b, std::size_t offset) {
  if (!fits<8>(b, offset)) return std::unexpected(out_of_range("read_u64", offset, b.size()));
  return load<8>(b, offset);
}
Result<std::int32_t> read_i32(Bytes b, std::size_t offset) {
  // A short buffer is reported by read_u32 and under its name.
  TESSOR_ASSIGN_OR_RETURN(auto v, read_u32(b, offset));
  return sign_magnitude32(v);
}

}  // namespace packel
