// The field-layer stage of a scalar panel: the prepared render's field and
// layers handed to the map content pass, then the basemap lines that lie
// over the field.
#include <algorithm>
#include <cmath>

#include "skarvel_render/content_pass.hpp"
#include "skarvel_render/scalar_panel.hpp"

namespace skarvel::render {
namespace {

// Ties round away from zero, so 2.5 gives 3 and 0.4 gives 0. The negated test sends NaN to 0 along
// with zero and negatives, and the upper bound is tested before the cast because converting an
// out-of-range double to an integer is undefined.
std::uint32_t round_u32(double v) {
  if (!(v > 0)) return 0;
  const double r = std::round(v);
  return r >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(r);
}

// Translates the prepared layers into the content pass's own layer types, keeping their order.
// Every contour, barb and streamline layer is stamped with the panel's one ny by nx shape.
ContentRequest content_request(const PreparedRender& r, std::uint64_t ny, std::uint64_t nx) {
  ContentRequest c;
  c.colormap = r.colormap;
  c.rgba_colors = r.rgba_pixels;
  c.nearest_sampling = r.nearest_sampling;
  for (const PreparedIsoline& iso : r.isolines) {
    ContourLayer l;
    l.values = iso.values;
    l.levels = iso.levels;
    l.ny = ny;
    l.nx = nx;
    // The prepared isoline: widths rounded and saturated, majors every
    // whole label interval.
    const double every = iso.label_interval ? std::trunc(*iso.label_interval) : 0.0;
    // An interval of 2.7 is cut to 2, making every second level a major; 0.5 is cut to 0, which
    // means no majors. The cap at 1e18 keeps the cast within 64 bits.
    l.major_every = every >= 1 ? static_cast<std::uint64_t>(std::min(every, 1e18)) : 0;
    l.emphasize_major = every >= 1;
    if (iso.major_width) l.major_width = round_u32(*iso.major_width);
    l.color = iso.color;
    l.width = round_u32(iso.width);
    l.labels = iso.labels;
    l.extrema = iso.flags != 0;
    l.dashed = iso.dashed;
    c.contour_layers.push_back(std::move(l));
  }
  for (const WindBarbLayer& w : r.wind_barbs) {
    BarbLayer b;
    b.u = w.u;
    b.v = w.v;
    b.ny = ny;
    b.nx = nx;
    // A stride of 0 becomes 1, so stepping over the grid always advances.
    b.column_stride = std::max<std::uint32_t>(w.stride_x, 1);
    b.row_stride = std::max<std::uint32_t>(w.stride_y, 1);
    b.min_spacing_px = w.target_spacing_px;
    // A length of zero or less leaves the default of BarbLayer in place.
    if (w.barb_length > 0) b.length_px = w.barb_length;
    b.color = w.color;
    b.halo_color = w.halo_color;
    // The clamp has to come before the cast: a halo width of -1 would otherwise turn into
    // 4294967295.
    b.halo_width = static_cast<std::uint32_t>(std::max(w.halo_width, 0));
    b.width = std::max<std::uint32_t>(w.line_width, 1);
    c.barb_layers.push_back(std::move(b));
  }
  for (const PreparedStreamline& s : r.streamlines) {
    ContentStreamlineLayer l;
    l.u = s.u;
    l.v = s.v;
    l.ny = ny;
    l.nx = nx;
    l.max_steps = s.max_steps;
    if (s.step_px > 0) l.step_cells = s.step_px;
    l.color = s.color;
    // A width of 0.4 rounds to 0 and is then raised to 1, so a thin streamline keeps at least one
    // pixel.
    l.width = std::max<std::uint32_t>(round_u32(s.width), 1);
    c.streamline_layers.push_back(std::move(l));
  }
  c.clip_to_domain = r.projected_map.has_value();
  return c;
}

}  // namespace

FieldLayerOutcome rasterize_prepared_field(Canvas& canvas, std::span<const double> values, std::uint64_t ny,
                                           std::uint64_t nx, const PreparedRender& request,
                                           const ChromeLayout& layout, std::span<const ProjectedPixel> pixels,
                                           const std::optional<DataFrameRect>&, std::uint32_t, const ClipRect& clip,
                                           Rgba page_fill) {
  FieldLayerOutcome out;
  const ContentRequest content = content_request(request, ny, nx);
  MapArea area{layout.map_x, layout.map_y, layout.map_width, layout.map_height, layout.text_step, layout.halo};
  MapContentReport report;
  // An empty pixel list is passed on as an absent one, so the content pass can tell an unprojected
  // grid from a projected one.
  const std::optional<std::span<const ProjectedPixel>> screen =
      pixels.empty() ? std::nullopt : std::optional<std::span<const ProjectedPixel>>(pixels);
  Rgba outside = page_fill;
  outside.a = 0;  // nothing is painted outside the data unless a layer asks for it
  rasterize_field_layer(report, canvas, values, ny, nx, content, area, screen, outside);
  // Drawn after the field so that the lines end up on top. Without an extent there is nothing to
  // place them by, and they are left out.
  if (request.extent) draw_basemap_lines(canvas, layout, *request.extent, request.basemap_over, request.metrics, clip);
  return out;
}

}  // namespace skarvel::render
