// The closed inventory of raster coordinate systems and its projectors:
// geographic identity, the model-grid projections in metres on the
// 6370 km sphere, Albers equal-area on GRS 1980, and the Interrupted Goode
// Homolosine of SoilGrids.
#include "landbase/crs.hpp"

#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "base/text/debug_quote.hpp"

namespace landbase {

namespace {

// Angles are radians inside each projector and degrees at its public edge, so this factor and kR2D
// sit at the two ends of nearly every projection below.
constexpr double kD2R = 0.017453292519943295;
constexpr double kR2D = 57.29577951308232;
constexpr double kPi = std::numbers::pi;
constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::pair<double, double> kNaNPair{kQuietNaN, kQuietNaN};
constexpr double kGoodeRadius = 6378137.0;
constexpr double kPhiS = 0.7109879899933945;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kMollX = 0.9003163161571062;
constexpr double kM100 = -1.7453292519943295, kM40 = -0.6981317007977318, kM20 = -0.3490658503988659,
                 k80 = 1.3962634015954636, k30 = 0.5235987755982988, kM160 = -2.792526803190927,
                 kM60 = -1.0471975511965976, k20 = 0.3490658503988659, k140 = 2.443460952792061;

// Brings a longitude difference into the range -pi to pi by removing whole turns. A difference of
// 3.5 rad becomes 3.5 - 2 pi = -2.783. Values already in range, both ends included, come back bit
// for bit, and NaN passes through because the comparison is false.
double wrap_pi(double l) {
  if (std::fabs(l) > kPi) l = l + kPi - 2 * kPi * std::floor((l + kPi) / (2 * kPi)) - kPi;
  return l;
}

// Exact comparison without tolerance: CRS parameters count as equal only when their values match,
// 0.0 equals -0.0, and a NaN parameter makes a CRS unequal even to itself.
bool same(double a, double b) { return a == b; }

// The Mollweide auxiliary angle; nullopt-free: falls back to +-pi/2.
double mollweide_theta(double phi) {
  // Newton's method on t + sin(t) = pi sin(phi), where t is twice the wanted angle; that is why
  // the result is halved on return.
  const double k = kPi * std::sin(phi);
  double t = phi;
  for (int i = 0; i < 30; ++i) {
    const double v = (t + std::sin(t) - k) / (1 + std::cos(t));
    t -= v;
    if (std::fabs(v) < 1e-7) return t / 2;
  }
  // At a pole the derivative 1 + cos(t) tends to zero and each round removes only about a third of
  // the remaining error, so 30 rounds end before the step is below 1e-7. The exact limit is
  // returned instead, with its sign taken from t.
  return t < 0 ? -kPi / 2 : kPi / 2;
}

// Snyder's q for the sine s of a latitude: the term that makes Albers equal-area on an ellipsoid.
// As e nears zero the general form would divide by it, so the sphere's 2 sin(phi) is used. The NaN
// result is caught by the isnan test in albers_forward.
double albers_q(double s, double e, double one_es) {
  if (e < 1e-7) return 2 * s;
  const double u = e * s;
  if (1 + u == 0 || 1 - u * u == 0) return kQuietNaN;
  return one_es * (s / (1 - u * u) - (0.5 / e) * std::log((1 - u) / (1 + u)));
}

// Zone index (0-based) for a latitude-like and longitude-like value.
int goode_zone(double phi, double lam) {
  // The forward path passes latitude and longitude in radians, the inverse path passes y and x
  // divided by the radius. One set of limits serves both because y equals phi in the sinusoidal
  // band, the Mollweide zones are shifted to meet it at kPhiS (about 40.74 degrees), and x equals
  // longitude on the equator.
  if (phi >= kPhiS) return lam <= kM40 ? 0 : 1;
  if (phi >= 0) return lam <= kM40 ? 2 : 3;
  // South of the equator there are four lobes instead of two, so both southern bands use the same
  // three cuts and differ only in the base index. A cut belongs to the lobe on its west. NaN input
  // fails each test and ends at 11, still an index of the twelve-zone table.
  const int base = phi >= -kPhiS ? 4 : 8;
  if (lam <= kM100) return base;
  if (lam <= kM20) return base + 1;
  if (lam <= k80) return base + 2;
  return base + 3;
}

// Tests whether a whitespace character starts at byte i, which must be below s.size(). The byte
// length goes to len only when the result is true; otherwise len keeps its old value.
bool is_unicode_space_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
    len = 1;
    return true;
  }
  // U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000.
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (c == 0xc2 && (at(1) == 0x85 || at(1) == 0xa0)) return len = 2, true;
  if (c == 0xe1 && at(1) == 0x9a && at(2) == 0x80) return len = 3, true;
  if (c == 0xe2 && at(1) == 0x80 && (at(2) <= 0x8a || at(2) == 0xa8 || at(2) == 0xa9 || at(2) == 0xaf))
    return len = 3, true;
  if (c == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) return len = 3, true;
  if (c == 0xe3 && at(1) == 0x80 && at(2) == 0x80) return len = 3, true;
  return false;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && is_unicode_space_at(s, 0, len)) s.remove_prefix(len);
  // UTF-8 cannot be read backwards directly, so each round tries a start 1, 2 and 3 bytes before
  // the end. The character must also end exactly at the end of the text (len == k). A trailing
  // U+3000, for example, matches only at k = 3. The loop repeats until a round removes nothing.
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
      if (is_unicode_space_at(s, s.size() - k, len) && len == k) {
        s.remove_suffix(k);
        changed = true;
        break;
      }
    }
  }
  return s;
}

