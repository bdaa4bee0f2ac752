// The presentation table of direct products: colour scales, the contour
// lines of a field drawn as an overlay, and the frame style of a panel.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skarvel/field_selector.hpp"
#include "skarvel/models/plot_recipe.hpp"
#include "skarvel_render/color/colormap.hpp"
#include "skarvel_render/request/types.hpp"

namespace skarvel::products {

using ColorScale = render::ColorScale;
using ColorExtend = render::Extend;
using Rgba = render::Rgba;
// The contour-line layer of a render request. As filled here: the label
// counts ride in label_interval (u64 count) and major_width (u32 count), the
// first switch is `labels`, the sea-level-pressure switch is bit 0 of
// `flags`, the third switch is `dashed`.
using ContourOverlay = render::IsolineLayer;

enum class FitMode : std::uint8_t { Standard = 0, Straight = 2 };

struct MapFrameStyle {
  std::uint32_t first_setting = 2;
  Rgba border{0, 0, 0, 255};
  std::uint32_t border_width = 2;
  FitMode fit_mode = FitMode::Standard;
  bool switch_a = true;
  bool switch_b = true;
  bool switch_c = true;
  friend bool operator==(const MapFrameStyle&, const MapFrameStyle&) = default;
};

// start, start + step, ... while at most stop + 1e-9 (accumulated sums).
std::vector<double> inclusive_level_range(double start, double stop, double step);

ColorScale derived_product_color_scale(const models::PlotRecipe& recipe, const FieldSelector& fill, bool southern);
ColorScale precip_color_scale();
std::vector<Rgba> smoke_palette();
std::vector<Rgba> opaque_smoke_palette();

ContourOverlay pressure_contour_layer(const FieldSelector& fill, std::span<const float> values);
// The same, taking over the caller's values.
ContourOverlay pressure_contour_layer(const FieldSelector& fill, std::vector<float>&& values);

// None for a near-global box.
std::optional<MapFrameStyle> select_projection_variant(const render::GeoBounds& bounds);

}  // namespace skarvel::products
