// The HDF5 LZ4 filter (id 32004) and an LZ4 block decoder.
#include <cstring>

#include <fmt/format.h>

#include "layra/format.hpp"

namespace layra {

namespace {

Hdf5Error lz4_error(const std::string& text) {
  return text_error(Hdf5ErrorKind::DecompressionFailed, "LZ4: " + text);
}

std::uint64_t be(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Decodes one LZ4 block into out[0, cap); returns the bytes produced.
Result<std::uint64_t> decode_block(std::span<const std::uint8_t> in, std::uint8_t* out, std::uint64_t cap) {
  std::uint64_t ip = 0;
  std::uint64_t op = 0;
  const std::uint64_t n = in.size();
  auto read_len = [&](std::uint64_t base) -> Result<std::uint64_t> {
    std::uint64_t len = base;
    if (base == 15) {
      while (true) {
        if (ip >= n) return std::unexpected(lz4_error("expected another byte, found none"));
        const std::uint8_t b = in[ip++];
        len += b;
        if (len > (std::uint64_t{1} << 40)) return std::unexpected(lz4_error("literal is out of bounds of the input"));
        if (b != 255) break;
      }
    }
    return len;
  };
  while (true) {
    if (ip >= n) return std::unexpected(lz4_error("expected another byte, found none"));
    const std::uint8_t token = in[ip++];
    auto lit = read_len(token >> 4);
    if (!lit) return std::unexpected(lit.error());
    if (*lit > n - ip) return std::unexpected(lz4_error("literal is out of bounds of the input"));
    if (*lit > cap - op) {
      return std::unexpected(lz4_error(fmt::format(
          "provided output is too small for the decompressed data, actual {}, expected {}", cap, op + *lit)));
    }
    std::memcpy(out + op, in.data() + ip, *lit);
    ip += *lit;
    op += *lit;
    if (ip == n) return op;  // the last sequence holds literals only
    if (n - ip < 2) return std::unexpected(lz4_error("expected another byte, found none"));
    const std::uint64_t offset = std::uint64_t{in[ip]} | (std::uint64_t{in[ip + 1]} << 8);
    ip += 2;
    if (offset == 0) return std::unexpected(lz4_error("0 is not a valid match offset"));
    if (offset > op) return std::unexpected(lz4_error("the offset to copy is not contained in the decompressed buffer"));
    auto mlen = read_len(token & 0x0F);
    if (!mlen) return std::unexpected(mlen.error());
    const std::uint64_t len = *mlen + 4;
    if (len > cap - op) {
      return std::unexpected(lz4_error(fmt::format(
          "provided output is too small for the decompressed data, actual {}, expected {}", cap, op + len)));
    }
    std::uint8_t* dst = out + op;
    const std::uint8_t* src = dst - offset;
    if (offset >= len) {
      std::memcpy(dst, src, len);
    } else {
      for (std::uint64_t i = 0; i < len; ++i) dst[i] = src[i];
    }
    op += len;
  }
}

}  // namespace

Result<Bytes> lz4_filter_decode(std::span<const std::uint8_t> input, std::uint64_t output_limit) {
  if (input.size() < 8) return std::unexpected(lz4_error("input too short for header"));
  const std::uint64_t total = be(input.data(), 8);
  if (total > output_limit) {
    return std::unexpected(lz4_error(fmt::format("declared size {} exceeds the chunk size", total)));
  }
  Bytes out(total);
  std::uint64_t produced = 0;
  std::uint64_t p = 8;
  std::uint64_t block = 0;
  bool first = true;
  const std::uint64_t len = input.size();
  while (p < len && produced < total) {
    if (first) {
      if (len - p < 8) return std::unexpected(lz4_error("truncated block header"));
      block = be(input.data() + p, 4);
      p += 4;
      first = false;
    } else if (len - p < 4) {
      return std::unexpected(lz4_error("truncated block header"));
    }
    const std::uint64_t k = be(input.data() + p, 4);
    p += 4;
    if (len - p < k) return std::unexpected(lz4_error("truncated block data"));
    const std::uint64_t d = std::min(block, total - produced);
    if (d == 0) return std::unexpected(lz4_error("block size is zero"));
    if (k == d) {
      std::memcpy(out.data() + produced, input.data() + p, k);
      produced += k;
    } else {
      auto got = decode_block(input.subspan(p, k), out.data() + produced, d);
      if (!got) return std::unexpected(got.error());
      produced += *got;
    }
    p += k;
  }
  if (produced != total) {
    return std::unexpected(lz4_error(fmt::format("decoded {} bytes, header declares {}", produced, total)));
  }
  return out;
}

}  // namespace layra
