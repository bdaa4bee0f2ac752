// Rotation angles of Lambert conformal grids, in the manner of the WRF
// preprocessing system's map utilities.
#include "mapped_engine/assemble/lambert_rotation.hpp"

#include <cmath>

namespace mapped_engine {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kPi = 3.141592653589793;
// Cancels out of the scale computed from it, which comes down to earth_radius_m / dx_m.
constexpr double kReferenceRadius = 6370000.0;

}  // namespace

// Two parallels more than 0.1 degree apart use the secant formula; closer ones use the sine of
// latin1, since the quotient tends to 0/0 as they meet. Parallels 30 and 60 give about 0.7156, and
// 38.5 twice gives sin(38.5°), about 0.6225. The result may be zero or NaN, for instance with both
// parallels at 0 or with 30 and -30, so checked_lambert_rotation tests it.
double lambert_cone_factor(const LambertParameters& p) {
  if (std::fabs(p.latin1 - p.latin2) > 0.1) {
    const double num = std::log10(std::cos(p.latin1 * kDegToRad)) - std::log10(std::cos(p.latin2 * kDegToRad));
    const double a1 = (45.0 - std::fabs(p.latin1) * 0.5) * kDegToRad;
    const double a2 = (45.0 - std::fabs(p.latin2) * 0.5) * kDegToRad;
    const double den = std::log10(std::tan(a1)) - std::log10(std::tan(a2));
    return num / den;
  }
  return std::sin(std::fabs(p.latin1) * kDegToRad);
}

// Finds each cell's longitude from its position relative to the projection pole, then turns its
// distance from the reference meridian into an angle. Entries run row by row with i fastest, so
// cell (i, j), counted from 1, sits at (j - 1) * nx + (i - 1).
RotationTables lambert_rotation_sin_cos(const LambertParameters& p) {
  RotationTables out;
  // A negative extent becomes zero before it can be cast to a huge unsigned size; either extent at
  // zero yields empty tables.
  const auto nx = p.nx > 0 ? static_cast<std::size_t>(p.nx) : 0u;
  const auto ny = p.ny > 0 ? static_cast<std::size_t>(p.ny) : 0u;
  if (nx == 0 || ny == 0) return out;

  // Earth radius measured in grid cells: 6371229 m with 3000 m spacing gives about 2123.74.
  const double s = kReferenceRadius / (p.dx_m * (kReferenceRadius / p.earth_radius_m));
  // Brings longitudes in 0..360 to the -180..180 form: 262.5 becomes 82.5 - 180 = -97.5.
  const double lon1n = std::fmod(p.lon1 + 180.0, 360.0) - 180.0;
  const double lovn = std::fmod(p.lov + 180.0, 360.0) - 180.0;
  const double cone = lambert_cone_factor(p);
  // Takes the short way round the date line: 170 minus -170 is 340, which becomes -20.
  double dlon = lon1n - lovn;
  if (dlon > 180.0)
    dlon -= 360.0;
  else if (dlon < -180.0)
    dlon += 360.0;
  const double hemi = p.latin1 < 0.0 ? -1.0 : 1.0;
  const double ratio =
      std::tan((90.0 * hemi - p.lat1) * 0.5 * kDegToRad) / std::tan((90.0 * hemi - p.latin1) * 0.5 * kDegToRad);
  const double rsw = s * std::cos(p.latin1 * kDegToRad) / cone * std::pow(ratio, cone);
  const double arg = dlon * kDegToRad * cone;
  // Pole position in grid indices, with the first grid point at (1, 1). In the north with dlon = 0
  // this gives column 1 and row 1 + rsw.
  const double polei = hemi - hemi * rsw * std::sin(arg);
  const double polej = hemi + rsw * std::cos(arg);
  double stdlon360 = std::fmod(lovn + 360.0, 360.0);
  if (stdlon360 < 0.0) stdlon360 += 360.0;
  const double f = hemi * cone * kPi / 180.0;

  out.sines.reserve(nx * ny);
  out.cosines.reserve(nx * ny);
  for (std::size_t j = 1; j <= ny; ++j) {
    for (std::size_t i = 1; i <= nx; ++i) {
      const double yy = polej - static_cast<double>(j) * hemi;
      const double xx = static_cast<double>(i) * hemi - polei;
      const double r2 = xx * xx + yy * yy;
      double lon = std::fmod(std::atan2(hemi * xx, yy) * kRadToDeg / cone + lovn + 360.0, 360.0);
      if (lon < 0.0) lon += 360.0;
      // At the pole itself the direction is undefined, so the reference meridian is used and the
      // angle comes out as zero.
      if (r2 == 0.0) lon = stdlon360;
      if (lon > 180.0)
        lon -= 360.0;
      else if (lon < -180.0)
        lon += 360.0;
      double diff = lovn - lon;
      if (diff > 180.0)
        diff -= 360.0;
      else if (diff < -180.0)
        diff += 360.0;
      // With cone 0.6225 in the north, a cell 10 degrees west of the reference meridian gets 6.225
      // degrees, about 0.1086 radians.
      const double alpha = diff * f;
      out.sines.push_back(std::sin(alpha));
      out.cosines.push_back(std::cos(alpha));
    }
  }
  return out;
}

// The cone is tested before the tables are built because they divide by it. The finished tables
// are scanned as well, since other parameters can still produce NaN or infinity.
Outcome<RotationTables> checked_lambert_rotation(const LambertParameters& p) {
  const double cone = lambert_cone_factor(p);
  if (!std::isfinite(cone) || cone == 0.0)
    return std::unexpected(
        refuse_mapping_invalid("mapping.grid lambert_conformal standard parallels give a degenerate cone factor (" +
                               repr_float(cone) + "); grid-relative winds cannot be rotated"));
  auto tables = lambert_rotation_sin_cos(p);
  for (std::size_t k = 0; k < tables.sines.size(); ++k)
    if (!std::isfinite(tables.sines[k]) || !std::isfinite(tables.cosines[k]))
      return std::unexpected(refuse_mapping_invalid(
          "mapping.grid lambert_conformal parameters give non-finite rotation angles; grid-relative winds cannot "
          "be rotated"));
  return tables;
}

// The tables cover one horizontal plane and are reused through k % n for each further plane in the
// data. Empty tables leave the winds as they are.
void rotate_wind_pair(std::span<double> u, std::span<double> v, const RotationTables& tables) {
  const std::size_t n = tables.sines.size();
  if (n == 0) return;
  for (std::size_t k = 0; k < u.size() && k < v.size(); ++k) {
    const double sn = tables.sines[k % n];
    const double cs = tables.cosines[k % n];
    // Both inputs are read before either is written, since v needs the old u. With sine 0.6 and
    // cosine 0.8, (10, 0) becomes (8, 6).
    const double a = u[k];
    const double b = v[k];
    u[k] = a * cs - b * sn;
    v[k] = a * sn + b * cs;
  }
}

}  // namespace mapped_engine
