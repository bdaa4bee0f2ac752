// Filled contour polygons: rings with one colour each, filled even-odd and,
// when the outline style asks for it, stroked as closed outlines.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "skarvel_render/canvas/draw.hpp"

namespace skarvel::render {

// One filled ring with its colour. A ring traced from a filled band also
// carries a value inside that band, so that whoever draws it can colour it
// by the scale of the map it lands on.
struct ColoredRing {
  std::vector<std::pair<double, double>> points;
  Rgba color;
  std::optional<double> band_value;
};

struct OutlineStyle {
  Rgba color;
  float width = 0.0f;
  bool enabled = false;
};

// Fills each ring of three or more points (pixel coordinates) whose colour
// is not transparent and, when the outline is on, strokes every ring of two
// or more points. Nothing is drawn outside the clip rectangle.
void fill_contour_polygons(Canvas& canvas, const std::vector<ColoredRing>& rings, const OutlineStyle& outline,
                           std::optional<PixelClipRect> clip);

}  // namespace skarvel::render
