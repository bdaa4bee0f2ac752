/*
 * Turns a requested box, a grid and its coordinates into a projected map frame with its basemap. A
 * first decision picks one of two routes: frame the grid's whole domain in its own projection, or
 * present the requested box with a projection chosen for it and some padding. Both routes fill a
 * FrameSettingsChoice, which is translated into the renderer's options before the frame is built.
 * The finished frame also carries an inverse raster choice when the grid is a regular
 * latitude-longitude one. Environment variables can override the route, the padding, the
 * projection and the clip.
 */
#include "skarvel/products/map_frame.hpp"

#include <algorithm>
#include <cmath>

#include "../../shared_context/env_read.hpp"
#include "base/result.hpp"
#include "skarvel/products/presentation_settings.hpp"
#include "skarvel_render/panel/chrome_layout.hpp"
#include "skarvel_render/request/plot_style.hpp"

namespace skarvel::products {
namespace {

bool is_kind(const MapProjection& p, render::ProjectionKind k) { return p.kind == static_cast<std::uint8_t>(k); }

// The absolute difference of two longitudes as an angle in [0, 180]. A
// difference of whole turns is reduced in one step (the stepwise reduction
// never ends for an infinite longitude); an infinite difference stays
// infinite and NaN stays NaN.
double angle_diff(double d) {
  d = std::fabs(d);
  if (!std::isfinite(d) || d <= 180.0) return d;
  // For example 725 becomes 5, while 350 stays 350 here and becomes 10 on the next line.
  d = std::fmod(d, 360.0);
  return d > 180.0 ? 360.0 - d : d;
}

}  // namespace

// Global is tested first because such a box also meets the limits for Large. One long side is
// enough for Large: 30 degrees of latitude by 130 of longitude qualifies.
MapScaleClass map_scale_class(const GeoBounds& b) noexcept {
  if (is_global_box(b)) return MapScaleClass::Global;
  if (lat_span(b) >= 60.0 || lon_span(b) >= 120.0) return MapScaleClass::Large;
  return MapScaleClass::Regional;
}

bool use_projected_frame_source(const std::optional<GridProjection>& grid, const GeoBounds& box) {
  // A projected grid frames its own domain once the box reaches 25 degrees
  // of latitude or 45 of longitude; a smaller box is framed as requested,
  // whatever the grid's projection.
  const bool def = !is_geographic(grid) && (lat_span(box) >= 25.0 || lon_span(box) >= 45.0);
  // A set word overrides the default in both directions. Except for "auto", a word outside the
  // list below, such as "off" or a misspelling, selects the presented box.
  auto w = detail::env_word("SKARVEL_PROJECTED_FRAME_SOURCE");
  if (!w) return def;
  for (std::string_view t :
       {"1", "on", "yes", "true", "native", "full_domain", "full-domain", "native_domain", "native-domain"})
    if (*w == t) return true;
  if (*w == "auto") return def;
  return false;
}

double projected_frame_pad_fraction_from_env() {
  auto v = detail::env_number("SKARVEL_PROJECTED_FRAME_PAD_FRACTION");
  if (!v || !std::isfinite(*v) || *v < 0.0) return 0.02;
  return std::min(*v, 0.25);
}

// A point counts when both its coordinates are finite; without such a point the result is empty
// and the caller needs a fallback. Longitudes are compared as stored, with no wrapping, so west is
// the smallest number found and not necessarily the western edge of a grid that crosses the date
// line.
std::optional<GeoBounds> finite_extent(std::span<const float> lat, std::span<const float> lon) {
  const std::size_t n = std::min(lat.size(), lon.size());
  std::optional<GeoBounds> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double la = lat[i];
    const double lo = lon[i];
    if (!std::isfinite(la) || !std::isfinite(lo)) continue;
    if (!out) {
      out = GeoBounds{lo, lo, la, la};
      continue;
    }
    out->west = std::min(out->west, lo);
    out->east = std::max(out->east, lo);
    out->south = std::min(out->south, la);
    out->north = std::max(out->north, la);
  }
  return out;
}

