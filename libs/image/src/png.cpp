// PNG encode and decode. Encoding goes through libpng, except for the
// Balanced and Fast presets of images with more than 16 KiB of rows, whose
// files are made here to the same bytes (their streams by png_deflate.cpp).
// libpng reports errors by longjmp; every function that calls it keeps its
// C++ objects alive across the jump point (constructed before setjmp) so
// that no destructor is skipped.
#include "image/png.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <libdeflate.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>

#include "base/checked.hpp"
#include "png_deflate.hpp"

namespace image {

// Turns RGBA pixels into PNG bytes and PNG bytes back into RGBA or 16-bit grey samples, returning
// failures as an ImageError. Encoding checks the sizes first, then either filters and deflates the
// rows here and wraps the stream in chunks, or hands row pointers to libpng. Both decoders set up
// libpng the same way, refuse an image by its header before allocating its pixels, and then share
// one row reader. On the libpng paths a single Context carries the error text and the input or
// output between the callbacks and the function that called setjmp.
std::string ImageError::message() const {
  switch (kind) {
    case ImageErrorKind::EmptyImage:
      return "PNG encoding failed: " + detail;
    case ImageErrorKind::SizeMismatch:
      return "PNG encoding failed: " + detail;
    case ImageErrorKind::TooLarge:
      return "PNG image too large: " + detail;
    case ImageErrorKind::Corrupt:
      return "invalid PNG: " + detail;
    case ImageErrorKind::Internal:
      return "PNG library failure: " + detail;
    case ImageErrorKind::Unsupported:
      return "unsupported PNG: " + detail;
  }
  // Reached when kind holds none of the listed values; the detail then goes out without a prefix.
  return detail;
}

namespace {

// The same object serves as libpng's error pointer and its I/O pointer, so it must outlive the png
// struct. Writing uses out; reading uses in, in_size and in_pos, where in_pos never exceeds
// in_size.
struct Context {
  char text[256] = {};
  std::vector<std::uint8_t>* out = nullptr;
  const std::uint8_t* in = nullptr;
  std::size_t in_size = 0;
  std::size_t in_pos = 0;
};

// libpng requires that an error handler does not return. This one saves the message in the Context
// and jumps to the caller's setjmp, which frees the structs and builds the ImageError from that
// text.
[[noreturn]] void on_error(png_structp png, png_const_charp msg) {
  auto* ctx = static_cast<Context*>(png_get_error_ptr(png));
  // Copying at most 255 bytes leaves the last byte of the zero-initialised array alone, so even a
  // 300-character message ends in a NUL.
  std::strncpy(ctx->text, msg != nullptr ? msg : "unknown libpng error", sizeof ctx->text - 1);
  png_longjmp(png, 1);
}

// Warnings are dropped and the work goes on; only errors end an encode or a decode.
void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t len) {
  auto* ctx = static_cast<Context*>(png_get_io_ptr(png));
  ctx->out->insert(ctx->out->end(), data, data + len);
}

// Nothing to flush, since on_write appends straight to the vector.
void on_flush(png_structp) {}

void on_read(png_structp png, png_bytep data, png_size_t len) {
  auto* ctx = static_cast<Context*>(png_get_io_ptr(png));
  // Comparing with the bytes left, instead of adding len to in_pos, cannot wrap. With in_size 100
  // and in_pos 90, a request for 20 bytes exceeds the 10 left and png_error leaves through
  // on_error, before anything is copied.
  if (len > ctx->in_size - ctx->in_pos) png_error(png, "truncated PNG stream");
  std::memcpy(data, ctx->in + ctx->in_pos, len);
  ctx->in_pos += len;
}

// Used on the libpng path of encode. Fast and Fastest share level 1 and differ only in the filter
// that row_filter picks for them.
int zlib_level(PngCompression preset) {
  switch (preset) {
    case PngCompression::Balanced:
      return 6;
    case PngCompression::Fast:
    case PngCompression::Fastest:
      return 1;
    case PngCompression::Stored:
      return 0;
  }
  return 6;
}

// Names exactly one filter for the whole image, so libpng does not choose one row by row. Balanced
// and Fast must stay on Up here, because filter_up does the same for their larger images.
int row_filter(PngCompression preset) {
  return preset == PngCompression::Balanced || preset == PngCompression::Fast ? PNG_FILTER_UP : PNG_FILTER_NONE;
}

// Reads `height` rows of `row_bytes` into `out`. Rows of a non-interlaced
// image decode one after another, so the buffer grows with them (from
// 16 MiB, doubling): a small file declaring a large image fails at its
// first missing row before the whole image is allocated. An interlaced
// image revisits every row in each pass and takes the whole buffer at once.
// libpng may leave by longjmp: nothing here needs a destructor.
void read_rows(png_structp png, int passes, std::vector<std::uint8_t>& out, std::size_t row_bytes, png_uint_32 height) {
  // Both decoders have compared the decoded size with their ceiling before calling, so the product
  // is bounded by that ceiling.
  const std::size_t total = row_bytes * height;
  if (passes > 1) {
    out.resize(total);
    // Each pass hands libpng the same row memory again, because a pass fills in only some of the
    // pixels and those of earlier passes must still be there.
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, out.data() + std::size_t{y} * row_bytes, nullptr);
    return;
  }
  constexpr std::size_t kFirst = std::size_t{16} << 20;
  // At least one whole row is reserved even when a row is longer than 16 MiB, and never more than
  // the image needs.
  out.reserve(std::min(total, std::max(kFirst, row_bytes)));
  for (png_uint_32 y = 0; y < height; ++y) {
    const std::size_t end = (std::size_t{y} + 1) * row_bytes;
    // Capacity doubles but is capped at the total: an image of 100 MiB with short rows goes
    // through 16, 32, 64 and 100 MiB. Taking the maximum with end covers a row that doubling alone
    // would not fit.
    if (end > out.capacity()) out.reserve(std::min(total, std::max(end, 2 * out.capacity())));
    // The row must exist before libpng writes into it. Its address is computed after this line
    // because the reserve above may have moved the buffer.
    out.resize(end);
    png_read_row(png, out.data() + std::size_t{y} * row_bytes, nullptr);
  }
}

