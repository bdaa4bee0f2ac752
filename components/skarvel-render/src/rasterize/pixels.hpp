// Writing one pixel of a layer image, and rounding a blended channel.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "skarvel_render/rasterize/raster.hpp"

namespace skarvel::render {

inline void put_pixel(LayerImage& img, std::size_t x, std::size_t y, Rgba c) {
  std::uint8_t* p = &img.pixels[(y * img.width + x) * 4];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = c.a;
}

// The same, for a pixel that may lie outside the image: then nothing is written.
inline void put_pixel_clipped(LayerImage& img, std::int64_t x, std::int64_t y, Rgba c) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
  put_pixel(img, static_cast<std::size_t>(x), static_cast<std::size_t>(y), c);
}

inline std::uint8_t round_channel(double v) {
  const double r = std::round(v);
  if (!(r > 0.0)) return 0;
  return r >= 255.0 ? 255 : static_cast<std::uint8_t>(r);
}

}  // namespace skarvel::render
