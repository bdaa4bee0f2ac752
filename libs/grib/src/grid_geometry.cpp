/*
 * Computes Gaussian latitudes and inverts the Lambert cone and polar stereographic projections,
 * turning plane coordinates into degrees. The row search reads latitudes through a GaussianRows
 * cache, which calls the root finder on the first access to a row, so searching changes the object
 * passed in. A LambertCone has to be built from its standard parallels first, because its radius
 * and inverse both depend on the n and f set there.
 */
#include "grid_geometry.hpp"

namespace packel::geometry {

double gaussian_latitude(std::uint32_t k, std::uint32_t n_half) {
  const std::uint32_t n = 2 * n_half;
  // The starting guess lies close to root k, so Newton's method settles on that root and not a
  // neighbour: n_half = 1, k = 0 starts at cos(54 degrees) = 0.588, near the root 0.577, and gives
  // 35.26 degrees.
  double x = std::cos((4.0 * k + 3.0) * kPi / (8.0 * n_half + 2.0));
  for (int iter = 0; iter < 100; ++iter) {
    double p0 = 1.0, p1 = x;
    for (std::uint32_t m = 2; m <= n; ++m) {
      const double pm = ((2.0 * m - 1.0) * x * p1 - (m - 1.0) * p0) / m;
      p0 = p1;
      p1 = pm;
    }
    const double derivative = n * (x * p1 - p0) / (x * x - 1.0);
    const double delta = p1 / derivative;
    x = x - delta;
    if (std::fabs(delta) < 1e-15) break;
  }
  return 90.0 - std::acos(x) * kToDeg;
}

bool reduced_rows_global(double first, double last, std::uint32_t max_pl) {
  if (max_pl == 0) return false;
  double span = last - first;
  if (!std::isfinite(span)) return false;
  span = std::fmod(span, 360.0);
  // fmod keeps the sign of its argument, so a row crossing the zero meridian needs this: 350 to
  // 340 gives -10, then 350, and with 36 points the step of 10 closes the circle.
  if (span < 0) span += 360;
  return std::fabs(span + 360.0 / max_pl - 360.0) < 1e-3 * std::max(1.0, 360.0 / max_pl);
}

std::size_t nearest_gaussian_row(GaussianRows& rows, double lat, double& best) {
  std::size_t lo = 0, hi = rows.size();  // first row at or past lat
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const double v = rows[mid];
    if (rows.south_first() ? v >= lat : v <= lat) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  std::size_t h = 0;
  best = std::numeric_limits<double>::infinity();
  for (std::size_t r = lo == 0 ? 0 : lo - 1; r <= lo && r < rows.size(); ++r) {
    const double d = std::fabs(rows[r] - lat);
    if (d < best) {
      best = d;
      h = r;
    }
  }
  return h;
}

namespace {

double cone_tan(double lat_deg) { return std::tan(kPi / 4 + lat_deg * kToRad / 2); }

}  // namespace

LambertCone LambertCone::through(double radius, double latin1_deg, double latin2_deg) {
  const double phi1 = latin1_deg * kToRad;
  const double phi2 = latin2_deg * kToRad;
  LambertCone c;
  // Equal parallels would make the quotient below 0 / 0.
  if (std::fabs(latin1_deg - latin2_deg) < 1e-6) {
    c.n = std::sin(phi1);
  } else {
    c.n = (std::log(std::cos(phi1)) - std::log(std::cos(phi2))) /
          (std::log(cone_tan(latin2_deg)) - std::log(cone_tan(latin1_deg)));
  }
  c.f = radius * std::cos(phi1) * std::pow(cone_tan(latin1_deg), c.n) / c.n;
  return c;
}

double LambertCone::rho(double lat_deg) const { return f / std::pow(cone_tan(lat_deg), n); }

PlanePoint LambertCone::inverse(double x, double big_y) const {
  const double s = n < 0 ? -1.0 : 1.0;
  // f carries the sign of n, so giving r the same sign keeps f / r positive for pow.
  const double r = s * std::sqrt(x * x + big_y * big_y);
  const double theta = std::atan2(s * x, s * big_y);
  PlanePoint p;
  if (std::fabs(r) < 1e-10) {
    p.lat = n > 0 ? 90.0 : -90.0;
  } else {
    p.lat = (2 * std::atan(std::pow(f / r, 1 / n)) - kPi / 2) * kToDeg;
  }
  p.dlon = theta / n * kToDeg;
  return p;
}

PlanePoint polar_stereographic_inverse(double x, double y, double k, bool south) {
  const double r = std::sqrt(x * x + y * y);
  PlanePoint p;
  if (r < 1e-10) {
    p.lat = south ? -90.0 : 90.0;
  } else if (south) {
    p.lat = (2 * std::atan(r / k) - kPi / 2) * kToDeg;
  } else {
    p.lat = (kPi / 2 - 2 * std::atan(r / k)) * kToDeg;
  }
  p.dlon = (south ? std::atan2(x, y) : std::atan2(x, -y)) * kToDeg;
  return p;
}

}  // namespace packel::geometry
