// Template 5.41: a PNG image of grey samples (1 to 16 bits, or 24 and 32 bits
// as RGB and RGBA bytes) decoded with libpng, then simply scaled.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "memory.hpp"
#include "packel/unpack.hpp"
#include "unpack/scale.hpp"

namespace packel {
namespace {

// Largest decoded image read_png accepts, as width times height times bytes per pixel. It is
// tested before the pixel buffer is sized, and exactly 536,870,912 bytes still passes.
constexpr std::uint64_t kMaxImageBytes = 512ull << 20;

// libpng holds the address of this one object twice: as the I/O pointer png_read_cb reads through
// and as the error pointer png_error_cb writes to. It borrows the payload bytes, and pos stays at
// or below size.
struct PngInput {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
  std::string error;
};

void png_read_cb(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  // Since pos is at most size, the subtraction cannot wrap. A short read is fatal: png_error does
  // not return, so the copy below runs only when all n bytes are there.
  if (in->size - in->pos < n) png_error(png, "truncated PNG stream");
  std::memcpy(out, in->data + in->pos, n);
  in->pos += n;
}

void png_error_cb(png_structp png, png_const_charp msg) {
  auto* in = static_cast<PngInput*>(png_get_error_ptr(png));
  in->error = msg ? msg : "unknown error";
  // libpng requires an error handler not to return. The message is stored first because the jump
  // lands in read_png, which reads it from there.
  png_longjmp(png, 1);
}

void png_warning_cb(png_structp, png_const_charp) {}

struct Image {
  std::uint32_t width = 0, height = 0;
  unsigned bytes_per_pixel = 0;  // whole bytes per sample; 0 for 1-8 bit grey packed to bytes
  std::vector<std::uint8_t> pixels;
};

// Returns an empty error on success; all libpng state lives and dies here.
std::string read_png(const std::uint8_t* data, std::size_t size, std::uint64_t expected_count, Image& img) {
  PngInput in{data, size, 0, {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &in, png_error_cb, png_warning_cb);
  if (!png) return "cannot create the PNG reader";
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return "cannot create the PNG reader";
  }
  std::vector<png_bytep> rows;
  std::string failure;
  // Errors raised by the libpng calls below come back here. The vector and strings are declared
  // above this point, so the jump does not skip their destructors.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return in.error.empty() ? "invalid PNG stream" : in.error;
  }
  png_set_read_fn(png, &in, png_read_cb);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  unsigned bpp = 0;
  if (colour == PNG_COLOR_TYPE_GRAY) {
    // Spreads samples narrower than a byte to one byte each: five 4-bit pixels take 5 bytes per
    // row rather than 3, which the row size check below relies on.
    if (depth < 8) png_set_packing(png);
    bpp = depth == 16 ? 2 : 1;
  } else if (colour == PNG_COLOR_TYPE_RGB && depth == 8) {
    bpp = 3;
  } else if (colour == PNG_COLOR_TYPE_RGB_ALPHA && depth == 8) {
    bpp = 4;
  } else if (colour == PNG_COLOR_TYPE_GRAY_ALPHA && depth == 8) {
    bpp = 2;
  } else if (colour == PNG_COLOR_TYPE_GRAY_ALPHA && depth == 16) {
    bpp = 4;
  } else {
    failure = "unsupported PNG colour type " + std::to_string(colour) + " at bit depth " + std::to_string(depth);
  }
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (failure.empty() && pixels * bpp > kMaxImageBytes) failure = "PNG image exceeds 512 MiB";
  if (failure.empty() && expected_count != 0 && pixels > expected_count) {
    failure = "PNG image is larger than the field it encodes";
  }
  if (failure.empty()) {
    if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    // Must follow the packing and interlace requests, because the row size read next reflects them
    // only after this update.
    png_read_update_info(png, info);
    const std::size_t rowbytes = png_get_rowbytes(png, info);
    if (rowbytes != std::size_t{width} * bpp) {
      failure = "unexpected PNG row layout";
    } else {
      img.pixels.resize(rowbytes * height);
      rows.resize(height);
      for (png_uint_32 r = 0; r < height; ++r) rows[r] = img.pixels.data() + std::size_t{r} * rowbytes;
      png_read_image(png, rows.data());
      img.width = width;
      img.height = height;
      img.bytes_per_pixel = bpp;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return failure;
}

}  // namespace

DecodeResult decode_png_values(Bytes payload, const Grib2DataRepresentation& s5, std::uint64_t expected_count) {
  if (payload.empty()) return std::vector<double>{};
  if (payload.size() < 8 || png_sig_cmp(payload.data(), 0, 8) != 0) {
    return std::unexpected(std::string("PNG decoding failed: not a PNG stream"));
  }
  Image img;
  if (std::string e = read_png(payload.data(), payload.size(), expected_count, img); !e.empty()) {
    return std::unexpected("PNG decoding failed: " + e);
  }
  const std::size_t count = std::size_t{img.width} * img.height;
  const unsigned bpp = img.bytes_per_pixel;
  const std::uint8_t* p = img.pixels.data();
  const detail::Scale scale(s5);
  std::vector<double> out;
  detail::reserve_large(out, count);
  if (bpp == 2) {
    // Two-byte samples are big-endian: bytes 0x01 0x2C give 300.
    for (std::size_t i = 0; i < count; ++i) out.push_back(scale((std::int64_t{p[2 * i]} << 8) | p[2 * i + 1]));
    return out;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t v = 0;
    // Folds the channel bytes into one integer, first byte highest: 0x01 0x02 0x03 gives 66051. A
    // one-byte sample passes through unchanged.
    for (unsigned b = 0; b < bpp; ++b) v = (v << 8) | p[i * bpp + b];
    out.push_back(scale(static_cast<std::int64_t>(v)));
  }
  return out;
}

}  // namespace packel
