// The projected frame of a map: the grid projected and cropped to all data,
// the data inside a geographic box or the box's projected outline, padded
// and widened to an aspect ratio; and the basemap (graticule, linework,
// land and water polygons) densified, projected and clipped to it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "skarvel_render/map/basemap.hpp"
#include "skarvel_render/map/projection.hpp"

namespace skarvel::render {

// A rectangle in projected units.
struct ProjectedClipRect {
  double x_min = 0.0, x_max = 0.0, y_min = 0.0, y_max = 0.0;
};

struct LineState {
  bool valid = false;
  double x = 0.0, y = 0.0;
};

struct BasemapPolyline {
  std::vector<std::pair<double, double>> points;
  Rgba color;
  std::uint32_t width = 1;
  std::uint8_t kind = 0;  // linework kind; the graticule is 5
};

// A land or water layer of the frame: its rings projected, its colour, and
// the source layer's kind.
using BasemapPolygonLayer = BasemapPolygon;

struct ProjectedBasemapFrame {
  ProjectedMap domain;
  // The projection the domain and the basemap were projected with.
  ProjectionTransform transform;
  std::vector<BasemapPolyline> linework;  // graticule first, then the layers in order
  // The land and water layers in catalogue order, those with a ring left;
  // shared by every copy of the frame (none when no ring is left).
  SharedBasemapPolygons polygons;
};

std::expected<ProjectedMap, std::string> crop_to_geographic_bounds(std::span<const float> lat,
                                                                   std::span<const float> lon,
                                                                   const ProjectionTransform& t, BoundsMode mode,
                                                                   const GeoBounds& bounds, double pad_fraction,
                                                                   double aspect_ratio, bool keep_aspect);

// The projected domain of a grid: the array check, the projection the
// options choose, then the crop to the options' bounds (mode, box, pad
// fraction, aspect ratio, keep-aspect flag). The projection used is also
// stored in `transform` when one is given.
std::expected<ProjectedMap, std::string> projected_map_with_bounds_crop(std::span<const float> lat,
                                                                        std::span<const float> lon,
                                                                        const ProjectedMapOptions& options,
                                                                        ProjectionTransform* transform = nullptr);

// Appends one geographic point to the line being built, clipping to the
// rectangle and breaking at jumps longer than the threshold.
void add_projected_line_point(std::vector<BasemapPolyline>& finished, std::vector<std::pair<double, double>>& line,
                              LineState& state, const ProjectionTransform& t, const ProjectedClipRect& clip,
                              double jump, double lon, double lat, Rgba color, std::uint32_t width, std::uint8_t kind);
// Moves a line of two or more points into the list; empties it either way.
void flush_projected_line(std::vector<BasemapPolyline>& finished, std::vector<std::pair<double, double>>& line,
                          Rgba color, std::uint32_t width, std::uint8_t kind);

// Latitudes and longitudes east of the central meridian (degrees), with a
// margin, that hold every point the projection puts inside a rectangle.
// Nothing when the projection gives no such bound (or it is the globe).
struct GeographicReach {
  double lat_min = -90.0, lat_max = 90.0;
  double dlon_min = -180.0, dlon_max = 180.0;
};
std::optional<GeographicReach> geographic_reach(const ProjectionTransform& t, const ProjectedClipRect& rect);

// One basemap line densified at `step` degrees, projected, clipped and broken
// at jumps. Runs of source points outside `reach`, which must hold every
// point within `jump` of the clip, are passed over unprojected: none of them
// can add to the linework.
void project_basemap_line(std::vector<BasemapPolyline>& finished, const LonLatLine& src, const ProjectionTransform& t,
                          const ProjectedClipRect& clip, double jump, double step,
                          const std::optional<GeographicReach>& reach, Rgba color, std::uint32_t width,
                          std::uint8_t kind);

// The land and water layers projected for a frame drawn over `map`. Each
// ring is taken as drawn in its source's longitude and latitude plane (a step
// from 180 to -180 off the poles staying on that meridian) and cut before it
// is projected: at the projection's seam (180 degrees east and west of the
// central meridian), its part beyond the seam taken a turn round the globe to
// the other side, and to the latitudes and longitudes that can reach `map`
// (all of them where the projection gives no bound). The cut pieces are
// densified at `step` degrees and projected; pieces whose projected box
// misses `cull` are dropped, and layers without a ring left. Filled together
// by the even-odd rule, the pieces cover on the map what the ring covers on
// the globe.
SharedBasemapPolygons project_fill_layers(const std::vector<BasemapFillLayer>& layers, const ProjectionTransform& t,
                                          const ProjectedClipRect& map, const ProjectedClipRect& cull, double step);

// The whole frame from the grid, the options and the basemap layers of the
// options' style and detail (the caller loads them).
std::expected<ProjectedBasemapFrame, std::string> build_projected_basemap_frame(
    std::span<const float> lat, std::span<const float> lon, const ProjectedMapOptions& options,
    const std::vector<BasemapLineLayer>& line_layers, const std::vector<BasemapFillLayer>& fill_layers);

// Line layers asked for only once they are needed, after the domain is cut
// from the grid: a caller still loading them goes on loading meanwhile.
using LineLayersSource = std::function<const std::vector<BasemapLineLayer>&()>;

// The same with the line layers from `line_layers`, asked at most once (and
// not at all without a basemap).
std::expected<ProjectedBasemapFrame, std::string> build_projected_basemap_frame_on_demand(
    std::span<const float> lat, std::span<const float> lon, const ProjectedMapOptions& options,
    const LineLayersSource& line_layers, const std::vector<BasemapFillLayer>& fill_layers);

// The same with the basemap the options choose from the asset catalogue:
// detail 0 full, 1 standard, 2 coarse; style 0 tinted, 1 plain, 2 none.
std::expected<ProjectedBasemapFrame, std::string> build_projected_basemap_frame(std::span<const float> lat,
                                                                                std::span<const float> lon,
                                                                                const ProjectedMapOptions& options);

}  // namespace skarvel::render
