// Map projections on a sphere of radius 6,370,000 m: the automatic choice
// from a grid, resolution of the free parameters, the derived constants and
// forward projection of single points. Projected units are metres, degrees
// for the geographic kind. Failures are plain message texts.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "skarvel_render/request/types.hpp"

namespace skarvel::render {

inline constexpr double kEarthRadiusM = 6370000.0;

// How a GeoBounds is applied: 0 none, 1 frame bounds, anything else crop.
enum class BoundsMode : std::uint64_t { None = 0, FrameBounds = 1, CropToBounds = 2 };

struct ProjectedMapOptions {
  std::optional<double> reference_latitude;
  BoundsMode bounds_mode = BoundsMode::None;
  GeoBounds bounds;
  ProjectionTemplate projection;  // kind 7: chosen from the grid
  double aspect_ratio = 0.0;
  double pad_fraction = 0.0;
  bool keep_aspect = false;
  double polygon_pad_fraction = 0.0;
  double linework_pad_fraction = 0.0;
  std::uint8_t basemap_detail = 0;
  std::uint8_t basemap_style = 0;
};

// Wraps a longitude into (-180, 180].
double wrap_longitude(double lon);
// Clamp to [-85, 85]; magnitudes below 1 become -10 (negative) or 10.
double adjust_parallel(double lat);

// The automatic template of a grid, or nothing without finite points.
std::optional<ProjectionTemplate> lat_lon_extent(std::span<const float> lat, std::span<const float> lon);

std::expected<ProjectionTransform, std::string> build_projected_map(std::span<const float> lat,
                                                                    std::span<const float> lon,
                                                                    const ProjectedMapOptions& options);
std::expected<ResolvedProjection, std::string> projected_map_from_lat_lon(std::span<const float> lat,
                                                                          std::span<const float> lon,
                                                                          const ProjectedMapOptions& options);
std::expected<std::vector<std::pair<double, double>>, std::string> projected_map_with_extent(
    std::span<const float> lat, std::span<const float> lon, const ProjectedMapOptions& options,
    std::span<const std::pair<double, double>> points);
ResolvedProjection published_projection(const ProjectionTransform& t);

// Forward projection of one point; non-finite input gives non-finite output.
std::pair<double, double> project_lat_lon(const ProjectionTransform& t, double lat, double lon);
// The same for a longitude given east of the central meridian (degrees) and
// taken as it is, not wrapped: -180 and 180 are the two sides of the
// projection's seam.
std::pair<double, double> project_lat_dlon(const ProjectionTransform& t, double lat, double dlon_deg);
bool geo_bounds_contains(const GeoBounds& b, double lat, double lon);

// The inverses of one projected coordinate, in degrees, neither clamped nor
// wrapped. Mercator: the latitude of y, and the longitude east of the central
// meridian of x. Lambert conformal: the latitude of the polar radius rho
// (F R / tan(pi/4 + phi/2)^n solved for phi). Conic projections: the
// longitude east of the central meridian of the polar angle theta.
double mercator_latitude_deg(const ProjectionTransform& t, double y);
double mercator_dlon_deg(const ProjectionTransform& t, double x);
double lambert_latitude_deg(const ProjectionTransform& t, double rho);
double conic_dlon_deg(const ProjectionTransform& t, double theta);

// The array check shared by the entry points.
std::expected<void, std::string> check_lat_lon_arrays(std::span<const float> lat, std::span<const float> lon);

}  // namespace skarvel::render
