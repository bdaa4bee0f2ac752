/*
 * Turns compressed bytes into bounded output, and plain bytes into frames, through zlib,
 * libdeflate, bzip2 and zstd. The zlib and bzip2 loops share one shape: refill the library's
 * input, offer it output room, count what it produced, then sort the return code into finished,
 * failed, too long or out of input. Wrapped gzip and bzip2 write into PieceBytes, asking room()
 * for space, reporting the bytes with grew() and handing them over at the end. The zlib and bzip2
 * states are C structs without destructors, so an exit path added to those loops has to end the
 * state before it returns or throws.
 */
#include "codec/codec.hpp"

#include <bzlib.h>
#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace codec {
namespace {

// Pieces start small (most outputs are) and double up to 8 MiB.
constexpr std::size_t kFirstPiece = std::size_t{64} << 10;
constexpr std::size_t kLargestPiece = std::size_t{8} << 20;
// The most a bzip2 decoder under a shared ceiling produces per step.
constexpr std::size_t kSharedStep = std::size_t{1} << 20;

CodecError err(CodecErrorKind k, std::string t) { return CodecError{k, std::move(t)}; }

// A library that could not have the memory it needs has not read its input:
// the failure is the caller's std::bad_alloc, never a kind of bad input.
void throw_if_out_of_memory_zlib(int rc) {
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
}
// Starts `zs` for a stream of `window_bits`; memory zlib cannot have is
// thrown, any other refusal gives false.
bool start_inflate(z_stream& zs, int window_bits) {
  // Callers pass a value-initialised z_stream: its null allocator fields select zlib's own
  // allocator. When the init fails, zlib has already freed what it took, so callers return on
  // false without inflateEnd.
  const int init = inflateInit2(&zs, window_bits);
  throw_if_out_of_memory_zlib(init);
  return init == Z_OK;
}
void throw_if_out_of_memory_bzip2(int rc) {
  if (rc == BZ_MEM_ERROR) throw std::bad_alloc();
}
void throw_if_out_of_memory_zstd(std::size_t rc) {
  // zstd returns byte counts and error codes through the same size_t, so the value is tested for
  // being an error before its code is read.
  if (ZSTD_isError(rc) && ZSTD_getErrorCode(rc) == ZSTD_error_memory_allocation) throw std::bad_alloc();
}

// Decodes one stream through a 64 KiB stack buffer and appends each chunk to the result.
// window_bits picks the wrapper that zlib expects, so zlib_inflate and gzip_inflate differ only in
// that number. Bytes after the end marker are left unread.
std::expected<Bytes, CodecError> inflate_with(std::span<const std::byte> in, std::size_t ceiling, int window_bits) {
  z_stream zs{};
  if (!start_inflate(zs, window_bits)) {
    return std::unexpected(err(CodecErrorKind::Internal, "inflateInit failed"));
  }
  Bytes out;
  std::size_t in_pos = 0;
  int rc = Z_OK;
  std::byte buf[65536];
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0 && in_pos < in.size()) {
      // avail_in is an unsigned int, so longer input goes in by slices, each handed over once the
      // last is used up. With a 32-bit uInt, 5 GiB goes in as 4294967295 bytes and then
      // 1073741825.
      const std::size_t take = std::min<std::size_t>(in.size() - in_pos, UINT_MAX);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data() + in_pos));
      zs.avail_in = static_cast<uInt>(take);
      in_pos += take;
    }
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = sizeof buf - zs.avail_out;
    // Z_BUF_ERROR means no progress was possible rather than a damaged stream, so it counts as a
    // failure only when the call also gave no bytes.
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && produced > 0)) {
      std::string msg = zs.msg ? zs.msg : "invalid stream";
      inflateEnd(&zs);
      throw_if_out_of_memory_zlib(rc);
      // The output buffer was empty and any remaining input had been supplied, so a Z_BUF_ERROR
      // without output can only mean that the input ran out.
      if (rc == Z_BUF_ERROR) return std::unexpected(err(CodecErrorKind::Truncated, "unexpected end of stream"));
      return std::unexpected(err(CodecErrorKind::Corrupt, msg));
    }
    // Tested before the append, so the result never holds more than the ceiling. With a ceiling of
    // 100000 and full chunks, the first 65536 bytes are kept; the second chunk would make 131072
    // and is refused. Output of exactly the ceiling passes.
    if (out.size() + produced > ceiling) {
      inflateEnd(&zs);
      return std::unexpected(err(CodecErrorKind::TooLarge, "output exceeds " + std::to_string(ceiling) + " bytes"));
    }
    out.insert(out.end(), buf, buf + produced);
    // A call may return Z_OK after reading the last input without giving output, for example when
    // the input ends inside the header. Nothing more can come, so the stream is reported as cut
    // short here.
    if (rc != Z_STREAM_END && produced == 0 && zs.avail_in == 0 && in_pos >= in.size()) {
      inflateEnd(&zs);
      return std::unexpected(err(CodecErrorKind::Truncated, "unexpected end of stream"));
    }
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace

