/*
 * Converts the scan angles of a GOES imager to geodetic latitude and longitude by intersecting
 * each line of sight with the Earth ellipsoid. The projection is reduced once to a few constants,
 * and the sine and cosine of each angle are taken before navigate combines them per pixel. A pixel
 * without a solution is an empty optional for a single point and NaN in the planes.
 */
#include "sk_sat/navigation/fixed_grid.hpp"

#include <cmath>

namespace sk_sat {
namespace {

constexpr double kDegPerRad = 57.29577951308232;
constexpr double kRadPerDeg = 0.017453292519943295;

// Cosine and sine of one scan angle. The default state is not finite, which navigate treats as no
// solution.
struct Angle {
  double c = 0;
  double s = 0;
  bool finite = false;
};

Angle angle_of(double v) {
  if (!std::isfinite(v)) return {};
  return {std::cos(v), std::sin(v), true};
}

// The constants of one projection; none when it is unusable.
struct Geometry {
  double H = 0;
  double c = 0;
  double g = 0;
  double lon0r = 0;
  bool sweep_y = false;
};

// H is the satellite's distance from the Earth's centre, c the constant term of the quadratic in
// navigate, and g the squared ratio of the axes.
std::optional<Geometry> geometry_of(const GoesImagerProjection& p) {
  const double h = p.perspective_point_height_m;
  const double a = p.semi_major_axis_m;
  const double b = p.semi_minor_axis_m;
  const double lon0 = p.longitude_of_projection_origin_deg;
  const double H = h + a;
  if (!std::isfinite(h) || !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(lon0) || a <= 0 || H <= 0 ||
      b <= 0) {
    return std::nullopt;
  }
  return Geometry{H, H * H - a * a, (a * a) / (b * b), lon0 * kRadPerDeg, p.sweep_angle_axis == SweepAngleAxis::Y};
}

// One pixel: x angle p, y angle q. The guide's operation order for sweep x;
// the sweep-y line of sight turns about the other axis.
std::optional<GeodeticPoint> navigate(const Geometry& k, const Angle& p, const Angle& q) {
  if (!p.finite || !q.finite) return std::nullopt;
  const double H = k.H;
  double A = 0;
  double B = 0;
  if (k.sweep_y) {
    A = (p.c * q.c) * (p.c * q.c) + (p.s * q.c) * (p.s * q.c) + k.g * q.s * q.s;
    B = -2.0 * H * (p.c * q.c);
  } else {
    A = (k.g * q.s * q.s + q.c * q.c) * (p.c * p.c) + p.s * p.s;
    B = -2.0 * H * p.c * q.c;
  }
  // The distance r along the line of sight solves A*r*r + B*r + c = 0. A negative discriminant
  // means that the line misses the Earth.
  const double D = B * B - 4.0 * A * k.c;
  if (D < 0) return std::nullopt;
  // The smaller root is the near side of the Earth, the one the satellite sees.
  const double r = (-B - std::sqrt(D)) / (2.0 * A);
  if (!std::isfinite(r) || !(r > 0)) return std::nullopt;
  double sx = 0;
  double sy = 0;
  double sz = 0;
  if (k.sweep_y) {
    sx = r * (p.c * q.c);
    sy = r * -(p.s * q.c);
    sz = r * q.s;
  } else {
    sx = r * p.c * q.c;
    sy = -r * p.s;
    sz = r * p.c * q.s;
  }
  const double lat = std::atan(k.g * sz / std::hypot(H - sx, sy)) * kDegPerRad;
  const double l = (k.lon0r - std::atan(sy / (H - sx))) * kDegPerRad;
  // Wraps longitude into the range above -180 up to 180. For l = -190, fmod gives -10, adding 360
  // gives 350, and the result is 170.
  double t = std::fmod(l + 180.0, 360.0);
  if (t < 0) t += 360.0;
  double lon = t - 180.0;
  if (lon == -180.0) lon = 180.0;
  if (!std::isfinite(lat) || !std::isfinite(lon)) return std::nullopt;
  return GeodeticPoint{lat, lon};
}

}  // namespace

std::optional<GeodeticPoint> fixed_grid_point(double x_rad, double y_rad, const GoesImagerProjection& projection) {
  const auto k = geometry_of(projection);
  if (!k) return std::nullopt;
  return navigate(*k, angle_of(x_rad), angle_of(y_rad));
}

// Writes row by row, y outer and x inner, so lat and lon must each have room for nx * ny values;
// this is not checked here. An unusable projection fills both planes with NaN.
void fixed_grid_to_latlon_into(std::span<const double> x_scan_rad, std::span<const double> y_scan_rad,
                               const GoesImagerProjection& projection, std::span<float> lat, std::span<float> lon) {
  const float nan = quiet_nan();
  const std::size_t nx = x_scan_rad.size();
  const std::size_t ny = y_scan_rad.size();
  const auto k = geometry_of(projection);
  std::vector<Angle> xs(nx);
  // Column angles are the same in every row, so their sines and cosines are computed once.
  for (std::size_t i = 0; i < nx; ++i) xs[i] = angle_of(x_scan_rad[i]);
  for (std::size_t j = 0; j < ny; ++j) {
    const Angle q = angle_of(y_scan_rad[j]);
    float* lat_row = lat.data() + j * nx;
    float* lon_row = lon.data() + j * nx;
    for (std::size_t i = 0; i < nx; ++i) {
      const auto pt = k ? navigate(*k, xs[i], q) : std::nullopt;
      lat_row[i] = pt ? static_cast<float>(pt->lat) : nan;
      lon_row[i] = pt ? static_cast<float>(pt->lon) : nan;
    }
  }
}

LatLonPlanes fixed_grid_to_latlon(std::span<const double> x_scan_rad, std::span<const double> y_scan_rad,
                                  const GoesImagerProjection& projection) {
  LatLonPlanes out;
  // Sizing both planes first meets the room requirement of the call below.
  out.lat.resize(x_scan_rad.size() * y_scan_rad.size());
  out.lon.resize(out.lat.size());
  fixed_grid_to_latlon_into(x_scan_rad, y_scan_rad, projection, out.lat, out.lon);
  return out;
}

LatLonPlanes fixed_grid_to_latlon(const AbiGranule& granule) {
  return fixed_grid_to_latlon(granule.x_scan_rad, granule.y_scan_rad, granule.projection);
}

}  // namespace sk_sat
