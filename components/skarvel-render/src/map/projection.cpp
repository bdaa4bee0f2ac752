/*
 * Turns a projection template plus latitude and longitude arrays into a ProjectionTransform of
 * precomputed constants, then maps points through it. An automatic template is first resolved from
 * the spread of the data; build_projected_map then derives the constants that project_lat_dlon
 * reads for each point. published_projection goes the other way, putting the parameters in force
 * back into template order. The helpers at the end invert the Mercator and conic formulas, so they
 * must change together with the forward ones.
 */
#include "skarvel_render/map/projection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "skarvel_render/map/robinson.hpp"

namespace skarvel::render {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
// Sine of 10 degrees, the parallel that adjust_parallel substitutes near the equator.
constexpr double kSin10 = 0.17364817766693033;

// Circular mean of the finite longitudes, wrapped; nothing when none is finite.
std::optional<double> circular_mean(std::span<const float> lon) {
  // Summing unit vectors lets 350 and 10 average to 0, where a plain mean would give 180.
  double s = 0.0, c = 0.0;
  bool any = false;
  for (float v : lon) {
    if (!std::isfinite(v)) continue;
    any = true;
    s += std::sin(static_cast<double>(v) * kDeg);
    c += std::cos(static_cast<double>(v) * kDeg);
  }
  if (!any) return std::nullopt;
  // Longitudes that cancel out, such as 0 and 180, have no mean direction; 0 is returned instead
  // of an angle made of rounding noise.
  if (std::abs(s) < 1e-9 && std::abs(c) < 1e-9) return 0.0;
  return wrap_longitude(std::atan2(s, c) / kDeg);
}

// Skips non-finite values. With none left the limits keep their infinite start values, which is
// how the empty case is recognised.
std::optional<std::pair<double, double>> finite_lat_range(std::span<const float> lat) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (float v : lat) {
    if (!std::isfinite(v)) continue;
    lo = std::min(lo, static_cast<double>(v));
    hi = std::max(hi, static_cast<double>(v));
  }
  if (!std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
  return std::pair{lo, hi};
}

// The arc from wrapped west to wrapped east, going east.
double bounds_arc(const GeoBounds& b, double* west_wrapped = nullptr) {
  // West 170 and east -170 give 190 - 170 = 20. West -180 and east 180 both wrap to 180 and give
  // 0, so callers also test the raw difference to recognise a full circle.
  const double w = wrap_longitude(b.west);
  double e = wrap_longitude(b.east);
  if (e < w) e += 360.0;
  if (west_wrapped != nullptr) *west_wrapped = w;
  return e - w;
}

}  // namespace

// The result lies in (-180, 180]: 190 becomes -170 and -180 becomes 180. NaN passes through as
// NaN.
double wrap_longitude(double lon) {
  if (lon > -180.0 && lon <= 180.0) return lon;  // already wrapped: fmod would return it unchanged
  double r = std::fmod(lon, 360.0);
  if (r > 180.0) r -= 360.0;
  if (r <= -180.0) r += 360.0;
  return r;
}

// Keeps a parallel usable for a cone: near the equator its sine, which becomes the divisor n,
// would vanish. So 0 and 0.5 become 10, -0.5 becomes -10, while 1 stays 1.
double adjust_parallel(double lat) {
  double v = std::clamp(lat, -85.0, 85.0);
  if (std::abs(v) < 1.0) v = v < 0.0 ? -10.0 : 10.0;
  return v;
}