// Most significant byte first, the order PNG uses for its integers: 0x00010000 is appended as 00
// 01 00 00.
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Appends length, type, data and CRC. The length counts the data alone, while the CRC covers type
// and data: a 13-byte IHDR has its CRC taken over 17 bytes and occupies 25 in the file.
void put_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data, std::uint32_t size) {
  put_be32(out, size);
  // Taken after the length is written, so that the CRC starts at the type. An offset is kept
  // rather than a pointer because the inserts can reallocate the vector.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size != 0) out.insert(out.end(), data, data + size);
  put_be32(out, libdeflate_crc32(0, out.data() + start, std::size_t{size} + 4));
}

// libpng keeps zlib's 32 KiB window for images of more than 16 KiB of
// filtered rows (it narrows the window of smaller ones) and cuts the stream
// into IDAT chunks of its compression buffer.
constexpr std::uint64_t kNarrowWindowLimit = 16384;
// Must equal the size given to png_set_compression_buffer_size in encode; otherwise the chunk
// boundaries, and so the file's bytes, would differ from libpng's.
constexpr std::uint32_t kIdatBytes = 1u << 16;

// Up filter of one row (the row above is none for the first).
void filter_up(const std::uint8_t* cur, const std::uint8_t* up, std::uint8_t* f, std::size_t row_bytes) {
  // The filter treats a missing row above as zeros, and subtracting zero leaves each byte as it
  // is, so a copy gives the same result.
  if (up == nullptr) {
    std::memcpy(f, cur, row_bytes);
    return;
  }
  std::size_t i = 0;
#ifdef __SSE2__
  // Subtracts sixteen bytes at once, each modulo 256 without borrowing from its neighbour: 3 under
  // 5 gives 254. The loads and stores are unaligned because rows can start at any address. For a
  // row of 40 bytes this does 32 and the loop below does the last 8.
  for (; i + 16 <= row_bytes; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(f + i), _mm_sub_epi8(a, b));
  }
