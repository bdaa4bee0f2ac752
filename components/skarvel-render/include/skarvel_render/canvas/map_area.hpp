// Finishing passes over a painted canvas: the Lanczos-3 resample and 3 x 3
// sharpen of supersampled panels, the content crop and the opaque-pixel
// counters the panel renderer uses to find the rows and columns its data
// covers.
#pragma once

#include <cstdint>

#include "skarvel_render/color/color.hpp"
#include "skarvel_render/request/request.hpp"

namespace skarvel::render {

// An image and where it was cut from the image it came from.
struct ContentCrop {
  RgbaImage image;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Separable windowed-sinc resample of radius 3 (horizontal pass, then
// vertical), with 22-bit fixed-point weights and each pass rounded and
// clamped to 8 bits. A source or target of zero size gives a transparent
// image of the target size.
RgbaImage resize_lanczos3(const RgbaImage& src, std::uint32_t width, std::uint32_t height);

// The 3 x 3 kernel 0, -0.22, 0 / -0.22, 1.88, -0.22 / 0, -0.22, 0 over all four
// channels, summed in single precision, clamped to [0, 255] and truncated.
// Only interior pixels are computed: the outermost frame is transparent
// black, and so is an image less than 3 pixels wide or high.
RgbaImage sharpen_3x3(const RgbaImage& src);

// The bounding box of content pixels (alpha at least 7 and a channel
// distance to bg above 6), widened by pad on every side and clamped to the
// image. Images under 3 pixels, images without content and boxes that cover
// the image come back whole with origin (0, 0).
ContentCrop crop_to_content(const RgbaImage& image, Rgba bg, std::uint32_t pad);

// Pixels with alpha other than 0 in row y from column first to last
// (inclusive), or in column x from row first to last; 0 when last < first.
// The caller keeps the indexes inside the image.
std::uint32_t count_opaque_in_row(const RgbaImage& image, std::uint32_t y, std::uint32_t first, std::uint32_t last);
std::uint32_t count_opaque_in_column(const RgbaImage& image, std::uint32_t x, std::uint32_t first, std::uint32_t last);

}  // namespace skarvel::render