// Bytewise comparison that ignores letter case. The casts matter because std::tolower is undefined
// for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

// Compares only the parameter block that the kind uses. Geographic and SoilGridsGoode have no
// parameters, so an equal kind is enough for them.
bool raster_crs_eq(const RasterCrs& a, const RasterCrs& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == RasterCrsKind::AlbersEqualArea) {
    const auto &p = a.albers, &q = b.albers;
    return same(p.lat_1, q.lat_1) && same(p.lat_2, q.lat_2) && same(p.lat_0, q.lat_0) && same(p.lon_0, q.lon_0) &&
           same(p.false_easting, q.false_easting) && same(p.false_northing, q.false_northing);
  }
  // Grid size and spacing count here although build_projector ignores them. Two grids on the same
  // projection but with other extents are therefore unequal, and transform_points computes their
  // points instead of returning early.
  if (a.kind == RasterCrsKind::ModelGrid) {
    const auto &p = a.grid, &q = b.grid;
    return p.kind == q.kind && same(p.ref_lat, q.ref_lat) && same(p.ref_lon, q.ref_lon) &&
           same(p.truelat1, q.truelat1) && same(p.truelat2, q.truelat2) && same(p.stand_lon, q.stand_lon) &&
           same(p.dx, q.dx) && same(p.dy, q.dy) && p.e_we == q.e_we && p.e_sn == q.e_sn && same(p.known_x, q.known_x) &&
           same(p.known_y, q.known_y) && same(p.moad_cen_lat, q.moad_cen_lat) && same(p.moad_cen_lon, q.moad_cen_lon);
  }
  return true;
}

// Surrounding whitespace is ignored for matching, but the error quotes the text as it was given.
// The short name igh must match in case, while the EPSG codes may be in any case.
std::expected<RasterCrs, std::string> parse_raster_crs(std::string_view text) {
  const std::string_view t = trim_unicode(text);
  if (t == "igh" || (t.find("+proj=igh") != std::string_view::npos && t.find("+datum=WGS84") != std::string_view::npos))
    return RasterCrs{RasterCrsKind::SoilGridsGoode, {}, {}};
  // Both codes map to the same plain longitude/latitude system, so no datum shift takes place
  // between them.
  if (iequals(t, "EPSG:4326") || iequals(t, "EPSG:4269")) return RasterCrs{RasterCrsKind::Geographic, {}, {}};
  return std::unexpected("crs_override " + base::debug_quote(text) +
                         " is not in the raster substrate's closed CRS inventory (known: the SoilGrids Interrupted "
                         "Goode Homolosine proj string, EPSG:4326, EPSG:4269)");
}

