// Compression codecs over zlib, zstd, bzip2 and c-blosc, and our own LZ4
// block decoder. Every decoder takes an output
// ceiling and fails rather than growing past it; callers map the error kind
// to their own words. Memory that a codec cannot have (for its output, or
// for a library's own state: zlib's Z_MEM_ERROR, bzip2's BZ_MEM_ERROR,
// zstd's allocation error) is never a kind of bad input: it is thrown as
// std::bad_alloc, as a failed allocation is.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory/anonymous_mapping.hpp"

namespace codec {

enum class CodecErrorKind {
  Corrupt,       // the stream is not valid for the codec
  Truncated,     // the stream ends before its end marker
  TooLarge,      // the output would pass the caller's ceiling
  SizeMismatch,  // the output differs from the expected size
  Internal,      // the library refused to start
};

struct CodecError {
  CodecErrorKind kind;
  std::string text;  // the library's own words

  [[nodiscard]] std::string message() const { return text; }
};

using Bytes = std::vector<std::byte>;

// zlib-wrapped deflate (RFC 1950). Fails on a stream that ends before its
// end marker, and on output beyond ceiling.
std::expected<Bytes, CodecError> zlib_inflate(std::span<const std::byte> in, std::size_t ceiling);
// Inflates into the caller's buffer and gives the byte count; output that
// would pass out.size() is TooLarge. Same failures as zlib_inflate, without
// an allocation per call.
std::expected<std::size_t, CodecError> zlib_inflate_into(std::span<const std::byte> in, std::span<std::byte> out);
// Inflates into exactly out.size() bytes; any other length is SizeMismatch.
std::expected<void, CodecError> zlib_inflate_exact(std::span<const std::byte> in, std::span<std::byte> out);
std::expected<Bytes, CodecError> zlib_deflate(std::span<const std::byte> in, int level);

// gzip (RFC 1952) decoding with a ceiling.
std::expected<Bytes, CodecError> gzip_inflate(std::span<const std::byte> in, std::size_t ceiling);

// An archive object that may be gzip-wrapped as a whole. Input that is
// shorter than 2 bytes or does not start with 1F 8B comes back as none (the
// caller keeps its own bytes; nothing is copied). Otherwise the member is
// expanded into at most ceiling + 1 bytes and checked, in this order, each
// text opening with the caller's label:
//   "{label} will not expand: {cause}"  (cause: "invalid gzip header",
//       "corrupt deflate stream" or "corrupt gzip stream does not have a
//       matching checksum")
//   "{label} expands past the 536870912-byte ceiling; refusing rather than
//       decompressing without bound"
//   "{label} is {n} bytes, too few to hold a gzip member's header and trailer"
//       (input shorter than 18 bytes)
//   "{label} is incomplete: its trailer declares {isize} expanded bytes and
//       {n} came out. A member cut short can still decode to a prefix without
//       erroring, and " + prefix_note
//       (the last four input bytes, little-endian, differ from the expanded
//       length modulo 2^32)
// A member that stops before its trailer but whose last four bytes happen
// to match is still refused: "{label} will not expand: unexpected end of file".
// The expansion grows by pieces (PieceBytes): at most the expanded bytes and
// one piece are held, never twice the ceiling.
inline constexpr std::size_t kGunzipCeiling = 536870912;
inline constexpr std::string_view kVolumePrefixNote =
    "a prefix of a volume is not a short volume -- it is the first N radials with no way to tell how many are "
    "missing";
inline constexpr std::string_view kFieldPrefixNote = "a prefix of a field is not a small field";
std::expected<std::optional<Bytes>, CodecError> gunzip_if_wrapped(std::span<const std::byte> in, std::string_view label,
                                                                  std::string_view prefix_note = kVolumePrefixNote,
                                                                  std::size_t ceiling = kGunzipCeiling);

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
  Bytes scratch_;  // compressBound-sized staging for the frame
};

// Decodes exactly out.size() bytes with the given window-log limit, then
// probes one more byte: more output is SizeMismatch.
std::expected<void, CodecError> zstd_decompress_exact(std::span<const std::byte> in, std::span<std::byte> out,
                                                      int window_log_max);