std::expected<Bytes, CodecError> zlib_inflate(std::span<const std::byte> in, std::size_t ceiling) {
  // A positive MAX_WBITS asks for the zlib header and checksum and accepts every window size the
  // format allows. A gzip member fails its header check here and comes back as Corrupt.
  return inflate_with(in, ceiling, MAX_WBITS);
}

std::expected<std::size_t, CodecError> zlib_inflate_into(std::span<const std::byte> in, std::span<std::byte> out) {
  z_stream zs{};
  if (!start_inflate(zs, MAX_WBITS)) {
    return std::unexpected(err(CodecErrorKind::Internal, "inflateInit failed"));
  }
  std::size_t in_pos = 0, out_pos = 0;
  std::byte probe[1];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0 && in_pos < in.size()) {
      const std::size_t take = std::min<std::size_t>(in.size() - in_pos, UINT_MAX);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data() + in_pos));
      zs.avail_in = static_cast<uInt>(take);
      in_pos += take;
    }
    // Once the buffer is full, one probe byte tells a finished stream from
    // one that would go on.
    const bool full = out_pos == out.size();
    const std::size_t give = full ? 1 : std::min<std::size_t>(out.size() - out_pos, UINT_MAX);
    zs.next_out = reinterpret_cast<Bytef*>(full ? probe : out.data() + out_pos);
    zs.avail_out = static_cast<uInt>(give);
    rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = give - zs.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && produced > 0)) {
      std::string msg = zs.msg ? zs.msg : "invalid stream";
      inflateEnd(&zs);
      throw_if_out_of_memory_zlib(rc);
      if (rc == Z_BUF_ERROR) return std::unexpected(err(CodecErrorKind::Truncated, "unexpected end of stream"));
      return std::unexpected(err(CodecErrorKind::Corrupt, msg));
    }
    if (full && produced > 0) {
      inflateEnd(&zs);
      return std::unexpected(err(CodecErrorKind::TooLarge, "output exceeds " + std::to_string(out.size()) + " bytes"));
    }
    // The probe byte lies outside the caller's buffer, so it must not move out_pos; the returned
    // count covers only bytes in `out`.
    out_pos += full ? 0 : produced;
    if (rc != Z_STREAM_END && produced == 0 && zs.avail_in == 0 && in_pos >= in.size()) {
      inflateEnd(&zs);
      return std::unexpected(err(CodecErrorKind::Truncated, "unexpected end of stream"));
    }
  }
  inflateEnd(&zs);
  return out_pos;
}

