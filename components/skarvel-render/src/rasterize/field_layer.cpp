// The content pass entry of the panel renderer.
#include <algorithm>
#include <cmath>

#include "skarvel_render/rasterize/content_pass.hpp"

namespace skarvel::render {

namespace {

std::uint32_t width_u32(double w) {
  const double r = std::round(w);
  if (!(r > 0.0)) return 0;
  return r >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(r);
}

}  // namespace

ContentRequest content_request_from_prepared(const PreparedRender& p, std::uint64_t ny, std::uint64_t nx,
                                             const ChromeLayout& layout) {
  ContentRequest r;
  r.colormap = p.colormap;
  r.rgba_colors = p.rgba_pixels;
  r.nearest_sampling = p.nearest_sampling;
  r.extent = p.extent;
  if (p.inverse_raster && p.extent) {
    const PreparedInverseRaster& inv = *p.inverse_raster;
    r.inverse = ContentRequest::Inverse{inv.spec.transform, *p.extent, inv.spec.record, inv.lat, inv.lon};
  }
  r.mesh = p.mesh;
  r.coverage_masks = p.coverage_masks.get();
  r.streamline_strokes = p.streamline_strokes.get();
  r.line_plans = p.line_plans.get();
  // Product polygons go under the field with the filled contour rings, one
  // ring at a time, in order: a traced band by its value, any other polygon
  // (terrain below a pressure level) in its own colour.
  for (const ProductPolygon& poly : p.polygons) {
    for (const auto& ring : poly.rings) {
      FillPolygon fill;
      fill.band_value = poly.band_value;
      if (!poly.band_value) fill.color = poly.color;
      fill.points.reserve(ring.size());
      for (const XY& pt : ring) fill.points.emplace_back(pt.x, pt.y);
      r.contour_fill_polygons.push_back(std::move(fill));
    }
  }
  r.basemap_over = p.basemap_over;
  r.basemap_polygons = p.basemap_polygons;
  for (const auto& iso : p.isolines) {
    ContourLayer c;
    c.values = iso.values;
    c.levels = iso.levels;
    c.ny = ny;
    c.nx = nx;
    if (iso.label_interval && std::isfinite(*iso.label_interval)) {
      const double every = std::trunc(*iso.label_interval);
      if (every >= 1.0) {
        c.emphasize_major = true;
        c.major_every = every >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(every);
      }
    }
    if (iso.major_width) c.major_width = width_u32(*iso.major_width);
    c.color = iso.color;
    c.width = width_u32(iso.width);
    c.labels = iso.labels;
    c.extrema = iso.flags != 0;
    c.dashed = iso.dashed;
    r.contour_layers.push_back(std::move(c));
  }
  for (const auto& w : p.wind_barbs) {
    BarbLayer b;
    b.u = w.u;
    b.v = w.v;
    b.ny = ny;
    b.nx = nx;
    b.column_stride = w.stride_x;
    b.row_stride = w.stride_y;
    b.min_spacing_px = w.target_spacing_px;
    b.length_px = w.barb_length;
    b.color = w.color;
    b.halo_color = w.halo_color;
    b.halo_width = w.halo_width > 0 ? static_cast<std::uint32_t>(w.halo_width) : 0;
    b.width = w.line_width;
    r.barb_layers.push_back(std::move(b));
  }
  r.chrome = p.metrics;
  for (const auto& line : p.polylines) {
    LineworkPath path;
    for (const auto& pt : line.points) path.points.emplace_back(pt.x, pt.y);
    if (line.closed && !line.points.empty()) path.points.emplace_back(line.points.front().x, line.points.front().y);
    path.color = line.color;
    path.width = width_u32(line.width);
    r.linework.push_back(std::move(path));
  }
  for (const auto& m : p.markers) {
    r.point_markers.push_back({m.x, m.y, m.color, width_u32(m.radius), width_u32(m.outline_width), m.shape});
  }
  for (const auto& a : p.annotations) {
    MapAnnotation out;
    out.text = a.text;
    out.x = a.x;
    out.y = a.y;
    out.marker_radius = width_u32(a.marker_radius);
    out.marker_color = a.marker_color;
    out.marker_outline_color = a.marker_outline_color;
    out.marker_outline_width = width_u32(a.marker_outline_width);
    out.text_color = a.color;
    out.halo_color = a.halo_color;
    out.halo_radius = a.halo_width > 0 ? static_cast<std::uint32_t>(a.halo_width) : 0;
    out.text_scale = a.size_class;
    out.offset_x = a.offset_x;
    out.offset_y = a.offset_y;
    out.anchor = a.anchor;
    out.bold = a.bold;
    out.tier = a.tier;
    r.annotations.push_back(std::move(out));
  }
  // Streamlines are seeded and integrated in grid cells: the strides and the
  // step come as the product lane chose them for the grid.
  (void)layout;
  for (const auto& s : p.streamlines) {
    ContentStreamlineLayer l;
    l.u = s.u;
    l.v = s.v;
    l.ny = ny;
    l.nx = nx;
    l.column_stride = std::max<std::uint64_t>(s.seed_stride_x, 1);
    l.row_stride = std::max<std::uint64_t>(s.seed_stride_y, 1);
    l.max_steps = s.max_steps;
    l.step_cells = s.step_cells > 0.0 && std::isfinite(s.step_cells) ? s.step_cells : 0.5;
    l.color = s.color;
    l.width = width_u32(s.width);
    r.streamline_layers.push_back(std::move(l));
  }
  return r;
}

FieldLayerResult rasterize_field_layer(Canvas& canvas, std::span<const double> values, std::uint64_t ny,
                                       std::uint64_t nx, const PreparedRender& prepared, const ChromeLayout& layout,
                                       const ProjectedPixel* pixels, std::size_t pixel_count,
                                       std::optional<DataFrameRect> data_frame, std::uint32_t edge_margin,
                                       ClipRect clip, Rgba page_fill) {
  FieldLayerResult result;
  ContentRequest req = content_request_from_prepared(prepared, ny, nx, layout);
  const auto i32 = [](std::uint32_t v) { return static_cast<std::int32_t>(std::min<std::uint32_t>(v, INT32_MAX)); };
  req.polygon_clip = PixelClipRect{i32(clip.x0), i32(clip.y0), i32(clip.x1), i32(clip.y1)};
  // The data frame is the data's own box: overlays drawn at the data's edge
  // are cut there by the outside fill instead of spilling into the page
  // beside the frame. The margin only keeps barbs off the map's edge.
  (void)edge_margin;
  req.frame_inset = 0;
  // A fixed frame is the caller's rectangle; every other frame follows the
  // data's footprint.
  if (prepared.frame && prepared.frame->frame_mode == FrameMode::Fixed && data_frame) {
    req.frame_from_data = 0;
    req.clip_to_frame = prepared.frame->frame_clip;
    req.content_rect = std::array<std::uint32_t, 4>{data_frame->x0, data_frame->x1, data_frame->y0, data_frame->y1};
  } else if (prepared.frame && prepared.frame->frame_clip && data_frame) {
    // A frame that follows the data and clips: the map is cut to the frame
    // drawn around it, which may lie inside the data's footprint.
    req.frame_cut = std::array<std::uint32_t, 4>{data_frame->x0, data_frame->x1, data_frame->y0, data_frame->y1};
  }
  const MapArea area{layout.map_x, layout.map_y, layout.map_width, layout.map_height, layout.text_step, layout.halo};
  std::optional<std::span<const ProjectedPixel>> screen;
  if (pixels != nullptr && pixel_count > 0) screen = std::span<const ProjectedPixel>(pixels, pixel_count);
  rasterize_field_layer(result.report, canvas, values, ny, nx, req, area, screen, page_fill);
  result.colorbar = prepared.show_colorbar;
  result.data_rect = result.report.content_rect;
  return result;
}

}  // namespace skarvel::render