// Picks plain geographic coordinates for near-global data and a Lambert cone otherwise. Latitudes
// and longitudes are examined independently, so the arrays need not pair up here; each must hold
// at least one finite value.
std::optional<ProjectionTemplate> lat_lon_extent(std::span<const float> lat, std::span<const float> lon) {
  const auto range = finite_lat_range(lat);
  const auto mean = circular_mean(lon);
  if (!range || !mean) return std::nullopt;
  const auto [lo, hi] = *range;

  std::vector<double> lons;
  for (float v : lon) {
    if (!std::isfinite(v)) continue;
    double m = std::fmod(static_cast<double>(v), 360.0);
    if (m < 0.0) m += 360.0;
    lons.push_back(m);
  }
  std::sort(lons.begin(), lons.end());
  std::vector<double> distinct;
  for (double v : lons) {
    if (distinct.empty() || std::abs(v - distinct.back()) > 1e-9) distinct.push_back(v);
  }
  // Coverage is the circle minus its widest empty gap, including the gap across 0. For 0, 10 and
  // 350 the widest gap is 340, so coverage is 20. With a single distinct longitude it stays empty,
  // which rules out the geographic choice.
  std::optional<double> coverage;
  if (distinct.size() >= 2) {
    double gap = distinct.front() + 360.0 - distinct.back();
    for (std::size_t i = 1; i < distinct.size(); ++i) gap = std::max(gap, distinct[i] - distinct[i - 1]);
    coverage = std::clamp(360.0 - gap, 0.0, 360.0);
  }
  ProjectionTemplate t;
  if (hi - lo >= 100.0 && coverage && *coverage >= 300.0) {
    t.kind = static_cast<std::uint8_t>(ProjectionKind::Geographic);
    return t;
  }
  t.kind = static_cast<std::uint8_t>(ProjectionKind::LambertConformal);
  double p1 = 0.0, p2 = 0.0;
  // Data on both sides of the equator gets one parallel at three quarters of the latitude farthest
  // from it, ties going north. For -20 to 40 that is 30; for -2 to 3 the 2.25 is raised to 5.
  if (hi > 0.0 && lo < 0.0) {
    const double L = std::abs(lo) <= hi ? hi : lo;
    double sp = 0.75 * L;
    sp = L > 0.0 ? std::max(sp, 5.0) : std::min(sp, -5.0);
    p1 = p2 = adjust_parallel(std::clamp(sp, -85.0, 85.0));
  } else if (hi - lo < 6.0) {
    p1 = p2 = adjust_parallel(std::clamp((lo + hi) / 2.0, -85.0, 85.0));
  } else {
    // Parallels sit a sixth of the range inside each edge: 30 to 60 gives 35 and 55.
    const double step = std::clamp((hi - lo) / 6.0, 2.0, 12.0);
    p1 = adjust_parallel(lo + step);
    p2 = adjust_parallel(hi - step);
    // Clamping at 85 can squeeze the two together near a pole: 82.9 to 89.9 yields 84.9 and 85,
    // which are merged into one parallel.
    if (std::abs(p1 - p2) < 0.25) p2 = p1;
  }
  // Conic order: two parallels, central meridian, origin latitude. The Lambert branch of
  // build_projected_map works out its own origin latitude and does not read the fourth value.
  t.params = {p1, p2, *mean, 0.0};
  return t;
}

std::expected<void, std::string> check_lat_lon_arrays(std::span<const float> lat, std::span<const float> lon) {
  if (lat.size() != lon.size()) return std::unexpected("lat/lon arrays must have the same length");
  if (lat.empty()) return std::unexpected("lat/lon arrays must not be empty");
  return {};
}