// Settings for framing the whole grid: no crop is set here, and the scale class follows the extent
// of the coordinates. The box matters just when no coordinate pair is finite. Without a grid
// projection the field stays unset, which projected_map_options turns into Automatic.
FrameSettingsChoice build_projected_frame(std::span<const float> lat, std::span<const float> lon,
                                          const std::optional<GridProjection>& grid, const GeoBounds& box,
                                          double aspect) {
  FrameSettingsChoice s;
  if (grid) s.projection = projection_from_grid(*grid);
  s.aspect_ratio = aspect;
  s.fit_aspect = true;
  s.scale_class = map_scale_class(finite_extent(lat, lon).value_or(box));
  s.pad_fraction = projected_frame_pad_fraction_from_env();
  return s;
}

// The projection comes first, from the requested box, because presentation_bounds reshapes the box
// for a geographic projection alone. Crop, scale class and padding then follow the reshaped box,
// which is returned too so that the caller can clip to what is really shown.
std::pair<FrameSettingsChoice, GeoBounds> apply_presentation_padding(const std::optional<GridProjection>& grid,
                                                                     const GeoBounds& box, double aspect) {
  const MapProjection projection = choose_map_projection(grid, box, projection_variant_from_env());
  const GeoBounds presented = presentation_bounds(box, projection, aspect);
  // Judged by the requested box, as choose_map_projection does. A straight western map is cropped
  // to its bounds and does not fit the aspect; other maps use the bounds as a frame and do.
  const bool straight = straight_west_projection(box);
  FrameSettingsChoice s;
  s.reference_latitude = reference_latitude_for_box(grid, presented);
  s.crop_mode = straight ? 2 : 1;
  // The latitudes are sorted since a box may give them in either order. The longitudes keep their
  // order, because west greater than east can mean a box across the date line.
  s.crop = GeoBounds{presented.west, presented.east, std::min(presented.south, presented.north),
                     std::max(presented.south, presented.north)};
  s.projection = projection;
  s.aspect_ratio = aspect;
  s.fit_aspect = !straight;
  s.scale_class = map_scale_class(presented);
  double pad = 0.025;
  if (is_global_box(presented))
    pad = 0.06;
  else if (lon_span(presented) >= 65.0 || lat_span(presented) >= 45.0)
    pad = 0.045;
  // Replaces the padding picked by size. A negative number is clamped to 0 here, whereas the
  // projected frame's setting falls back to its default.
  if (auto v = detail::env_number("SKARVEL_PRESENTATION_PAD_FRACTION"); v && !std::isnan(*v))
    pad = std::clamp(*v, 0.0, 0.25);
  s.pad_fraction = pad;
  return {s, presented};
}

// Finds the row length from the data, then checks a few rows and columns rather than each point.
// Rows must hold one latitude and columns one longitude; the spacing between them is not tested.
// Twelve points with latitude 40 four times, then 41 and 42 likewise, give nx 4 and ny 3.
bool is_regular_lat_lon_grid(std::span<const float> lat, std::span<const float> lon) {
  const std::size_t n = lat.size();
  if (lon.size() != n || n < 9) return false;
  std::size_t nx = 0;
  // The first latitude that leaves the starting value marks the second row. If none does, nx stays
  // 0 and the grid is refused below, before the modulo could divide by it.
  for (std::size_t k = 1; k < n; ++k) {
    if (std::fabs(static_cast<double>(lat[k]) - lat[0]) > 1e-4) {
      nx = k;
      break;
    }
  }
  if (nx < 2) return false;
  if (n % nx != 0) return false;
  const std::size_t ny = n / nx;
  if (ny < 2) return false;
  // A comparison with NaN is not a failure.
  auto far = [](double a, double b, double tol) { return std::fabs(a - b) > tol; };
  for (std::size_t r : {std::size_t{0}, ny / 2, ny - 1}) {
    const double first = lat[r * nx];
    for (std::size_t c : {nx / 2, nx - 1})
      if (far(lat[r * nx + c], first, 0.001)) return false;
  }
  // Columns are compared as angles, so 180 and -180 count as the same longitude.
  for (std::size_t c : {std::size_t{0}, nx / 2, nx - 1}) {
    const double top = lon[c];
    for (std::size_t r : {ny / 2, ny - 1})
      if (angle_diff(static_cast<double>(lon[r * nx + c]) - top) > 0.001) return false;
  }
  return true;
}