std::expected<void, CodecError> zlib_inflate_exact(std::span<const std::byte> in, std::span<std::byte> out) {
  // The whole-buffer decoder takes the streams that give exactly the output
  // (bytes after the stream's end are ignored, as zlib ignores them); any
  // stream it refuses is decoded again by zlib, which names the failure.
  if (libdeflate_decompressor* d = libdeflate_alloc_decompressor()) {
    // With a null pointer for the actual length, libdeflate succeeds only if the stream fills
    // out.size() exactly. A refused attempt may leave bytes in `out`; the zlib pass starts again
    // from the beginning of both buffers and writes over them. If the decompressor cannot be
    // allocated, zlib does the whole job.
    const libdeflate_result rc = libdeflate_zlib_decompress(d, in.data(), in.size(), out.data(), out.size(), nullptr);
    libdeflate_free_decompressor(d);
    if (rc == LIBDEFLATE_SUCCESS) return {};
  }
  z_stream zs{};
  if (!start_inflate(zs, MAX_WBITS)) {
    return std::unexpected(err(CodecErrorKind::Internal, "inflateInit failed"));
  }
  std::size_t in_pos = 0, out_pos = 0;
  int rc = Z_OK;
  std::byte probe[1];
  bool probing = false;
  for (;;) {
    if (zs.avail_in == 0 && in_pos < in.size()) {
      const std::size_t take = std::min<std::size_t>(in.size() - in_pos, UINT_MAX);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data() + in_pos));
      zs.avail_in = static_cast<uInt>(take);
      in_pos += take;
    }
    if (out_pos < out.size()) {
      const std::size_t give = std::min<std::size_t>(out.size() - out_pos, UINT_MAX);
      zs.next_out = reinterpret_cast<Bytef*>(out.data() + out_pos);
      zs.avail_out = static_cast<uInt>(give);
      rc = inflate(&zs, Z_NO_FLUSH);
      out_pos += give - zs.avail_out;
    } else {
      probing = true;
      zs.next_out = reinterpret_cast<Bytef*>(probe);
      zs.avail_out = 1;
      rc = inflate(&zs, Z_NO_FLUSH);
      // A written probe byte proves the stream is too long, and this is decided before rc is
      // looked at: a stream that is both too long and damaged further on is reported as
      // SizeMismatch.
      if (zs.avail_out == 0) {
        inflateEnd(&zs);
        return std::unexpected(
            err(CodecErrorKind::SizeMismatch, "inflated data is longer than " + std::to_string(out.size()) + " bytes"));
      }
    }
    if (rc == Z_STREAM_END) break;
    // While input or output room remains, Z_BUF_ERROR just leads to another round. It is final
    // only when every input byte has been supplied and consumed.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && in_pos >= in.size()) {
      inflateEnd(&zs);
      return std::unexpected(err(CodecErrorKind::Truncated, "unexpected end of stream"));
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      std::string msg = zs.msg ? zs.msg : "invalid stream";
      inflateEnd(&zs);
      throw_if_out_of_memory_zlib(rc);
      return std::unexpected(err(CodecErrorKind::Corrupt, msg));
    }
    (void)probing;
  }
  inflateEnd(&zs);
  // Only a stream that ended early can differ here, since a longer one was caught by the probe: 90
  // bytes inflated for a 100-byte buffer gives SizeMismatch, not Truncated, because the stream
  // itself is complete.
  if (out_pos != out.size()) {
    return std::unexpected(err(CodecErrorKind::SizeMismatch, "inflated " + std::to_string(out_pos) +
                                                                 " bytes, expected " + std::to_string(out.size())));
  }
  return {};
}

std::expected<Bytes, CodecError> zlib_deflate(std::span<const std::byte> in, int level) {
  // `bound` serves both ways: compress2 reads it as the capacity of `out` and overwrites it with
  // the compressed length, which the resize below then uses.
  uLongf bound = compressBound(static_cast<uLong>(in.size()));
  Bytes out(bound);
  if (const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &bound, reinterpret_cast<const Bytef*>(in.data()),
                               static_cast<uLong>(in.size()), level);
      rc != Z_OK) {
    throw_if_out_of_memory_zlib(rc);
    return std::unexpected(err(CodecErrorKind::Internal, "deflate failed"));
  }
  out.resize(bound);
  return out;
}

std::expected<Bytes, CodecError> gzip_inflate(std::span<const std::byte> in, std::size_t ceiling) {
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of the zlib
  // ones. Decoding stops at the end of the first member.
  return inflate_with(in, ceiling, 16 + MAX_WBITS);
}

