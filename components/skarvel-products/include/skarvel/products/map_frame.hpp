// The decisions behind a product's projected map frame: which source the
// frame follows (the grid's own domain or the requested box), its
// projection, padding and fitting, and whether a regular lat/lon grid may be
// drawn by inverse projection.
//
// The choices are records of this component; the projected-map builders of
// the rendering core take them over field by field once they are called.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "skarvel/grid.hpp"
#include "skarvel/products/projection_choice.hpp"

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

}  // namespace skarvel::products