#endif
  for (; i < row_bytes; ++i) f[i] = static_cast<std::uint8_t>(cur[i] - up[i]);
}

// The PNG libpng writes around a zlib stream of RGBA rows: IHDR, the stream
// in IDAT chunks of its 64 KiB compression buffer, IEND.
std::vector<std::uint8_t> png_around(const std::vector<std::uint8_t>& stream, std::uint32_t width,
                                     std::uint32_t height) {
  std::vector<std::uint8_t> out;
  // Each chunk costs 12 bytes besides its data. The 64 spare bytes cover the signature (8), IHDR
  // (25), IEND (12) and a last, partly filled IDAT (12), 57 in all, so the vector does not
  // reallocate while it is filled.
  out.reserve(stream.size() + stream.size() / kIdatBytes * 12 + 64);
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.insert(out.end(), kSignature, kSignature + 8);
  std::uint8_t ihdr[13] = {};
  // Width and height go in big-endian, at offsets 0 and 4: a width of 800 becomes 00 00 03 20 in
  // hexadecimal.
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  // Eight bits a channel. Bytes 10 to 12 stay zero, which selects deflate compression, the
  // standard filter method and no interlacing.
  ihdr[8] = 8;
  ihdr[9] = PNG_COLOR_TYPE_RGB_ALPHA;
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);
  // The cuts ignore the structure of the deflate stream, since a reader joins the IDAT data again:
  // 150000 bytes become chunks of 65536, 65536 and 18928.
  for (std::size_t at = 0; at < stream.size(); at += kIdatBytes) {
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(kIdatBytes, stream.size() - at));
    put_chunk(out, "IDAT", stream.data() + at, size);
  }
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

// A row deflate of png_deflate.hpp (deflate_rows_level6_filtered or
// deflate_rows_level1).
using RowDeflate = void (*)(std::size_t, const std::function<std::span<const std::uint8_t>(std::size_t)>&,
                            std::vector<std::uint8_t>&);

// Feeds the rows of the image to `deflate` one at a time, Up-filtered with
// their filter byte, as libpng feeds zlib.
void deflate_up_filtered_rows(std::span<const std::uint8_t> rgba, std::uint32_t height, std::size_t row_bytes,
                              RowDeflate deflate, std::vector<std::uint8_t>& stream) {
  const auto row_at = [&](std::size_t y) { return rgba.data() + y * row_bytes; };
  // One buffer serves all rows, so the span returned for a row holds its bytes only until the next
  // row is requested. The deflate must be done with a row, or have copied it, before it asks for
  // another.
  std::vector<std::uint8_t> filtered(row_bytes + 1);
  filtered[0] = PNG_FILTER_VALUE_UP;
  deflate(
      height,
      [&](std::size_t y) {
        // Filtering reads the original pixels of the row above, not its filtered form, so a row
        // can be produced without having produced the previous one.
        filter_up(row_at(y), y == 0 ? nullptr : row_at(y - 1), filtered.data() + 1, row_bytes);
        return std::span<const std::uint8_t>(filtered);
      },
      stream);
}

