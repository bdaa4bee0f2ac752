// Passes that tidy a drawn canvas before it is written (horizontal recentre,
// vertical trim) and the PNG encoder front with its presets and timing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "image/png.hpp"
#include "skarvel_render/color/color.hpp"
#include "skarvel_render/request/request.hpp"

namespace skarvel::render {

// What a pass made: always a new image, and the offsets it applied.
struct PostRenderResult {
  RgbaImage image;
  std::int32_t x_offset = 0;  // columns the content moved right (recentre)
  std::int32_t y_offset = 0;  // rows removed at the top (trim)
};

using PngCompression = image::PngCompression;

struct EncodedPng {
  std::vector<std::uint8_t> bytes;
  u128 encode_ms = 0;
};

// True when every pixel of `row` is within a channel distance of 6 of
// `colour` (an image of width 0 gives true). The row must be inside the image.
bool row_matches_colour(const RgbaImage& image, std::uint32_t row, Rgba colour);

// Moves the content sideways so the background margins left and right of it
// are equal (within one column); pixels that are not content become
// background.
PostRenderResult recentre_horizontally(const RgbaImage& image, Rgba background);
// The same on an image handed over: its buffer is reused, and returned as it
// came when nothing moves.
PostRenderResult recentre_horizontally(RgbaImage&& image, Rgba background);

// Cuts background rows above and below the content, keeping two rows of
// margin on each side.
PostRenderResult trim_vertical_whitespace(const RgbaImage& image, Rgba background);
PostRenderResult trim_vertical_whitespace(RgbaImage&& image, Rgba background);

// The PNG file of the canvas under one preset, with the time it took. A
// canvas of zero width or height, or a pixel buffer of the wrong size, is
// refused with "PNG encoding failed" (callers check canvases first).
std::expected<EncodedPng, std::string> encode_png_rgba(const RgbaImage& canvas, PngCompression preset);

}  // namespace skarvel::render