// Computes once the constants that albers_forward and albers_inverse need for each point. Lengths
// here are in units of the semi-major axis; the 6378137 m stored in the result scales them to
// metres.
AlbersProjector albers_parameters(const AlbersParams& p) {
  const double f = 1 / 298.257222101;
  const double es = (2 - f) * f, e = std::sqrt(es), one_es = 1 - es;
  const double p1 = p.lat_1 * kD2R, p2 = p.lat_2 * kD2R, p0 = p.lat_0 * kD2R;
  auto m = [&](double phi) { return std::cos(phi) / std::sqrt(1 - es * std::sin(phi) * std::sin(phi)); };
  const double q1 = albers_q(std::sin(p1), e, one_es), q2 = albers_q(std::sin(p2), e, one_es);
  // The cone constant. With equal parallels the general quotient would be 0/0, so its limit
  // sin(p1) is used. For parallels 29.5 and 45.5 degrees n is about 0.603.
  const double n = std::fabs(p1 - p2) < 1e-10 ? std::sin(p1) : (m(p1) * m(p1) - m(p2) * m(p2)) / (q2 - q1);
  const double K = m(p1) * m(p1) + n * q1;
  // This is albers_q at the pole, where the sine is 1. The inverse compares |q| with it to
  // recognise the pole, which its iteration cannot handle.
  const double ec = 1 - (one_es / (2 * e)) * std::log((1 - e) / (1 + e));
  // The cone radius of the origin latitude; subtracting from it in the forward step puts y = 0
  // there, before the false northing.
  const double rho0 = std::sqrt(K - n * albers_q(std::sin(p0), e, one_es)) / n;
  return AlbersProjector{p.lon_0 * kD2R,  e, one_es, n, K, 1 / n, ec, rho0, 6378137.0, p.false_easting,
                         p.false_northing};
}

// Picks the projector for a CRS and works out its constants up front, so that converting a point
// needs no further look at the CRS parameters.
CrsProjector build_projector(const RasterCrs& crs) {
  switch (crs.kind) {
    case RasterCrsKind::Geographic:
      return {GeographicProjector{}};
    case RasterCrsKind::ModelGrid: {
      const auto& g = crs.grid;
      const double R = 6370000.0;
      if (g.kind == GridKind::Lambert) {
        const double p1 = g.truelat1 * kD2R, p2 = g.truelat2 * kD2R;
        double n = 0;
        // Equal true latitudes mean a tangent cone, where the two-parallel formula would divide
        // zero by zero. For true latitudes 30 and 60 the other branch gives ln(1.7321) /
        // ln(2.1547), about 0.716.
        if (std::fabs(p1 - p2) < 1e-10)
          n = std::sin(p1);
        else
          n = std::log(std::cos(p1) / std::cos(p2)) / std::log(std::tan(kPi / 4 + p2 / 2) / std::tan(kPi / 4 + p1 / 2));
        // rho1, computed next, is the cone radius at truelat1, so y = 0 falls on that latitude at
        // the standard longitude and not on the grid's reference point. Code that places grid
        // cells has to add its own offset.
        const double F = std::cos(p1) * std::pow(std::tan(kPi / 4 + p1 / 2), n) / n;
        const double rho1 =
            std::fabs(std::fabs(p1) - kPi / 2) < 1e-10 ? 0.0 : F * std::pow(std::tan(kPi / 4 + p1 / 2), -n);
        return {LambertProjector{g.stand_lon * kD2R, n, F, rho1, R}};
      }
      if (g.kind == GridKind::Mercator)
        return {MercatorProjector{g.ref_lon * kD2R, std::cos(std::fabs(g.truelat1 * kD2R)), R}};
      // A grid that is neither Lambert nor Mercator ends here as polar stereographic. The factor k
      // makes the scale true at truelat1: at 60 degrees it is 0.5 / tan(15 degrees) = 1.866. At
      // the pole the quotient becomes 0/0 and its limit 2 is used. The sign of truelat1 selects
      // the hemisphere.
      const double p1 = g.truelat1 * kD2R;
      const double k =
          std::fabs(std::fabs(p1) - kPi / 2) < 1e-10 ? 2.0 : std::cos(p1) / std::tan(kPi / 4 - std::fabs(p1) / 2);
      return {PolarProjector{g.stand_lon * kD2R, k, R, g.truelat1 >= 0}};
    }
    case RasterCrsKind::AlbersEqualArea:
      return {albers_parameters(crs.albers)};
    case RasterCrsKind::SoilGridsGoode: {
      // The height difference between the sinusoidal and the Mollweide curve at kPhiS, about
      // -0.0528. Adding it to the polar zones, with opposite sign in the south, closes the seam
      // between the bands.
      const double dy0 = kPhiS - kSqrt2 * std::sin(mollweide_theta(kPhiS));
      // The order must match the indices goode_zone returns: two northern Mollweide zones, two
      // northern and four southern sinusoidal ones, then four southern Mollweide ones. In each
      // entry x0 equals lambda0, so x on the equator is the longitude itself and neighbouring
      // lobes touch there.
      GoodeProjector g{{{{kM100, kM100, dy0, true},
                         {k30, k30, dy0, true},
                         {kM100, kM100, 0, false},
                         {k30, k30, 0, false},
                         {kM160, kM160, 0, false},
                         {kM60, kM60, 0, false},
                         {k20, k20, 0, false},
                         {k140, k140, 0, false},
                         {kM160, kM160, -dy0, true},
                         {kM60, kM60, -dy0, true},
                         {k20, k20, -dy0, true},
                         {k140, k140, -dy0, true}}},
                       dy0,
                       kGoodeRadius};
      return {g};
    }
  }
  return {GeographicProjector{}};
}

