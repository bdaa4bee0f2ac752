// Compression codecs over zlib, zstd and bzip2. Every decoder takes an output
// ceiling and fails rather than growing past it; callers map the error kind
// to their own words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace codec {

enum class CodecErrorKind {
  Corrupt,        // the stream is not valid for the codec
  Truncated,      // the stream ends before its end marker
  TooLarge,       // the output would pass the caller's ceiling
  SizeMismatch,   // the output differs from the expected size
  Internal,       // the library refused to start
};

struct CodecError {
  CodecErrorKind kind;
  std::string text;  // the library's own words
};

using Bytes = std::vector<std::byte>;

// zlib-wrapped deflate (RFC 1950). Fails on a stream that ends before its
// end marker, and on output beyond ceiling.
std::expected<Bytes, CodecError> zlib_inflate(std::span<const std::byte> in, std::size_t ceiling);
// Inflates into exactly out.size() bytes; any other length is SizeMismatch.
std::expected<void, CodecError> zlib_inflate_exact(std::span<const std::byte> in, std::span<std::byte> out);
std::expected<Bytes, CodecError> zlib_deflate(std::span<const std::byte> in, int level);

// gzip (RFC 1952) decoding with a ceiling.
std::expected<Bytes, CodecError> gzip_inflate(std::span<const std::byte> in, std::size_t ceiling);

// One zstd frame per call.
std::expected<Bytes, CodecError> zstd_compress(std::span<const std::byte> in, int level);
// A zstd compression context kept across frames, so that many small frames
// (tiles, chunks) pay for the context's tables once. Not shareable between
// threads: keep one per worker. Its frames are byte-identical to
// zstd_compress at the same level.
class ZstdCompressor {
 public:
  explicit ZstdCompressor(int level);
  ~ZstdCompressor();
  ZstdCompressor(ZstdCompressor&& o) noexcept;
  ZstdCompressor& operator=(ZstdCompressor&& o) noexcept;
  ZstdCompressor(const ZstdCompressor&) = delete;
  ZstdCompressor& operator=(const ZstdCompressor&) = delete;

  [[nodiscard]] int level() const noexcept { return level_; }
  // One frame holding `in`, exactly as long as it is (no spare capacity).
  std::expected<Bytes, CodecError> compress(std::span<const std::byte> in);

 private:
  void* ctx_ = nullptr;  // ZSTD_CCtx
  int level_ = 0;
  Bytes scratch_;        // compressBound-sized staging for the frame
};

// Decodes exactly out.size() bytes with the given window-log limit, then
// probes one more byte: more output is SizeMismatch.
std::expected<void, CodecError> zstd_decompress_exact(std::span<const std::byte> in, std::span<std::byte> out,
                                                      int window_log_max);

// bzip2 decoding of one or several concatenated streams, with a ceiling.
std::expected<Bytes, CodecError> bzip2_decompress(std::span<const std::byte> in, std::size_t ceiling,
                                                  bool concatenated);

}  // namespace codec