// Does not compare the array lengths; the wrappers below call check_lat_lon_arrays first. The
// arrays matter only for an automatic template, for the geographic meridian without bounds and for
// the Lambert origin latitude.
std::expected<ProjectionTransform, std::string> build_projected_map(std::span<const float> lat,
                                                                    std::span<const float> lon,
                                                                    const ProjectedMapOptions& options) {
  ProjectionTemplate tpl = options.projection;
  if (tpl.kind == static_cast<std::uint8_t>(ProjectionKind::Automatic)) {
    auto chosen = lat_lon_extent(lat, lon);
    if (!chosen) return std::unexpected("projected map builder requires at least one finite lat/lon point");
    tpl = *chosen;
  }
  ProjectionTransform t;
  const auto& p = tpl.params;
  switch (static_cast<ProjectionKind>(tpl.kind)) {
    case ProjectionKind::Geographic: {
      t.kind = ProjectionKind::Geographic;
      if (options.bounds_mode != BoundsMode::None) {
        double w = 0.0;
        const double arc = bounds_arc(options.bounds, &w);
        // The raw difference catches -180 to 180, whose wrapped arc is 0; the arc catches 10 to
        // 9.5, whose raw difference is only 0.5. Otherwise the middle is used: 160 to -140 has an
        // arc of 60 and centres on 190, wrapped to -170.
        if (std::abs(options.bounds.east - options.bounds.west) >= 359.0 || arc >= 359.0) {
          t.central_meridian = 0.0;
        } else {
          t.central_meridian = wrap_longitude(w + arc / 2.0);
        }
      } else {
        auto mean = circular_mean(lon);
        if (!mean) return std::unexpected("projection requires at least one finite longitude");
        t.central_meridian = *mean;
      }
      return t;
    }
    case ProjectionKind::Robinson:
      t.kind = ProjectionKind::Robinson;
      t.central_meridian = p[0];
      return t;
    case ProjectionKind::AlbersEqualArea: {
      t.kind = ProjectionKind::AlbersEqualArea;
      const double p1 = adjust_parallel(p[0]) * kDeg, p2 = adjust_parallel(p[1]) * kDeg;
      double n = (std::sin(p1) + std::sin(p2)) / 2.0;
      // Opposite parallels such as 30 and -30 average to zero, and rho0 divides by n; the first
      // parallel alone then sets the cone, here n = 0.5.
      if (std::abs(n) < 1e-8) n = std::sin(p1);
      if (std::abs(n) < 1e-8) n = kSin10;
      const double C = std::cos(p1) * std::cos(p1) + 2.0 * n * std::sin(p1);
      const double phi0 = std::clamp(p[3], -89.999, 89.999) * kDeg;
      t.n = n;
      t.c_or_f = C;
      // The floor at zero keeps the root real. The radius takes the sign of n, as it does in
      // project_lat_dlon.
      t.rho0 = std::sqrt(std::max(C - 2.0 * n * std::sin(phi0), 0.0)) * kEarthRadiusM / n;
      t.central_meridian = p[2];
      t.param1 = adjust_parallel(p[0]);
      t.param2 = adjust_parallel(p[1]);
      t.param4 = p[3];
      return t;
    }
    case ProjectionKind::LambertConformal: {
      t.kind = ProjectionKind::LambertConformal;
      // An explicit reference latitude wins, then the middle of the data, then the mean of the
      // parallels. It fixes where y is zero, and the adjusted value is what gets published.
      double phi0_deg = 0.0;
      if (options.reference_latitude) {
        phi0_deg = *options.reference_latitude;
      } else if (auto r = finite_lat_range(lat)) {
        phi0_deg = (r->first + r->second) / 2.0;
      } else {
        phi0_deg = (p[0] + p[1]) / 2.0;
      }
      phi0_deg = adjust_parallel(std::clamp(phi0_deg, -85.0, 85.0));
      const double phi0 = phi0_deg * kDeg;
      const double p1 = adjust_parallel(p[0]) * kDeg;
      double n = 0.0;
      // Equal parallels would turn the two-parallel formula into 0/0, so the cone constant comes
      // straight from the sine. The comparison uses the parallels as given, before adjustment.
      if (std::abs(p[0] - p[1]) < 1e-10) {
        n = std::sin(p1);
      } else {
        const double p2 = adjust_parallel(p[1]) * kDeg;
        n = (std::log(std::cos(p1)) - std::log(std::cos(p2))) /
            (std::log(std::tan(kPi / 4.0 + p2 / 2.0)) - std::log(std::tan(kPi / 4.0 + p1 / 2.0)));
      }
      // Written as a negation so that NaN is caught too: 0.2 and 0.4 both adjust to 10 and give
      // 0/0. Parallels of 30 and -30 give exactly 0 and also end here. phi0 is at least one degree
      // from the equator, so its sine is usable.
      if (!(std::abs(n) >= 1e-8)) n = std::sin(phi0);
      const double F = std::cos(p1) * std::pow(std::tan(kPi / 4.0 + p1 / 2.0), n) / n;
      t.n = n;
      t.c_or_f = F;
      // The radius at the origin latitude, so that this latitude on the central meridian projects
      // to (0, 0).
      t.rho0 = F * kEarthRadiusM / std::pow(std::tan(kPi / 4.0 + phi0 / 2.0), n);
      t.central_meridian = p[2];
      t.param1 = adjust_parallel(p[0]);
      t.param2 = std::abs(p[0] - p[1]) < 1e-10 ? t.param1 : adjust_parallel(p[1]);
      t.param4 = phi0_deg;
      return t;
    }
    case ProjectionKind::PolarStereographic: {
      t.kind = ProjectionKind::PolarStereographic;
      const double ts = adjust_parallel(p[0]) * kDeg;
      // The scale factor depends on the true latitude's distance from the
      // equator on the projection's own pole: a south-pole projection given
      // a southern true latitude takes its magnitude (the signed form would
      // shrink the map to a few percent of its size).
      t.south = tpl.flag != 0;
      // A true latitude of 60 gives (1 + 0.866) / 2 = 0.933, and so does -60 on the south pole.
      t.k = (1.0 + std::sin(t.south && ts < 0.0 ? -ts : ts)) / 2.0;
      t.central_meridian = p[1];
      t.param1 = adjust_parallel(p[0]);
      return t;
    }
    case ProjectionKind::Mercator: {
      // The latitude of true scale is taken as given: an equatorial
      // Mercator (0) has scale 1, and the georeference publishes the
      // latitude the map was drawn with.
      t.kind = ProjectionKind::Mercator;
      t.k = std::cos(p[0] * kDeg);
      // The inverse helpers divide by k, so it must stay above zero when the true latitude nears a
      // pole. The negated test also replaces NaN.
      if (!(t.k > 1e-6)) t.k = 1e-6;
      t.central_meridian = p[1];
      t.param1 = p[0];
      return t;
    }
    default:
      return std::unexpected("projection template is not supported by skarvel-render");
  }
}