// The zone is chosen from the true latitude and longitude, then the point is projected about that
// zone's own meridian and shifted by its offset. Longitude 0, latitude 0 falls in zone index 3
// with meridian 30 degrees: x is -30 degrees in radians, the offset adds them back, and the result
// is (0, 0).
std::pair<double, double> goode_forward(const GoodeProjector& g, double lon, double lat) {
  const double lam = wrap_pi(lon * kD2R), phi = lat * kD2R;
  const GoodeZone& z = g.zones[static_cast<std::size_t>(goode_zone(phi, lam))];
  const double lp = lam - z.lambda0;
  double x = 0, y = 0;
  if (z.mollweide) {
    const double theta = mollweide_theta(phi);
    x = kMollX * lp * std::cos(theta);
    y = kSqrt2 * std::sin(theta);
  } else {
    x = lp * std::cos(phi);
    y = phi;
  }
  return {g.radius * (z.x0 + x), g.radius * (z.y0 + y)};
}

std::pair<double, double> goode_inverse(const GoodeProjector& g, double X, double Y) {
  double x = X / g.radius, y = Y / g.radius;
  const double y90 = g.dy0 + kSqrt2;
  // y90 is the height of the pole, about 1.361 radii. Anything beyond it lies off the map.
  if (y > y90 + 1e-10 || y < 1e-10 - y90) return kNaNPair;
  const int zi = goode_zone(y, x);
  const GoodeZone& z = g.zones[static_cast<std::size_t>(zi)];
  x -= z.x0;
  y -= z.y0;
  double lp = 0, phi = 0;
  if (z.mollweide) {
    const double s = y / kSqrt2;
    // Rounding can push s slightly past 1 near the pole, where asin would give NaN, so such values
    // are taken as the pole.
    const double theta = std::fabs(s) >= 1 ? std::copysign(kPi / 2, y) : std::asin(s);
    lp = x / (kMollX * std::cos(theta));
    // Written as a negated comparison so that NaN is refused too. At the pole cos(theta) is almost
    // zero, and any x clearly off the meridian gives a huge lp that is dropped here.
    if (!(std::fabs(lp) < kPi)) return kNaNPair;
    const double arg = (2 * theta + std::sin(2 * theta)) / kPi;
    phi = std::fabs(arg) >= 1 ? std::copysign(kPi / 2, arg) : std::asin(arg);
  } else {
    phi = y;
    lp = x / std::cos(phi);
  }
  if (std::isnan(lp) || std::isnan(phi)) return kNaNPair;
  const double lam = z.lambda0 + lp;
  constexpr double eps = 1e-10;
  // Limits are written in degrees and widened by 1e-10 rad so that points on a lobe's edge survive
  // rounding.
  auto in = [&](double v, double lo_deg, double hi_deg) {
    return v >= lo_deg * kD2R - eps && v <= hi_deg * kD2R + eps;
  };
  bool ok = false;
  // Planar x alone cannot tell a lobe from the gap beside it, so the recovered longitude must lie
  // in the chosen lobe. With x = -1.70 and y = -0.5, lobe 6 (meridian -60) yields about -102.6
  // degrees, west of its -100 limit, so the point is in a gap and becomes NaN. Zones 1 and 2 also
  // accept extra strips beyond their main limits at high latitudes.
  switch (zi + 1) {
    case 1:
      ok = in(lam, -180, -40) || (in(lam, -40, -10) && in(phi, 60, 90));
      break;
    case 2:
      ok = in(lam, -40, 180) || (in(lam, -180, -160) && in(phi, 50, 90)) || (in(lam, -50, -40) && in(phi, 60, 90));
      break;
    case 3:
      ok = in(lam, -180, -40);
      break;
    case 4:
      ok = in(lam, -40, 180);
      break;
    case 5:
    case 9:
      ok = in(lam, -180, -100);
      break;
    case 6:
    case 10:
      ok = in(lam, -100, -20);
      break;
    case 7:
    case 11:
      ok = in(lam, -20, 80);
      break;
    default:
      ok = in(lam, 80, 180);
      break;
  }
  if (!ok) return kNaNPair;
  return {lam * kR2D, phi * kR2D};
}

