// The content pass entry of the panel renderer and the basemap line drawing.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#include "skarvel_render/rasterize/content_pass.hpp"

#include "base/lru_cache.hpp"
#include "skarvel_render/request/linework_key.hpp"

namespace skarvel::render {

namespace {

std::uint32_t width_u32(double w) {
  const double r = std::round(w);
  if (!(r > 0.0)) return 0;
  return r >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(r);
}

// Cuts the segment to the rectangle [x0, x1] x [y0, y1]; false when nothing
// of it remains.
bool clip_segment(double& ax, double& ay, double& bx, double& by, double x0, double x1, double y0, double y1) {
  double t0 = 0.0, t1 = 1.0;
  const double dx = bx - ax, dy = by - ay;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {ax - x0, x1 - ax, ay - y0, y1 - ay};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0) {
      if (q[i] < 0.0) return false;
      continue;
    }
    const double r = q[i] / p[i];
    if (p[i] < 0.0)
      t0 = std::max(t0, r);
    else
      t1 = std::min(t1, r);
    if (t0 > t1) return false;
  }
  const double sx = ax, sy = ay;
  ax = sx + t0 * dx;
  ay = sy + t0 * dy;
  bx = sx + t1 * dx;
  by = sy + t1 * dy;
  return true;
}

// Calls seg(ax, ay, bx, by, layer, box) for every basemap segment in drawing
// order, cut to the map (and the clip), with the pixel box its fringe must
// stay in; stops when seg returns false.
template <class Segment>
void for_basemap_segments(const ChromeLayout& layout, std::array<double, 4> extent,
                          const std::vector<LineLayer>& layers, std::optional<ClipRect> clip, Segment&& seg) {
  const double xspan = extent[1] - extent[0], yspan = extent[3] - extent[2];
  if (!(std::abs(xspan) >= 1e-12) || !(std::abs(yspan) >= 1e-12)) return;
  const double mx = layout.map_x, my = layout.map_y;
  const double wm1 = layout.map_width > 0 ? layout.map_width - 1.0 : 0.0;
  const double hm1 = layout.map_height > 0 ? layout.map_height - 1.0 : 0.0;
  double x0 = mx, x1 = mx + wm1, y0 = my, y1 = my + hm1;
  if (clip) {
    x0 = std::max<double>(x0, clip->x0);
    x1 = std::min<double>(x1, clip->x1);
    y0 = std::max<double>(y0, clip->y0);
    y1 = std::min<double>(y1, clip->y1);
  }
  if (x0 > x1 || y0 > y1) return;
  const std::array<std::int64_t, 4> box{
      static_cast<std::int64_t>(std::ceil(x0)), static_cast<std::int64_t>(std::ceil(y0)),
      static_cast<std::int64_t>(std::floor(x1)), static_cast<std::int64_t>(std::floor(y1))};
  for (const auto& layer : layers) {
    if (layer.color.a == 0) continue;
    for (const auto& line : layer.lines) {
      for (std::size_t i = 1; i < line.size(); ++i) {
        double ax = mx + (line[i - 1].x - extent[0]) / xspan * wm1;
        double ay = my + (1.0 - (line[i - 1].y - extent[2]) / yspan) * hm1;
        double bx = mx + (line[i].x - extent[0]) / xspan * wm1;
        double by = my + (1.0 - (line[i].y - extent[2]) / yspan) * hm1;
        if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) continue;
        if (!clip_segment(ax, ay, bx, by, x0, x1 + 1.0, y0, y1 + 1.0)) continue;
        // The line's fringe stays inside the rectangle too: nothing of the
        // basemap may show beside the map or the data frame.
        if (!seg(ax, ay, bx, by, layer, box)) return;
      }
    }
  }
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
  // Product polygons go under the field with the filled contour rings, one
  // ring at a time, in order.
  for (const ProductPolygon& poly : p.polygons) {
    for (const auto& ring : poly.rings) {
      std::vector<std::pair<double, double>> pts;
      pts.reserve(ring.size());
      for (const XY& pt : ring) pts.emplace_back(pt.x, pt.y);
      r.contour_fill_polygons.emplace_back(std::move(pts), poly.color);
    }
  }
  r.basemap_over = p.basemap_over;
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
    b.min_spacing_px = static_cast<double>(w.target_spacing_px);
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
    out.marker_outline_color = a.color;
    out.marker_outline_width = width_u32(a.marker_outline_width);
    out.text_color = a.color;
    out.halo_color = a.halo_color;
    out.halo_radius = a.halo_width > 0 ? static_cast<std::uint32_t>(a.halo_width) : 0;
    out.text_scale = a.size_class;
    out.offset_x = a.offset_x;
    out.offset_y = a.offset_y;
    out.anchor = a.anchor;
    out.bold = a.bold;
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
  (void)clip;
  FieldLayerResult result;
  ContentRequest req = content_request_from_prepared(prepared, ny, nx, layout);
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
  }
  const MapArea area{layout.map_x, layout.map_y, layout.map_width, layout.map_height, layout.text_step, layout.halo};
  std::optional<std::span<const ProjectedPixel>> screen;
  if (pixels != nullptr && pixel_count > 0) screen = std::span<const ProjectedPixel>(pixels, pixel_count);
  rasterize_field_layer(result.report, canvas, values, ny, nx, req, area, screen, page_fill);
  result.colorbar = prepared.show_colorbar;
  result.data_rect = result.report.content_rect;
  return result;
}

