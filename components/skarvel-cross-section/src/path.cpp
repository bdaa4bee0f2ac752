/*
 * Builds a path from waypoints on a sphere and samples positions along it. new_geo_point and
 * new_section_path validate the input, and the two samplers then work on the accepted path. Even
 * sampling only computes a list of distances and hands it to sample_path_at_distances, which finds
 * the segment for each one and interpolates on its great circle. Failures come back as error
 * values, not exceptions.
 */
#include "skarvel_cross_section/path.hpp"

#include <algorithm>
#include <cmath>

namespace skarvel::section {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

// Wraps into [-180, 180): 190 becomes -170, and 180 itself becomes -180. fmod keeps the sign of
// its argument, so a negative remainder needs one more turn added.
double wrap_lon(double lon) {
  double r = std::fmod(lon + 180.0, 360.0);
  if (r < 0.0) r += 360.0;
  return r - 180.0;
}

// Central angle of the haversine formula, radians.
double haversine_angle(const GeoPoint& a, const GeoPoint& b) {
  const double p1 = a.lat * kDegToRad, p2 = b.lat * kDegToRad;
  const double dp = (b.lat - a.lat) * kDegToRad, dl = (b.lon - a.lon) * kDegToRad;
  const double s1 = std::sin(dp / 2.0), s2 = std::sin(dl / 2.0);
  const double h = s1 * s1 + std::cos(p1) * std::cos(p2) * s2 * s2;
  // Rounding can push h just above 1 for nearly opposite points, and asin would then return NaN.
  return 2.0 * std::asin(std::sqrt(std::min(h, 1.0)));
}

}  // namespace

// Latitude must lie within -90 to 90, poles included, while any finite longitude is accepted and
// wrapped.
std::expected<GeoPoint, CrossSectionError> new_geo_point(double lat, double lon) {
  if (!std::isfinite(lat) || std::fabs(lat) > 90.0 || !std::isfinite(lon))
    return std::unexpected(section_error(CrossSectionErrorKind::InvalidCoordinates));
  return GeoPoint{lat, wrap_lon(lon)};
}

// Gives one length per pair of neighbours, so n waypoints yield n - 1 entries. Repeated waypoints
// give a zero length and keep their entry, which keeps indices aligned with the waypoints.
std::vector<double> segment_lengths_km(const std::vector<GeoPoint>& waypoints) {
  std::vector<double> out;
  if (waypoints.size() < 2) return out;
  out.reserve(waypoints.size() - 1);
  for (std::size_t k = 0; k + 1 < waypoints.size(); ++k)
    out.push_back(haversine_angle(waypoints[k], waypoints[k + 1]) * EARTH_RADIUS_KM);
  return out;
}

namespace {
double total_of(const std::vector<double>& lengths) {
  double total = 0.0;
  for (double l : lengths) total += l;
  return total;
}
}  // namespace

// Single segments may have zero length as long as the whole path does not.
std::expected<SectionPath, CrossSectionError> new_section_path(std::vector<GeoPoint> waypoints) {
  if (waypoints.size() < 2) return std::unexpected(section_error(CrossSectionErrorKind::TooFewWaypoints));
  // NaN totals are refused too: only a finite length above epsilon passes.
  if (!(total_of(segment_lengths_km(waypoints)) > kEpsilon))
    return std::unexpected(section_error(CrossSectionErrorKind::ZeroLengthPath));
  return SectionPath{std::move(waypoints)};
}

std::expected<SectionSampling, CrossSectionError> sample_path_evenly(const SectionPath& path, std::uint64_t count) {
  if (count <= 1) return std::unexpected(section_error(CrossSectionErrorKind::TooFewSamples));
  const double total = total_of(segment_lengths_km(path.waypoints));
  if (!(total > kEpsilon)) return std::unexpected(section_error(CrossSectionErrorKind::ZeroLengthPath));
  // count points span count - 1 intervals, so 100 km with 5 samples gives 0, 25, 50, 75 and 100.
  const double step = total / static_cast<double>(count - 1);
  std::vector<double> distances;
  distances.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) distances.push_back(static_cast<double>(i) * step);
  return sample_path_at_distances(path, distances);
}

