#include "skarvel_render/product/post_render.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace skarvel::render {
namespace {

int distance(const std::uint8_t* p, Rgba c) {
  return std::abs(p[0] - c.r) + std::abs(p[1] - c.g) + std::abs(p[2] - c.b) + std::abs(p[3] - c.a);
}

bool is_content(const std::uint8_t* p, Rgba bg) { return p[3] >= 7 && distance(p, bg) > 6; }

}  // namespace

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
  if (right < left) return {std::move(image), 0, 0};
  const std::int64_t diff = (std::int64_t{w} - 1 - right) - left;
  if (diff >= -1 && diff <= 1) return {std::move(image), 0, 0};
  const std::int64_t shift = diff / 2;
  // Row by row in place: content moves by the shift, everything else becomes
  // the page colour. Each column receives at most the one pixel `shift`
  // columns before it, so a row is rewritten in one pass, walked against the
  // direction of the shift so that no source is overwritten before it is read.
  // Pixels are moved as whole words; a pixel equal to the page colour is not
  // content, so it is written as the page colour without weighing it.
  std::uint32_t bg = 0;
  {
    const std::uint8_t b[4] = {background.r, background.g, background.b, background.a};
    std::memcpy(&bg, b, 4);
  }
  const std::int64_t width = w;
  // Destinations whose source lies inside the row: [first, last).
  const std::int64_t first = shift > 0 ? shift : 0, last = shift > 0 ? width : width + shift;
  const auto moved = [&](const std::uint8_t* row, std::int64_t to) {
    std::uint32_t p;
    std::memcpy(&p, row + static_cast<std::size_t>(to - shift) * 4, 4);
    if (p == bg) return bg;
    std::uint8_t bytes[4];
    std::memcpy(bytes, &p, 4);
    return is_content(bytes, background) ? p : bg;
  };
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = image.pixels.data() + std::size_t{y} * w * 4;
    const auto put = [&](std::int64_t to, std::uint32_t p) {
      std::memcpy(row + static_cast<std::size_t>(to) * 4, &p, 4);
    };
    if (shift > 0) {
      for (std::int64_t to = width - 1; to >= first; --to) put(to, moved(row, to));
      for (std::int64_t to = first - 1; to >= 0; --to) put(to, bg);
    } else {
      for (std::int64_t to = 0; to < last; ++to) put(to, moved(row, to));
      for (std::int64_t to = std::max<std::int64_t>(last, 0); to < width; ++to) put(to, bg);
    }
  }
  return {std::move(image), static_cast<std::int32_t>(shift), 0};
}

PostRenderResult trim_vertical_whitespace(const RgbaImage& image, Rgba background) {
  return trim_vertical_whitespace(RgbaImage(image), background);
}

PostRenderResult trim_vertical_whitespace(RgbaImage&& image, Rgba background) {
  const std::uint32_t h = image.height;
  if (h < 3) return {std::move(image), 0, 0};
  std::uint32_t top = 0;
  while (top < h && row_matches_colour(image, top, background)) ++top;
  if (top == h) return {std::move(image), 0, 0};
  std::uint32_t bottom = h - 1;
  while (row_matches_colour(image, bottom, background)) --bottom;
  const std::uint32_t start = top > 2 ? top - 2 : 0;
  const std::uint32_t end = std::min(h - 1, bottom + 2);
  const std::uint32_t kept = (end > start ? end - start : 0) + 1;
  if (top <= 2 && kept == h) return {std::move(image), 0, 0};
  const std::uint32_t rows = std::min(kept, h - start);
  const std::size_t stride = std::size_t{image.width} * 4;
  if (start > 0)
    std::memmove(image.pixels.data(), image.pixels.data() + start * stride, static_cast<std::size_t>(rows) * stride);
  image.pixels.resize(static_cast<std::size_t>(rows) * stride);
  image.height = rows;
  return {std::move(image), 0, static_cast<std::int32_t>(start)};
}

std::expected<EncodedPng, std::string> encode_png_rgba(const RgbaImage& canvas, PngCompression preset) {
  const auto t0 = std::chrono::steady_clock::now();
  auto bytes = image::encode_png_rgba(canvas.pixels, canvas.width, canvas.height, preset);
  if (!bytes) return std::unexpected(std::string("PNG encoding failed"));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  return EncodedPng{std::move(*bytes), static_cast<u128>(ms)};
}

}  // namespace skarvel::render
