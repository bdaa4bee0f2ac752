/*
 * Draws one complete scalar panel: it fixes the layout, projects the grid to pixels, fills a base
 * canvas, draws field and overlays on it, and adds the chrome last. Later steps read the map box
 * from the layout, so the layout must be final before anything else starts. Two thread-local
 * entries keep the last projected pixels and the last base canvas with linework, and are reused
 * only when their whole key matches. The line plans and coverage masks come with the request, and
 * a warming call can prepare them before the panel is drawn.
 */
#include "skarvel_render/panel/scalar_panel.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "skarvel_render/rasterize/content_pass.hpp"
#include "skarvel_render/canvas/map_area.hpp"
#include "skarvel_render/panel/chrome.hpp"
#include "skarvel_render/rasterize/coverage_cache.hpp"
#include "skarvel_render/rasterize/line_plan_cache.hpp"
#include "skarvel_render/rasterize/pixel_buffers.hpp"
#include "skarvel_render/rasterize/raster.hpp"
#include "skarvel_render/request/linework_key.hpp"
#include "skarvel_render/text/text.hpp"
#include "elapsed.hpp"
#include "panel/saturating.hpp"

namespace skarvel::render {
namespace {

using Clock = std::chrono::steady_clock;
using saturating::add;
using saturating::kMax;
using saturating::sub;
// Cuts off the fraction instead of rounding, so 12.9 gives 12; callers that need to round do so
// first. NaN and negatives give 0, and values too large for 32 bits give the maximum.
std::uint32_t sat(double v) {
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? kMax : static_cast<std::uint32_t>(v);
}
bool is_white(Rgba c) { return c.r == 255 && c.g == 255 && c.b == 255 && c.a == 255; }

// One entry per thread: the projected pixels of the last domain, reused
// while the grid's shape, the fingerprint of its projected coordinates, the
// projected extent and the map size all match.
struct PixelCacheKey {
  std::uint64_t nx = 0, ny = 0;
  std::uint64_t fingerprint = 0;
  std::uint32_t width = 0, height = 0;
  // The extent is kept as bit patterns, so equality is exact: a NaN matches itself, while 0.0 and
  // -0.0 count as different.
  std::array<std::uint64_t, 4> extent_bits{};
  friend bool operator==(const PixelCacheKey&, const PixelCacheKey&) = default;
};
// The list is shared, so a panel still holding it keeps it alive after the entry has been
// replaced.
struct PixelCache {
  std::optional<PixelCacheKey> key;
  std::shared_ptr<const std::vector<ProjectedPixel>> pixels;
};
// Being thread-local, the entry needs no lock, but nothing stored here reaches another thread.
PixelCache& pixel_cache() {
  thread_local PixelCache cache;
  return cache;
}

// The map's box on the canvas, [x0, x1) x [y0, y1); what lies past the
// canvas is cut off.
struct MapBox {
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A canvas of the page's colour with the box in the map's colour, in a spare
// buffer of this thread. Every byte is written: rows are copied from a page
// row and a row through the box.
Canvas filled_base_canvas(std::uint32_t width, std::uint32_t height, Rgba page, Rgba map, MapBox box) {
  Canvas c;
  c.width = width;
  c.height = height;
  c.pixels = take_pixel_buffer(std::size_t{width} * height * 4);
  // With no bytes to fill, the canvas goes back with its size set and its pixel list empty.
  if (c.pixels.empty()) return c;
  const std::size_t row = std::size_t{width} * 4;
  // The end is clamped to the canvas first and the start to that end, so a box wholly past the
  // edge becomes an empty range and not a reversed one.
  const std::uint64_t x1 = std::min<std::uint64_t>(box.x1, width), x0 = std::min(box.x0, x1);
  const std::uint64_t y1 = std::min<std::uint64_t>(box.y1, height), y0 = std::min(box.y0, y1);
  // Holds two finished rows: the plain page row first, then at offset row the one that crosses the
  // box.
  std::vector<std::uint8_t> rows(2 * row);
  for (std::size_t x = 0; x < width; ++x) {
    const Rgba in_box = x >= x0 && x < x1 ? map : page;
    const std::uint8_t px[8] = {page.r, page.g, page.b, page.a, in_box.r, in_box.g, in_box.b, in_box.a};
    std::memcpy(rows.data() + x * 4, px, 4);
    std::memcpy(rows.data() + row + x * 4, px + 4, 4);
  }
  for (std::uint64_t y = 0; y < height; ++y)
    std::memcpy(c.pixels.data() + y * row, rows.data() + (y >= y0 && y < y1 ? row : 0), row);
  return c;
}

// One entry per thread: the canvas after background fill and basemap, with
// the whole key it was drawn for: its small words and the linework's
// points, compared byte for byte in place (never by a hash).
struct BaseCanvasCache {
  // Stays empty until a canvas has been kept, so a fresh entry can never match.
  std::optional<std::vector<std::uint64_t>> words;
  std::vector<XY> points;
  RgbaImage canvas;
};
BaseCanvasCache& base_cache() {
  thread_local BaseCanvasCache cache;
  return cache;
}

// Finds how far any overlay may reach past its anchor point, as the largest reach over all layers.
// The result is capped at a third of the map's shorter side: on a 90 by 300 map it is never more
// than 30.
std::uint32_t edge_margin(const PreparedRender& r, std::uint32_t map_w, std::uint32_t map_h) {
  std::uint64_t margin = 0;
  auto take = [&](double v) { margin = std::max<std::uint64_t>(margin, sat(v)); };
  for (const auto& b : r.wind_barbs) {
    // A negative halo counts as the largest 32-bit value, which drives the margin to its cap.
    // Otherwise halo 1, line width 2 and barb length 20 give s = 4 and a reach of 4 * 4 + 20 + 2 =
    // 38.
    const double s = b.halo_width < 0 ? 4294967295.0 : 2.0 * b.halo_width + b.line_width;
    take(std::ceil(std::max(s, 1.0) * 4 + std::max(b.barb_length, 0.0) + 2));
  }
  // Without a regular font the label height stays at 12, and with one it never falls below that. A
  // labelled isoline of width 2 then asks for at least 2 + 12 + 8 = 22.
  std::uint32_t label_h = 12;
  if (const FacePtr& f = render_fonts().regular; f) {
    label_h = std::max(sat(std::ceil(static_cast<double>(text_line_height_px(1, 1.0f, false)))), 12u);
  }
  for (const auto& l : r.isolines) {
    // Major lines may be wider than the others, so the wider of the two counts.
    const double w = std::max<double>(l.width, l.major_width ? *l.major_width : 0.0);
    take(w + (l.labels ? label_h + 8.0 : 0.0));
  }
  for (const auto& m : r.markers) take(m.radius + m.outline_width + 2);
  for (const auto& p : r.polylines) take(static_cast<double>(p.width) + 2);
  for (const auto& a : r.annotations) {
    const double h = a.halo_width < 0 ? 4294967295.0 : 2.0 * a.halo_width;
    // The full text width is added, whichever side of its anchor the text lies on, so the estimate
    // errs on the large side.
    const double tw = a.text ? text_width_px(*a.text, std::max<std::uint32_t>(a.size_class, 1), 1.0f, a.bold) : 0;
    take(a.marker_radius + a.marker_outline_width + 2 + h + tw + std::abs(a.offset_x) + std::abs(a.offset_y));
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(margin, std::min(map_w, map_h) / 3));
}

// Finds the rectangle that frames the data, in pixels relative to the map's corner and with both
// ends included. In domain mode with projected pixels it follows the grid's footprint; in other
// cases it is the whole map less the inset. No rectangle is returned when the mode is None or too
// little room is left.
std::optional<DataFrameRect> data_frame_for(const PreparedRender& r, const ChromeLayout& l,
                                            std::span<const ProjectedPixel> pixels, std::uint64_t ny,
                                            std::uint64_t nx) {
  if (!r.frame || r.frame->frame_mode == FrameMode::None) return std::nullopt;
  const std::int64_t inset = r.frame->frame_inset_px;
  if (r.frame->frame_mode == FrameMode::Domain && !pixels.empty()) {
    DomainFootprint footprint;
    // Shared masks, when the request has them, answer from their own store; otherwise the mask is
    // built here for this call alone.
    if (r.coverage_masks) {
      footprint = r.coverage_masks->footprint(ny, nx, pixels, l.map_width, l.map_height);
    } else {
      footprint.mask =
          std::make_shared<const LayerImage>(domain_coverage_mask(ny, nx, pixels, l.map_width, l.map_height));
      footprint.box = alpha_box(*footprint.mask, 128);
    }
    const LayerImage& mask = *footprint.mask;
    if (!footprint.box) return std::nullopt;
    std::int64_t x0 = (*footprint.box)[0], x1 = (*footprint.box)[1], y0 = (*footprint.box)[2], y1 = (*footprint.box)[3];
    // Without a projection the box is trimmed to rows and columns that are at least nine tenths
    // covered. Cutting rows changes the column counts and the reverse, hence the repeated passes.
    if (!r.projection) {
      for (int pass = 0; pass < 3; ++pass) {
        // The threshold follows the current box: columns 0 to 99 ask for 90 opaque pixels in a
        // row. If the rows then shrink to 10 to 59, a column needs 45.
        std::int64_t th = std::max<std::int64_t>(9 * (x1 - x0 + 1) / 10, 1);
        auto row_ok = [&](std::int64_t y) {
          return count_opaque_in_row(mask, static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(x0),
                                     static_cast<std::uint32_t>(x1)) >= th;
        };
        std::int64_t a = y0, b = y1;
        while (a <= y1 && !row_ok(a)) ++a;
        while (b >= y0 && !row_ok(b)) --b;
        // Stops when no row passes or when only a single row would be left.
        if (a > y1 || b < y0 || a >= b) return std::nullopt;
        y0 = a;
        y1 = b;
        th = std::max<std::int64_t>(9 * (y1 - y0 + 1) / 10, 1);
        auto col_ok = [&](std::int64_t x) {
          return count_opaque_in_column(mask, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y0),
                                        static_cast<std::uint32_t>(y1)) >= th;
        };
        a = x0;
        b = x1;
        while (a <= x1 && !col_ok(a)) ++a;
        while (b >= x0 && !col_ok(b)) --b;
        if (a > x1 || b < x0 || a >= b) return std::nullopt;
        x0 = a;
        x1 = b;
      }
    }
    if (inset < 0) return std::nullopt;
    // Both sides must stay longer than one pixel after the inset. Columns 10 to 109 with an inset
    // of 5 become 15 to 104.
    if (!(x1 > x0 + 2 * inset && y1 > y0 + 2 * inset)) return std::nullopt;
    return DataFrameRect{static_cast<std::uint32_t>(x0 + inset), static_cast<std::uint32_t>(x1 - inset),
                         static_cast<std::uint32_t>(y0 + inset), static_cast<std::uint32_t>(y1 - inset)};
  }
  const std::int64_t w = l.map_width, h = l.map_height;
  // The ends are inclusive, so a map 200 pixels wide with an inset of 3 gives 3 to 196. The zero
  // test comes first because w - 1 is the last column.
  if (w == 0 || h == 0 || inset < 0 || !(2 * inset < w - 1) || !(2 * inset < h - 1)) return std::nullopt;
  return DataFrameRect{static_cast<std::uint32_t>(inset), static_cast<std::uint32_t>(w - 1 - inset),
                       static_cast<std::uint32_t>(inset), static_cast<std::uint32_t>(h - 1 - inset)};
}

// Tells whether anything under the field could show through. The answer is no only if all colours,
// including those below and above the scale, are opaque and every value is finite. The values are
// scanned last, as that is the longest test.
bool basemap_needed(const PreparedRender& r, std::span<const double> values) {
  const DiscreteColormap& cm = r.colormap;
  if (cm.transparent_below || cm.levels.size() < 2 || cm.colors.empty()) return true;
  for (Rgba c : cm.colors)
    if (c.a != 255) return true;
  if (!cm.under_color || cm.under_color->a != 255 || !cm.over_color || cm.over_color->a != 255) return true;
  for (double v : values)
    if (!std::isfinite(v)) return true;
  return false;
}

}  // namespace

// The output keeps one entry per grid point in the same order, so an index into the grid is also
// an index into the pixels. Points that cannot be placed keep their default entry instead of being
// dropped.
std::vector<ProjectedPixel> project_grid_pixels(const ProjectedMap& map, const std::array<double, 4>& e,
                                                std::uint32_t width, std::uint32_t height) {
  const std::size_t count = std::min(map.x.size(), map.y.size());
  std::vector<ProjectedPixel> out(count);
  const double dx = e[1] - e[0], dy = e[3] - e[2];
  // An extent with almost no width or height would make the divisions below blow up, so every
  // entry stays at its default.
  if (std::fabs(dx) < 1e-12 || std::fabs(dy) < 1e-12) return out;
  const double wm = static_cast<double>(width) - 1, hm = static_cast<double>(height) - 1;
  for (std::size_t k = 0; k < count; ++k) {
    const double u = (map.x[k] - e[0]) / dx;
    const double v = (map.y[k] - e[2]) / dy;
    // Points up to a tenth of the map outside its edges are kept, so cells that cross the border
    // still have their outer corners. Written as a negated range, the test also skips NaN.
    if (!(u >= -0.1 && u <= 1.1 && 1 - v >= -0.1 && 1 - v <= 1.1)) continue;
    // Pixel rows grow downwards while projected y grows upwards, hence 1 - v. With a width of 101
    // and an x extent of 0 to 50, x = 25 gives u = 0.5 and px = 50; a y at the top limit gives py
    // = 0.
    const double px = u * wm, py = (1 - v) * hm;
    if (!std::isfinite(px) || !std::isfinite(py)) continue;
    out[k] = ProjectedPixel{1, static_cast<float>(px), static_cast<float>(py)};
  }
  return out;
}

namespace {

// Steps 1-3 of a panel: the chrome layout of its canvas, the room kept under
// the map for the colour-bar labels and the aspect fit of a fixed frame.
ChromeLayout panel_layout(const PreparedRender& r) {
  const bool has_titles = r.title || r.subtitle_left || r.subtitle_center || r.subtitle_right;
  ChromeLayout l =
      scale_chrome_layout(r.canvas_width, r.canvas_height, r.show_colorbar, has_titles, r.metrics, r.chrome_scale);
  const bool vertical = vertical_colorbar(r.metrics);
  // 2. Room for the colour-bar labels under the map.
  if (r.show_colorbar && !vertical && r.frame) {
    // limit is the lowest row the map may use. With bar_y 500, label height 14 and a text step of
    // 1 it is 480; a map at y 40 with height 460 ends at row 499, so it loses 19 rows and ends at
    // 480.
    const std::uint32_t limit = sub(sub(l.bar_y, l.label_line_height), 6 * std::max(l.text_step, 1u));
    const std::uint32_t last = sub(add(l.map_y, l.map_height), 1);
    if (last > limit) l.map_height = std::max(sub(l.map_height, last - limit), 1u);
  }
  // 3. Aspect fit of a fixed frame.
  if (r.frame && r.frame->frame_mode == FrameMode::Fixed && r.extent) {
    const double dx = (*r.extent)[1] - (*r.extent)[0], dy = (*r.extent)[3] - (*r.extent)[2];
    // Only maps clearly narrower than their box are refitted; the factor 0.98 leaves near matches
    // alone. An extent of 10 by 10 in an 800 by 400 box gives 1 < 1.96 and a new width of 400.
    if (std::isfinite(dx) && std::isfinite(dy) && dx > 0 && dy > 0 &&
        dx / dy < 0.98 * (static_cast<double>(l.map_width) / std::max(l.map_height, 1u))) {
      const std::uint32_t new_w =
          std::clamp<std::uint32_t>(sat(std::round(static_cast<double>(l.map_height) * dx / dy)), 1, l.map_width);
      if (new_w < l.map_width) {
        const bool bar_v = r.show_colorbar && vertical;
        // The gap to the bar must be measured before map_x and map_width change, since the bar is
        // put back at this same distance below.
        const std::uint32_t gap = bar_v ? sub(l.bar_x, add(l.map_x, l.map_width)) : 0;
        std::uint64_t content = std::uint64_t{new_w} + gap;
        if (vertical) content += sub(r.canvas_width, l.bar_x);
        content = std::min<std::uint64_t>(content, r.canvas_width);
        // Map, gap and whatever lies right of the bar's left edge are centred as one block. With
        // no vertical bar style, a 400 pixel map on a 1000 pixel canvas starts at 300.
        l.map_x = std::max<std::uint32_t>(static_cast<std::uint32_t>((r.canvas_width - content) / 2), 1);
        l.map_width = std::max(new_w, 1u);
        if (vertical) l.bar_x = std::min(sub(r.canvas_width, 1), add(add(l.map_x, l.map_width), gap));
      }
    }
  }
  return l;
}

// Step 4: the basemap linework over the field, traced when no map of the
// batch has traced it yet: on a thread of its own, or here when `here`.
void start_line_plan(const PreparedRender& r, const ChromeLayout& l, bool here = false) {
  if (!r.extent || r.basemap_over.empty() || !r.line_plans) return;
  // Only the map's box is copied and the other layout fields keep their defaults, so differences
  // in the chrome do not reach the plan.
  ChromeLayout over;
  over.map_x = l.map_x;
  over.map_y = l.map_y;
  over.map_width = l.map_width;
  over.map_height = l.map_height;
  if (here) {
    r.line_plans->trace(r.canvas_width, r.canvas_height, over, *r.extent, r.basemap_over, std::nullopt);
  } else {
    r.line_plans->start(r.canvas_width, r.canvas_height, over, *r.extent, r.basemap_over, std::nullopt);
  }
}

// Step 5: the grid's pixels on the map, kept per thread.
std::shared_ptr<const std::vector<ProjectedPixel>> panel_pixels(const PreparedRender& r, const ChromeLayout& l,
                                                                std::uint64_t ny, std::uint64_t nx) {
  // A null result means the grid has no usable projection: no map, no extent, or a map of another
  // shape. The caller then goes on with an empty pixel list.
  if (!r.projected_map || !r.extent || r.projected_map->nx != nx || r.projected_map->ny != ny) return nullptr;
  PixelCacheKey key{
      nx,          ny,           projected_grid_fingerprint(r.projected_map->x, r.projected_map->y, ny, nx),
      l.map_width, l.map_height, {}};
  for (int i = 0; i < 4; ++i) key.extent_bits[i] = std::bit_cast<std::uint64_t>((*r.extent)[i]);
  PixelCache& cache = pixel_cache();
  if (cache.key && *cache.key == key) return cache.pixels;
  // The new list is complete before the entry is touched, so a failed allocation leaves the old
  // key and pixels together.
  auto pixels = std::make_shared<const std::vector<ProjectedPixel>>(
      project_grid_pixels(*r.projected_map, *r.extent, l.map_width, l.map_height));
  cache.key = key;
  cache.pixels = pixels;
  return pixels;
}

}  // namespace

// Does the shareable work of a panel ahead of its drawing. It goes through the same layout and
// pixel steps as the render, so what it prepares fits what the render asks for. The line plan is
// traced on the calling thread here.
void warm_scalar_panel(std::uint64_t ny, std::uint64_t nx, const PreparedRender& r) {
  const ChromeLayout l = panel_layout(r);
  start_line_plan(r, l, true);
  if (!r.coverage_masks) return;
  const auto pixels = panel_pixels(r, l, ny, nx);
  // The rectangle itself is thrown away; the call is made for the footprint it requests from the
  // shared masks.
  if (pixels && !pixels->empty()) (void)data_frame_for(r, l, *pixels, ny, nx);
}

// Draws in strict order, from background through linework, field and overlays to chrome, because
// each step paints over the one before. The times of the single steps go into the result along the
// way.
MapAreaResult render_scalar_panel(std::span<const double> values, std::uint64_t ny, std::uint64_t nx,
                                  const PreparedRender& r) {
  const auto t_total = Clock::now();
  auto t_layout = Clock::now();
  const ChromeLayout l = panel_layout(r);
  MapAreaResult out;
  out.layout_ms = elapsed_ms(t_layout);
  // 4. The basemap linework over the field, traced beside the drawing of
  // this map up to it when no map of the batch has traced it yet.
  start_line_plan(r, l);
  // 5. Projected pixels, cached per thread.
  const auto t_proj = Clock::now();
  // This pointer has to live to the end of the function, since pix below only views the list it
  // owns.
  const std::shared_ptr<const std::vector<ProjectedPixel>> pixels = panel_pixels(r, l, ny, nx);
  out.projection_ms = elapsed_ms(t_proj);
  const std::span<const ProjectedPixel> pix =
      pixels ? std::span<const ProjectedPixel>(*pixels) : std::span<const ProjectedPixel>();
  // 6-7. Edge margin and data frame.
  const std::uint32_t margin = edge_margin(r, l.map_width, l.map_height);
  std::optional<DataFrameRect> frame = data_frame_for(r, l, pix, ny, nx);
  // 8. Clip rectangle and fills.
  const bool frame_fill = r.frame && frame && r.frame->frame_clip;
  // The clip rectangle includes its last pixel, whereas the map box further down excludes its end.
  // A map at x 10 with width 100 has a clip of 10 to 109 and a box of 10 to 110.
  const ClipRect clip =
      frame_fill
          ? ClipRect{add(l.map_x, frame->x0), add(l.map_y, frame->y0), add(l.map_x, frame->x1), add(l.map_y, frame->y1)}
          : ClipRect{l.map_x, l.map_y, sub(add(l.map_x, l.map_width), 1), sub(add(l.map_y, l.map_height), 1)};
  // An opaque white background counts as no choice of its own, and page and map take their
  // separate colours from the metrics. Any other background colours both alike.
  const Rgba page_fill = is_white(r.background) ? r.metrics.canvas_color : r.background;
  const Rgba map_fill = is_white(r.background) ? r.metrics.map_color : r.background;
  const bool need_basemap = basemap_needed(r, values);
  // 9-10. The base canvas: the page, the map's box and the linework under
  // the field. The box is the data frame where the frame cuts the map, else
  // the whole map.
  const MapBox box = frame_fill ? MapBox{std::uint64_t{l.map_x} + frame->x0, std::uint64_t{l.map_y} + frame->y0,
                                         std::uint64_t{l.map_x} + std::min(l.map_width - 1, frame->x1) + 1,
                                         std::uint64_t{l.map_y} + std::min(l.map_height - 1, frame->y1) + 1}
                                : MapBox{l.map_x, l.map_y, std::uint64_t{l.map_x} + l.map_width,
                                         std::uint64_t{l.map_y} + l.map_height};
  // Linework under a fully opaque field would never be seen, so it is drawn only where something
  // can show through.
  const bool lines_under = need_basemap && r.extent && !r.basemap_under.empty();
  Canvas canvas;
  if (!lines_under) {
    // Two fills, written straight into a spare buffer: no dearer than a copy
    // of a kept canvas.
    const auto t_fill = Clock::now();
    canvas = filled_base_canvas(r.canvas_width, r.canvas_height, page_fill, map_fill, box);
    out.background_ms = elapsed_ms(t_fill);
  } else {
    // The key of a kept canvas: these words and the linework's points.
    std::vector<std::uint64_t> words{r.canvas_width,
                                     r.canvas_height,
                                     static_cast<std::uint64_t>(r.metrics.chrome_type),
                                     static_cast<std::uint8_t>(r.metrics.plot_style),
                                     l.map_x,
                                     l.map_y,
                                     l.map_width,
                                     l.map_height,
                                     rgba_word(page_fill),
                                     rgba_word(map_fill),
                                     r.frame.has_value(),
                                     r.frame && r.frame->frame_clip,
                                     frame.has_value()};
    // The flag written just before says whether these four words follow, so a key with a frame
    // cannot be read as one without.
    if (frame) words.insert(words.end(), {frame->x0, frame->x1, frame->y0, frame->y1});
    for (double v : *r.extent) words.push_back(std::bit_cast<std::uint64_t>(v));
    append_linework_words(words, r.basemap_under);
    BaseCanvasCache& bc = base_cache();
    // The short words are compared first, and the longer point list only when they agree.
    if (bc.words && *bc.words == words && same_points(bc.points, r.basemap_under)) {
      // Into a spare buffer of this thread: every byte is copied over.
      canvas.width = bc.canvas.width;
      canvas.height = bc.canvas.height;
      canvas.pixels = take_pixel_buffer(bc.canvas.pixels.size());
      if (!canvas.pixels.empty()) std::memcpy(canvas.pixels.data(), bc.canvas.pixels.data(), canvas.pixels.size());
    } else {
      const auto t_fill = Clock::now();
      canvas = filled_base_canvas(r.canvas_width, r.canvas_height, page_fill, map_fill, box);
      out.background_ms = elapsed_ms(t_fill);
      const auto t_base = Clock::now();
      draw_basemap_lines(canvas, l, *r.extent, r.basemap_under, r.metrics, clip, r.line_plans.get());
      out.basemap_under_ms = elapsed_ms(t_base);
      // The key is stored only after drawing, as the words belong to the finished canvas.
      bc.words = std::move(words);
      bc.points = joined_points(r.basemap_under);
      // This must be a copy: the layers are drawn on the local canvas next and must not end up in
      // the kept one.
      bc.canvas = canvas;
    }
  }
  // 11-12. Field and overlay layers.
  const auto t_layers = Clock::now();
  const FieldLayerResult layers = rasterize_field_layer(
      canvas, values, ny, nx, r, l, pix.empty() ? nullptr : pix.data(), pix.size(), frame, margin, clip, page_fill);
  out.layers_ms = elapsed_ms(t_layers);
  // A frame reported by the layer pass replaces the earlier one for the chrome and the result. The
  // clip and the base fill have already used the first.
  if (layers.data_frame) frame = layers.data_frame;
  std::optional<DataFrameRect> data_rect;
  if (layers.data_rect)
    data_rect =
        DataFrameRect{(*layers.data_rect)[0], (*layers.data_rect)[1], (*layers.data_rect)[2], (*layers.data_rect)[3]};
  // 13. Chrome.
  const auto t_chrome = Clock::now();
  draw_panel_chrome(canvas, l, r, pix, frame, data_rect, layers.colorbar);
  out.chrome_ms = elapsed_ms(t_chrome);
  // 14.
  out.canvas = std::move(canvas);
  out.map_rect = PixelRect{l.map_x, l.map_y, l.map_width, l.map_height};
  // The rectangle reported by the layers is preferred, and the frame stands in when there is none.
  out.data_frame = data_rect ? data_rect : frame;
  out.data_rect = layers.data_rect;
  out.layer_colorbar_flag = layers.colorbar;
  out.had_projected_map = r.projected_map.has_value();
  out.had_projection = r.projection.has_value();
  out.total_ms = elapsed_ms(t_total);
  return out;
}

}  // namespace skarvel::render
