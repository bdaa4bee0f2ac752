/*
 * Shifts content to the horizontal centre, trims blank rows above and below it, and encodes the
 * canvas as PNG. Both layout steps compare pixels with a background colour, allowing a total
 * difference of 6 over the four channels, and return the image with the offset they applied. Their
 * const overloads copy the image and pass it to the rvalue overloads, which work in the buffer
 * they are given. Encoding is split into parts when the current SharedEncoding offers more than
 * one.
 */
#include "skarvel_render/product/post_render.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "skarvel_render/product/shared_encoding.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace skarvel::render {
namespace {

int distance(const std::uint8_t* p, Rgba c) {
  return std::abs(p[0] - c.r) + std::abs(p[1] - c.g) + std::abs(p[2] - c.b) + std::abs(p[3] - c.a);
}

// Pixels with alpha below 7 do not count as content, whatever their colour. On opaque white, (253,
// 253, 253, 255) differs by 6 and is background, while (252, 253, 253, 255) differs by 7 and is
// content.
bool is_content(const std::uint8_t* p, Rgba bg) { return p[3] >= 7 && distance(p, bg) > 6; }

// Every pixel of the row that is not content becomes the background colour.
void clear_all_but_content(std::uint8_t* __restrict row, std::size_t width, Rgba bg) {
  std::size_t x = 0;
#if defined(__SSE2__)
  // Four pixels at a time: the channels' absolute differences (saturated
  // subtractions both ways), summed within each pixel's 32-bit lane.
  std::uint32_t bg_word = 0;
  const std::uint8_t bg_bytes[4] = {bg.r, bg.g, bg.b, bg.a};
  std::memcpy(&bg_word, bg_bytes, 4);
  const __m128i back = _mm_set1_epi32(static_cast<int>(bg_word));
  const __m128i low_bytes = _mm_set1_epi32(0x00ff00ff);
  const __m128i low_half = _mm_set1_epi32(0xffff);
  const __m128i six = _mm_set1_epi32(6);
  for (; x + 4 <= width; x += 4) {
    std::uint8_t* p = row + x * 4;
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // One of the two saturated subtractions is zero in each byte, so the OR yields the absolute
    // difference.
    const __m128i diff = _mm_or_si128(_mm_subs_epu8(px, back), _mm_subs_epu8(back, px));
    // Adds neighbouring channels into two 16-bit halves per pixel. Each half is at most 510, so
    // nothing carries into the other.
    const __m128i pairs =
        _mm_add_epi32(_mm_and_si128(diff, low_bytes), _mm_and_si128(_mm_srli_epi32(diff, 8), low_bytes));
    const __m128i sum = _mm_add_epi32(_mm_and_si128(pairs, low_half), _mm_srli_epi32(pairs, 16));
    // Alpha is the fourth byte in memory and so the top byte of the little-endian lane. Above 6
    // here equals the scalar test of at least 7.
    const __m128i alpha = _mm_srli_epi32(px, 24);
    const __m128i keep = _mm_and_si128(_mm_cmpgt_epi32(alpha, six), _mm_cmpgt_epi32(sum, six));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_or_si128(_mm_and_si128(keep, px), _mm_andnot_si128(keep, back)));
  }
#endif
  // Handles the last zero to three pixels, or the whole row without SSE2. Its test must agree with
  // the vector one, or the result would depend on a pixel's column.
  for (; x < width; ++x) {
    std::uint8_t* p = row + x * 4;
    if (is_content(p, bg)) continue;
    p[0] = bg.r;
    p[1] = bg.g;
    p[2] = bg.b;
    p[3] = bg.a;
  }
}

}  // namespace

// Has no exception for low alpha, unlike is_content: a fully transparent pixel is at least 255
// away from an opaque colour and makes the row fail.
bool row_matches_colour(const RgbaImage& image, std::uint32_t row, Rgba colour) {
  const std::uint8_t* p = image.pixels.data() + std::size_t{row} * image.width * 4;
  for (std::uint32_t x = 0; x < image.width; ++x) {
    if (distance(p + std::size_t{x} * 4, colour) > 6) return false;
  }
  return true;
}

PostRenderResult recentre_horizontally(const RgbaImage& image, Rgba background) {
  return recentre_horizontally(RgbaImage(image), background);
}