namespace {

// The gzip decoder's own words for a zlib failure.
std::string gzip_cause(const char* zlib_msg) {
  const std::string_view m = zlib_msg ? zlib_msg : "";
  if (m == "incorrect header check" || m == "unknown compression method" || m == "unknown header flags set" ||
      m == "header crc mismatch" || m == "invalid window size")
    return "invalid gzip header";
  if (m == "incorrect data check" || m == "incorrect length check")
    return "corrupt gzip stream does not have a matching checksum";
  return "corrupt deflate stream";
}

}  // namespace

PieceBytes::PieceBytes(PieceBytes&& o) noexcept
    : pieces_(std::move(o.pieces_)), size_(std::exchange(o.size_, 0)), next_(std::exchange(o.next_, 0)) {
  // The standard leaves a moved-from vector merely valid, so it is cleared to keep its pieces in
  // step with a size of zero. With next_ also zero, the source can be filled again, starting from
  // the smallest piece.
  o.pieces_.clear();
}

PieceBytes& PieceBytes::operator=(PieceBytes&& o) noexcept {
  if (this != &o) {
    release();
    pieces_ = std::move(o.pieces_);
    o.pieces_.clear();
    size_ = std::exchange(o.size_, 0);
    next_ = std::exchange(o.next_, 0);
  }
  return *this;
}

void PieceBytes::release() noexcept {
  pieces_.clear();
  size_ = 0;
  next_ = 0;
}

// Hands out the unused tail of the last piece, or maps a new one when that is full. Piece sizes go
// 64 KiB, 128 KiB and so on to 8 MiB at the eighth, each cut down to `most`. If a caller with a
// 100 KiB ceiling fills the first 64 KiB, the second request asks for 36 KiB, not 128. A request
// for zero counts as one, so the span is never empty and a decoder can always make progress.
std::span<std::byte> PieceBytes::room(std::size_t most) {
  most = std::max<std::size_t>(most, 1);
  if (!pieces_.empty() && pieces_.back().used < pieces_.back().memory.size()) {
    Piece& p = pieces_.back();
    return {p.memory.data() + p.used, std::min(most, p.memory.size() - p.used)};
  }
  const std::size_t next = next_ == 0 ? kFirstPiece : std::min(next_ * 2, kLargestPiece);
  // Growing the vector before mapping means push_back needs no allocation once the memory is held.
  // next_ is likewise stored only after the mapping succeeds, so a std::bad_alloc leaves the
  // contents and the size progression as they were.
  pieces_.reserve(pieces_.size() + 1);
  auto memory = base::AnonymousMapping::map_or_throw(std::min(most, next));
  next_ = next;
  // The span is taken before the mapping moves into the vector and is used after it, which relies
  // on the move keeping the mapped address.
  const std::span<std::byte> room{memory.data(), std::min(most, memory.size())};
  pieces_.push_back(Piece{std::move(memory), 0});
  return room;
}

// Needs an earlier room() call, since it writes to the last piece, and an n no larger than the
// span that call gave. Zero is fine: the next room() then offers the same place again.
void PieceBytes::grew(std::size_t n) noexcept {
  pieces_.back().used += n;
  size_ += n;
}

void PieceBytes::drain_into(std::byte* dest) noexcept {
  for (Piece& p : pieces_) {
    // The last piece may be mapped but hold nothing, when the decoder took room and then only read
    // its end marker. Skipping the copy also keeps a null dest away from memcpy when there are no
    // bytes at all.
    if (p.used != 0) std::memcpy(dest, p.memory.data(), p.used);
    dest += p.used;
    p.memory.unmap();
  }
  release();
}

Bytes PieceBytes::take() {
  Bytes out;
  // Reserving the full size up front lets the inserts run without reallocating. It is also the
  // step that can throw, and it comes before any piece is unmapped, so a failure here loses no
  // data.
  out.reserve(size_);
  for (Piece& p : pieces_) {
    out.insert(out.end(), p.memory.data(), p.memory.data() + p.used);
    p.memory.unmap();
  }
  release();
  return out;
}

