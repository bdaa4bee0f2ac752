// The LZ4 block format: sequences of a token, literals and a back
// reference. Every length and offset is checked against the input and the
// output before it is used.
#include <cstring>
#include <string>

#include "codec/codec.hpp"

namespace codec {
namespace {

// Takes the text by value and moves it into the error, so a message built by the caller isn't
// copied again.
CodecError lz4_error(CodecErrorKind k, std::string text) { return CodecError{k, std::move(text)}; }

std::string too_small(std::uint64_t cap, std::uint64_t want) {
  return "provided output is too small for the decompressed data, actual " + std::to_string(cap) + ", expected " +
         std::to_string(want);
}

}  // namespace

// Two cursors drive the loop: ip into the input and op into the output. ip never passes n and op
// never passes cap, so n - ip and cap - op can't wrap below zero.
std::expected<std::size_t, CodecError> lz4_block_decode(std::span<const std::byte> input, std::span<std::byte> out) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(input.data());
  auto* dst_base = reinterpret_cast<std::uint8_t*>(out.data());
  const std::uint64_t n = input.size();
  const std::uint64_t cap = out.size();
  std::uint64_t ip = 0;
  std::uint64_t op = 0;
  // Lengths 0 to 14 fit in the nibble and consume no input. At 15, bytes are added up to and
  // including the first that isn't 255: 15, then 255 and 10, gives 280.
  auto read_len = [&](std::uint64_t base) -> std::expected<std::uint64_t, CodecError> {
    std::uint64_t len = base;
    if (base == 15) {
      while (true) {
        if (ip >= n) return std::unexpected(lz4_error(CodecErrorKind::Truncated, "expected another byte, found none"));
        const std::uint8_t b = in[ip++];
        len += b;
        if (len > (std::uint64_t{1} << 40)) {
          return std::unexpected(lz4_error(CodecErrorKind::Corrupt, "literal is out of bounds of the input"));
        }
        if (b != 255) break;
      }
    }
    return len;
  };
  while (true) {
    if (ip >= n) return std::unexpected(lz4_error(CodecErrorKind::Truncated, "expected another byte, found none"));
    const std::uint8_t token = in[ip++];
    auto lit = read_len(token >> 4);
    if (!lit) return std::unexpected(lit.error());
    if (*lit > n - ip)
      return std::unexpected(lz4_error(CodecErrorKind::Corrupt, "literal is out of bounds of the input"));
    if (*lit > cap - op) return std::unexpected(lz4_error(CodecErrorKind::TooLarge, too_small(cap, op + *lit)));
    if (*lit > 0) std::memcpy(dst_base + op, in + ip, *lit);
    ip += *lit;
    op += *lit;
    // Success has this one exit, so input that stops right after a match fails for want of a
    // token.
    if (ip == n) return static_cast<std::size_t>(op);  // the last sequence holds literals only
    if (n - ip < 2) return std::unexpected(lz4_error(CodecErrorKind::Truncated, "expected another byte, found none"));
    // Low byte first: 04 00 is 4.
    const std::uint64_t offset = std::uint64_t{in[ip]} | (std::uint64_t{in[ip + 1]} << 8);
    ip += 2;
    if (offset == 0) return std::unexpected(lz4_error(CodecErrorKind::Corrupt, "0 is not a valid match offset"));
    if (offset > op) {
      return std::unexpected(
          lz4_error(CodecErrorKind::Corrupt, "the offset to copy is not contained in the decompressed buffer"));
    }
    // The match's extra length bytes follow the offset, so this read must come after ip += 2.
    auto mlen = read_len(token & 0x0F);
    if (!mlen) return std::unexpected(mlen.error());
    // The shortest match is 4 bytes, so nibble 0 means 4.
    const std::uint64_t len = *mlen + 4;
    if (len > cap - op) return std::unexpected(lz4_error(CodecErrorKind::TooLarge, too_small(cap, op + len)));
    std::uint8_t* dst = dst_base + op;
    const std::uint8_t* src = dst - offset;
    // An overlapping match rereads bytes it has just written, which memcpy doesn't allow. Offset 1
    // and length 5 after "a" must give five more "a"s, hence the forward byte loop.
    if (offset >= len) {
      std::memcpy(dst, src, len);
    } else {
      for (std::uint64_t i = 0; i < len; ++i) dst[i] = src[i];
    }
    op += len;
  }
}

}  // namespace codec
