/*
 * Runs a render request through to a finished image. Preparation resolves theme, plot style and
 * projection and copies the request's data into working lists borrowed from a per-thread cache;
 * the panel is then drawn, at a larger size and shrunk again when supersampling is on. The PNG
 * path goes on to crop or recentre, track where the map ended up, add a footer and encode, while
 * the panel path returns plain pixels for composing into a grid. Request checks come before the
 * cache is borrowed, and the canvas limit is tested after preparation because the style can raise
 * the supersampling factor.
 */
#include "skarvel_render/product/render.hpp"

#include "skarvel_render/rasterize/coverage_cache.hpp"
#include "skarvel_render/rasterize/pixel_buffers.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "base/result.hpp"
#include "json/writer.hpp"
#include "skarvel_render/color/colormap.hpp"
#include "skarvel_render/product/footer.hpp"
#include "skarvel_render/product/drawing_stage.hpp"
#include "skarvel_render/canvas/map_area.hpp"
#include "skarvel_render/request/plot_style.hpp"
#include "skarvel_render/map/projection.hpp"
#include "skarvel_render/panel/scalar_panel.hpp"
#include "skarvel_render/rasterize/coverage_cache.hpp"
#include "skarvel_render/theme/theme.hpp"
#include "skarvel_render/color/weather.hpp"
#include "elapsed.hpp"

