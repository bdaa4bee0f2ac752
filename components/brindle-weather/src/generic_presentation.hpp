// How a stored plane without a product of its own is presented: the curated
// presentations of known planes and the generic fill over the finite range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sk_store/records.hpp"
#include "skarvel/model_id.hpp"
#include "skarvel_render/colormap.hpp"

namespace brindle_weather {

struct PlanePresentation {
  std::optional<double> tick_step;
  skarvel::render::ColorScale color_scale;
  std::string title;
  std::string units;
  std::uint64_t subdivision_factor = 8;
  std::uint64_t subdivision_min_levels = 5;
  std::uint64_t color_interpolation = 8;
  std::uint8_t conversion = 0;
};

// A curated presentation of the plane (derived products, recipe selectors,
// known diagnostics), or none.
std::optional<PlanePresentation> curated_plane_presentation(const sk_store::SksVariableMeta& meta,
                                                            skarvel::ModelId model);

// The generic fill: ten levels over the finite range (widened when flat,
// 0..1 without one) and a nine-colour perceptual ramp.
PlanePresentation generic_range_presentation(std::string_view name, std::string_view units,
                                             std::optional<std::pair<float, float>> range);

}  // namespace brindle_weather
