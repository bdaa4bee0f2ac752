// The map projection of a frame and the presentation box of a geographic
// frame, decided from a lat/lon box, the grid's own projection and the
// environment.
#pragma once

#include <optional>

#include "skarvel/grid.hpp"
#include "skarvel_render/request/types.hpp"

namespace skarvel::products {

using GeoBounds = render::GeoBounds;
// The projection record of the projected-map builders (kind byte, flag byte
// and parameters in slot order).
using MapProjection = render::ProjectionTemplate;

enum class ProjectionVariant : std::uint8_t { Auto, Albers, Geographic, Mercator, Raradir, Robinson };

// Constructors of the projection kinds, parameters in slot order.
MapProjection geographic_projection();
MapProjection robinson_projection(double central_meridian);
MapProjection albers_projection(double sp1, double sp2, double central_meridian, double latitude_of_origin);
MapProjection lambert_projection(double sp1, double sp2, double central_meridian);
MapProjection polar_stereographic_projection(double true_latitude, double central_meridian, bool south_pole);
MapProjection mercator_projection(double true_scale_latitude, double central_meridian);
// A grid projection the renderer does not draw; the template number rides in
// the first slot.
MapProjection other_projection(std::uint16_t template_number);
// The grid's projection carried over field by field.
MapProjection projection_from_grid(const GridProjection& p);
bool is_geographic(const std::optional<GridProjection>& p) noexcept;

// Longitude helpers.
double normalize_lon(double x) noexcept;
double lon_span(const GeoBounds& b) noexcept;
double mid_lon(const GeoBounds& b) noexcept;
double lat_span(const GeoBounds& b) noexcept;
bool is_global_box(const GeoBounds& b) noexcept;

bool is_conus_box(const GeoBounds& b) noexcept;
bool is_north_america_box(const GeoBounds& b) noexcept;
bool is_straight_west_box(const GeoBounds& b) noexcept;

// "1", "on", "yes", "true" (trimmed, ASCII case-insensitive) are true; any
// other set value is false; unset or not UTF-8 gives the default.
bool env_flag(const char* name, bool default_value);
ProjectionVariant projection_variant_from_env();
bool straight_west_projection(const GeoBounds& b);

MapProjection auto_projection_for_box(const GeoBounds& b);
MapProjection mercator_for_box(const GeoBounds& b);
MapProjection projection_for_variant(const GeoBounds& b, ProjectionVariant v);
MapProjection choose_map_projection(const std::optional<GridProjection>& grid, const GeoBounds& b, ProjectionVariant v);
std::optional<double> reference_latitude_for_box(const std::optional<GridProjection>& grid, const GeoBounds& b);

// Widens a geographic box to the map area's width-to-height ratio.
GeoBounds presentation_bounds(const GeoBounds& b, const std::optional<MapProjection>& projection, double aspect);

}  // namespace skarvel::products