std::expected<std::optional<Bytes>, CodecError> gunzip_if_wrapped(std::span<const std::byte> in, std::string_view label,
                                                                  std::string_view prefix_note, std::size_t ceiling) {
  if (in.size() < 2 || in[0] != std::byte{0x1f} || in[1] != std::byte{0x8b}) return std::optional<Bytes>{};
  const std::string who(label);
  z_stream zs{};
  if (!start_inflate(zs, 16 + MAX_WBITS)) {
    return std::unexpected(err(CodecErrorKind::Internal, who + " will not expand: inflateInit failed"));
  }
  // Output grows by pieces up to the ceiling. Once it holds the ceiling,
  // the next byte is inflated into a byte of scratch: it shows the ceiling
  // was passed without growing the output for it.
  PieceBytes out;
  std::size_t produced = 0, in_pos = 0;
  int rc = Z_OK;
  bool ended = false;
  for (;;) {
    if (zs.avail_in == 0 && in_pos < in.size()) {
      const std::size_t take = std::min<std::size_t>(in.size() - in_pos, UINT_MAX);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data() + in_pos));
      zs.avail_in = static_cast<uInt>(take);
      in_pos += take;
    }
    Bytef past = 0;
    Bytef* target = &past;
    std::size_t give = 1;
    // Once the output holds exactly the ceiling, `past` takes the next byte, and only a byte that
    // really arrives makes produced pass the ceiling. A member that expands to exactly the ceiling
    // therefore still reaches its end marker and is accepted.
    const bool kept = produced < ceiling;
    if (kept) {
      std::span<std::byte> room;
      try {
        room = out.room(ceiling - produced);
      } catch (const std::bad_alloc&) {
        inflateEnd(&zs);
        throw;
      }
      target = reinterpret_cast<Bytef*>(room.data());
      give = std::min<std::size_t>(room.size(), UINT_MAX);
    }
    zs.next_out = target;
    zs.avail_out = static_cast<uInt>(give);
    rc = inflate(&zs, Z_NO_FLUSH);
    if (kept) out.grew(give - zs.avail_out);
    produced += give - zs.avail_out;
    if (produced > ceiling) break;
    if (rc == Z_STREAM_END) {
      ended = true;
      break;
    }
    // Leaves the loop instead of returning, because the checks below choose the text: an input too
    // short for a member is named first, then a trailer that disagrees, and only then a plain
    // unexpected end.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && in_pos >= in.size()) break;  // the input stops early
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      const std::string cause = gzip_cause(zs.msg);
      inflateEnd(&zs);
      throw_if_out_of_memory_zlib(rc);
      return std::unexpected(err(CodecErrorKind::Corrupt, who + " will not expand: " + cause));
    }
  }
  inflateEnd(&zs);
  if (produced > ceiling) {
    return std::unexpected(err(CodecErrorKind::TooLarge, who + " expands past the " + std::to_string(ceiling) +
                                                             "-byte ceiling; refusing rather than decompressing "
                                                             "without bound"));
  }
  // A gzip header takes at least 10 bytes and the trailer 8, hence 18. The check also guarantees
  // that the four bytes read below exist.
  if (in.size() < 18) {
    return std::unexpected(err(CodecErrorKind::Truncated, who + " is " + std::to_string(in.size()) +
                                                              " bytes, too few to hold a gzip member's header and "
                                                              "trailer"));
  }
  const auto* tail = reinterpret_cast<const unsigned char*>(in.data() + in.size() - 4);
  // Built byte by byte, so neither the machine's byte order nor the alignment matters: 00 01 00 00
  // gives 256. The field holds the length modulo 2^32, which is why `produced` is narrowed for the
  // comparison.
  const std::uint32_t isize = static_cast<std::uint32_t>(tail[0]) | (static_cast<std::uint32_t>(tail[1]) << 8) |
                              (static_cast<std::uint32_t>(tail[2]) << 16) | (static_cast<std::uint32_t>(tail[3]) << 24);
  if (isize != static_cast<std::uint32_t>(produced)) {
    return std::unexpected(err(CodecErrorKind::SizeMismatch,
                               who + " is incomplete: its trailer declares " + std::to_string(isize) +
                                   " expanded bytes and " + std::to_string(produced) +
                                   " came out. A member cut short can still decode to a prefix without erroring, "
                                   "and " +
                                   std::string(prefix_note)));
  }
  if (!ended) return std::unexpected(err(CodecErrorKind::Truncated, who + " will not expand: unexpected end of file"));
  return std::optional<Bytes>(out.take());
}

