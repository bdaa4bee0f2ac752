// The HDF5 LZ4 filter (id 32004): big-endian framing around LZ4 blocks.
#include <cstring>

#include <fmt/format.h>

#include "base/result.hpp"
#include "codec/codec.hpp"

#include "layra/internal/format.hpp"

namespace layra {

namespace {

constexpr std::uint64_t kLz4MostExpansion = 256;

Hdf5Error lz4_error(const std::string& text) { return text_error(Hdf5ErrorKind::DecompressionFailed, "LZ4: " + text); }

std::uint64_t be(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Decodes one LZ4 block into out[0, cap); returns the bytes produced.
Result<std::uint64_t> decode_block(std::span<const std::uint8_t> in, std::uint8_t* out, std::uint64_t cap) {
  auto got = codec::lz4_block_decode(std::as_bytes(in), std::span(reinterpret_cast<std::byte*>(out), cap));
  if (!got) return std::unexpected(lz4_error(got.error().text));
  return static_cast<std::uint64_t>(*got);
}

}  // namespace

Result<Bytes> lz4_filter_decode(std::span<const std::uint8_t> input, std::uint64_t output_limit) {
  if (input.size() < 8) return std::unexpected(lz4_error("input too short for header"));
  const std::uint64_t total = be(input.data(), 8);
  if (total > output_limit) {
    return std::unexpected(lz4_error(fmt::format("declared size {} exceeds the chunk size", total)));
  }
  // An LZ4 block yields at most 255 bytes per byte it holds (a match whose
  // length takes one more byte per 255): a chunk declared larger cannot
  // come out of this input, and is refused before its buffer is made.
  if (total / kLz4MostExpansion > input.size()) {
    return std::unexpected(
        lz4_error(fmt::format("declared size {} exceeds what {} stored bytes can hold", total, input.size())));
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
      TESSOR_ASSIGN_OR_RETURN(auto got, decode_block(input.subspan(p, k), out.data() + produced, d));
      produced += got;
    }
    p += k;
  }
  if (produced != total) {
    return std::unexpected(lz4_error(fmt::format("decoded {} bytes, header declares {}", produced, total)));
  }
  return out;
}

}  // namespace layra
