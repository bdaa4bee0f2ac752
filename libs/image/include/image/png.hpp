// PNG encoding of 8-bit RGBA canvases and decoding of any PNG to 8-bit RGBA.
// The encoder writes only IHDR, IDAT and IEND, with one row filter for every
// row and a zlib effort chosen by preset; equal input gives equal bytes.
// The decoder accepts every colour type, bit depth and interlace method and
// refuses images whose RGBA8 buffer would pass its ceiling before allocating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace image {

// Encoder presets: zlib effort and the filter applied to every row.
enum class PngCompression : std::uint8_t {
  Balanced = 0,  // zlib level 6, filter Up
  Fast = 1,      // zlib level 1, filter Up
  Fastest = 2,   // zlib level 1, filter None
  Stored = 3,    // zlib level 0 (stored blocks), filter None
};

// Default decode ceiling for the RGBA8 buffer: 512 MiB.
inline constexpr std::uint64_t kDefaultDecodeCeiling = std::uint64_t{512} * 1024 * 1024;

enum class ImageErrorKind {
  EmptyImage,    // a zero width or height was given to the encoder
  SizeMismatch,  // the pixel buffer is not width x height x 4 bytes
  TooLarge,      // the decoded image would pass the ceiling
  Corrupt,       // the PNG stream is malformed, truncated or fails a CRC
  Internal,      // libpng could not start
  Unsupported,   // a well-formed PNG of a kind this reader does not take
};

struct ImageError {
  ImageErrorKind kind;
  std::string detail;  // libpng's words, or ours
  std::string message() const;
};

// An 8-bit RGBA raster, row-major, top row first.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

// Encodes width x height RGBA pixels (exactly width * height * 4 bytes).
std::expected<std::vector<std::uint8_t>, ImageError> encode_png_rgba(std::span<const std::uint8_t> rgba,
                                                                     std::uint32_t width, std::uint32_t height,
                                                                     PngCompression preset);

// Threads an encoding may share its work with: fan_out runs task(i) for
// i = 0 .. n - 1, any number at once, and returns when all have run; the
// work is cut into at most `parts` tasks at a time.
struct PngHelpers {
  std::size_t parts = 1;
  std::function<void(std::size_t n, const std::function<void(std::size_t)>& task)> fan_out;
};

// The same bytes as encode_png_rgba without helpers, made with them (the
// Balanced preset shares its filtering and deflating; the others do not).
std::expected<std::vector<std::uint8_t>, ImageError> encode_png_rgba(std::span<const std::uint8_t> rgba,
                                                                     std::uint32_t width, std::uint32_t height,
                                                                     PngCompression preset, const PngHelpers& helpers);

// Decodes a PNG to 8-bit RGBA: palette and grey expand to RGB, 16-bit
// samples are cut to their high byte, missing alpha becomes 255 (or 0 for the
// tRNS colour), interlaced images are de-interlaced. Refuses an IHDR whose
// RGBA8 size passes `ceiling` bytes before any pixel buffer is reserved.
std::expected<RgbaImage, ImageError> decode_png_rgba(std::span<const std::uint8_t> png,
                                                     std::uint64_t ceiling = kDefaultDecodeCeiling);

// Grey samples as stored, one 16-bit value per pixel, row-major, top row
// first (the packing GRIB uses for PNG-compressed values).
struct Gray16Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint16_t> samples;  // width * height values
};

// Decodes a greyscale PNG of bit depth 1, 2, 4, 8 or 16 without scaling:
// each pixel's sample is its stored value (0 to 2^depth - 1). Interlaced
// images are de-interlaced; a tRNS chunk is ignored. Other colour types are
// Unsupported. Refuses an IHDR whose sample buffer (2 bytes a pixel) passes
// `ceiling` bytes before any pixel buffer is reserved.
std::expected<Gray16Image, ImageError> decode_png_gray16(std::span<const std::uint8_t> png,
                                                         std::uint64_t ceiling = kDefaultDecodeCeiling);

}  // namespace image
