/*
 * Decodes little-endian integers, byte runs and strings from a byte span, moving a single cursor
 * forward. Apart from the NUL-terminated string, the reads call need() before they touch pos_, so
 * one that runs short returns an error and leaves the cursor where it was. Both string reads pass
 * their text through utf8_error_description, where an empty result means valid text.
 */
#include "layra/io.hpp"

#include <fmt/format.h>

#include "base/result.hpp"
#include "layra/internal/little_endian.hpp"

namespace layra {

namespace {

bool cont(std::uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

// The length reported is the number of bytes accepted before the one that broke the sequence. E2
// 82 41 gives "invalid utf-8 sequence of 2 bytes from index 0", while E2 82 at the end of the
// input is reported as incomplete.
std::string utf8_error_description(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    auto invalid = [&](int len) { return fmt::format("invalid utf-8 sequence of {} bytes from index {}", len, start); };
    auto incomplete = [&]() { return fmt::format("incomplete utf-8 byte sequence from index {}", start); };
    int width = 0;
    if (b >= 0xC2 && b <= 0xDF)
      width = 2;
    else if (b >= 0xE0 && b <= 0xEF)
      width = 3;
    else if (b >= 0xF0 && b <= 0xF4)
      width = 4;
    // Lead bytes 80 to C1 and F5 to FF end here: stray continuation bytes, overlong two-byte forms
    // and values past U+10FFFF.
    if (width == 0) return invalid(1);
    if (i + 1 >= n) return incomplete();
    const std::uint8_t b1 = s[i + 1];
    if (width == 2) {
      if (!cont(b1)) return invalid(1);
      i += 2;
      continue;
    }
    // Four lead bytes narrow the range of the second byte. Less than A0 after E0, or 90 after F0,
    // would be overlong; more than 9F after ED would be a surrogate, and more than 8F after F4
    // would pass U+10FFFF.
    bool ok1 = false;
    if (width == 3) {
      if (b == 0xE0)
        ok1 = b1 >= 0xA0 && b1 <= 0xBF;
      else if (b == 0xED)
        ok1 = b1 >= 0x80 && b1 <= 0x9F;
      else
        ok1 = cont(b1);
    } else {
      if (b == 0xF0)
        ok1 = b1 >= 0x90 && b1 <= 0xBF;
      else if (b == 0xF4)
        ok1 = b1 >= 0x80 && b1 <= 0x8F;
      else
        ok1 = cont(b1);
    }
    if (!ok1) return invalid(1);
    if (i + 2 >= n) return incomplete();
    if (!cont(s[i + 2])) return invalid(2);
    if (width == 3) {
      i += 3;
      continue;
    }
    if (i + 3 >= n) return incomplete();
    if (!cont(s[i + 3])) return invalid(3);
    i += 4;
  }
  return {};
}

Status ByteReader::need(std::uint64_t n) const {
  // The sum is checked because n can come straight from file data: at position 10, n = 2^64 - 1
  // would wrap to 9 and seem to fit.
  std::uint64_t end = 0;
  if (__builtin_add_overflow(pos_, n, &end) || end > bytes_.size())
    return std::unexpected(unexpected_eof(pos_, n, available()));
  return {};
}

Result<std::uint8_t> ByteReader::read_u8() {
  TESSOR_TRY(need(1));
  return bytes_[pos_++];
}

Result<std::uint16_t> ByteReader::read_u16() {
  TESSOR_TRY(need(2));
  auto v = static_cast<std::uint16_t>(detail::little_endian_value(bytes_.data() + pos_, 2));
  pos_ += 2;
  return v;
}

Result<std::uint32_t> ByteReader::read_u32() {
  TESSOR_TRY(need(4));
  auto v = static_cast<std::uint32_t>(detail::little_endian_value(bytes_.data() + pos_, 4));
  pos_ += 4;
  return v;
}

Result<std::uint64_t> ByteReader::read_u64() {
  TESSOR_TRY(need(8));
  auto v = detail::little_endian_value(bytes_.data() + pos_, 8);
  pos_ += 8;
  return v;
}

Result<std::span<const std::uint8_t>> ByteReader::read_bytes(std::uint64_t n) {
  TESSOR_TRY(need(n));
  auto v = bytes_.subspan(pos_, n);
  pos_ += n;
  return v;
}

Status ByteReader::skip(std::uint64_t n) {
  if (auto s = need(n); !s) return s;
  pos_ += n;
  return {};
}

Result<std::uint64_t> ByteReader::read_offset(std::uint8_t o) {
  if (o != 2 && o != 4 && o != 8) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedSizeOfOffsets, o));
  TESSOR_TRY(need(o));
  auto v = detail::little_endian_value(bytes_.data() + pos_, o);
  pos_ += o;
  return v;
}

Result<std::uint64_t> ByteReader::read_length(std::uint8_t l) {
  if (l != 2 && l != 4 && l != 8) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedSizeOfLengths, l));
  TESSOR_TRY(need(l));
  auto v = detail::little_endian_value(bytes_.data() + pos_, l);
  pos_ += l;
  return v;
}

Result<std::uint64_t> ByteReader::read_var_uint(std::uint64_t n) {
  if (n == 0 || n > 8) return std::unexpected(invalid_data(fmt::format("unsupported variable integer size: {}", n)));
  TESSOR_TRY(need(n));
  auto v = detail::little_endian_value(bytes_.data() + pos_, n);
  pos_ += n;
  return v;
}

Result<std::string> ByteReader::read_nul_terminated_string() {
  const std::uint64_t start = pos_;
  while (pos_ < bytes_.size() && bytes_[pos_] != 0) ++pos_;
  if (pos_ >= bytes_.size()) {
    // Without a terminator the cursor is left at the end of the data, not put back to start.
    pos_ = bytes_.size() > start ? bytes_.size() : pos_;
    return std::unexpected(unexpected_eof(start, 1, 0));
  }
  auto text = bytes_.subspan(start, pos_ - start);
  if (auto d = utf8_error_description(text); !d.empty())
    return std::unexpected(invalid_data("invalid UTF-8 string: " + d));
  ++pos_;
  return std::string(text.begin(), text.end());
}

Result<std::string> ByteReader::read_fixed_string(std::uint64_t n) {
  TESSOR_ASSIGN_OR_RETURN(auto b, read_bytes(n));
  auto text = b;
  // Only zeros at the end are padding: "ab\0c\0\0" keeps its four bytes "ab\0c".
  std::size_t len = text.size();
  while (len > 0 && text[len - 1] == 0) --len;
  text = text.first(len);
  if (auto d = utf8_error_description(text); !d.empty())
    return std::unexpected(invalid_data("invalid UTF-8 string: " + d));
  return std::string(text.begin(), text.end());
}

Result<std::uint64_t> read_sized_uint(ByteReader& r, std::uint8_t width) { return r.read_offset(width); }

}  // namespace layra