std::pair<double, double> geographic_identity(const GeographicProjector&, double a, double b) { return {a, b}; }

std::pair<double, double> lambert_forward(const LambertProjector& p, double lon, double lat) {
  const double lam = wrap_pi(lon * kPi / 180 - p.lambda0), phi = lat * kPi / 180;
  double rho = 0;
  if (std::fabs(std::fabs(phi) - kPi / 2) < 1e-10) {
    // The pole at the cone's apex maps to radius 0. The opposite pole lies at infinity and has no
    // image.
    if (phi * p.n <= 0) return kNaNPair;
  } else {
    rho = p.F * std::pow(std::tan(kPi / 4 + phi / 2), -p.n);
  }
  return {p.R * rho * std::sin(p.n * lam), p.R * (p.rho1 - rho * std::cos(p.n * lam))};
}

std::pair<double, double> lambert_inverse(const LambertProjector& p, double x, double y) {
  double xp = x / p.R, yp = p.rho1 - y / p.R;
  double rho = std::hypot(xp, yp);
  double lam = 0, phi = 0;
  if (rho == 0) {
    phi = p.n > 0 ? kPi / 2 : -kPi / 2;
  } else {
    // A southern cone has negative n and F. Flipping all three signs keeps F / rho positive for
    // pow and gives atan2 the right quadrant.
    if (p.n < 0) rho = -rho, xp = -xp, yp = -yp;
    phi = 2 * std::atan(std::pow(p.F / rho, 1 / p.n)) - kPi / 2;
    lam = std::atan2(xp, yp) / p.n;
  }
  return {wrap_pi(lam + p.lambda0) * kR2D, phi * kR2D};
}

std::pair<double, double> mercator_forward(const MercatorProjector& p, double lon, double lat) {
  const double phi = lat * kD2R;
  if (std::fabs(std::fabs(phi) - kPi / 2) < 1e-10) return kNaNPair;
  const double lam = wrap_pi(lon * kD2R - p.lambda0);
  const double t = std::tan(phi);
  // asinh(tan(phi)) is the Mercator height ln(tan(pi/4 + phi/2)). It is computed on the magnitude
  // and the sign is put back, so north and south are exact mirror images.
  return {lam * p.R * p.k, p.R * p.k * std::copysign(std::asinh(std::fabs(t)), t)};
}

