// Blosc 1.x frames through c-blosc. The 16-byte header is checked against
// the input and the expected size before c-blosc sees the frame, since its
// decompressor trusts the header's compressed size.
#include <blosc.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "codec/codec.hpp"

namespace codec {

std::expected<void, CodecError> blosc_decompress_exact(std::span<const std::byte> in, std::span<std::byte> out) {
  if (in.size() < BLOSC_MIN_HEADER_LENGTH) {
    return std::unexpected(CodecError{CodecErrorKind::Truncated,
                                      "blosc frame of " + std::to_string(in.size()) + " bytes is shorter than its " +
                                          std::to_string(BLOSC_MIN_HEADER_LENGTH) + "-byte header"});
  }
  std::size_t nbytes = 0, cbytes = 0, blocksize = 0;
  blosc_cbuffer_sizes(in.data(), &nbytes, &cbytes, &blocksize);
  if (cbytes != in.size()) {
    return std::unexpected(CodecError{cbytes > in.size() ? CodecErrorKind::Truncated : CodecErrorKind::Corrupt,
                                      "blosc header declares " + std::to_string(cbytes) +
                                          " compressed bytes, the frame holds " + std::to_string(in.size())});
  }
  if (nbytes != out.size()) {
    return std::unexpected(CodecError{
        CodecErrorKind::SizeMismatch,
        "blosc header declares " + std::to_string(nbytes) + " bytes, expected " + std::to_string(out.size())});
  }
  std::size_t checked = 0;
  if (blosc_cbuffer_validate(in.data(), in.size(), &checked) != 0 || checked != nbytes) {
    return std::unexpected(CodecError{CodecErrorKind::Corrupt, "blosc header is not valid"});
  }
  if (nbytes == 0) return {};
  // c-blosc takes a scratch of two blocks, and its inner decoder's state,
  // without checking that it got them (it writes through a null scratch),
  // and reads a failed allocation of its inner decoder as a failed frame:
  // memory that cannot be had is found here first, as the caller's
  // std::bad_alloc.
  std::size_t typesize = 0;
  int flags = 0;
  blosc_cbuffer_metainfo(in.data(), &typesize, &flags);
  constexpr std::size_t kInnerDecoderState = std::size_t{128} << 10;
  void* scratch = nullptr;
  if (::posix_memalign(&scratch, 32, 2 * blocksize + typesize * sizeof(std::int32_t) + kInnerDecoderState) != 0)
    throw std::bad_alloc();
  std::free(scratch);
  const int rc = blosc_decompress_ctx(in.data(), out.data(), out.size(), 1);
  if (rc < 0) {
    return std::unexpected(
        CodecError{CodecErrorKind::Corrupt, "blosc decompression failed with code " + std::to_string(rc)});
  }
  if (static_cast<std::size_t>(rc) != out.size()) {
    return std::unexpected(
        CodecError{CodecErrorKind::SizeMismatch,
                   "blosc decompressed " + std::to_string(rc) + " bytes, expected " + std::to_string(out.size())});
  }
  return {};
}

std::expected<Bytes, CodecError> blosc_compress(std::span<const std::byte> in, std::string_view compressor, int level,
                                                int shuffle, std::size_t typesize) {
  Bytes out(in.size() + BLOSC_MAX_OVERHEAD);
  const std::string name(compressor);
  const int rc =
      blosc_compress_ctx(level, shuffle, typesize, in.size(), in.data(), out.data(), out.size(), name.c_str(), 0, 1);
  if (rc <= 0) return std::unexpected(CodecError{CodecErrorKind::Internal, "blosc compressor " + name + " refused"});
  out.resize(static_cast<std::size_t>(rc));
  return out;
}

}  // namespace codec