// A ceiling shared by decoders that run at once on parts of one whole (the
// blocks of one volume): each adds what it produces, and every decoder that
// sees the sum pass `limit` stops with TooLarge. Whether the sum passes does
// not depend on the order the decoders run in; which of them stops does.
struct SharedCeiling {
  explicit SharedCeiling(std::size_t l) noexcept : limit(l) {}
  const std::size_t limit;
  std::atomic<std::size_t> used{0};
  // Adds n produced bytes; true when the sum has passed the limit.
  bool add(std::size_t n) noexcept { return used.fetch_add(n, std::memory_order_relaxed) + n > limit; }
  [[nodiscard]] bool passed() const noexcept { return used.load(std::memory_order_relaxed) > limit; }
};

// Decoded bytes held in pieces of memory mapped for them alone, so that a
// decoder's output grows without copying what it holds (a vector growing
// by doubling holds the old and the new buffer at once, nearly twice its
// ceiling on its last step), and so that each piece goes back to the system
// as soon as it has been copied out. Move-only.
class PieceBytes {
 public:
  PieceBytes() = default;
  // A moved-from buffer is empty.
  PieceBytes(PieceBytes&& o) noexcept;
  PieceBytes& operator=(PieceBytes&& o) noexcept;
  PieceBytes(const PieceBytes&) = delete;
  PieceBytes& operator=(const PieceBytes&) = delete;
  ~PieceBytes() = default;

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  // Room for the next bytes, at most `most` (at least 1): the rest of the
  // last piece, or a new piece. Throws std::bad_alloc when no memory can be
  // had.
  std::span<std::byte> room(std::size_t most);
  // n bytes were written at the start of the last room.
  void grew(std::size_t n) noexcept;
  // Copies every byte to dest (at least size() bytes), handing each piece
  // back to the system once it is copied; the buffer is then empty.
  void drain_into(std::byte* dest) noexcept;
  // The bytes as one vector of exactly size(), built the same way: never
  // more than the bytes and one piece are held at once.
  Bytes take();

 private:
  struct Piece {
    base::AnonymousMapping memory;  // its size is the piece's capacity
    std::size_t used = 0;
  };
  void release() noexcept;
  std::vector<Piece> pieces_;
  std::size_t size_ = 0;
  std::size_t next_ = 0;  // the size of the next piece to map
};

// bzip2 decoding of one or several concatenated streams, with a ceiling.
// Output past the ceiling is TooLarge, decided before it is kept. Decoding
// stops at the end of the first stream unless `concatenated`; bytes after it
// are ignored. With `shared`, every produced byte also counts against it.
// The output grows by pieces: at most the output and one piece are held.
std::expected<PieceBytes, CodecError> bzip2_decompress_pieces(std::span<const std::byte> in, std::size_t ceiling,
                                                              bool concatenated, SharedCeiling* shared = nullptr);
std::expected<Bytes, CodecError> bzip2_decompress(std::span<const std::byte> in, std::size_t ceiling, bool concatenated,
                                                  SharedCeiling* shared = nullptr);

// The ceiling of one inflated acquisition object (a model source file as
// fetched), and the text that refuses an object inflating past it.
inline constexpr std::size_t kAcquisitionObjectCeiling = std::size_t{4} << 30;
std::string acquisition_ceiling_text(std::string_view label, std::size_t ceiling);
// One LZ4 block (no frame) into out; gives the bytes produced. Texts:
// "expected another byte, found none", "literal is out of bounds of the
// input", "0 is not a valid match offset", "the offset to copy is not
// contained in the decompressed buffer", "provided output is too small for
// the decompressed data, actual {cap}, expected {needed}".
std::expected<std::size_t, CodecError> lz4_block_decode(std::span<const std::byte> in, std::span<std::byte> out);

// One blosc 1.x frame (any of its compressors and shuffles) into exactly
// out.size() bytes. The header must declare exactly in.size() compressed
// bytes and out.size() decompressed bytes; it is checked before decoding.
std::expected<void, CodecError> blosc_decompress_exact(std::span<const std::byte> in, std::span<std::byte> out);
// One blosc frame (compressor "blosclz", "lz4", "lz4hc", "snappy", "zlib"
// or "zstd"; shuffle 0 none, 1 byte, 2 bit), single-threaded.
std::expected<Bytes, CodecError> blosc_compress(std::span<const std::byte> in, std::string_view compressor, int level,
                                                int shuffle, std::size_t typesize);

}  // namespace codec