// Distances may come in any order and the samples keep it. Values outside the path are clamped to
// its ends, and the clamped distance is the one stored.
std::expected<SectionSampling, CrossSectionError> sample_path_at_distances(const SectionPath& path,
                                                                           const std::vector<double>& distances) {
  if (distances.size() < 2) return std::unexpected(section_error(CrossSectionErrorKind::TooFewSamples));
  for (double d : distances)
    if (!std::isfinite(d)) return std::unexpected(section_error(CrossSectionErrorKind::InvalidDistances));
  const auto& w = path.waypoints;
  if (w.size() < 2) return std::unexpected(section_error(CrossSectionErrorKind::TooFewWaypoints));
  const std::vector<double> lengths = segment_lengths_km(w);
  const std::size_t segs = lengths.size();
  // starts[k] is the distance at which segment k begins, and the extra last entry is the path's
  // end.
  std::vector<double> starts(segs + 1, 0.0);
  for (std::size_t k = 0; k < segs; ++k) starts[k + 1] = starts[k] + lengths[k];
  const double total = total_of(lengths);
  if (!std::isfinite(total)) return std::unexpected(section_error(CrossSectionErrorKind::ZeroLengthPath));
  SectionSampling out;
  out.total_distance_km = total;
  out.points.reserve(distances.size());
  for (double d : distances) {
    const double e = std::clamp(d, 0.0, total);
    std::size_t k = segs - 1;
    for (std::size_t j = 0; j < segs; ++j) {
      // A distance exactly on a joint belongs to the earlier segment. With lengths 10 and 20,
      // distance 10 gives k = 0 and t = 1, while 25 gives k = 1 and t = 0.75.
      if (e <= starts[j + 1]) {
        k = j;
        break;
      }
    }
    // A segment of no length has nothing to divide by, so its start point is used.
    const double t = lengths[k] > kEpsilon ? (e - starts[k]) / lengths[k] : 0.0;
    const GeoPoint p = great_circle_interpolate(w[k], w[k + 1], t);
    // The bearing is taken at the start of the segment, so all samples on one segment share it.
    out.points.push_back(SectionSample{p.lat, p.lon, e, initial_bearing_deg(w[k], w[k + 1]), k, t});
  }
  return out;
}

// Weights the two unit vectors by sines of the partial angles, so equal steps in t cover equal
// distances. From (0, 0) to (0, 90) at t = 0.5 both weights are 0.7071, which gives longitude 45.
GeoPoint great_circle_interpolate(const GeoPoint& a, const GeoPoint& b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  if (t <= kEpsilon) return a;
  if (1.0 - t <= kEpsilon) return b;
  const double delta = haversine_angle(a, b);
  // Nearly equal points would make sd almost zero, so the first point stands for both.
  if (!(delta > kEpsilon)) return a;
  const double sd = std::sin(delta);
  const double A = std::sin((1.0 - t) * delta) / sd;
  const double B = std::sin(t * delta) / sd;
  const double p1 = a.lat * kDegToRad, l1 = a.lon * kDegToRad;
  const double p2 = b.lat * kDegToRad, l2 = b.lon * kDegToRad;
  const double x = A * std::cos(p1) * std::cos(l1) + B * std::cos(p2) * std::cos(l2);
  const double y = A * std::cos(p1) * std::sin(l1) + B * std::cos(p2) * std::sin(l2);
  const double z = A * std::sin(p1) + B * std::sin(p2);
  const double lat = std::atan2(z, std::sqrt(x * x + y * y)) * kRadToDeg;
  const double lon = std::atan2(y, x) * kRadToDeg;
  return GeoPoint{lat, wrap_lon(lon)};
}

// Degrees clockwise from north in [0, 360); due west comes out of atan2 as -90 and becomes 270.
double initial_bearing_deg(const GeoPoint& from, const GeoPoint& to) {
  const double p1 = from.lat * kDegToRad, p2 = to.lat * kDegToRad;
  const double dl = (to.lon - from.lon) * kDegToRad;
  const double y = std::sin(dl) * std::cos(p2);
  const double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
  double b = std::fmod(std::atan2(y, x) * kRadToDeg, 360.0);
  if (b < 0.0) b += 360.0;
  // Adding 360 to a tiny negative angle can round to exactly 360, which must become 0.
  if (b >= 360.0) b -= 360.0;
  return b;
}

}  // namespace skarvel::section