// With width 100 and content in columns 10 to 69, the margins are 10 and 30, so the shift is 10
// and both become 20. Early returns leave every pixel untouched; otherwise near-background pixels
// are also flattened to the exact background.
PostRenderResult recentre_horizontally(RgbaImage&& image, Rgba background) {
  const std::uint32_t w = image.width, h = image.height;
  if (w <= 2 || h == 0) return {std::move(image), 0, 0};
  // The content's first and last columns: each row is read from its ends
  // inwards, and only past the columns already found.
  std::int64_t left = w, right = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = image.pixels.data() + std::size_t{y} * w * 4;
    for (std::int64_t x = 0; x < left; ++x) {
      if (!is_content(row + static_cast<std::size_t>(x) * 4, background)) continue;
      left = x;
      break;
    }
    for (std::int64_t x = std::int64_t{w} - 1; x > right; --x) {
      if (!is_content(row + static_cast<std::size_t>(x) * 4, background)) continue;
      right = x;
      break;
    }
  }
  // Without content, left is still w and right 0. Content in column 0 alone gives 0 for both and
  // passes.
  if (right < left) return {std::move(image), 0, 0};
  const std::int64_t diff = (std::int64_t{w} - 1 - right) - left;
  // A difference of one pixel cannot be evened out. Past this point the shift is at least one
  // column, and as it is at most half the wider margin, no content leaves the row.
  if (diff >= -1 && diff <= 1) return {std::move(image), 0, 0};
  const std::int64_t shift = diff / 2;
  // Row by row in place: content moves by the shift, everything else becomes
  // the page colour. That is: every pixel that is not content becomes the
  // page colour where it stands, then the row moves by the shift and the
  // columns it leaves take the page colour.
  const std::size_t width = w;
  const auto by = static_cast<std::size_t>(shift > 0 ? shift : -shift);
  const std::uint8_t br = background.r, bgc = background.g, bb = background.b, ba = background.a;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = image.pixels.data() + std::size_t{y} * w * 4;
    clear_all_but_content(row, width, background);
    std::uint8_t* vacated = row;
    if (shift > 0) {
      // Source and destination overlap, which memmove allows and memcpy does not.
      std::memmove(row + by * 4, row, (width - by) * 4);
    } else {
      std::memmove(row, row + by * 4, (width - by) * 4);
      vacated = row + (width - by) * 4;
    }
    for (std::size_t x = 0; x < by; ++x) {
      vacated[x * 4] = br;
      vacated[x * 4 + 1] = bgc;
      vacated[x * 4 + 2] = bb;
      vacated[x * 4 + 3] = ba;
    }
  }
  return {std::move(image), static_cast<std::int32_t>(shift), 0};
}

PostRenderResult trim_vertical_whitespace(const RgbaImage& image, Rgba background) {
  return trim_vertical_whitespace(RgbaImage(image), background);
}

// Keeps up to two blank rows on each side. With 100 rows and content in rows 10 to 79, rows 8 to
// 81 remain: the height becomes 74 and the reported offset 8.
PostRenderResult trim_vertical_whitespace(RgbaImage&& image, Rgba background) {
  const std::uint32_t h = image.height;
  if (h < 3) return {std::move(image), 0, 0};
  std::uint32_t top = 0;
  while (top < h && row_matches_colour(image, top, background)) ++top;
  // A wholly blank image is returned as it is. This also bounds the upward scan below, which stops
  // at row top at the latest.
  if (top == h) return {std::move(image), 0, 0};
  std::uint32_t bottom = h - 1;
  while (row_matches_colour(image, bottom, background)) --bottom;
  const std::uint32_t start = top > 2 ? top - 2 : 0;
  const std::uint32_t end = std::min(h - 1, bottom + 2);
  const std::uint32_t kept = (end > start ? end - start : 0) + 1;
  if (top <= 2 && kept == h) return {std::move(image), 0, 0};
  const std::uint32_t rows = std::min(kept, h - start);
  const std::size_t stride = std::size_t{image.width} * 4;
  // The rows must move before the resize, which would otherwise cut off the last ones.
  if (start > 0)
    std::memmove(image.pixels.data(), image.pixels.data() + start * stride, static_cast<std::size_t>(rows) * stride);
  image.pixels.resize(static_cast<std::size_t>(rows) * stride);
  image.height = rows;
  return {std::move(image), 0, static_cast<std::int32_t>(start)};
}

std::expected<EncodedPng, std::string> encode_png_rgba(const RgbaImage& canvas, PngCompression preset) {
  const auto t0 = std::chrono::steady_clock::now();
  const SharedEncoding* shared = SharedEncoding::current();
  // A count above 1 implies a non-null shared, so fan_out is not reached through a null pointer.
  const std::size_t parts = shared != nullptr ? shared->parts() : 1;
  auto bytes = parts > 1 ? image::encode_png_rgba(canvas.pixels, canvas.width, canvas.height, preset,
                                                  image::PngHelpers{parts, shared->fan_out()})
                         : image::encode_png_rgba(canvas.pixels, canvas.width, canvas.height, preset);
  // The encoder's own error is replaced by this fixed message.
  if (!bytes) return std::unexpected(std::string("PNG encoding failed"));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  return EncodedPng{std::move(*bytes), static_cast<u128>(ms)};
}

}  // namespace skarvel::render
