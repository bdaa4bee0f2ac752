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

inline std::uint8_t round_channel(double v) {
  const double r = std::round(v);
  if (!(r > 0.0)) return 0;
  return r >= 255.0 ? 255 : static_cast<std::uint8_t>(r);
}

}  // namespace skarvel::render