// The Balanced preset's PNG as libpng writes it (Up-filtered rows through
// zlib level 6 with the filtered strategy), made without libpng. With
// helpers, the rows are filtered all at once and the stream made in parts.
std::vector<std::uint8_t> encode_balanced(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                          std::size_t row_bytes, const PngHelpers* helpers) {
  std::vector<std::uint8_t> stream;
  // A starting guess to save reallocations; the stream may grow past it.
  stream.reserve(rgba.size() / 8 + 1024);
  const auto row_at = [&](std::size_t y) { return rgba.data() + y * row_bytes; };
  // Splitting needs more than one part and a callable fan_out; without either, the rows are
  // streamed through a single row buffer.
  if (helpers != nullptr && helpers->parts > 1 && helpers->fan_out) {
    const std::size_t line = row_bytes + 1;
    // Holds the whole filtered image, about as much memory again as the pixels, which the
    // streaming branch avoids.
    std::vector<std::uint8_t> filtered(line * height);
    // No more parts than rows, so each part has at least one. The height is not zero here because
    // encode has refused that.
    const std::size_t parts = std::min<std::size_t>(helpers->parts, height);
    helpers->fan_out(parts, [&](std::size_t k) {
      // A part ends where the next begins, so every row falls in exactly one: 10 rows in 3 parts
      // give 0-2, 3-5 and 6-9. The parts write disjoint lines and only read the pixels, so they
      // can run at the same time without a lock.
      for (std::size_t y = height * k / parts; y < height * (k + 1) / parts; ++y) {
        filtered[y * line] = PNG_FILTER_VALUE_UP;
        filter_up(row_at(y), y == 0 ? nullptr : row_at(y - 1), filtered.data() + y * line + 1, row_bytes);
      }
    });
    // Reads every filtered line, so it relies on fan_out returning only after all its parts have
    // finished.
    detail::deflate_level6_filtered_in_parts(filtered, line, helpers->parts, helpers->fan_out, stream);
  } else {
    deflate_up_filtered_rows(rgba, height, row_bytes, detail::deflate_rows_level6_filtered, stream);
  }
  return png_around(stream, width, height);
}

// The Fast preset's PNG as libpng writes it (Up-filtered rows through zlib
// level 1), made without libpng.
std::vector<std::uint8_t> encode_fast(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                      std::size_t row_bytes) {
  std::vector<std::uint8_t> stream;
  stream.reserve(rgba.size() / 6 + 1024);
  deflate_up_filtered_rows(rgba, height, row_bytes, detail::deflate_rows_level1, stream);
  return png_around(stream, width, height);
}

// The checks run from cheapest to most specific, and the later code builds on them: there is at
// least one row, and each row pointer formed from the buffer lies inside it.
std::expected<std::vector<std::uint8_t>, ImageError> encode(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                            std::uint32_t height, PngCompression preset,
                                                            const PngHelpers* helpers) {
  if (width == 0 || height == 0) {
    return std::unexpected(ImageError{ImageErrorKind::EmptyImage, "the canvas has a zero width or height"});
  }
  auto row_bytes = base::checked_mul<std::uint64_t>(width, 4);
  // With 32-bit width and height, four times their product can exceed 64 bits. An overflow leaves
  // total empty and is reported below as a size mismatch.
  auto total = row_bytes ? base::checked_mul<std::uint64_t>(*row_bytes, height) : std::nullopt;
  if (!total || *total != rgba.size()) {
    return std::unexpected(
        ImageError{ImageErrorKind::SizeMismatch, "the pixel buffer is not width x height x 4 bytes"});
  }
  if (width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX) {
    return std::unexpected(ImageError{ImageErrorKind::TooLarge, "PNG dimensions are limited to 2^31 - 1"});
  }

  // The limit counts the filter byte of each row. An image of 64 x 64 has 16384 + 64 = 16448 bytes
  // and is encoded here; 64 x 63 has 16191 and goes through libpng.
  if (preset == PngCompression::Balanced && *total + height > kNarrowWindowLimit) {
    return encode_balanced(rgba, width, height, static_cast<std::size_t>(*row_bytes), helpers);
  }
  if (preset == PngCompression::Fast && *total + height > kNarrowWindowLimit) {
    return encode_fast(rgba, width, height, static_cast<std::size_t>(*row_bytes));
  }

  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(*total / 4 + 1024));
  // png_write_image takes an array of row pointers; these point into the caller's pixels, which
  // are not copied.
  std::vector<png_const_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = rgba.data() + static_cast<std::size_t>(y) * *row_bytes;
  Context ctx;
  ctx.out = &out;

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
  if (png == nullptr) return std::unexpected(ImageError{ImageErrorKind::Internal, "cannot create the PNG writer"});
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected(ImageError{ImageErrorKind::Internal, "cannot create the PNG writer"});
  }
  // From here on a libpng error lands in this branch with ctx.text filled in. A partly written out
  // is discarded with the return.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected(ImageError{ImageErrorKind::Internal, ctx.text});
  }
  png_set_write_fn(png, &ctx, on_write, on_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, row_filter(preset));
  png_set_compression_level(png, zlib_level(preset));
  png_set_compression_buffer_size(png, 1u << 16);
  png_write_info(png, info);
  // The cast is needed because libpng's parameter is not const; writing does not change the rows.
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ImageError> encode_png_rgba(std::span<const std::uint8_t> rgba,
                                                                     std::uint32_t width, std::uint32_t height,
                                                                     PngCompression preset) {
  return encode(rgba, width, height, preset, nullptr);
}

