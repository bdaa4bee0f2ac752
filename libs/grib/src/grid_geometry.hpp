// Geometry shared by the GRIB1 and GRIB2 grid placements: Gaussian
// latitudes, the Lambert conformal cone and the polar stereographic plane,
// all on a sphere whose radius the caller chooses.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace packel::geometry {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kToRad = kPi / 180.0;
inline constexpr double kToDeg = 57.29577951308232;

// Gaussian latitude k of one hemisphere (k = 0 nearest the pole), in degrees:
// a root of the Legendre polynomial of degree 2 * n_half by Newton's method.
double gaussian_latitude(std::uint32_t k, std::uint32_t n_half);

// The 2N latitudes of a Gaussian grid in scanning order (north first, or
// south first), each root found when first asked for. Every root costs work
// in proportion to N, so a message that declares very many parallels but
// covers a few rows costs a few roots rather than all of them.
class GaussianRows {
 public:
  GaussianRows(std::uint32_t n_half, bool south_first)
      : n_half_(n_half), south_first_(south_first), rows_(2 * std::size_t{n_half}, kUnset) {}

  [[nodiscard]] std::size_t size() const noexcept { return rows_.size(); }
  [[nodiscard]] bool south_first() const noexcept { return south_first_; }

  double operator[](std::size_t r) {
    double& v = rows_[r];
    if (std::isnan(v)) {
      const bool first_half = r < n_half_;
      const auto k = static_cast<std::uint32_t>(first_half ? r : rows_.size() - 1 - r);
      const double lat = gaussian_latitude(k, n_half_);
      v = first_half != south_first_ ? lat : -lat;
    }
    return v;
  }

 private:
  static constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();
  std::uint32_t n_half_;
  bool south_first_;
  std::vector<double> rows_;
};

// The first row nearest to lat and its distance (infinite when lat is NaN).
// The rows are strictly monotone, so the nearest is one of the two rows
// around lat: the same row a scan of every row finds.
std::size_t nearest_gaussian_row(GaussianRows& rows, double lat, double& best);

// Whether the rows of a quasi-regular grid go once round the globe: the
// last point of its longest row (max_pl points, from `first` to `last`
// degrees eastward) lies one of that row's steps short of first + 360. The
// rows of a global grid then hold their points 360 / pl[r] apart.
bool reduced_rows_global(double first, double last, std::uint32_t max_pl);

// A point of a projection's inverse: latitude in degrees and the longitude
// east of the projection's central meridian in degrees (not yet wrapped).
struct PlanePoint {
  double lat = 0;
  double dlon = 0;
};

// The Lambert conformal cone through the standard parallels latin1 and
// latin2 (degrees) on a sphere of the given radius: the cone constant n
// (sin latin1 for a tangent cone, |latin1 - latin2| < 1e-6) and
// F = radius * cos(latin1) * tan^n(pi/4 + latin1/2) / n.
struct LambertCone {
  double n = 0;
  double f = 0;

  static LambertCone through(double radius, double latin1_deg, double latin2_deg);
  // The radius of the parallel lat (degrees) on the developed cone:
  // F / tan^n(pi/4 + lat/2), negative for a southern cone.
  [[nodiscard]] double rho(double lat_deg) const;
  // The point at x and big_y = rho0 - y, with rho0 the radius of the plane's
  // origin: rho = sign(n) * sqrt(x^2 + big_y^2),
  // theta = atan2(sign(n) * x, sign(n) * big_y); a point at the apex
  // (|rho| < 1e-10) lies on the pole of the cone's hemisphere.
  [[nodiscard]] PlanePoint inverse(double x, double big_y) const;
};

// The polar stereographic plane with the pole at the origin, scale
// k = radius * (1 + sin|LaD|). North: lat = 90 - 2 atan(rho/k),
// dlon = atan2(x, -y); south: lat = 2 atan(rho/k) - 90, dlon = atan2(x, y);
// a point closer than 1e-10 to the origin is the pole itself.
PlanePoint polar_stereographic_inverse(double x, double y, double k, bool south);

}  // namespace packel::geometry
