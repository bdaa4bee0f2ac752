// The single-precision projection object of a model grid, with its own
// fused-multiply-add sine, cosine, exponential and logarithm.
#pragma once

#include <utility>
#include <variant>

#include "landbase/grid.hpp"

namespace landbase {

float sin32(float v);
float cos32(float v);
float exp32(float v);
float log32(float v);

struct Lambert32 {
  float hemisphere, truelat1, truelat2, cone, radius_cells, stand_lon, ref_span, pole_x, pole_y;
};
struct Mercator32 {
  float ref_lat, ref_lon, known_x, known_y, lon_step, ref_span;
};
struct Polar32 {
  float hemisphere, truelat1, stand_lon, radius_cells, true_scale, ref_span, pole_x, pole_y;
};

struct Projection32 {
  std::variant<Lambert32, Mercator32, Polar32> kind;
  // A translated window wraps its root's object with its offsets.
  bool translated = false;
  double di = 0;
  double dj = 0;

  [[nodiscard]] std::pair<float, float> grid_to_lat_lon(float x, float y) const;
  [[nodiscard]] std::pair<float, float> lat_lon_to_grid(float lat, float lon) const;
  // Takes the grid's double-precision derived parameters, rounded, when the
  // grid's parameters are of this object's kind.
  void refine(const ModelGrid& grid);
};

Projection32 build_projection32(const ModelGrid& grid);

}  // namespace landbase
