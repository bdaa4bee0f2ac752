/*
 * Converts the fixed binary parts of an hour file, its header and its chunk index records, between
 * structs and little-endian bytes at hard-coded offsets. A reader parses the header first, which
 * proves that its offsets agree with each other, then checks it against the file size and the size
 * ceilings, and only then has bounds fit for walking the index. The encode and decode functions
 * mirror each other offset by offset, so a layout change has to be made on both sides. No state is
 * kept between calls.
 */
#include "sk_store/hour_format.hpp"

#include <cstring>

#include "le.hpp"

namespace sk_store {
using le::byte_list;

// The fields end at byte 40; the rest of the header stays zero because the array is
// value-initialised. The values are written as given, so the caller must supply offsets that
// parse_hour_header will accept.
std::array<std::byte, HOUR_HEADER_LEN> encode_hour_header(const HourHeader& h) {
  std::array<std::byte, HOUR_HEADER_LEN> out{};
  std::memcpy(out.data(), HOUR_MAGIC.data(), 8);
  le::store<std::uint32_t>(out.data() + 8, h.version);
  le::store<std::uint32_t>(out.data() + 12, h.meta_len);
  le::store<std::uint64_t>(out.data() + 16, h.index_count);
  le::store<std::uint64_t>(out.data() + 24, h.index_offset);
  le::store<std::uint64_t>(out.data() + 32, h.payload_offset);
  return out;
}

std::expected<HourHeader, SkStoreError> parse_hour_header(std::span<const std::byte> v) {
  if (v.size() < HOUR_HEADER_LEN) {
    return std::unexpected(SkStoreError::format("header requires 64 bytes, got " + std::to_string(v.size())));
  }
  if (std::memcmp(v.data(), HOUR_MAGIC.data(), 8) != 0) {
    return std::unexpected(SkStoreError::format(
        "bad magic: expected " + byte_list(std::as_bytes(std::span(HOUR_MAGIC))) + ", got " + byte_list(v.first(8))));
  }
  HourHeader h;
  h.version = le::load<std::uint32_t>(v.data() + 8);
  // The version is settled before the remaining fields are read, since their positions hold for
  // this version only.
  if (h.version != HOUR_FORMAT_VERSION) return std::unexpected(SkStoreError::unsupported_version(h.version));
  h.meta_len = le::load<std::uint32_t>(v.data() + 12);
  h.index_count = le::load<std::uint64_t>(v.data() + 16);
  h.index_offset = le::load<std::uint64_t>(v.data() + 24);
  h.payload_offset = le::load<std::uint64_t>(v.data() + 32);
  // The metadata sits directly between header and index, so a meta_len of 1000 after the 64-byte
  // header demands index_offset 1064. Widening first keeps a meta_len near the 32-bit maximum from
  // wrapping.
  const std::uint64_t want_index = static_cast<std::uint64_t>(h.meta_len) + HOUR_HEADER_LEN;
  if (h.index_offset != want_index) {
    return std::unexpected(SkStoreError::format("inconsistent index_offset: expected " + std::to_string(want_index) +
                                                ", got " + std::to_string(h.index_offset)));
  }
  std::uint64_t index_bytes = 0, want_payload = 0;
  // index_count comes straight from the input, so both steps are checked. The addition runs only
  // if the multiplication fitted.
  if (__builtin_mul_overflow(h.index_count, INDEX_RECORD_LEN, &index_bytes) ||
      __builtin_add_overflow(h.index_offset, index_bytes, &want_payload)) {
    return std::unexpected(
        SkStoreError::format("index_count " + std::to_string(h.index_count) + " overflows the index size computation"));
  }
  if (h.payload_offset != want_payload) {
    return std::unexpected(SkStoreError::format("inconsistent payload_offset: expected " +
                                                std::to_string(want_payload) + ", got " +
                                                std::to_string(h.payload_offset)));
  }
  return h;
}

// Here m is the file length in bytes. The header should already have passed parse_hour_header,
// because the last test relies on payload_offset being the true end of the index.
std::expected<void, SkStoreError> check_hour_limits(const HourHeader& h, std::uint64_t m) {
  using std::to_string;
  if (m < HOUR_HEADER_LEN)
    return std::unexpected(SkStoreError::format("header requires 64 bytes, got " + to_string(m)));
  if (m > MAX_HOUR_FILE_LEN) {
    return std::unexpected(SkStoreError::format("hour file is " + to_string(m) + " bytes; limit is " +
                                                to_string(MAX_HOUR_FILE_LEN) + " bytes"));
  }
  if (h.meta_len > MAX_HOUR_META_LEN) {
    return std::unexpected(SkStoreError::format("hour meta JSON is " + to_string(h.meta_len) + " bytes; limit is " +
                                                to_string(MAX_HOUR_META_LEN) + " bytes"));
  }
  if (h.index_count > MAX_INDEX_COUNT) {
    return std::unexpected(SkStoreError::format("hour chunk index has " + to_string(h.index_count) +
                                                " records; limit is " + to_string(MAX_INDEX_COUNT)));
  }
  // Equality passes: the index is then complete and no payload bytes follow.
  if (h.payload_offset > m) {
    return std::unexpected(SkStoreError::format("file truncated inside chunk index: need " +
                                                to_string(h.payload_offset) + " bytes, have " + to_string(m)));
  }
  return {};
}

// The caller must provide INDEX_RECORD_LEN writable bytes at out. chunk_offset starts at byte 12,
// not a multiple of eight, so a normally aligned struct cannot be laid over the record.
void encode_index_record(const ParsedChunk& c, std::byte* out) noexcept {
  std::memset(out, 0, INDEX_RECORD_LEN);
  le::store<std::uint16_t>(out + 0, c.var_id);
  le::store<std::uint8_t>(out + 2, c.kind);
  le::store<std::uint8_t>(out + 3, c.flags);
  le::store<std::uint32_t>(out + 4, c.chunk_y);
  le::store<std::uint32_t>(out + 8, c.chunk_x);
  le::store<std::uint64_t>(out + 12, c.chunk_offset);
  le::store<std::uint32_t>(out + 20, c.len);
  le::store<std::uint32_t>(out + 24, c.raw_len);
  le::store<float>(out + 28, c.offset);
  le::store<float>(out + 32, c.scale);
  le::store<float>(out + 36, c.min);
  le::store<float>(out + 40, c.max);
  le::store<std::uint32_t>(out + 44, c.valid_count);
}

// Reads 48 bytes without a length check and does not judge the values; both are left to the
// caller.
ParsedChunk decode_index_record(const std::byte* in) noexcept {
  ParsedChunk c;
  c.var_id = le::load<std::uint16_t>(in + 0);
  c.kind = le::load<std::uint8_t>(in + 2);
  c.flags = le::load<std::uint8_t>(in + 3);
  c.chunk_y = le::load<std::uint32_t>(in + 4);
  c.chunk_x = le::load<std::uint32_t>(in + 8);
  c.chunk_offset = le::load<std::uint64_t>(in + 12);
  c.len = le::load<std::uint32_t>(in + 20);
  c.raw_len = le::load<std::uint32_t>(in + 24);
  c.offset = le::load<float>(in + 28);
  c.scale = le::load<float>(in + 32);
  c.min = le::load<float>(in + 36);
  c.max = le::load<float>(in + 40);
  c.valid_count = le::load<std::uint32_t>(in + 44);
  return c;
}

std::string hour_file_name(std::uint16_t slot) {
  std::string n = std::to_string(slot);
  // Pads to three digits: 7 gives f007.sks and 1234 gives f1234.sks. Without the size test the
  // unsigned subtraction would wrap for four or five digits.
  if (n.size() < 3) n.insert(0, 3 - n.size(), '0');
  return "f" + n + ".sks";
}

}  // namespace sk_store
