/*
 * Turns one stored chunk back into array elements by undoing its codec chain from the last step to
 * the first. decode_chunk walks the byte codecs backwards, verifying and cutting off checksums and
 * handing compressed data to decode_exact or decode_bounded, then swaps big-endian elements and
 * finally undoes the transposes. The choice between the two helpers depends on what is known about
 * the output: the compressor nearest the raw elements must yield the chunk's own size, while those
 * applied after it only have a ceiling. The first failure ends the decode and comes back as text,
 * without the chunk's name.
 */
#include "chunk_decode.hpp"

#include <algorithm>
#include <cstring>

#include "base/result.hpp"
#include "codec/codec.hpp"
#include "crc32c.hpp"

namespace zarr::detail {
namespace {

// Compressed chunks are never this much larger than their content.
std::uint64_t intermediate_ceiling(std::uint64_t nbytes) { return nbytes * 4 + (1u << 20); }

std::string codec_failure(BytesCodecKind k, const codec::CodecError& e) {
  return std::string(bytes_codec_name(k)) + " decoding failed: " + e.text;
}

// Fills the whole of out or returns a reason. After a failure out may be partly written, so
// decode_chunk drops the buffer instead of using it.
std::expected<void, std::string> decode_exact(BytesCodecKind k, std::span<const std::byte> in,
                                              std::span<std::byte> out) {
  switch (k) {
    case BytesCodecKind::Blosc: {
      auto r = codec::blosc_decompress_exact(in, out);
      if (!r) return std::unexpected(codec_failure(k, r.error()));
      return {};
    }
    case BytesCodecKind::Zstd: {
      auto r = codec::zstd_decompress_exact(in, out, 27);
      if (!r) return std::unexpected(codec_failure(k, r.error()));
      return {};
    }
    case BytesCodecKind::Zlib: {
      auto r = codec::zlib_inflate_exact(in, out);
      if (!r) return std::unexpected(codec_failure(k, r.error()));
      return {};
    }
    // These two decoders return a buffer of their own, so the length is compared before the copy.
    // A shorter result would otherwise make memcpy read past its end.
    case BytesCodecKind::Gzip:
    case BytesCodecKind::Bz2: {
      auto r = k == BytesCodecKind::Gzip ? codec::gzip_inflate(in, out.size())
                                         : codec::bzip2_decompress(in, out.size(), false);
      if (!r) return std::unexpected(codec_failure(k, r.error()));
      if (r->size() != out.size()) {
        return std::unexpected(std::string(bytes_codec_name(k)) + " decoding gave " + std::to_string(r->size()) +
                               " bytes, expected " + std::to_string(out.size()));
      }
      std::memcpy(out.data(), r->data(), out.size());
      return {};
    }
    case BytesCodecKind::Lz4:
      return numcodecs_lz4_decode(in, out);
    // decode_chunk handles checksums itself and never passes this kind, so it falls through to the
    // error below.
    case BytesCodecKind::Crc32c:
      break;
  }
  return std::unexpected("crc32c is not a compressor");
}

// For a compressor whose input was itself compressed: the exact output size is not known, so the
// ceiling limits how much is produced.
std::expected<Bytes, std::string> decode_bounded(BytesCodecKind k, std::span<const std::byte> in,
                                                 std::uint64_t ceiling) {
  switch (k) {
    case BytesCodecKind::Gzip: {
      auto r = codec::gzip_inflate(in, ceiling);
      if (!r) return std::unexpected(codec_failure(k, r.error()));
      return std::move(*r);
    }
    case BytesCodecKind::Zlib: {
      auto r = codec::zlib_inflate(in, ceiling);
      if (!r) return std::unexpected(codec_failure(k, r.error()));
      return std::move(*r);
    }
    case BytesCodecKind::Bz2: {
      auto r = codec::bzip2_decompress(in, ceiling, false);
      if (!r) return std::unexpected(codec_failure(k, r.error()));
      return std::move(*r);
    }
    case BytesCodecKind::Blosc: {
      // The length test has to come first, because the size field is read from bytes 4 to 7 of the
      // header.
      if (in.size() < 16) return std::unexpected("blosc decoding failed: the frame is shorter than its header");
      std::uint32_t nbytes = 0;
      std::memcpy(&nbytes, in.data() + 4, 4);  // little-endian header field
      // Compared before the allocation, since a damaged 32-bit field could otherwise ask for
      // almost 4 GiB.
      if (nbytes > ceiling) return std::unexpected("blosc decoding failed: the header declares too many bytes");
      Bytes out(nbytes);
      auto r = codec::blosc_decompress_exact(in, out);
      if (!r) return std::unexpected(codec_failure(k, r.error()));
      return out;
    }
    // Zstd, Lz4 and Crc32c end up here and are refused by name.
    default:
      break;
  }
  return std::unexpected(std::string(bytes_codec_name(k)) + " is only supported as the first compressor of a chain");
}

// Reverses one transpose: `in` is row-major over the transposed shape.
Bytes untranspose(const Bytes& in, const std::vector<std::uint64_t>& shape, const std::vector<std::size_t>& order,
                  std::size_t es) {
  const std::size_t n = shape.size();
  // For shape {2, 3} the strides are {3, 1}. With order {1, 0} the transposed shape is {3, 2} and
  // its strides are {1, 3}, so the elements read in sequence go to 0, 3, 1, 4, 2, 5.
  std::vector<std::uint64_t> stride(n, 1);  // strides of the untransposed shape, in elements
  for (std::size_t i = n; i-- > 1;) stride[i - 1] = stride[i] * shape[i];
  std::vector<std::uint64_t> tshape(n), tstride(n);
  for (std::size_t i = 0; i < n; ++i) {
    tshape[i] = shape[order[i]];
    tstride[i] = stride[order[i]];
  }
  Bytes out(in.size());
  std::vector<std::uint64_t> idx(n, 0);
  const std::uint64_t count = in.size() / es;
  std::uint64_t dst = 0;
  for (std::uint64_t k = 0; k < count; ++k) {
    std::memcpy(out.data() + dst * es, in.data() + k * es, es);
    // Counts idx up like an odometer, last axis first, and keeps dst in step. An axis that reaches
    // its extent takes its whole contribution back out of dst and carries into the axis before it.
    // With no axes the loop does nothing and the single element stays at 0.
    for (std::size_t d = n; d-- > 0;) {
      ++idx[d];
      dst += tstride[d];
      if (idx[d] < tshape[d]) break;
      dst -= tstride[d] * tshape[d];
      idx[d] = 0;
    }
  }
  return out;
}

}  // namespace

void swap_elements(std::span<std::byte> data, std::size_t es) noexcept {
  // One-byte elements have no order to reverse; the test also keeps a size of 0 from looping
  // forever.
  if (es <= 1) return;
  for (std::size_t i = 0; i + es <= data.size(); i += es)
    std::reverse(data.begin() + static_cast<std::ptrdiff_t>(i), data.begin() + static_cast<std::ptrdiff_t>(i + es));
}

std::expected<void, std::string> numcodecs_lz4_decode(std::span<const std::byte> in, std::span<std::byte> out) {
  if (in.size() < 4) return std::unexpected("lz4 decoding failed: the frame is shorter than its 4-byte size");
  // Built byte by byte, so the result does not depend on the host's byte order: 10 01 00 00 in hex
  // gives 0x110, or 272.
  const std::uint32_t declared = static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
                                 static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
  if (declared != out.size()) {
    return std::unexpected("lz4 frame declares " + std::to_string(declared) + " bytes, expected " +
                           std::to_string(out.size()));
  }
  auto got = codec::lz4_block_decode(in.subspan(4), out);
  if (!got) return std::unexpected("lz4 decoding failed: " + got.error().text);
  // The declared size can be right while the block still decodes to fewer bytes, so the real count
  // is checked as well.
  if (*got != out.size()) {
    return std::unexpected("lz4 decoding gave " + std::to_string(*got) + " bytes, expected " +
                           std::to_string(out.size()));
  }
  return {};
}

std::expected<Bytes, std::string> decode_chunk(const CodecChain& chain, ElementType type,
                                               const std::vector<std::uint64_t>& chunk_shape, Bytes data) {
  const std::size_t es = element_size(type);
  // An empty shape leaves one element's size, which is what a zero-dimensional array stores per
  // chunk.
  std::uint64_t nbytes = es;
  for (auto e : chunk_shape) nbytes *= e;  // checked when the metadata was read
  const auto& codecs = chain.bytes_codecs;
  bool decoded = false;
  for (std::size_t k = codecs.size(); k-- > 0;) {
    const BytesCodecKind kind = codecs[k];
    if (kind == BytesCodecKind::Crc32c) {
      if (data.size() < 4) return std::unexpected("crc32c: the chunk is shorter than its checksum");
      // The checksum is the last four bytes and covers everything before them. The loop starts at
      // the highest byte, so 78 56 34 12 in hex reads as 0x12345678.
      const std::size_t body = data.size() - 4;
      std::uint32_t stored = 0;
      for (int b = 3; b >= 0; --b)
        stored = (stored << 8) | static_cast<std::uint8_t>(data[body + static_cast<std::size_t>(b)]);
      const std::uint32_t actual = crc32c(std::span(data).first(body));
      if (stored != actual) return std::unexpected("crc32c checksum mismatch");
      data.resize(body);
      continue;
    }
    // True when nothing but checksums stands before k. In the chain zstd, crc32c, gzip, the gzip
    // step is undone with a ceiling, the checksum is removed, and zstd then has to give exactly
    // nbytes.
    const bool first_compressor = std::none_of(codecs.begin(), codecs.begin() + static_cast<std::ptrdiff_t>(k),
                                               [](BytesCodecKind c) { return c != BytesCodecKind::Crc32c; });
    if (first_compressor) {
      Bytes out(nbytes);
      TESSOR_TRY(decode_exact(kind, data, out));
      data = std::move(out);
      decoded = true;
    } else {
      TESSOR_ASSIGN_OR_RETURN(auto r, decode_bounded(kind, data, intermediate_ceiling(nbytes)));
      data = std::move(r);
    }
  }
  // Without a compressor nothing has compared the length yet. Four float32 elements must be 16
  // bytes here, after a checksum has been cut off.
  if (!decoded && data.size() != nbytes) {
    return std::unexpected("the chunk holds " + std::to_string(data.size()) + " bytes, expected " +
                           std::to_string(nbytes));
  }
  if (chain.big_endian) swap_elements(data, es);
  // Transposes are undone last to first; each one's input shape is the
  // chunk shape permuted by every transpose up to it.
  std::vector<std::vector<std::uint64_t>> shapes{chunk_shape};
  // Chunk shape {2, 3, 4} with order {2, 0, 1} becomes {4, 2, 3}. Entry t is the shape before
  // transpose t, which is the shape that undoing it must restore.
  for (const auto& order : chain.transposes) {
    std::vector<std::uint64_t> next(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) next[i] = shapes.back()[order[i]];
    shapes.push_back(std::move(next));
  }
  for (std::size_t t = chain.transposes.size(); t-- > 0;) data = untranspose(data, shapes[t], chain.transposes[t], es);
  return data;
}

}  // namespace zarr::detail