// Slots match those build_projected_map reads: the meridian is third for conics, second for polar
// and Mercator, first for the rest. Values are those in force, so a conic parallel requested as
// 0.5 is published as 10.
ResolvedProjection published_projection(const ProjectionTransform& t) {
  ResolvedProjection r;
  r.kind = static_cast<std::uint8_t>(t.kind);
  switch (t.kind) {
    case ProjectionKind::AlbersEqualArea:
    case ProjectionKind::LambertConformal:
      r.params = {t.param1, t.param2, t.central_meridian, t.param4};
      break;
    case ProjectionKind::PolarStereographic:
      r.params = {t.param1, t.central_meridian, 0.0, 0.0};
      r.flag = t.south ? 1 : 0;
      break;
    case ProjectionKind::Mercator:
      r.params = {t.param1, t.central_meridian, 0.0, 0.0};
      break;
    default:
      r.params = {t.central_meridian, 0.0, 0.0, 0.0};
  }
  return r;
}

std::expected<ResolvedProjection, std::string> projected_map_from_lat_lon(std::span<const float> lat,
                                                                          std::span<const float> lon,
                                                                          const ProjectedMapOptions& options) {
  TESSOR_TRY(check_lat_lon_arrays(lat, lon));
  TESSOR_ASSIGN_OR_RETURN(auto t, build_projected_map(lat, lon, options));
  return published_projection(t);
}

// The arrays only shape the projection; the points have no influence on it. Points are latitude
// first, and results come back as x, y in the same order.
std::expected<std::vector<std::pair<double, double>>, std::string> projected_map_with_extent(
    std::span<const float> lat, std::span<const float> lon, const ProjectedMapOptions& options,
    std::span<const std::pair<double, double>> points) {
  TESSOR_TRY(check_lat_lon_arrays(lat, lon));
  TESSOR_ASSIGN_OR_RETURN(auto t, build_projected_map(lat, lon, options));
  std::vector<std::pair<double, double>> out;
  out.reserve(points.size());
  for (const auto& [la, lo] : points) out.push_back(project_lat_lon(t, la, lo));
  return out;
}

std::pair<double, double> project_lat_lon(const ProjectionTransform& t, double lat, double lon) {
  // Wrapping the difference puts a point on the near side of the meridian: longitude -170 with
  // meridian 170 gives -340, which becomes 20.
  return project_lat_dlon(t, lat, wrap_longitude(lon - t.central_meridian));
}