std::optional<InverseRasterChoice> inverse_raster_geo_clip(const std::optional<GridProjection>& grid,
                                                           const GeoBounds& box, std::span<const float> lat,
                                                           std::span<const float> lon) {
  if (!is_geographic(grid) || !is_regular_lat_lon_grid(lat, lon)) return std::nullopt;
  // An unset grid projection means geographic here, so it is spelled out for the calls below.
  const std::optional<GridProjection> geographic = GridProjection{Geographic{}};
  const MapProjection p = choose_map_projection(geographic, box, projection_variant_from_env());
  // These two kinds get no inverse raster. The polar one arises, for instance, when the automatic
  // choice meets a box wholly beyond 55 degrees north or south.
  if (is_kind(p, render::ProjectionKind::PolarStereographic) || is_kind(p, render::ProjectionKind::Unsupported))
    return std::nullopt;
  InverseRasterChoice out;
  out.projection = p;
  const bool geo = is_kind(p, render::ProjectionKind::Geographic);
  // Only the geographic kind needs the meridian handed over separately: its projection parameters
  // are all zero and carry none.
  if (geo) out.central_meridian = mid_lon(box);
  if (geo && env_flag("SKARVEL_INVERSE_RASTER_GEO_CLIP", true))
    out.geo_clip = GeoBounds{box.west, box.east, std::min(box.south, box.north), std::max(box.south, box.north)};
  out.reference_latitude = reference_latitude_for_box(geographic, box);
  return out;
}

double map_area_aspect_ratio(std::uint8_t chrome_kind, std::uint32_t width, std::uint32_t height) {
  // The chrome layout with colour bar and titles, the map kept clear of the
  // colour bar's labels below it.
  return render::chrome_layout_with_override(chrome_kind, width, height, true, true, true,
                                             render::ChromeScale{render::FixedChromeScale{chrome_scale_from_env()}})
      .first;
}

// Translates the settings field by field. Crop mode 0 means no bounds, 1 bounds as a frame, and
// any other value a hard crop. The scale class is passed on as its number, so renumbering
// MapScaleClass would change the basemap detail.
render::ProjectedMapOptions projected_map_options(const FrameSettingsChoice& s) {
  render::ProjectedMapOptions o;
  o.reference_latitude = s.reference_latitude;
  o.bounds_mode = s.crop_mode == 0   ? render::BoundsMode::None
                  : s.crop_mode == 1 ? render::BoundsMode::FrameBounds
                                     : render::BoundsMode::CropToBounds;
  o.bounds = s.crop;
  if (s.projection) {
    o.projection = *s.projection;
  } else {
    o.projection = MapProjection{static_cast<std::uint8_t>(render::ProjectionKind::Automatic), 0, {0, 0, 0, 0}};
  }
  o.aspect_ratio = s.aspect_ratio;
  o.pad_fraction = s.pad_fraction;
  o.keep_aspect = s.fit_aspect;
  o.polygon_pad_fraction = s.factor_a;
  o.linework_pad_fraction = s.factor_b;
  o.basemap_detail = static_cast<std::uint8_t>(s.scale_class);
  o.basemap_style = s.last_flag ? 1 : 0;
  return o;
}