std::pair<double, double> mercator_inverse(const MercatorProjector& p, double x, double y) {
  const double phi = std::atan(std::sinh(y / p.R / p.k));
  const double lam = wrap_pi(x / p.R / p.k + p.lambda0);
  return {lam * kR2D, phi * kR2D};
}

std::pair<double, double> polar_forward(const PolarProjector& p, double lon, double lat) {
  const double lam = wrap_pi(lon * kD2R - p.lambda0);
  // One formula, written for the southern aspect, serves both hemispheres: the north negates the
  // latitude going in and y coming out.
  const double phi = p.north ? -lat * kD2R : lat * kD2R;
  // After the flip, pi/2 stands for the pole opposite the projection centre, which lies at
  // infinity. The centre itself gives t = 0 and maps to (0, 0).
  if (std::fabs(phi - kPi / 2) < 1e-8) return kNaNPair;
  const double t = std::tan(phi / 2 + kPi / 4);
  const double x = p.R * p.k * t * std::sin(lam), y = p.R * p.k * t * std::cos(lam);
  return {x, p.north ? -y : y};
}

std::pair<double, double> polar_inverse(const PolarProjector& p, double x, double y) {
  const double rho = std::hypot(x / p.R, y / p.R);
  // c is the angular distance from the projection centre, so the latitude's sine is cos(c) in the
  // north and -cos(c) in the south.
  const double c = 2 * std::atan(rho / p.k);
  double phi = 0;
  if (rho <= 1e-10) {
    phi = p.north ? kPi / 2 : -kPi / 2;
  } else {
    const double arg = p.north ? std::cos(c) : -std::cos(c);
    phi = arg >= 1 ? kPi / 2 : arg <= -1 ? -kPi / 2 : std::asin(arg);
  }
  double lam = 0;
  // At the exact centre the longitude is undefined; lam stays 0 and the result is the standard
  // longitude.
  if (!(x == 0 && y == 0)) lam = p.north ? std::atan2(x / p.R, -y / p.R) : std::atan2(x / p.R, y / p.R);
  return {wrap_pi(lam + p.lambda0) * kR2D, phi * kR2D};
}

std::pair<double, double> albers_forward(const AlbersProjector& p, double lon, double lat) {
  const double lam = wrap_pi(lon * kD2R - p.lambda0);
  const double q = albers_q(std::sin(lat * kD2R), p.e, p.one_es);
  const double d = p.K - p.n * q;
  // A negative d would need the square root of a negative number: the latitude has no radius on
  // this cone. The isnan test also catches the NaN that albers_q can return.
  if (d < 0 || std::isnan(d)) return kNaNPair;
  const double rho = p.inv_n * std::sqrt(d);
  return {p.false_easting + p.a * rho * std::sin(p.n * lam),
          p.false_northing + p.a * (p.rho0 - rho * std::cos(p.n * lam))};
}

