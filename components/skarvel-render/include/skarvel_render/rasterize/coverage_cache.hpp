// The domain coverage mask shared by every map drawn from one projected grid
// at one map size, computed once and kept in a bounded cache.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "skarvel_render/rasterize/raster.hpp"

namespace skarvel::render {

// domain_coverage_mask for these screen points and map size, taken from a
// process-wide cache (safe across render threads) when the same points and
// size were seen before. The cache keeps at most 8 masks and 256 MiB.
std::shared_ptr<const LayerImage> shared_domain_coverage_mask(std::uint64_t ny, std::uint64_t nx,
                                                              std::span<const ProjectedPixel> pixels,
                                                              std::uint32_t width, std::uint32_t height);

}  // namespace skarvel::render