// The helpers affect only Balanced images above the narrow-window limit; for all others this gives
// the same work as the overload without them.
std::expected<std::vector<std::uint8_t>, ImageError> encode_png_rgba(std::span<const std::uint8_t> rgba,
                                                                     std::uint32_t width, std::uint32_t height,
                                                                     PngCompression preset, const PngHelpers& helpers) {
  return encode(rgba, width, height, preset, &helpers);
}

// The ceiling limits the decoded size, four bytes a pixel, not the size of the file. The result
// has 8-bit RGBA rows without padding, whatever the colour type and depth of the input.
std::expected<RgbaImage, ImageError> decode_png_rgba(std::span<const std::uint8_t> bytes, std::uint64_t ceiling) {
  // The length is tested first because png_sig_cmp reads eight bytes. The signature is only looked
  // at, not consumed: in_pos stays 0 and libpng reads it again.
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
    return std::unexpected(ImageError{ImageErrorKind::Corrupt, "missing PNG signature"});
  }
  RgbaImage img;
  Context ctx;
  ctx.in = bytes.data();
  ctx.in_size = bytes.size();
  // Changed after setjmp and read after the jump back; without volatile its value would be
  // indeterminate there.
  volatile bool too_large = false;

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
  if (png == nullptr) return std::unexpected(ImageError{ImageErrorKind::Internal, "cannot create the PNG reader"});
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::unexpected(ImageError{ImageErrorKind::Internal, "cannot create the PNG reader"});
  }
  // An error that has not set too_large is reported as Corrupt, including a file that ends early.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (too_large) return std::unexpected(ImageError{ImageErrorKind::TooLarge, ctx.text});
    return std::unexpected(ImageError{ImageErrorKind::Corrupt, ctx.text});
  }
  png_set_read_fn(png, &ctx, on_read);
  // Ancillary chunks are never kept; each one is still CRC-checked.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  // Limits the memory one chunk can make libpng allocate to 8 MiB, since the ceiling below covers
  // only the pixels.
  png_set_chunk_malloc_max(png, 8u << 20);
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const auto rgba_bytes = std::uint64_t{width} * height * 4;  // both below 2^31: no wrap
  if (rgba_bytes > ceiling) {
    // The flag and the text are set before the jump, and png_longjmp is called directly because
    // png_error would put its own message over the text.
    too_large = true;
    std::snprintf(ctx.text, sizeof ctx.text, "%u x %u pixels need %llu bytes, the limit is %llu", width, height,
                  static_cast<unsigned long long>(rgba_bytes), static_cast<unsigned long long>(ceiling));
    png_longjmp(png, 1);
  }
  const int color_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  // These requests bring every input to four bytes a pixel. A palette image without tRNS becomes
  // RGB and gets an opaque alpha below; grey with tRNS gains alpha from it and is then widened to
  // RGB. All must be made before png_read_update_info.
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  // Keeps the high byte of each 16-bit sample: 0x12FF becomes 0x12.
  if (bit_depth == 16) png_set_strip_16(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // color_type is still the one in the file, so tRNS has to be tested too; otherwise an image
  // whose alpha comes from tRNS would be asked for a second one.
  if (!(color_type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  }
  const int passes = png_set_interlace_handling(png);
  // Applies the requested conversions to info, so that the row size read next describes the
  // converted rows.
  png_read_update_info(png, info);
  // read_rows spaces its rows at exactly this size while libpng writes as many bytes as its own
  // layout says, so the two must agree before the first row is read.
  if (png_get_rowbytes(png, info) != std::size_t{width} * 4) png_error(png, "unexpected row layout after conversion");

  img.width = width;
  img.height = height;
  read_rows(png, passes, img.pixels, std::size_t{width} * 4, height);
  // Reads on through IEND, so a file cut off after its last row still fails.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return img;
}

// Follows decode_png_rgba in its setup and jumps, but accepts only plain grey and keeps the stored
// sample values instead of converting them to 8-bit RGBA.
std::expected<Gray16Image, ImageError> decode_png_gray16(std::span<const std::uint8_t> bytes, std::uint64_t ceiling) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
    return std::unexpected(ImageError{ImageErrorKind::Corrupt, "missing PNG signature"});
  }
  Gray16Image img;
  std::vector<std::uint8_t> raw;
  Context ctx;
  ctx.in = bytes.data();
  ctx.in_size = bytes.size();
  // Volatile for the same reason as too_large in decode_png_rgba; 0 means that libpng itself
  // raised the error.
  volatile int refusal = 0;  // 1: too large, 2: not grey

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
  if (png == nullptr) return std::unexpected(ImageError{ImageErrorKind::Internal, "cannot create the PNG reader"});
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::unexpected(ImageError{ImageErrorKind::Internal, "cannot create the PNG reader"});
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (refusal == 1) return std::unexpected(ImageError{ImageErrorKind::TooLarge, ctx.text});
    if (refusal == 2) return std::unexpected(ImageError{ImageErrorKind::Unsupported, ctx.text});
    return std::unexpected(ImageError{ImageErrorKind::Corrupt, ctx.text});
  }
  png_set_read_fn(png, &ctx, on_read);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_chunk_malloc_max(png, 8u << 20);
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int color_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  // Tested before the size, so a colour image that is also too large is reported as Unsupported.
  // Grey with an alpha channel is refused as well.
  if (color_type != PNG_COLOR_TYPE_GRAY) {
    refusal = 2;
    std::snprintf(ctx.text, sizeof ctx.text, "colour type %d is not plain grey", color_type);
    png_longjmp(png, 1);
  }
  // Counts two bytes a sample at every depth, because that is what the result holds: 1000 x 1000
  // pixels of 8-bit grey count as 2000000 bytes.
  const auto sample_bytes = std::uint64_t{width} * height * 2;  // both below 2^31: no wrap
  if (sample_bytes > ceiling) {
    refusal = 1;
    std::snprintf(ctx.text, sizeof ctx.text, "%u x %u pixels need %llu bytes, the limit is %llu", width, height,
                  static_cast<unsigned long long>(sample_bytes), static_cast<unsigned long long>(ceiling));
    png_longjmp(png, 1);
  }
  // Depths below 8 become one byte a sample with the stored value (no
  // scaling); 16-bit samples stay big-endian byte pairs.
  if (bit_depth < 8) png_set_packing(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Packing has widened the depths below 8 to one byte, so only 16-bit files have two bytes a
  // sample in raw.
  const std::size_t per_sample = bit_depth == 16 ? 2 : 1;
  if (png_get_rowbytes(png, info) != std::size_t{width} * per_sample) {
    png_error(png, "unexpected row layout after conversion");
  }
  read_rows(png, passes, raw, std::size_t{width} * per_sample, height);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  img.width = width;
  img.height = height;
  // libpng is finished and its structs are freed by now, so no jump can occur from here on. raw
  // and the samples exist side by side until the return.
  img.samples.resize(std::size_t{width} * height);
  // Joins each pair high byte first, whatever the byte order of the machine: 0x12 and 0x34 give
  // 0x1234.
  if (per_sample == 2) {
    for (std::size_t i = 0; i < img.samples.size(); ++i)
      img.samples[i] = static_cast<std::uint16_t>((raw[2 * i] << 8) | raw[2 * i + 1]);
  } else {
    // Values are not stretched to 16 bits: white is 1 in a 1-bit file and 255 in an 8-bit one.
    for (std::size_t i = 0; i < img.samples.size(); ++i) img.samples[i] = raw[i];
  }
  return img;
}

}  // namespace image
