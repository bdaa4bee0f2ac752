// Lambert azimuthal equal-area, inverse only (USGS Professional Paper 1395).
#include "sk_obs/opera/laea.hpp"

#include <algorithm>
#include <cmath>

namespace sk_obs::opera {

namespace {

// Turns projected x and y into latitude and longitude in degrees. laea_from_origin derives the
// terms that depend on the origin, and laea_inverse reuses them for each point. The constants
// describe one ellipsoid and depend on each other, so they can only change together.
constexpr double kA = 6378137.0;
constexpr double kE = 0.08181919084262149;
constexpr double kE2 = 0.0066943799901413165;
constexpr double kOneMinusE2 = 0.9933056200098587;
constexpr double kInvTwoE = 6.111035746634866;
constexpr double kQp = 1.9955310875028376;
constexpr double kRq = 6371007.180918476;
constexpr double kOriginRho = 2.220446049250313e-16;

}  // namespace

// Angles are in radians. For lat_0 = 0, q0 and beta_0 are 0 and d is kA / kRq, about 1.00112. A
// pole does not fit, because d divides by cos(beta_0).
LaeaProjection laea_from_origin(double lat_0, double lon_0, double x_0, double y_0) noexcept {
  const double s = std::sin(lat_0);
  const double q0 = kOneMinusE2 * (s / (1.0 - kE2 * s * s) - kInvTwoE * std::log((1.0 - kE * s) / (1.0 + kE * s)));
  const double beta_0 = std::asin(q0 / kQp);
  const double d = kA * std::cos(lat_0) / std::sqrt(1.0 - kE2 * s * s) / (kRq * std::cos(beta_0));
  return LaeaProjection{lat_0, lon_0, x_0, y_0, kE2, kRq, beta_0, d};
}

LatLon laea_inverse(const LaeaProjection& p, double x, double y) noexcept {
  const double xp = x - p.x_0;
  const double yp = y - p.y_0;
  const double rho = std::sqrt((p.d * yp) * (p.d * yp) + (xp / p.d) * (xp / p.d));
  double phi = p.lat_0;
  double lambda = p.lon_0;
  // At the origin rho would divide by zero, so the origin itself is returned. The negated test
  // sends NaN through the formulas, and it comes out as NaN.
  if (!(rho <= kOriginRho)) {
    const double r = std::clamp(rho / (2.0 * p.rq), -1.0, 1.0);
    const double ce = 2.0 * std::asin(r);
    const double sin_ce = std::sin(ce), cos_ce = std::cos(ce);
    const double sin_b0 = std::sin(p.beta_0), cos_b0 = std::cos(p.beta_0);
    const double b = std::clamp(cos_ce * sin_b0 + p.d * yp * sin_ce * cos_b0 / rho, -1.0, 1.0);
    const double beta = std::asin(b);
    lambda = p.lon_0 + std::atan2(xp * sin_ce, p.d * rho * cos_b0 * cos_ce - p.d * p.d * yp * sin_b0 * sin_ce);
    const double e2 = p.e2, e4 = e2 * e2, e6 = e4 * e2;
    phi = beta + (e2 / 3.0 + 31.0 * e4 / 180.0 + 517.0 * e6 / 5040.0) * std::sin(2.0 * beta) +
          (23.0 * e4 / 360.0 + 251.0 * e6 / 3780.0) * std::sin(4.0 * beta) +
          (761.0 * e6 / 45360.0) * std::sin(6.0 * beta);
  }
  // Wraps longitude into [-180, 180): 190 becomes -170, and 180 becomes -180.
  double t = std::fmod(lambda * kRadToDeg + 180.0, 360.0);
  if (t < 0) t += 360.0;
  double lon = t - 180.0;
  if (lon >= 180.0) lon -= 360.0;
  return LatLon{phi * kRadToDeg, lon};
}

}  // namespace sk_obs::opera