namespace {

std::expected<ProjectedMapFrame, std::string> presented(std::span<const float> lat, std::span<const float> lon,
                                                        const std::optional<GridProjection>& grid, const GeoBounds& box,
                                                        double aspect, const render::LineLayersSource& lines,
                                                        const std::vector<render::BasemapFillLayer>& fills) {
  const auto [settings, shown] = apply_presentation_padding(grid, box, aspect);
  TESSOR_ASSIGN_OR_RETURN(auto frame, render::build_projected_basemap_frame_on_demand(
                                          lat, lon, projected_map_options(settings), lines, fills));
  // The clip is made from the shown box, not the requested one; otherwise a map widened to fit its
  // aspect would be clipped short of its edges.
  return ProjectedMapFrame{std::move(frame), inverse_raster_geo_clip(grid, shown, lat, lon)};
}

// The lines as a source that hands them over as they are.
render::LineLayersSource given(const std::vector<render::BasemapLineLayer>& lines) {
  // Captures by reference, so the vector must outlive the returned source. The explicit return
  // type keeps the lambda from returning a copy of the layers.
  return [&lines]() -> const std::vector<render::BasemapLineLayer>& { return lines; };
}

}  // namespace

std::expected<ProjectedMapFrame, std::string> build_map_frame(std::span<const float> lat, std::span<const float> lon,
                                                              const std::optional<GridProjection>& grid, GeoBounds& box,
                                                              double aspect,
                                                              const std::vector<render::BasemapLineLayer>& lines,
                                                              const std::vector<render::BasemapFillLayer>& fills) {
  return build_map_frame_on_demand(lat, lon, grid, box, aspect, given(lines), fills);
}

// The box is both input and output: on the whole-domain route it is overwritten with the grid's
// finite extent, on the presented route it stays as requested. A caller that needs the requested
// box afterwards must keep its own copy.
std::expected<ProjectedMapFrame, std::string> build_map_frame_on_demand(
    std::span<const float> lat, std::span<const float> lon, const std::optional<GridProjection>& grid, GeoBounds& box,
    double aspect, const render::LineLayersSource& lines, const std::vector<render::BasemapFillLayer>& fills) {
  // Decided on the requested box, hence before the overwrite below.
  if (!use_projected_frame_source(grid, box)) return presented(lat, lon, grid, box, aspect, lines, fills);
  const FrameSettingsChoice settings = build_projected_frame(lat, lon, grid, box, aspect);
  if (auto extent = finite_extent(lat, lon)) box = *extent;
  TESSOR_ASSIGN_OR_RETURN(auto frame, render::build_projected_basemap_frame_on_demand(
                                          lat, lon, projected_map_options(settings), lines, fills));
  return ProjectedMapFrame{std::move(frame), inverse_raster_geo_clip(grid, box, lat, lon)};
}

// Repeats the route choice of build_map_frame_on_demand without building a frame, so the two must
// change together. Pass the requested box, not the one that call rewrote: by default a box 30
// degrees tall and 40 wide over a projected grid 20 tall and 30 wide takes the domain route, but
// the rewritten box would take the other.
FrameSettingsChoice domain_frame_settings(std::span<const float> lat, std::span<const float> lon,
                                          const std::optional<GridProjection>& grid, const GeoBounds& box,
                                          double aspect) {
  return use_projected_frame_source(grid, box) ? build_projected_frame(lat, lon, grid, box, aspect)
                                               : apply_presentation_padding(grid, box, aspect).first;
}

std::expected<render::ResolvedProjection, std::string> build_projected_map_for_domain(
    std::span<const float> lat, std::span<const float> lon, const std::optional<GridProjection>& grid,
    const GeoBounds& box, double aspect) {
  return render::projected_map_from_lat_lon(lat, lon,
                                            projected_map_options(domain_frame_settings(lat, lon, grid, box, aspect)));
}

// Skips the route choice: the box is presented even where the grid would frame its own domain, and
// it is left unchanged.
std::expected<ProjectedMapFrame, std::string> build_presented_map_frame(
    std::span<const float> lat, std::span<const float> lon, const std::optional<GridProjection>& grid,
    const GeoBounds& box, double aspect, const std::vector<render::BasemapLineLayer>& lines,
    const std::vector<render::BasemapFillLayer>& fills) {
  return presented(lat, lon, grid, box, aspect, given(lines), fills);
}

}  // namespace skarvel::products
