// The local angle between a Lambert conformal grid's y axis and the
// meridian, for turning grid-relative winds to earth-relative ones.
#pragma once

#include <vector>

#include "mapped_engine/mapping/mapping.hpp"

namespace mapped_engine {

struct RotationTables {
  std::vector<double> sines;    // row-major, nx * ny
  std::vector<double> cosines;  // row-major, nx * ny
};

// The cone factor of the projection (the tangent cone of latin1 when the
// standard parallels lie within 0.1 degree of each other).
double lambert_cone_factor(const LambertParameters& p);

// Sine and cosine of the rotation angle at every grid point, by the inverse
// projection of each point's grid position. Degenerate parameters give
// non-finite numbers.
RotationTables lambert_rotation_sin_cos(const LambertParameters& p);

// The same tables, refused as mapping_invalid when the cone is zero or not
// finite, or when any table entry is not finite: such a grid would turn every
// wind into NaN.
Outcome<RotationTables> checked_lambert_rotation(const LambertParameters& p);

// Turns each pair (a, b) at flat index k (k modulo nx * ny) by the tables:
// a' = a*cos - b*sin, b' = a*sin + b*cos.
void rotate_wind_pair(std::span<double> u, std::span<double> v, const RotationTables& tables);

}  // namespace mapped_engine