// Expects an offset already wrapped, since it does not wrap again. Results are in the unit of the
// earth radius, except for the geographic kind, which returns degrees. Clamping the latitude just
// short of the poles keeps the tangents and logarithm finite.
std::pair<double, double> project_lat_dlon(const ProjectionTransform& t, double lat, double dlon_deg) {
  const double phi_deg = std::clamp(lat, -89.999, 89.999);  // NaN stays NaN
  const double phi = (std::isnan(lat) ? lat : phi_deg) * kDeg;
  const double dlon = dlon_deg * kDeg;
  constexpr double R = kEarthRadiusM;
  switch (t.kind) {
    case ProjectionKind::Geographic:
      return {dlon_deg, std::isnan(lat) ? lat : phi_deg};
    case ProjectionKind::Robinson: {
      // Must come before the table lookup, because converting NaN to an int is undefined.
      if (std::isnan(lat)) return {lat, lat};
      const double a = std::min(std::abs(phi_deg), 90.0);
      // The tables step by 5 degrees and entry i + 1 is read as well, hence the cap at 17.
      // Latitude 42 gives i = 8 and f = 0.4.
      const int i = std::min(static_cast<int>(std::floor(a / 5.0)), 17);
      const double f = (a - 5.0 * i) / 5.0;
      const double X = kRobinsonX[i] + (kRobinsonX[i + 1] - kRobinsonX[i]) * f;
      const double Y = kRobinsonY[i] + (kRobinsonY[i + 1] - kRobinsonY[i]) * f;
      const double sign = phi_deg < 0.0 ? -1.0 : (phi_deg > 0.0 ? 1.0 : 0.0);
      return {0.8487 * R * X * dlon, 1.3523 * R * Y * sign};
    }
    case ProjectionKind::AlbersEqualArea: {
      const double theta = t.n * dlon;
      // On a southern cone n, theta and rho all change sign together, so points east of the
      // meridian still get a positive x. The Lambert branch relies on the same rule.
      const double rho = std::sqrt(std::max(t.c_or_f - 2.0 * t.n * std::sin(phi), 0.0)) * R / t.n;
      return {rho * std::sin(theta), t.rho0 - rho * std::cos(theta)};
    }
    case ProjectionKind::LambertConformal: {
      const double theta = t.n * dlon;
      const double rho = t.c_or_f * R / std::pow(std::tan(kPi / 4.0 + phi / 2.0), t.n);
      return {rho * std::sin(theta), t.rho0 - rho * std::cos(theta)};
    }
    case ProjectionKind::PolarStereographic: {
      // The pole is the origin in both cases. The central meridian runs towards negative y from
      // the north pole and towards positive y from the south pole.
      if (!t.south) {
        const double rho = 2.0 * R * t.k * std::tan(kPi / 4.0 - phi / 2.0);
        return {rho * std::sin(dlon), -rho * std::cos(dlon)};
      }
      const double rho = 2.0 * R * t.k * std::tan(kPi / 4.0 + phi / 2.0);
      return {rho * std::sin(dlon), rho * std::cos(dlon)};
    }
    case ProjectionKind::Mercator:
      return {R * t.k * dlon, R * t.k * std::log(std::tan(kPi / 4.0 + phi / 2.0))};
    default:
      return {std::nan(""), std::nan("")};
  }
}

bool geo_bounds_contains(const GeoBounds& b, double lat, double lon) {
  if (!std::isfinite(lat) || !std::isfinite(lon) || lat < b.south || lat > b.north) return false;
  double w = 0.0;
  // Full-circle bounds must be settled before the comparisons: -180 to 180 would otherwise
  // collapse to the single longitude 180. w is set whenever the code goes on.
  if (std::abs(b.east - b.west) >= 359.0 || bounds_arc(b, &w) >= 359.0) return true;
  const double e = wrap_longitude(b.east), l = wrap_longitude(lon);
  if (w <= e) return w <= l && l <= e;
  // Bounds crossing the 180 meridian, such as 170 to -170, accept either side: 175 is inside, 0 is
  // not.
  return l >= w || l <= e;
}

namespace {
constexpr double kInverseDegPerRad = 57.29577951308232;
constexpr double kHalfPi = 1.5707963267948966;
}  // namespace

// Inverts the Mercator y of project_lat_dlon; y = 0 returns the equator.
double mercator_latitude_deg(const ProjectionTransform& t, double y) {
  return (2.0 * std::atan(std::exp(y / (t.k * kEarthRadiusM))) - kHalfPi) * kInverseDegPerRad;
}

// Returns the offset from the central meridian, not a longitude; the meridian still has to be
// added and the sum wrapped.
double mercator_dlon_deg(const ProjectionTransform& t, double x) {
  return x / (t.k * kEarthRadiusM) * kInverseDegPerRad;
}

// Solves the Lambert radius formula for latitude, so it does not fit Albers radii. rho must carry
// the sign of n, as c_or_f does; otherwise the power has a negative base and generally yields NaN.
double lambert_latitude_deg(const ProjectionTransform& t, double rho) {
  return (2.0 * std::atan(std::pow(t.c_or_f * kEarthRadiusM / rho, 1.0 / t.n)) - kHalfPi) * kInverseDegPerRad;
}

// Valid for both conics, since each uses theta = n * dlon. The result is again an offset from the
// central meridian.
double conic_dlon_deg(const ProjectionTransform& t, double theta) { return theta / t.n * kInverseDegPerRad; }

}  // namespace skarvel::render