std::pair<double, double> albers_inverse(const AlbersProjector& p, double x, double y) {
  double xp = (x - p.false_easting) / p.a, yp = p.rho0 - (y - p.false_northing) / p.a;
  double rho = std::hypot(xp, yp);
  // The cone's apex stands for the pole on its side, and lambda0 is reported for want of a defined
  // longitude.
  if (rho == 0) return {p.lambda0 * kR2D, p.n > 0 ? 90.0 : -90.0};
  if (p.n < 0) rho = -rho, xp = -xp, yp = -yp;
  // Solves the forward relation rho = sqrt(K - n q) / n for q; the rest of the work is turning q
  // back into a latitude.
  const double q = (p.K - (rho * p.n) * (rho * p.n)) / p.n;
  double phi = 0;
  if (std::fabs(p.ec - std::fabs(q)) <= 1e-7) {
    phi = std::copysign(kPi / 2, q);
  } else {
    if (std::fabs(q) > 2) return kNaNPair;
    phi = std::asin(q / 2);
    bool done = false;
    // Newton iteration for the latitude, started from the sphere's answer asin(q/2). The step
    // divides by cos(phi), which is why the pole was split off above. A point that has not settled
    // to 1e-10 rad after 16 rounds gives NaN instead of an inexact latitude.
    for (int i = 0; i < 16; ++i) {
      const double s = std::sin(phi), u = p.e * s, one_u2 = 1 - u * u;
      const double d = one_u2 * one_u2 / (2 * std::cos(phi)) *
                       (q / p.one_es - s / one_u2 + (0.5 / p.e) * std::log((1 - u) / (1 + u)));
      phi += d;
      if (std::isnan(phi)) return kNaNPair;
      if (std::fabs(d) <= 1e-10) {
        done = true;
        break;
      }
    }
    if (!done) return kNaNPair;
  }
  const double lam = wrap_pi(std::atan2(xp, yp) / p.n + p.lambda0);
  return {lam * kR2D, phi * kR2D};
}

namespace {

// Visitor for the projector variant. A projector type added to the variant needs an overload here
// and in Inverse, or std::visit does not compile.
struct Forward {
  double lon, lat;
  std::pair<double, double> operator()(const GeographicProjector& p) const { return geographic_identity(p, lon, lat); }
  std::pair<double, double> operator()(const LambertProjector& p) const { return lambert_forward(p, lon, lat); }
  std::pair<double, double> operator()(const MercatorProjector& p) const { return mercator_forward(p, lon, lat); }
  std::pair<double, double> operator()(const PolarProjector& p) const { return polar_forward(p, lon, lat); }
  std::pair<double, double> operator()(const AlbersProjector& p) const { return albers_forward(p, lon, lat); }
  std::pair<double, double> operator()(const GoodeProjector& g) const { return goode_forward(g, lon, lat); }
};

struct Inverse {
  double x, y;
  std::pair<double, double> operator()(const GeographicProjector& p) const { return geographic_identity(p, x, y); }
  std::pair<double, double> operator()(const LambertProjector& p) const { return lambert_inverse(p, x, y); }
  std::pair<double, double> operator()(const MercatorProjector& p) const { return mercator_inverse(p, x, y); }
  std::pair<double, double> operator()(const PolarProjector& p) const { return polar_inverse(p, x, y); }
  std::pair<double, double> operator()(const AlbersProjector& p) const { return albers_inverse(p, x, y); }
  std::pair<double, double> operator()(const GoodeProjector& g) const { return goode_inverse(g, x, y); }
};

}  // namespace

// Takes longitude and latitude in degrees and returns the projector's plane coordinates: metres,
// or unchanged degrees for the geographic one. A point the projection cannot show gives NaN, not
// an error.
std::pair<double, double> forward(const CrsProjector& p, double lon, double lat) {
  return std::visit(Forward{lon, lat}, p.impl);
}
std::pair<double, double> inverse(const CrsProjector& p, double x, double y) {
  return std::visit(Inverse{x, y}, p.impl);
}

// Converts the points in place, going through longitude and latitude in degrees. Unequal lengths
// are refused before anything is written, and equal systems leave each value untouched, free of
// round-trip rounding. Points without an image turn up as NaN coordinates while the call still
// succeeds.
std::expected<void, std::string> transform_points(const RasterCrs& from, const RasterCrs& to, std::span<double> x,
                                                  std::span<double> y) {
  if (x.size() != y.size())
    return std::unexpected(fmt::format("transform_points x/y length mismatch: {} vs {}", x.size(), y.size()));
  if (raster_crs_eq(from, to)) return {};
  const CrsProjector src = build_projector(from), dst = build_projector(to);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const auto [lon, lat] = inverse(src, x[i], y[i]);
    const auto [px, py] = forward(dst, lon, lat);
    x[i] = px;
    y[i] = py;
  }
  return {};
}

}  // namespace landbase