namespace skarvel::render {
namespace {

using Clock = std::chrono::steady_clock;

// Multiplies in 64 bits and caps the result, so a huge pixel setting stays huge instead of
// wrapping to a small one: 3,000,000,000 times 2 gives 4,294,967,295.
std::uint32_t sat_mul(std::uint32_t a, std::uint32_t f) {
  const std::uint64_t v = std::uint64_t{a} * f;
  return v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v);
}
// The signed form, for offsets that may be negative, caps at both ends: -2,000,000,000 times 2
// gives -2,147,483,648.
std::int32_t sat_mul(std::int32_t a, std::uint32_t f) {
  const std::int64_t v = std::int64_t{a} * f;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// The overlay ink rule of a chrome preset, then the theme's contour ink.
Rgba overlay_ink(Rgba c, std::uint8_t preset, bool isoline, const ChromeMetrics& m) {
  // Presets 1 to 3 replace the layer's colour outright, with slightly different inks for isolines
  // and for wind layers. Presets 4 and 5 do so for winds, but change an isoline only if it is
  // opaque black, so a colour chosen by the request survives. Other presets keep the colour as
  // given.
  if (preset == 1 || preset == 2) {
    c = isoline ? Rgba{30, 36, 44, 255} : Rgba{28, 34, 42, 255};
  } else if (preset == 3) {
    c = isoline ? Rgba{36, 38, 40, 255} : Rgba{34, 38, 42, 255};
  } else if (preset == 4 || preset == 5) {
    if (!isoline) {
      c = Rgba{44, 50, 58, 255};
    } else if (c == Rgba{0, 0, 0, 255}) {
      c = Rgba{42, 48, 56, 255};
    }
  }
  // Runs after the preset rule, so the theme's ink also replaces the preset inks, whose brightest
  // channel is at most 58. Bright colours stay: (200, 30, 30) has a maximum of 200 and is kept.
  // The alpha comes from the old colour.
  if (m.overrides.contour && std::max({c.r, c.g, c.b}) <= 109) {
    c = Rgba{m.overrides.contour->r, m.overrides.contour->g, m.overrides.contour->b, c.a};
  }
  return c;
}

Rgba halo_ink(Rgba c, const ChromeMetrics& m) {
  // Only a pure white halo takes the theme's colour; alpha is not part of the test and is carried
  // over, so a half-transparent white halo is recoloured and stays half transparent.
  if (m.overrides.halo && c.r == 255 && c.g == 255 && c.b == 255)
    return Rgba{m.overrides.halo->r, m.overrides.halo->g, m.overrides.halo->b, c.a};
  return c;
}

// One thread's reusable working lists: two stacks of emptied buffers, one of
// 64-bit value lists and one of point lists. A render takes from the top
// (the buffer returned last) and hands every list back when it ends.
struct RenderBufferCache {
  std::vector<std::vector<double>> values;
  std::vector<std::vector<XY>> points;
  // Set while a BufferBorrow lives on this thread, to catch a second one.
  bool borrowed = false;
};
RenderBufferCache& render_buffer_cache() {
  // Being thread-local, the stacks need no lock, and their buffers live until the thread ends.
  thread_local RenderBufferCache cache;
  return cache;
}

// The thread's cache, held by one render from preparation to its end.
class BufferBorrow {
 public:
  BufferBorrow() : cache_(render_buffer_cache()) {
    // Two holders would pop and push the same stacks in mixed order, and the first to end would
    // clear the flag under the other.
    if (cache_.borrowed) std::abort();  // a render started from inside a render on one thread
    cache_.borrowed = true;
  }
  ~BufferBorrow() { cache_.borrowed = false; }
  // A copy's destructor would clear the flag while the original still held the cache.
  BufferBorrow(const BufferBorrow&) = delete;
  BufferBorrow& operator=(const BufferBorrow&) = delete;
  // An empty list from the top of the stack (or a new one), its capacity kept.
  std::vector<double> take() { return take_from(cache_.values); }
  std::vector<XY> take_points() { return take_from(cache_.points); }
  // The list emptied and pushed back for the thread's next render.
  void give_back(std::vector<double>& v) { give_back_to(cache_.values, v); }
  void give_back(std::vector<XY>& v) { give_back_to(cache_.points, v); }

 private:
  template <typename T>
  static std::vector<T> take_from(std::vector<std::vector<T>>& stack) {
    if (stack.empty()) return {};
    // The list is already empty, since give_back_to clears it before pushing; only its capacity
    // comes along.
    std::vector<T> v = std::move(stack.back());
    stack.pop_back();
    return v;
  }
  template <typename T>
  static void give_back_to(std::vector<std::vector<T>>& stack, std::vector<T>& v) {
    // clear() keeps the allocation, so a later assign of the same or a smaller size needs no new
    // memory.
    v.clear();
    stack.push_back(std::move(v));
  }
  RenderBufferCache& cache_;
};

// A copy of `from`, widened to 64 bits, in a list taken from the cache.
std::vector<double> cached_values(BufferBorrow& borrow, const auto& from) {
  std::vector<double> v = borrow.take();
  v.assign(std::begin(from), std::end(from));
  return v;
}
std::vector<XY> cached_points(BufferBorrow& borrow, const std::vector<XY>& from) {
  std::vector<XY> v = borrow.take_points();
  v.assign(from.begin(), from.end());
  return v;
}

// The layer's lines, each in a point list from the cache.
LineLayer cached_line_layer(BufferBorrow& borrow, const LineLayer& layer) {
  LineLayer out;
  out.color = layer.color;
  out.width_px = layer.width_px;
  out.lines.reserve(layer.lines.size());
  for (const auto& line : layer.lines) out.lines.push_back(cached_points(borrow, line));
  return out;
}

// What one render draws from: the settings and layers in `render`, and beside them the field
// values with their grid size, which the panel renderer takes as separate arguments.
struct Prepared {
  PreparedRender render;
  std::vector<double> values;
  std::uint64_t nx = 0, ny = 0;
  bool placeholder = false;
};

// Builds the record in a fixed order of takes from the cache, which recycle() undoes in exact
// reverse. Callers run check_render_layers first and canvas_refusal afterwards. With `panel` set,
// a basemap-only request counts as a placeholder even if its scale sets transparent_below.
Prepared prepare(const RenderRequest& req, PlotStyle style, RenderTimings& t, BufferBorrow& borrow,
                 bool panel = false) {
  Prepared p;
  const std::uint64_t n = req.field.grid.shape.nx * req.field.grid.shape.ny;
  p.nx = req.field.grid.shape.nx;
  p.ny = req.field.grid.shape.ny;
  p.placeholder = panel ? panel_basemap_only(req) : placeholder_mode(req);
  // A placeholder is drawn with preset 2 whatever the request says, and the overlay inks further
  // down follow this value too.
  const std::uint8_t preset = p.placeholder ? 2 : req.chrome_preset;
  PreparedRender& r = p.render;
  r.metrics = chrome_base_metrics(preset, style);
  const RenderTheme& theme = installed_theme();
  // The theme can swap the colour scale by field name. When it does, its scale is built with the
  // same discretize settings as the request's own would be.
  const auto override_scale = theme_colormap_override(theme, req.field.name, req.color_scale);
  if (p.placeholder) {
    r.colormap = placeholder_colormap();
  } else {
    const DiscretizeSettings d = refined_for_plot_style(style, req.discretize);
    r.colormap = override_scale ? build_color_scale(*override_scale, d) : build_color_scale(req.color_scale, d);
  }
  auto t0 = Clock::now();
  p.values = borrow.take();
  if (p.placeholder) {
    // 0.5 lies between the levels 0 and 1 that a placeholder request must carry, and the request's
    // own values are not read.
    p.values.assign(n, 0.5);
  } else {
    // Copies the first nx times ny values and widens them, so the field must hold at least that
    // many; extra ones are left out.
    p.values.assign(req.field.values.begin(), req.field.values.begin() + static_cast<std::ptrdiff_t>(n));
  }
  t.values_ms = elapsed_ms(t0);
  t0 = Clock::now();
  if (req.projected_domain) {
    const auto& d = *req.projected_domain;
    r.projected_map = ProjectedMap{
        cached_values(borrow, d.x), cached_values(borrow, d.y), p.nx, p.ny, d.xmin, d.xmax, d.ymin, d.ymax};
    r.extent = std::array<double, 4>{d.xmin, d.xmax, d.ymin, d.ymax};
    // Read only inside the projected-domain branch: without a domain, the request's inverse raster
    // has no effect.
    if (req.inverse_raster) {
      PreparedInverseRaster inv;
      inv.spec = *req.inverse_raster;
      inv.lat = cached_values(borrow, req.field.grid.lat_deg);
      inv.lon = cached_values(borrow, req.field.grid.lon_deg);
      r.inverse_raster = std::move(inv);
    }
  }
  t.domain_ms = elapsed_ms(t0);
  if (req.projection) {
    auto resolved = resolve_projection(req.projection->projection, req.projection->center_lat,
                                       req.projection->center_lon, req.field.grid.lat_deg, req.field.grid.lon_deg);
    // A projection that cannot be resolved does not stop the render; r.projection just stays
    // empty.
    if (resolved) {
      PreparedProjection block;
      block.geographic_box = req.projection->geographic_box;
      block.projection = *resolved;
      block.lat = cached_values(borrow, req.field.grid.lat_deg);
      block.lon = cached_values(borrow, req.field.grid.lon_deg);
      r.projection = std::move(block);
    }
  }
  if (req.rgba_grid) r.rgba_pixels = req.rgba_grid->pixels;
  t0 = Clock::now();
  r.polylines.reserve(req.polylines.size());
  for (const Polyline& line : req.polylines) {
    Polyline copy;
    copy.points = cached_points(borrow, line.points);
    copy.width = line.width;
    copy.color = line.color;
    copy.closed = line.closed;
    r.polylines.push_back(std::move(copy));
  }
  t.polylines_ms = elapsed_ms(t0);
  t0 = Clock::now();
  r.basemap_under.reserve(req.basemap_under.size());
  for (const LineLayer& layer : req.basemap_under) r.basemap_under.push_back(cached_line_layer(borrow, layer));
  r.basemap_over.reserve(req.basemap_over.size());
  for (const LineLayer& layer : req.basemap_over) r.basemap_over.push_back(cached_line_layer(borrow, layer));
  r.basemap_polygons = req.basemap_polygons;
  r.polygons = req.polygons;
  r.annotations = req.annotations;
  // Only this copy is recoloured, so the request can be rendered again under another theme.
  for (auto& a : r.annotations) a.halo_color = halo_ink(a.halo_color, r.metrics);
  r.markers = req.markers;
  t.linework_ms = elapsed_ms(t0);
  t0 = Clock::now();
  for (const IsolineLayer& iso : req.isolines) {
    PreparedIsoline pi;
    pi.values = cached_values(borrow, iso.values);
    pi.levels = cached_values(borrow, iso.levels);
    pi.label_interval = iso.label_interval;
    pi.major_width = iso.major_width;
    pi.color = overlay_ink(iso.color, preset, true, r.metrics);
    pi.width = iso.width;
    pi.labels = iso.labels;
    pi.flags = iso.flags;
    pi.dashed = iso.dashed;
    r.isolines.push_back(std::move(pi));
  }
  t.isolines_ms = elapsed_ms(t0);
  t0 = Clock::now();
  // Taken by value on purpose: the loop recolours the layer and then moves it into the record,
  // leaving the request unchanged.
  for (WindBarbLayer w : req.wind_barbs) {
    w.color = overlay_ink(w.color, preset, false, r.metrics);
    w.halo_color = halo_ink(w.halo_color, r.metrics);
    r.wind_barbs.push_back(std::move(w));
  }
  for (const StreamlineLayer& s : req.streamlines) {
    PreparedStreamline ps;
    ps.u = cached_values(borrow, s.u);
    ps.v = cached_values(borrow, s.v);
    ps.seed_stride_x = s.seed_stride_x;
    ps.seed_stride_y = s.seed_stride_y;
    ps.step_cells = s.step_cells;
    ps.max_steps = s.max_steps;
    ps.color = overlay_ink(s.color, preset, false, r.metrics);
    ps.width = s.width;
    r.streamlines.push_back(std::move(ps));
  }
  t.winds_ms = elapsed_ms(t0);
  r.units = req.field.units;
  r.title = req.title;
  // The field name stands in only when no title is set at all; a title set to an empty string is
  // kept.
  if (!r.title && !req.field.name.empty()) r.title = req.field.name;
  r.subtitle_left = req.subtitle_left;
  r.subtitle_center = req.subtitle_center;
  // The theme may replace the source label here; render_map_png_for_panel puts the request's own
  // text back afterwards.
  r.subtitle_right = theme_source_label_override(theme, req.subtitle_right);
  if (req.mesh_cells) {
    // The theme gives the edge width in thousandths, with 0 meaning the default of 1: 1500 becomes
    // 1.5.
    r.mesh = PreparedMesh{*req.mesh_cells, theme.mesh_edge,
                          theme.mesh_edge_width == 0 ? 1.0 : theme.mesh_edge_width / 1000.0, theme.mesh_empty,
                          theme.mesh_edges};
  }
  const auto s = static_cast<std::uint8_t>(style);
  const std::uint32_t factor = std::max<std::uint32_t>(req.supersample, 1);
  // The style sets a minimum and never lowers the request's factor. Styles 3, 4 and 7 need at
  // least 2 and style 8 at least 3, so style 8 with a requested 2 gives 3, and with a requested 4
  // keeps 4. A requested 0 counts as 1.
  r.supersample = (s == 3 || s == 4 || s == 7) ? std::max(factor, 2u) : s == 8 ? std::max(factor, 3u) : factor;
  // Styles 3 and 7 turn sharpening off, 4 and 8 turn it on, and the rest follow the request. It
  // takes effect only after a downscale, so at factor 1 it changes nothing.
  r.sharpen = (s == 3 || s == 7) ? false : (s == 4 || s == 8) ? true : req.sharpen;
  r.colorbar_tick_step = req.colorbar_tick_step;
  r.frame = req.frame;
  r.chrome_scale = req.chrome_scale;
  r.canvas_width = req.canvas_width;
  r.canvas_height = req.canvas_height;
  r.background = req.background;
  r.show_colorbar = req.show_colorbar;
  r.continuous_colorbar = req.continuous_colorbar;
  r.nearest_sampling = req.nearest_sampling;
  // Without the batch's masks the map keeps its own: the frame and the
  // clip then share one build.
  r.coverage_masks = req.coverage_masks ? req.coverage_masks : std::make_shared<CoverageMaskCache>(1);
  r.streamline_strokes = req.streamline_strokes;
  r.line_plans = req.line_plans;
  return p;
}

// Hands the working lists of a finished render back to the cache, in the
// reverse of the order the render took them (the streamline components, the
// isoline levels and values, the basemap lines, the polyline points, the
// projection's and the inverse raster's longitudes and latitudes, the
// projected y and x, the values), so that the
// next render, taking from the top, takes each list back into the slot it
// filled before and a small list never keeps a grid-sized buffer.
void recycle(Prepared& p, BufferBorrow& borrow) {
  // A new cached list in prepare() needs its give_back at the mirrored place here; anywhere else,
  // buffers would move to different slots on the next render.
  PreparedRender& r = p.render;
  for (auto st = r.streamlines.rbegin(); st != r.streamlines.rend(); ++st) {
    borrow.give_back(st->v);
    borrow.give_back(st->u);
  }
  for (auto iso = r.isolines.rbegin(); iso != r.isolines.rend(); ++iso) {
    borrow.give_back(iso->levels);
    borrow.give_back(iso->values);
  }
  for (auto* layers : {&r.basemap_over, &r.basemap_under}) {
    for (auto layer = layers->rbegin(); layer != layers->rend(); ++layer) {
      for (auto line = layer->lines.rbegin(); line != layer->lines.rend(); ++line) borrow.give_back(*line);
    }
  }
  for (auto line = r.polylines.rbegin(); line != r.polylines.rend(); ++line) borrow.give_back(line->points);
  if (r.projection) {
    borrow.give_back(r.projection->lon);
    borrow.give_back(r.projection->lat);
  }
  if (r.inverse_raster) {
    borrow.give_back(r.inverse_raster->lon);
    borrow.give_back(r.inverse_raster->lat);
  }
  if (r.projected_map) {
    borrow.give_back(r.projected_map->y);
    borrow.give_back(r.projected_map->x);
  }
  // Given back last, so it is on top of the stack when the next prepare() makes its first take,
  // again for the field values.
  borrow.give_back(p.values);
}

// A render's hold on the thread's cache and the record prepared from it; the
// record's lists go back to the cache when the render ends, however it ends.
struct BorrowedRender {
  // Declared before the record, so it is destroyed after it. The destructor body runs before both,
  // while the lists and the hold on the cache still exist.
  BufferBorrow borrow;
  Prepared prepared;
  BorrowedRender() = default;
  BorrowedRender(const BorrowedRender&) = delete;
  BorrowedRender& operator=(const BorrowedRender&) = delete;
  ~BorrowedRender() { recycle(prepared, borrow); }
};

// A zero canvas, or one whose painted size passes the pixel ceiling.
std::optional<RenderError> canvas_refusal(std::uint32_t w, std::uint32_t h, std::uint32_t factor) {
  const std::uint64_t f = std::max<std::uint32_t>(factor, 1);
  // Each side times the factor fits in 64 bits, but their product may not, hence the 128-bit
  // multiply. A 1600 by 900 canvas at factor 3 counts as 4800 by 2700, or 12,960,000 pixels.
  const u128 pixels = static_cast<u128>(std::uint64_t{w} * f) * (std::uint64_t{h} * f);
  if (w == 0 || h == 0 || pixels > kMaxCanvasPixels)
    return RenderError{InvalidCanvas{w, h, static_cast<std::uint32_t>(f)}};
  return std::nullopt;
}

}  // namespace

// Recognises the scale that product_panel_request sets, by exact comparison of levels, colour and
// extension. A pixel grid or a visible colorbar means there is something to show, so either rules
// it out.
bool panel_basemap_only(const RenderRequest& req) {
  if (req.rgba_grid || req.show_colorbar) return false;
  const auto* s = std::get_if<ColorScale>(&req.color_scale);
  return s && s->levels == std::vector<double>{0.0, 1.0} && s->colors.size() == 1 && s->colors[0] == Rgba{0, 0, 0, 0} &&
         s->extend == Extend::Neither;
}

bool placeholder_mode(const RenderRequest& req) {
  // The pointer is null when the request holds another kind of scale. transparent_below must also
  // be unset, which makes this test stricter than the one used for panels.
  const auto* s = std::get_if<ColorScale>(&req.color_scale);
  return panel_basemap_only(req) && s && !s->transparent_below;
}

std::expected<ResolvedProjection, std::string> resolve_projection(const ProjectionTemplate& tmpl,
                                                                  std::optional<double> center_lat,
                                                                  std::optional<double> center_lon,
                                                                  std::span<const float> lat,
                                                                  std::span<const float> lon) {
  // A geographic projection with a given centre needs no grid: its first parameter is the centre
  // longitude, wrapped. In other cases the projection is derived from the grid's coordinates, with
  // center_lat as the reference latitude, and a failure there is returned as the error text.
  if (tmpl.kind == static_cast<std::uint8_t>(ProjectionKind::Geographic) && center_lon) {
    ResolvedProjection out{tmpl.kind, tmpl.flag, {wrap_longitude(*center_lon), 0.0, 0.0, 0.0}};
    return out;
  }
  ProjectedMapOptions options;
  options.projection = tmpl;
  options.reference_latitude = center_lat;
  TESSOR_ASSIGN_OR_RETURN(auto t, build_projected_map(lat, lon, options));
  return published_projection(t);
}

namespace {

// The render painted at the supersampling factor: canvas and chrome scaled,
// with every pixel setting of the layers.
PreparedRender supersampled(const PreparedRender& prepared) {
  const std::uint32_t f = prepared.supersample;
  // A full copy, so `prepared` keeps the final canvas size for the downscale and its cached lists
  // for recycle().
  PreparedRender big = prepared;
  big.canvas_width = sat_mul(prepared.canvas_width, f);
  big.canvas_height = sat_mul(prepared.canvas_height, f);
  // The chrome scale is worked out from the final canvas and then fixed. Left to be derived from
  // the enlarged canvas, it could differ from the plain render: a scale of 1.25 at factor 2 must
  // be 2.5.
  const float s = chrome_scale_factor(prepared.canvas_width, prepared.canvas_height, prepared.chrome_scale);
  big.chrome_scale = FixedChromeScale{s * static_cast<float>(f)};
  auto at_least_one = [](std::uint32_t v) { return std::max(v, 1u); };
  for (auto& a : big.annotations) {
    a.marker_radius *= f;
    a.marker_outline_width *= f;
    // The class is stored in 8 bits, so it is capped at 255: class 100 at factor 3 gives 255, not
    // 300 wrapped to 44. Class 0 counts as 1 and gives 3.
    a.size_class =
        static_cast<std::uint8_t>(std::min<std::uint32_t>(sat_mul(std::max<std::uint32_t>(a.size_class, 1), f), 255));
    a.halo_width = sat_mul(a.halo_width, f);
    a.offset_x = sat_mul(a.offset_x, f);
    a.offset_y = sat_mul(a.offset_y, f);
  }
  for (auto& m : big.markers) {
    // Small sizes are raised to 1 before scaling, so a marker or line is still about a pixel wide
    // after the downscale: 0.5 at factor 2 becomes 2, not 1. Halo widths and offsets have no such
    // minimum, since 0 is meaningful there.
    m.radius = std::max(m.radius, 1.0) * f;
    m.outline_width = std::max(m.outline_width, 1.0) * f;
  }
  for (auto& l : big.isolines) {
    l.width = std::max(l.width, 1.0f) * static_cast<float>(f);
    // An unset major width stays unset, so the renderer's handling of that case is the same at
    // every factor.
    if (l.major_width) *l.major_width = std::max(*l.major_width, 1.0f) * static_cast<float>(f);
  }
  for (auto& w : big.wind_barbs) {
    w.line_width = sat_mul(at_least_one(w.line_width), f);
    w.halo_width = sat_mul(w.halo_width, f);
    w.barb_length *= f;
    w.target_spacing_px *= static_cast<double>(f);
  }
  for (auto& st : big.streamlines) st.width = std::max(st.width, 1.0f) * static_cast<float>(f);
  // Polylines are scaled without a minimum, unlike isolines and streamlines, so a width below 1
  // stays below one final pixel.
  for (auto& p : big.polylines) p.width *= static_cast<float>(f);
  // The plot frame around the data: its line width and its inset.
  if (big.frame) {
    big.frame->frame_width_px = sat_mul(at_least_one(big.frame->frame_width_px), f);
    big.frame->frame_inset_px = sat_mul(big.frame->frame_inset_px, f);
  }
  // The factor is now part of the sizes; leaving it set would ask for the scaling a second time.
  big.supersample = 1;
  return big;
}

}  // namespace

MapAreaResult render_panel_supersampled(std::span<const double> values, std::uint64_t ny, std::uint64_t nx,
                                        const PreparedRender& prepared) {
  const std::uint32_t f = prepared.supersample;
  // At factor 1 the panel is drawn straight onto the final canvas, with no copy, resize or
  // sharpening.
  if (f <= 1) return render_scalar_panel(values, ny, nx, prepared);
  const auto t0 = Clock::now();
  const PreparedRender big = supersampled(prepared);
  MapAreaResult r = render_scalar_panel(values, ny, nx, big);
  const auto t1 = Clock::now();
  RgbaImage small = resize_lanczos3(r.canvas, prepared.canvas_width, prepared.canvas_height);
  if (prepared.sharpen) small = sharpen_3x3(small);
  r.canvas = std::move(small);
  // Rectangles come back in enlarged pixels and are brought to final ones by whole division, which
  // rounds down: x = 101 at factor 2 becomes 50.
  r.map_rect = PixelRect{r.map_rect.x / f, r.map_rect.y / f, r.map_rect.width / f, r.map_rect.height / f};
  if (r.data_frame)
    *r.data_frame =
        DataFrameRect{r.data_frame->x0 / f, r.data_frame->x1 / f, r.data_frame->y0 / f, r.data_frame->y1 / f};
  if (r.data_rect)
    for (auto& v : *r.data_rect) v /= f;
  // The first time covers the work after drawing, from the resize on; the second covers the whole
  // call, including the drawing.
  r.finish_a_ms = elapsed_ms(t1);
  r.finish_b_ms = elapsed_ms(t0);
  return r;
}

std::expected<RenderedPanel, RenderError> render_map_png(const RenderRequest& req, PlotStyle style,
                                                         PngCompression compression) {
  // Started before the checks, so prepare_ms includes validate_ms.
  const auto t_prepare = Clock::now();
  RenderTimings timings;
  const auto t_validate = Clock::now();
  TESSOR_TRY(check_render_layers(req));
  timings.validate_ms = elapsed_ms(t_validate);
  // Created after the checks, so a refused request does not touch the cache. From here on, each
  // return hands the lists back through the destructor.
  BorrowedRender job;
  Prepared& p = job.prepared;
  p = prepare(req, style, timings, job.borrow);
  // Uses the factor from the prepared record, which the style may have raised above the requested
  // one.
  if (auto bad = canvas_refusal(req.canvas_width, req.canvas_height, p.render.supersample))
    return std::unexpected(*bad);
  timings.prepare_ms = elapsed_ms(t_prepare);

  MapAreaResult area = render_panel_supersampled(p.values, p.ny, p.nx, p.render);
  // The map is drawn: a batch lets the next map start drawing while this one
  // is finished (the passes below touch only its own canvas) and encoded.
  leave_drawing_stage();
  // Post-render passes on the plot style's page colour.
  const auto t_post = Clock::now();
  const Rgba page = p.render.metrics.canvas_color;
  std::int64_t offset_x = 0, offset_y = 0;
  RgbaImage canvas = std::move(area.canvas);
  if (req.frame && req.frame->frame_mode == FrameMode::Fixed) {
    // A fixed frame is cropped to its content, so the map moves left and up by the crop's origin.
    // With an origin of x = 12, a map drawn at 112 ends at 100, hence the negative offsets. Other
    // frame modes are only shifted sideways, and a request without a frame gets neither pass.
    ContentCrop c = crop_to_content(canvas, page, 8);
    canvas = std::move(c.image);
    offset_x = -c.x;
    offset_y = -c.y;
  } else if (req.frame) {
    PostRenderResult r = recentre_horizontally(std::move(canvas), page);
    canvas = std::move(r.image);
    offset_x = r.x_offset;
  }
  if (trim_vertical_whitespace_enabled()) {
    PostRenderResult r = trim_vertical_whitespace(std::move(canvas), page);
    canvas = std::move(r.image);
    // Subtracted from the offset so far, not assigned, because a crop may already have moved the
    // map up.
    offset_y -= r.y_offset;
  }
  RenderedPanel out;
  // Signed 64-bit sums, because the offsets can be negative and unsigned ones would wrap.
  const std::int64_t x = std::int64_t{area.map_rect.x} + offset_x, y = std::int64_t{area.map_rect.y} + offset_y;
  // The moved rectangle is reported only if it lies wholly inside the final canvas. Otherwise the
  // position from before the passes is returned and map_rect_valid is not set, so callers should
  // check that flag before placing anything by map_x and map_y.
  if (x >= 0 && y >= 0 && x + area.map_rect.width <= canvas.width && y + area.map_rect.height <= canvas.height) {
    out.map_x = static_cast<std::uint32_t>(x);
    out.map_y = static_cast<std::uint32_t>(y);
    out.map_rect_valid = true;
  } else {
    out.map_x = area.map_rect.x;
    out.map_y = area.map_rect.y;
  }
  out.map_width = area.map_rect.width;
  out.map_height = area.map_rect.height;
  out.offset_x = offset_x;
  out.offset_y = offset_y;
  const u128 post = elapsed_ms(t_post);
  // The post passes count as map time, so they are added to the area's figures before map_ms is
  // read from them. The footer below is not in either.
  area.finish_a_ms = saturating_add(area.finish_a_ms, post);
  area.total_ms = saturating_add(area.total_ms, post);
  timings.map_ms = area.total_ms;
  // Footer.
  const RenderTheme& theme = installed_theme();
  if (theme.footer) {
    if (auto text = installed_footer_text()) {
      // Drawn after the map position is fixed, so the footer plays no part in the crop or the
      // trim.
      canvas = draw_footer(canvas, *theme.footer, complete_footer_text(*text, req.title, req.subtitle_left));
    }
  }
  auto png = encode_png_rgba(canvas, compression);
  // The canvas buffer serves this thread's next map.
  give_back_pixel_buffer(std::move(canvas.pixels));
  // Tested after the pixels are given back, so a failed encode returns the buffer too. Only the
  // pixels were moved out; width and height are still readable.
  if (!png) return std::unexpected(RenderError{InvalidCanvas{canvas.width, canvas.height, 1}});
  out.png = std::move(png->bytes);
  timings.encode_ms = png->encode_ms;
  out.png_width = canvas.width;
  out.png_height = canvas.height;
  timings.write_ms = 0;
  // The sum of map and encode time; preparation is reported separately in prepare_ms and is not
  // included.
  timings.total_ms = saturating_add(timings.map_ms, timings.encode_ms);
  out.timings = timings;
  // The pixels were moved out long ago; clearing the image keeps map_area from reporting a size
  // without pixels behind it.
  area.canvas = RgbaImage{};
  out.map_area = std::move(area);
  return out;
}

std::expected<void, RenderError> warm_map_caches(const RenderRequest& req, PlotStyle style) {
  // With neither shared masks nor shared line plans there is nothing that outlives this call, so
  // the work is skipped, checks included.
  if (!req.coverage_masks && !req.line_plans) return {};
  TESSOR_TRY(check_render_layers(req));
  RenderTimings timings;
  BorrowedRender job;
  Prepared& p = job.prepared;
  p = prepare(req, style, timings, job.borrow);
  if (auto bad = canvas_refusal(req.canvas_width, req.canvas_height, p.render.supersample))
    return std::unexpected(*bad);
  // Only the batch's own caches are filled: a mask no later map can find is
  // not built.
  p.render.coverage_masks = req.coverage_masks;
  // Splits on the factor just as render_panel_supersampled does, so the caches are filled for the
  // canvas size and line widths that the real render will ask for.
  if (p.render.supersample <= 1) {
    warm_scalar_panel(p.ny, p.nx, p.render);
  } else {
    warm_scalar_panel(p.ny, p.nx, supersampled(p.render));
  }
  return {};
}

// Returns plain pixels, not PNG bytes, with the style read from the environment. The page-level
// steps of render_map_png, such as crop, trim and footer, are left out, so the image keeps the
// requested canvas size that the grid relies on.
std::expected<RgbaImage, RenderError> render_map_png_for_panel(const RenderRequest& req) {
  const PlotStyle style = plot_style_from_env();
  TESSOR_TRY(check_render_layers(req));
  RenderTimings timings;
  BorrowedRender job;
  Prepared& p = job.prepared;
  p = prepare(req, style, timings, job.borrow, true);
  if (auto bad = canvas_refusal(req.canvas_width, req.canvas_height, p.render.supersample))
    return std::unexpected(*bad);
  // The right subtitle is taken as the request gives it.
  p.render.subtitle_right = req.subtitle_right;
  return render_panel_supersampled(p.values, p.ny, p.nx, p.render).canvas;
}

std::expected<RgbaImage, RenderError> render_panel_png(const PanelLayout& layout,
                                                       std::span<const RenderRequest> requests) {
  const std::uint64_t capacity = std::uint64_t{layout.rows} * layout.columns;
  // Fewer requests than cells are accepted here, but not more: a 2 by 3 layout takes up to 6, and
  // a seventh is refused before anything is drawn.
  if (requests.size() > capacity) return std::unexpected(RenderError{TooManyPanels{requests.size(), capacity}});
  std::vector<RgbaImage> panels;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const RenderRequest& r = requests[i];
    // Checked just before each panel is drawn, so a mismatch at index 2 is reported after panels 0
    // and 1 were rendered, and those are dropped.
    if (r.canvas_width != layout.panel_width || r.canvas_height != layout.panel_height) {
      return std::unexpected(
          RenderError{PanelSizeMismatch{i, layout.panel_width, layout.panel_height, r.canvas_width, r.canvas_height}});
    }
    // Panels are drawn one after another on this thread. Each call returns its buffers before the
    // next starts, which the one-borrow rule of BufferBorrow requires.
    TESSOR_ASSIGN_OR_RETURN(auto panel, render_map_png_for_panel(r));
    panels.push_back(std::move(panel));
  }
  return compose_panels(layout, panels);
}

