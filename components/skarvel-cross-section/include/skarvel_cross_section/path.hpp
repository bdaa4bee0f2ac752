// Great-circle section paths on a sphere of radius 6371 km, and the sample
// points along them. Angles are degrees at the interface, distances km.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "skarvel_cross_section/error.hpp"

namespace skarvel::section {

inline constexpr double EARTH_RADIUS_KM = 6371.0;
// The gap between 1.0 and the next larger double, 2 to the power -52.
inline constexpr double kEpsilon = 2.220446049250313e-16;

// A plain aggregate: filling it directly bypasses new_geo_point and the error it can return.
struct GeoPoint {
  double lat = 0.0;
  double lon = 0.0;  // [-180, 180)
};

struct SectionPath {
  std::vector<GeoPoint> waypoints;
};

struct SectionSample {
  double lat = 0.0;
  double lon = 0.0;
  double distance_km = 0.0;
  double bearing_deg = 0.0;
  std::uint64_t segment_index = 0;
  double segment_fraction = 0.0;
};

// The WRF demo makes one section column per entry of points and uses each distance_km as that
// column's position, so the order of points is the column order.
struct SectionSampling {
  std::vector<SectionSample> points;
  double total_distance_km = 0.0;
};

std::expected<GeoPoint, CrossSectionError> new_geo_point(double lat, double lon);
// Takes the waypoints by value, so a caller that no longer needs its vector can move it in.
std::expected<SectionPath, CrossSectionError> new_section_path(std::vector<GeoPoint> waypoints);
std::vector<double> segment_lengths_km(const std::vector<GeoPoint>& waypoints);
std::expected<SectionSampling, CrossSectionError> sample_path_evenly(const SectionPath& path, std::uint64_t count);
std::expected<SectionSampling, CrossSectionError> sample_path_at_distances(const SectionPath& path,
                                                                           const std::vector<double>& distances);
// Unlike the path builders, this and the bearing function have no error result to report bad input
// through.
GeoPoint great_circle_interpolate(const GeoPoint& a, const GeoPoint& b, double t);
double initial_bearing_deg(const GeoPoint& from, const GeoPoint& to);

}  // namespace skarvel::section
