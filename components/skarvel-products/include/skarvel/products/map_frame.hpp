// The decisions behind a product's projected map frame: which source the
// frame follows (the grid's own domain or the requested box), its
// projection, padding and fitting, and whether a regular lat/lon grid may be
// drawn by inverse projection.
//
// The choices are records of this component; the projected-map builders of
// the rendering core take them over field by field once they are called.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>
#include <optional>
#include <span>
#include <utility>

#include "skarvel/grid.hpp"
#include "skarvel/products/projection_choice.hpp"
#include "skarvel_render/map/basemap.hpp"
#include "skarvel_render/map/basemap_frame.hpp"
#include "skarvel_render/map/projection.hpp"

namespace skarvel::products {

enum class MapScaleClass : std::uint8_t { Regional, Large, Global };
MapScaleClass map_scale_class(const GeoBounds& b) noexcept;

// The settings a frame is built with.
struct FrameSettingsChoice {
  std::optional<double> reference_latitude;
  // 0 no crop, 1 frame bounds, 2 crop to bounds; the box has south <= north.
  std::uint8_t crop_mode = 0;
  GeoBounds crop;
  std::optional<MapProjection> projection;
  double aspect_ratio = 1.0;
  double pad_fraction = 0.0;
  bool fit_aspect = true;
  double factor_a = 0.5;
  double factor_b = 0.1;
  MapScaleClass scale_class = MapScaleClass::Regional;
  bool last_flag = false;
};

struct InverseRasterChoice {
  std::optional<double> reference_latitude;
  std::optional<double> central_meridian;
  std::optional<GeoBounds> geo_clip;
  MapProjection projection;
};

bool use_projected_frame_source(const std::optional<GridProjection>& grid, const GeoBounds& box);
// SKARVEL_PROJECTED_FRAME_PAD_FRACTION: 0.02 by default, at most 0.25.
double projected_frame_pad_fraction_from_env();
// The finite extent {min lon, max lon, min lat, max lat} of the first
// min(lat, lon) points; none without a finite point.
std::optional<GeoBounds> finite_extent(std::span<const float> lat, std::span<const float> lon);

FrameSettingsChoice build_projected_frame(std::span<const float> lat, std::span<const float> lon,
                                          const std::optional<GridProjection>& grid, const GeoBounds& box,
                                          double aspect);
// The settings and the presented box.
std::pair<FrameSettingsChoice, GeoBounds> apply_presentation_padding(const std::optional<GridProjection>& grid,
                                                                     const GeoBounds& box, double aspect);

bool is_regular_lat_lon_grid(std::span<const float> lat, std::span<const float> lon);
std::optional<InverseRasterChoice> inverse_raster_geo_clip(const std::optional<GridProjection>& grid,
                                                           const GeoBounds& box, std::span<const float> lat,
                                                           std::span<const float> lon);

// The settings a product's domain is drawn in: those of the frame source,
// the grid's own domain or the presented box.
FrameSettingsChoice domain_frame_settings(std::span<const float> lat, std::span<const float> lon,
                                          const std::optional<GridProjection>& grid, const GeoBounds& box,
                                          double aspect);

// The projection a product's domain is drawn in (no basemap frame): the
// settings of the frame source (grid domain or presented box, the box never
// replaced) resolved by the projected-map builder.
std::expected<render::ResolvedProjection, std::string> build_projected_map_for_domain(
    std::span<const float> lat, std::span<const float> lon, const std::optional<GridProjection>& grid,
    const GeoBounds& box, double aspect);

// Width over height of a panel's map area for a chrome kind on a canvas, with
// the chrome scale and plot style of the environment; below-map colour bars
// keep room for their labels.
double map_area_aspect_ratio(std::uint8_t chrome_kind, std::uint32_t width, std::uint32_t height);

// The builder options of a frame choice: crop mode 0/1/2 as no bounds, frame
// bounds or crop to bounds; no projection asks the builder to choose from the
// grid; the two builder factors are the polygon and linework pads; the
// basemap detail follows the scale class.
render::ProjectedMapOptions projected_map_options(const FrameSettingsChoice& s);

struct ProjectedMapFrame {
  render::ProjectedBasemapFrame frame;
  std::optional<InverseRasterChoice> inverse_raster;
};

// The frame of a product: the grid's own domain (the caller's box is then
// replaced by the grid's finite extent) or the presented box.
std::expected<ProjectedMapFrame, std::string> build_map_frame(
    std::span<const float> lat, std::span<const float> lon, const std::optional<GridProjection>& grid, GeoBounds& box,
    double aspect, const std::vector<render::BasemapLineLayer>& line_layers = {},
    const std::vector<render::BasemapFillLayer>& fill_layers = {});
// The same with the line layers asked for only once the frame needs them,
// after the domain is cut from the grid.
std::expected<ProjectedMapFrame, std::string> build_map_frame_on_demand(
    std::span<const float> lat, std::span<const float> lon, const std::optional<GridProjection>& grid, GeoBounds& box,
    double aspect, const render::LineLayersSource& line_layers,
    const std::vector<render::BasemapFillLayer>& fill_layers = {});
// The presentation path only; the box is read, never replaced.
std::expected<ProjectedMapFrame, std::string> build_presented_map_frame(
    std::span<const float> lat, std::span<const float> lon, const std::optional<GridProjection>& grid,
    const GeoBounds& box, double aspect, const std::vector<render::BasemapLineLayer>& line_layers = {},
    const std::vector<render::BasemapFillLayer>& fill_layers = {});

}  // namespace skarvel::products