std::expected<Bytes, CodecError> zstd_compress(std::span<const std::byte> in, int level) {
  // ZSTD_compressBound is the largest size a frame of this input can take, so the call cannot fail
  // for lack of room. The resize below shortens the vector but keeps that capacity.
  Bytes out(ZSTD_compressBound(in.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level);
  throw_if_out_of_memory_zstd(n);
  if (ZSTD_isError(n)) return std::unexpected(err(CodecErrorKind::Internal, ZSTD_getErrorName(n)));
  out.resize(n);
  return out;
}

// A failed creation is not reported here: ctx_ stays null and the first compress() throws.
ZstdCompressor::ZstdCompressor(int level) : ctx_(ZSTD_createCCtx()), level_(level) {}

ZstdCompressor::~ZstdCompressor() { ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(ctx_)); }

ZstdCompressor::ZstdCompressor(ZstdCompressor&& o) noexcept
    : ctx_(std::exchange(o.ctx_, nullptr)), level_(o.level_), scratch_(std::move(o.scratch_)) {}

ZstdCompressor& ZstdCompressor::operator=(ZstdCompressor&& o) noexcept {
  if (this != &o) {
    ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(ctx_));
    ctx_ = std::exchange(o.ctx_, nullptr);
    level_ = o.level_;
    scratch_ = std::move(o.scratch_);
  }
  return *this;
}

std::expected<Bytes, CodecError> ZstdCompressor::compress(std::span<const std::byte> in) {
  // A context is only missing where its memory could not be had.
  if (!ctx_) throw std::bad_alloc();
  const std::size_t bound = ZSTD_compressBound(in.size());
  // The scratch only grows, so after the largest input has been seen, later frames need no new
  // staging memory. The call below is given `bound`, not the scratch's size, so it does not depend
  // on how large earlier inputs were.
  if (scratch_.size() < bound) scratch_.resize(bound);
  const std::size_t n =
      ZSTD_compressCCtx(static_cast<ZSTD_CCtx*>(ctx_), scratch_.data(), bound, in.data(), in.size(), level_);
  throw_if_out_of_memory_zstd(n);
  if (ZSTD_isError(n)) return std::unexpected(err(CodecErrorKind::Internal, ZSTD_getErrorName(n)));
  // Copies out just the frame, so a caller that keeps many small frames does not also keep the
  // worst-case room of each.
  return Bytes(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(n));
}

