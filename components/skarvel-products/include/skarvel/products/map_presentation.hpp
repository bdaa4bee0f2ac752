// How a map request presents its box: the chrome kind, the colour-scale
// level subdivision (finer over a global box) and the frame style.
#pragma once

#include <cstdint>

#include "skarvel/products/projection_choice.hpp"
#include "skarvel_render/request/request.hpp"

namespace skarvel::products {

struct MapPresentation {
  GeoBounds bounds;
  std::uint8_t chrome_kind = 0;
  // A product drawn as contour lines of its fill keeps the regional
  // subdivision over a global box.
  bool contour_only = false;
};

// Sets the chrome kind; the subdivision pairs 4 parts from 2 levels and
// 1 part with no level limit, 4 colours per band and the continuous colour
// bar (8 parts from 5 levels and 8 colours over a global box unless
// contour-only); then the frame style of select_projection_variant (none
// over a near-global box).
void apply_map_presentation(const MapPresentation& presentation, render::RenderRequest& request);

}  // namespace skarvel::products