// Writes the keys in a fixed order by hand, so a field added to the struct appears in the output
// only once it is written here as well.
std::string panel_georeference_json(const PanelGeoreference& g) {
  json::Writer w(json::Layout::Pretty);
  w.begin_object();
  w.key("schema");
  w.string(g.schema);
  w.key("projection");
  w.begin_object();
  w.key("kind");
  w.u64(g.projection.kind);
  w.key("flag");
  w.u64(g.projection.flag);
  w.key("params");
  w.begin_array();
  for (double v : g.projection.params) w.f64(v);
  w.end_array();
  w.end_object();
  w.key("plot_rect_px");
  w.begin_object();
  w.key("x");
  w.u64(g.plot_rect_px.x);
  w.key("y");
  w.u64(g.plot_rect_px.y);
  w.key("width");
  w.u64(g.plot_rect_px.width);
  w.key("height");
  w.u64(g.plot_rect_px.height);
  w.end_object();
  w.key("extent");
  w.begin_object();
  w.key("x_min");
  // The extent array is ordered x_min, x_max, y_min, y_max, the same order prepare() uses, not as
  // two corner points.
  w.f64(g.extent[0]);
  w.key("x_max");
  w.f64(g.extent[1]);
  w.key("y_min");
  w.f64(g.extent[2]);
  w.key("y_max");
  w.f64(g.extent[3]);
  w.end_object();
  w.key("geographic_bounds");
  w.begin_object();
  w.key("west");
  w.f64(g.geographic_bounds.west);
  w.key("east");
  w.f64(g.geographic_bounds.east);
  w.key("south");
  w.f64(g.geographic_bounds.south);
  w.key("north");
  w.f64(g.geographic_bounds.north);
  w.end_object();
  w.key("image_width_px");
  w.u64(g.image_width_px);
  w.key("image_height_px");
  w.u64(g.image_height_px);
  w.end_object();
  return w.take(true);
}

}  // namespace skarvel::render