std::expected<void, CodecError> zstd_decompress_exact(std::span<const std::byte> in, std::span<std::byte> out,
                                                      int window_log_max) {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  if (!dctx) throw std::bad_alloc();
  // Frees the context on every way out, including the throws for memory that could not be had.
  struct Free {
    ZSTD_DCtx* c;
    ~Free() { ZSTD_freeDCtx(c); }
  } guard{dctx};
  // Limits the window the streaming decoder may allocate to 2^window_log_max bytes; 27, for
  // instance, allows 128 MiB. A frame refused for this shows up as an error code in the loop and
  // is reported as Corrupt.
  ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, window_log_max);
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  // Starts nonzero, meaning the frame has not ended. With an empty `out` the first loop is
  // skipped, and this value sends control into the probe loop, so the frame is still read and
  // checked to its end.
  std::size_t rc = 1;
  while (ob.pos < ob.size) {
    rc = ZSTD_decompressStream(dctx, &ob, &ib);
    throw_if_out_of_memory_zstd(rc);
    if (ZSTD_isError(rc)) return std::unexpected(err(CodecErrorKind::Corrupt, ZSTD_getErrorName(rc)));
    if (rc == 0) break;
    if (ib.pos == ib.size && ob.pos < ob.size) {
      // No more input: either the frame is complete or truncated.
      std::size_t again = ZSTD_decompressStream(dctx, &ob, &ib);
      throw_if_out_of_memory_zstd(again);
      if (ZSTD_isError(again)) return std::unexpected(err(CodecErrorKind::Corrupt, ZSTD_getErrorName(again)));
      if (ob.pos < ob.size && again != 0)
        return std::unexpected(err(CodecErrorKind::Truncated, "zstd frame is truncated"));
      // If the extra call filled the output without ending the frame, this nonzero value makes the
      // probe loop below look for the rest.
      rc = again;
      break;
    }
  }
  if (ob.pos != ob.size) {
    return std::unexpected(err(CodecErrorKind::SizeMismatch, "decompressed " + std::to_string(ob.pos) +
                                                                 " bytes, expected " + std::to_string(ob.size)));
  }
  std::byte extra[1];
  ZSTD_outBuffer pb{extra, 1, 0};
  // Runs while input is left or the frame is unfinished, for example when its checksum has yet to
  // be read. Bytes after the frame are decoded too: a second frame with content writes the probe
  // and is a SizeMismatch, and bytes that are no frame are Corrupt.
  while (ib.pos < ib.size || rc != 0) {
    std::size_t r2 = ZSTD_decompressStream(dctx, &pb, &ib);
    throw_if_out_of_memory_zstd(r2);
    if (ZSTD_isError(r2)) return std::unexpected(err(CodecErrorKind::Corrupt, ZSTD_getErrorName(r2)));
    if (pb.pos > 0) {
      return std::unexpected(err(CodecErrorKind::SizeMismatch,
                                 "decompressed beyond the expected " + std::to_string(out.size()) + " bytes"));
    }
    if (r2 == 0 && ib.pos == ib.size) break;
    if (ib.pos == ib.size) {
      if (r2 != 0) return std::unexpected(err(CodecErrorKind::Truncated, "zstd frame is truncated"));
      break;
    }
    rc = r2;
  }
  return {};
}

