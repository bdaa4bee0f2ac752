// Fixed-grid navigation: the geodetic latitude and longitude of every pixel
// of an ABI fixed grid, from its scan angles and imager projection (the
// GOES-R Product Definition and Users' Guide navigation).
//
// All arithmetic is in 64-bit floats; only the stored results are rounded to
// 32 bits. With H = h + a, c = H^2 - a^2 and g = a^2 / b^2, the line of
// sight of scan angles (x, y) has the direction
//   sweep x: (cos x cos y, -sin x, cos x sin y)
//   sweep y: (cos x cos y, -sin x cos y, sin y)
// and meets the ellipsoid at the distance r = (-B - sqrt(D)) / (2A), with
// A = dx^2 + dy^2 + g dz^2, B = -2H dx, D = B^2 - 4Ac. Then
//   latitude  = atan(g sz / hypot(H - sx, sy))
//   longitude = lon0 - atan(sy / (H - sx)), brought into (-180, 180].
// A pixel is NaN in both planes when the projection is unusable (a number
// not finite, a <= 0, b <= 0 or H <= 0), an angle is not finite, the line
// of sight misses the Earth (D < 0), r is not finite and positive, or a
// result is not finite. Navigation never fails.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "sk_sat/abi/granule.hpp"

namespace sk_sat {

struct LatLonPlanes {
  std::vector<float> lat;  // degrees north, ny rows of nx values
  std::vector<float> lon;  // degrees east, in (-180, 180]
};

// One pixel in 64-bit floats (degrees), or none where it is NaN.
struct GeodeticPoint {
  double lat = 0;
  double lon = 0;
};
std::optional<GeodeticPoint> fixed_grid_point(double x_rad, double y_rad, const GoesImagerProjection& projection);

LatLonPlanes fixed_grid_to_latlon(std::span<const double> x_scan_rad, std::span<const double> y_scan_rad,
                                  const GoesImagerProjection& projection);
// The same into the caller's planes, which must hold nx * ny values each;
// every value is written.
void fixed_grid_to_latlon_into(std::span<const double> x_scan_rad, std::span<const double> y_scan_rad,
                               const GoesImagerProjection& projection, std::span<float> lat, std::span<float> lon);
LatLonPlanes fixed_grid_to_latlon(const AbiGranule& granule);

}  // namespace sk_sat
