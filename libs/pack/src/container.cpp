/*
 * Builds pack images in memory, publishes them and checks them on the way back in. On the writing
 * side the header is encoded first, so metadata that is too large is refused before the image is
 * allocated or a file is touched. On the reading side the header check runs before the file is
 * split, and its exact length test is what keeps the split inside the file. A refusal travels as a
 * HeaderError with the raw facts and becomes text only when a caller supplies its tool's words.
 * Nothing here keeps state between calls.
 */
#include "pack/container.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "base/text/debug_quote.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"

namespace pack {
namespace {

// Shifting the value instead of copying its memory gives the same bytes on a host of either byte
// order.
template <class U>
void put_le(Bytes& out, U v) {
  for (std::size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xff));
}

// Reads without a bounds check: the caller must know that at + sizeof(U) lies within b.
template <class U>
U get_le(std::span<const std::byte> b, std::size_t at) {
  U v = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(std::to_integer<U>(b[at + i])) << (8 * i);
  return v;
}

}  // namespace

std::expected<std::array<std::byte, kHeaderBytes>, PackError> encode_pack_header(std::string_view magic,
                                                                                 std::uint64_t metadata_len,
                                                                                 std::uint64_t payload_len) {
  // Without this test the cast to 32 bits below would wrap, and a length of 4294967296 would be
  // stored as 0.
  if (metadata_len > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(PackError{PackErrorKind::MetadataTooLarge,
                                     "pack metadata is " + std::to_string(metadata_len) +
                                         " bytes; the header's 32-bit length field holds at most 4294967295"});
  }
  Bytes out;
  out.reserve(kHeaderBytes);
  for (std::size_t i = 0; i < 8; ++i) out.push_back(static_cast<std::byte>(i < magic.size() ? magic[i] : '\0'));
  put_le<std::uint32_t>(out, kVersion);
  put_le<std::uint32_t>(out, static_cast<std::uint32_t>(metadata_len));
  put_le<std::uint64_t>(out, payload_len);
  // The four fields take 8 + 4 + 4 + 8 = 24 bytes; the resize adds the 40 reserved zeros.
  out.resize(kHeaderBytes, std::byte{0});
  std::array<std::byte, kHeaderBytes> header{};
  std::copy(out.begin(), out.end(), header.begin());
  return header;
}

std::expected<Bytes, PackError> encode_pack(std::string_view magic, std::span<const std::byte> metadata,
                                            std::span<const std::byte> payload) {
  TESSOR_ASSIGN_OR_RETURN(const auto header, encode_pack_header(magic, metadata.size(), payload.size()));
  Bytes out;
  out.reserve(kHeaderBytes + metadata.size() + payload.size());
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), metadata.begin(), metadata.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::expected<std::uint64_t, PackError> write_pack_file(const std::filesystem::path& target, std::string_view magic,
                                                        std::span<const std::byte> metadata,
                                                        std::span<const std::byte> payload) {
  auto image = encode_pack(magic, metadata, payload);
  if (!image) return std::unexpected(std::move(image.error()));
  auto w = base::fs::atomic_write_bytes(target, *image, base::fs::pid_temp_sibling(target), base::fs::Parents::Create);
  if (!w) return std::unexpected(PackError{PackErrorKind::Write, w.error().message()});
  return image->size();
}

std::string HeaderError::magic_text() const {
  return base::utf8::lossy(std::string_view(reinterpret_cast<const char*>(magic.data()), magic.size()));
}

bool HeaderError::declared_overflows_u64() const noexcept {
  return declared > static_cast<base::num::u128>(std::numeric_limits<std::uint64_t>::max());
}

std::expected<PackHeader, HeaderError> parse_pack_header(std::span<const std::byte> head, std::uint64_t file_bytes,
                                                         std::string_view magic) {
  HeaderError e;
  e.file_bytes = file_bytes;
  // Both lengths are tested because the field reads below index into head, not into the file. The
  // fault is already TooShort by default.
  if (file_bytes < kHeaderBytes || head.size() < kHeaderBytes) return std::unexpected(e);
  // Copied before the comparison so that a BadMagic refusal can show the bytes found.
  std::memcpy(e.magic.data(), head.data(), 8);
  if (magic.size() != 8 || std::memcmp(head.data(), magic.data(), 8) != 0) {
    e.fault = HeaderFault::BadMagic;
    return std::unexpected(e);
  }
  PackHeader h;
  h.magic = e.magic;
  h.version = get_le<std::uint32_t>(head, 8);
  h.metadata_len = get_le<std::uint32_t>(head, 12);
  h.payload_len = get_le<std::uint64_t>(head, 16);
  if (h.version != kVersion) {
    e.fault = HeaderFault::BadVersion;
    e.version = h.version;
    return std::unexpected(e);
  }
  // The 128-bit sum cannot wrap. With M = 14 and P = 2^64 - 1 it is 18446744073709551693, where a
  // 64-bit sum would give 77 and match a 77-byte file.
  e.declared = static_cast<base::num::u128>(kHeaderBytes) + h.metadata_len + h.payload_len;
  if (e.declared != file_bytes) {
    e.fault = HeaderFault::LengthMismatch;
    return std::unexpected(e);
  }
  return h;
}

// The returned spans point into file and own nothing, so its bytes must outlive the view.
std::expected<PackView, HeaderError> parse_pack(std::span<const std::byte> file, std::string_view magic) {
  TESSOR_ASSIGN_OR_RETURN(const PackHeader header, parse_pack_header(file, file.size(), magic));
  PackView v;
  v.header = header;
  v.metadata = file.subspan(kHeaderBytes, v.header.metadata_len);
  // The rest of the file is exactly P bytes here, because the header check demanded equality.
  v.payload = file.subspan(kHeaderBytes + v.header.metadata_len);
  return v;
}

std::string header_error_text(const HeaderError& e, const PackWords& words) {
  const std::string noun(words.noun);
  const std::string a_noun(words.a_noun);
  switch (e.fault) {
    case HeaderFault::TooShort:
      return "not " + a_noun + " pack: " + std::to_string(e.file_bytes) + " bytes, the header alone is 64";
    case HeaderFault::BadMagic:
      return "not " + a_noun + " pack: magic " +
             (words.quote_magic ? base::debug_quote(e.magic_text()) : base::debug_escape(e.magic_text()));
    case HeaderFault::BadVersion:
      return noun + " pack version " + std::to_string(e.version) + ", this build reads 1";
    case HeaderFault::LengthMismatch:
      // Only words with overflow_text take this branch; the others print the exact 128-bit total.
      // A file that is too long also gets the truncated text.
      if (words.overflow_text && e.declared_overflows_u64()) return noun + " pack payload length overflows";
      return "truncated " + noun + " pack: header declares " + base::num::u128_to_string(e.declared) +
             " bytes, file has " + std::to_string(e.file_bytes);
  }
  return {};
}

}  // namespace pack