std::expected<PieceBytes, CodecError> bzip2_decompress_pieces(std::span<const std::byte> in, std::size_t ceiling,
                                                              bool concatenated, SharedCeiling* shared) {
  // Decompresses straight into the output, which grows by pieces up to the
  // ceiling and, with a shared ceiling, no further than what is left of it.
  // Once the output holds the ceiling, the next byte is decoded into a byte
  // of scratch: it shows the ceiling was passed without growing the output
  // for it.
  PieceBytes out;
  std::size_t used = 0;
  std::size_t pos = 0;
  // Each round decodes one stream with a fresh state, while `out`, `used` and the shared count
  // carry on, so the ceilings apply to all streams together. The body runs at least once, so empty
  // input is Truncated rather than an empty result. With `concatenated`, whatever follows a stream
  // has to be another valid one.
  do {
    bz_stream bz{};
    if (const int init = BZ2_bzDecompressInit(&bz, 0, 0); init != BZ_OK) {
      throw_if_out_of_memory_bzip2(init);
      return std::unexpected(err(CodecErrorKind::Internal, "bzip2: invalid parameters"));
    }
    bz.next_in = reinterpret_cast<char*>(const_cast<std::byte*>(in.data() + pos));
    bz.avail_in = static_cast<unsigned>(std::min<std::size_t>(in.size() - pos, UINT_MAX));
    int rc = BZ_OK;
    while (rc != BZ_STREAM_END) {
      char past = 0;
      char* target = &past;
      std::size_t room = 1;
      const bool kept = used < ceiling;
      if (kept) {
        std::size_t most = ceiling - used;
        if (shared != nullptr) {
          // Decoders running at once see each other's output only after
          // each step: small steps keep what they produce past the shared
          // limit before any of them sees it to a step each.
          const std::size_t so_far = shared->used.load(std::memory_order_relaxed);
          // Other decoders may already have pushed the sum past the limit, where a plain
          // subtraction would wrap around to a huge size.
          const std::size_t left = so_far >= shared->limit ? 0 : shared->limit - so_far;
          // One byte is offered even when nothing is left of the shared limit. A decoder with only
          // its end marker to read then finishes without output, and a sum of exactly the limit is
          // accepted; one with more data writes that byte and is stopped by add().
          most = std::min({most, std::max<std::size_t>(left, 1), kSharedStep});
        }
        std::span<std::byte> space;
        try {
          space = out.room(most);
        } catch (const std::bad_alloc&) {
          BZ2_bzDecompressEnd(&bz);
          throw;
        }
        target = reinterpret_cast<char*>(space.data());
        room = std::min<std::size_t>(space.size(), UINT_MAX);
      }
      bz.next_out = target;
      bz.avail_out = static_cast<unsigned>(room);
      const unsigned before = bz.avail_in;
      rc = BZ2_bzDecompress(&bz);
      const std::size_t produced = room - bz.avail_out;
      if (rc != BZ_OK && rc != BZ_STREAM_END) {
        BZ2_bzDecompressEnd(&bz);
        throw_if_out_of_memory_bzip2(rc);
        const char* t = rc == BZ_DATA_ERROR_MAGIC ? "bzip2: bz2 header missing"
                        : rc == BZ_DATA_ERROR     ? "bzip2: invalid data"
                        : rc == BZ_SEQUENCE_ERROR ? "bzip2: sequence of operations invalid"
                                                  : "bzip2: invalid parameters";
        return std::unexpected(err(CodecErrorKind::Corrupt, t));
      }
      if (kept) out.grew(produced);
      used += produced;
      // Called even when the step produced nothing: adding zero still tells whether others have
      // passed the limit, so this decoder stops as well. As it comes before the local check, a
      // step that passes both ceilings is reported with the shared one.
      if (shared != nullptr && shared->add(produced)) {
        BZ2_bzDecompressEnd(&bz);
        return std::unexpected(err(CodecErrorKind::TooLarge, "output exceeds " + std::to_string(shared->limit) +
                                                                 " bytes across the shared ceiling"));
      }
      // Only the scratch byte can bring this about, since the room offered before was never more
      // than ceiling - used.
      if (used > ceiling) {
        BZ2_bzDecompressEnd(&bz);
        return std::unexpected(err(CodecErrorKind::TooLarge, "output exceeds " + std::to_string(ceiling) + " bytes"));
      }
      // There was output room, yet no byte came out and no input is left, so another call would
      // change nothing and the loop would never end.
      if (rc == BZ_OK && produced == 0 && bz.avail_in == 0 && (before == 0 || room > 0)) {
        BZ2_bzDecompressEnd(&bz);
        return std::unexpected(err(CodecErrorKind::Truncated, "decompression not finished but EOF reached"));
      }
    }
    pos = in.size() - bz.avail_in;
    BZ2_bzDecompressEnd(&bz);
  } while (concatenated && pos < in.size());
  return out;
}

std::expected<Bytes, CodecError> bzip2_decompress(std::span<const std::byte> in, std::size_t ceiling, bool concatenated,
                                                  SharedCeiling* shared) {
  // Decoding into pieces first means the vector is allocated once, at its final size, and only
  // after the whole input has proved valid.
  auto pieces = bzip2_decompress_pieces(in, ceiling, concatenated, shared);
  if (!pieces) return std::unexpected(std::move(pieces.error()));
  return pieces->take();
}

std::string acquisition_ceiling_text(std::string_view label, std::size_t ceiling) {
  // The ceiling is printed as a plain byte count: kAcquisitionObjectCeiling reads as "inflates
  // beyond 4294967296 bytes".
  return "acquisition object " + std::string(label) + " inflates beyond " + std::to_string(ceiling) + " bytes";
}

}  // namespace codec
