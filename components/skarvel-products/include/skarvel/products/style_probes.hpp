// What a named product looks like without real data: its render request is
// built on a tiny synthetic grid and only the presentation is kept (colour
// scale, title, units and colour-fill refinement).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "skarvel/grid.hpp"
#include "skarvel_render/request/request.hpp"

namespace skarvel::products {

struct ProductStyle {
  render::ColorScaleSource color_scale;
  std::string title;
  std::string units;
  // Map subdivisions, their minimum level count and palette samples; then
  // the colour-bar subdivisions and minimum, and the continuous-bar flag.
  std::uint64_t map_subdivisions = 1;
  std::uint64_t map_min_levels = render::NO_LEVEL_LIMIT;
  std::uint64_t palette_samples = 1;
  std::uint64_t bar_subdivisions = 1;
  std::uint64_t bar_min_levels = render::NO_LEVEL_LIMIT;
  bool continuous_colorbar = false;
  bool show_colorbar = true;
  // The colour-bar tick step of the probe's request; none when it has none.
  std::optional<double> tick_step;
  // Values drawn unchanged.
  std::uint8_t conversion = 0;
};

// "style-probe", units "probe", 2 x 2 cells at 35-36 N, 100-99 W, zeros.
GridField2D build_style_probe_field();

// A derived recipe slug (ECAPE-class recipes through their severe request,
// others through their derived panel); none for any other text.
std::optional<ProductStyle> resolve_direct_product(std::string_view slug, std::string_view units);
// A severe product slug of the palette table; none for any other text.
std::optional<ProductStyle> resolve_direct_product_style(std::string_view slug, std::string_view units);

}  // namespace skarvel::products