namespace {

// Per thread: the blends of the last few basemap linework sets drawn (the
// layers under the field and over it, of a few map sizes), keyed by
// everything that decides them (canvas size, map box, extent, clip, the
// layers' lines, colours and widths). The maps of a batch share their
// linework, so each thread traces it once and then only blends. A digest of
// the key's small words picks the entry; the entry is used only when its
// whole key, every point's bytes included, equals the one asked for.
constexpr std::size_t kLinePlanEntries = 8;
constexpr std::size_t kLinePlanBytes = std::size_t{96} << 20;
constexpr std::size_t kLinePlanBlends = kLinePlanBytes / 5;  // a 4-byte pixel and a 1-byte alpha each
struct LinePlanEntry {
  std::vector<std::uint64_t> words;
  std::vector<XY> points;  // every line's points, one line after another
  std::shared_ptr<const BlendPlan> plan;
};
using LinePlanCache = base::LruCache<std::uint64_t, LinePlanEntry>;
LinePlanCache& line_plan_cache() {
  thread_local LinePlanCache cache(kLinePlanEntries, kLinePlanBytes);
  return cache;
}

// The key's words: everything but the points themselves (the count of each
// line's points included).
std::vector<std::uint64_t> line_plan_words(const Canvas& canvas, const ChromeLayout& layout,
                                           const std::array<double, 4>& extent, const std::vector<LineLayer>& layers,
                                           const std::optional<ClipRect>& clip) {
  std::vector<std::uint64_t> words{canvas.width,         canvas.height,        layout.map_x,
                                   layout.map_y,         layout.map_width,     layout.map_height,
                                   clip.has_value(),     clip ? clip->x0 : 0u, clip ? clip->y0 : 0u,
                                   clip ? clip->x1 : 0u, clip ? clip->y1 : 0u};
  for (double v : extent) words.push_back(std::bit_cast<std::uint64_t>(v));
  append_linework_words(words, layers);
  return words;
}

// Traces the linework into a plan of blends (see draw_basemap_lines).
BlendPlan trace_basemap_lines(const Canvas& canvas, const ChromeLayout& layout, std::array<double, 4> extent,
                              const std::vector<LineLayer>& layers, std::optional<ClipRect> clip) {
  BlendPlan plan;
  plan.canvas_width = canvas.width;
  plan.canvas_height = canvas.height;
  plan.limit = kLinePlanBlends;
  for_basemap_segments(
      layout, extent, layers, clip,
      [&](double ax, double ay, double bx, double by, const LineLayer& layer, const std::array<std::int64_t, 4>& box) {
        return plan.add_line_aa_within(ax, ay, bx, by, layer.color, layer.width_px, box);
      });
  return plan;
}

}  // namespace

void draw_basemap_lines(Canvas& canvas, const ChromeLayout& layout, std::array<double, 4> extent,
                        const std::vector<LineLayer>& layers, const ChromeMetrics& metrics,
                        std::optional<ClipRect> clip) {
  (void)metrics;
  if (layers.empty()) return;
  LinePlanCache& cache = line_plan_cache();
  std::vector<std::uint64_t> words = line_plan_words(canvas, layout, extent, layers, clip);
  const std::uint64_t digest =
      siphash13(0, 0, {reinterpret_cast<const std::uint8_t*>(words.data()), words.size() * sizeof(std::uint64_t)});
  if (const auto* hit = cache.find(digest); hit && hit->words == words && same_points(hit->points, layers)) {
    hit->plan->apply(canvas);
    return;
  }
  auto plan = std::make_shared<BlendPlan>(trace_basemap_lines(canvas, layout, extent, layers, clip));
  if (plan->overflowed) {
    // Too many blends to keep: drawn directly, nothing cached.
    for_basemap_segments(layout, extent, layers, clip,
                         [&](double ax, double ay, double bx, double by, const LineLayer& layer,
                             const std::array<std::int64_t, 4>& box) {
                           draw_line_aa_within(canvas, ax, ay, bx, by, layer.color, layer.width_px, box);
                           return true;
                         });
    return;
  }
  plan->apply(canvas);
  LinePlanEntry entry{std::move(words), joined_points(layers), std::move(plan)};
  const std::size_t bytes = entry.plan->pixels.size() * 5 + entry.plan->runs.size() * sizeof(BlendPlan::Run) +
                            entry.words.size() * sizeof(std::uint64_t) + entry.points.size() * sizeof(XY) + 64;
  cache.insert(digest, std::move(entry), bytes);
}

}  // namespace skarvel::render
