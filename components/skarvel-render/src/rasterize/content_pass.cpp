/*
 * Paints one map's content onto a canvas in a fixed sequence of stages, later ones over earlier
 * ones. The field is first rasterized into a layer of its own, from which the data masks are
 * built; the clip mask then limits the field, linework, markers, isolines, barbs and annotations
 * alike. Mask rectangles and projected points are relative to the map area, while most drawing
 * calls want canvas positions, so offsets are added on the way. Timings and findings go into the
 * report as the stages run.
 */
#include "skarvel_render/rasterize/content_pass.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "base/env.hpp"
#include "base/text/utf8.hpp"
#include "skarvel_render/rasterize/extrema.hpp"
#include "skarvel_render/rasterize/pixel_buffers.hpp"
#include "skarvel_render/rasterize/streamline_strokes.hpp"
#include "skarvel_render/text/text.hpp"
#include "elapsed.hpp"

namespace skarvel::render {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Reads the contour cell size from the environment as a plain decimal, held to 1 to 8. Text that
// is not a number gives 1: "+4" gives 4, "0" gives 1, "12" gives 8, and "-2" or "2.5" gives 1.
std::uint64_t contour_cell_step() {
  const auto raw = base::env::get("SKARVEL_CONTOUR_CELL_STEP");
  if (!raw) return 1;
  std::string t = base::utf8::trim(*raw);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty()) return 1;
  std::uint64_t v = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return 1;
    // Tests before multiplying, so v never wraps. A number too large for 64 bits therefore gives
    // 1, not the upper bound of 8.
    if (v > (UINT64_MAX - static_cast<std::uint64_t>(ch - '0')) / 10) return 1;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return std::clamp<std::uint64_t>(v, 1, 8);
}

void rasterize_field_layer(MapContentReport& report, Canvas& canvas, std::span<const double> values, std::uint64_t ny,
                           std::uint64_t nx, const ContentRequest& req, const MapArea& area,
                           std::optional<std::span<const ProjectedPixel>> screen_opt, Rgba outside_color) {
  // An empty span stands for no projection. Later stages also fall back to it when the point count
  // differs from their own grid's node count, because the points are indexed by grid node.
  const std::span<const ProjectedPixel> screen = screen_opt.value_or(std::span<const ProjectedPixel>{});
  const PixelRect map{area.x, area.y, area.width, area.height};

  // Stage 1: basemap polygons and filled contour polygons under the field,
  // both cut to the polygon clip.
  std::optional<OverlayFrame> frame;
  // Without an extent there is no frame, and the polygons, basemap lines, linework, markers and
  // annotations are skipped; field, streamlines, isolines and barbs are still drawn.
  if (req.extent) frame = OverlayFrame{*req.extent, map};
  if (frame) {
    const auto& e = *req.extent;
    if (req.basemap_polygons) {
      fill_basemap_polygons(canvas, map, DataBounds{e[0], e[1], e[2], e[3]}, *req.basemap_polygons, req.chrome,
                            req.polygon_clip);
    }
    if (!req.contour_fill_polygons.empty()) {
      // Written as a negated comparison so that a NaN span counts as flat too. A flat extent would
      // divide by about zero below, so its rings are passed on without points.
      const bool flat = !(std::abs(e[1] - e[0]) >= 1e-12) || !(std::abs(e[3] - e[2]) >= 1e-12);
      // One less than the size puts the extent's far edge on the last pixel: with map.x 10 and
      // width 800, e[0] lands on 10 and e[1] on 809.
      const double wm1 = area.width > 0 ? area.width - 1.0 : 0.0, hm1 = area.height > 0 ? area.height - 1.0 : 0.0;
      std::vector<ColoredRing> rings;
      rings.reserve(req.contour_fill_polygons.size());
      for (const FillPolygon& poly : req.contour_fill_polygons) {
        ColoredRing ring;
        // A band value wins over the polygon's own colour, and the style's colour is used only
        // when neither is set.
        ring.color = poly.band_value ? colormap_lookup(req.colormap, *poly.band_value)
                                     : poly.color.value_or(req.contour_fill_style.color);
        if (!flat) {
          ring.points.reserve(poly.points.size());
          for (const auto& [x, y] : poly.points) {
            // Data y grows upwards and pixel y downwards, hence the 1.0 minus: e[3] maps to map.y,
            // the top row.
            ring.points.emplace_back(map.x + (x - e[0]) / (e[1] - e[0]) * wm1,
                                     map.y + (1.0 - (y - e[2]) / (e[3] - e[2])) * hm1);
          }
        }
        rings.push_back(std::move(ring));
      }
      fill_contour_polygons(canvas, rings, req.contour_fill_style, req.polygon_clip);
    }
  }

  // Stage 2: the field raster.
  auto t0 = Clock::now();
  LayerImage layer = rasterize_values(values, ny, nx, req, area.width, area.height, screen, &report.raster_path);
  // Mesh cells go into the layer before the masks are built and the layer is blended, so they are
  // masked and composited together with the field.
  if (req.mesh && req.extent) draw_mesh_cells(layer, *req.mesh, *req.extent, req.colormap);
  report.raster_ms = elapsed_ms(t0);

  // Stage 3: the masks.
  const DataMasks masks = build_data_masks(layer, req, screen, ny, nx, area.width, area.height);
  report.has_coverage_mask = masks.coverage.has_value();
  report.content_rect = masks.content_rect;
  report.frame_rect = masks.frame_rect;
  // A borrowed pointer, null when there is no clip mask; masks must outlive the stages below that
  // use it.
  const LayerImage* clip_ptr = masks.clip.get();

  // Stage 4: composite the layer through the clip mask.
  t0 = Clock::now();
  blend_layer(canvas, area.x, area.y, layer, clip_ptr);
  // The pixel buffer is moved out here, so nothing further down may read the layer's pixels.
  give_back_pixel_buffer(std::move(layer.pixels));
  report.composite_ms = elapsed_ms(t0);

  // Stage 5: basemap linework over the field.
  t0 = Clock::now();
  if (req.extent && !req.basemap_over.empty()) {
    ChromeLayout layout;
    layout.map_x = area.x;
    layout.map_y = area.y;
    layout.map_width = area.width;
    layout.map_height = area.height;
    draw_basemap_lines(canvas, layout, *req.extent, req.basemap_over, ChromeMetrics{}, std::nullopt, req.line_plans);
  }
  // Stages 5 and 6: linework and point markers.
  if (frame) {
    // Linework stops at the frame the map is cut to, else at the map area.
    std::optional<std::array<std::int64_t, 4>> plot_frame;
    if (const auto r = painted_frame(masks, req)) {
      // Rectangles are ordered x0, x1, y0, y1. Adding the area's origin turns them into canvas
      // positions: with area.x 40, columns 5 to 700 become 45 to 740.
      plot_frame = std::array<std::int64_t, 4>{std::int64_t{area.x} + (*r)[0], std::int64_t{area.x} + (*r)[1],
                                               std::int64_t{area.y} + (*r)[2], std::int64_t{area.y} + (*r)[3]};
    }
    draw_linework(canvas, *frame, req.linework, req.chrome, clip_ptr, plot_frame);
    draw_point_markers(canvas, *frame, req.point_markers, clip_ptr);
  }
  // The clock was started before the basemap lines, so this covers both them and the linework and
  // markers. The annotation stage adds its own time later.
  report.overlays_ms = elapsed_ms(t0);

  // Stage 7: streamlines, seeded on a stride lattice, traced both ways.
  t0 = Clock::now();
  for (const auto& s : req.streamline_layers) {
    if (s.nx < 2 || s.ny < 2) continue;
    const std::span<const ProjectedPixel> pts =
        screen.size() == s.nx * s.ny ? screen : std::span<const ProjectedPixel>{};
    // Each step of a line is one anti-aliased segment in the layer's colour;
    // a batch that keeps the traced lines of its layers draws them again.
    if (req.streamline_strokes) {
      draw_streamline_runs(canvas, req.streamline_strokes->strokes(map, s, pts, masks.clip)->runs, s.color, s.width);
      continue;
    }
    const StreamlineField f{s.u, s.v, s.nx, s.ny, s.max_steps, s.step_cells, s.min_speed, s.color, s.width};
    for_each_streamline_seed(s, [&](double column, double row) {
      trace_streamline(canvas, map, f, pts, clip_ptr, column, row, 1.0);
      trace_streamline(canvas, map, f, pts, clip_ptr, column, row, -1.0);
    });
  }
  // Held back rather than reported, because the barbs are drawn after the isolines and their time
  // is added to it there.
  base::num::u128 vectors = elapsed_ms(t0);

  // Stage 8: isolines and their labels.
  t0 = Clock::now();
  const double W = area.width, H = area.height;
  // One label per 430000 square pixels, from 1 to 3: 800 by 600 gives 1, 1200 by 800 gives 2, and
  // 1920 by 1080 comes to 4 and is cut to 3.
  const std::uint64_t max_labels =
      std::clamp<std::uint64_t>(static_cast<std::uint64_t>(std::floor(W * H / 430000.0)), 1, 3);
  // A 1200 pixel long side gives about 185 pixels, 600 is raised to 120 and 1920 is cut to 240.
  // The placement receives the square of it.
  const double spacing = std::clamp(std::max(W, H) / 6.5, 120.0, 240.0);
  // Both lists outlive the layer loop, so boxes from one level or layer are still present for the
  // next, whereas each level starts with a fresh LabelPlacement.
  std::vector<LabelBox> boxes;
  std::vector<QueuedLabel> labels;
  for (const auto& layer_c : req.contour_layers) {
    if (layer_c.nx < 2 || layer_c.ny < 2 || layer_c.values.size() != layer_c.nx * layer_c.ny) continue;
    // The candidate search and the crossing test must use the same step, since the start cells
    // found by one are handed to the other.
    const std::uint64_t step = contour_cell_step();
    const std::span<const ProjectedPixel> pts =
        screen.size() == layer_c.nx * layer_c.ny ? screen : std::span<const ProjectedPixel>{};
    // Each level, in the order of `levels`, draws and labels the cells that
    // can cross it.
    const auto candidates = isoline_candidate_cells(layer_c.values, layer_c.nx, layer_c.ny, step, layer_c.levels);
    for (std::size_t k = 0; k < layer_c.levels.size(); ++k) {
      LabelPlacement place{layer_c.labels, max_labels, spacing * spacing, {}};
      for (const std::uint64_t start : candidates[k]) {
        const auto found =
            contour_cell_crossings(map, layer_c.values, layer_c.nx, layer_c.ny, pts, start, step, layer_c.levels[k]);
        if (found.empty()) continue;
        // Four crossings mean the level passes through the cell twice, which makes two segments;
        // any other non-empty result counts as one.
        report.contour_segments += found.size() == 4 ? 2 : 1;
        if (clip_ptr != nullptr) {
          draw_contour_cell_clipped(canvas, area, layer_c, k, layer_c.levels[k], found, place, boxes, labels,
                                    *clip_ptr);
        } else {
          draw_contour_cell(canvas, area, layer_c, k, layer_c.levels[k], found, place, boxes, labels);
        }
      }
    }
  }
  const base::num::u128 lines_ms = elapsed_ms(t0);

  // The contour labels, drawn once every layer's isolines are down.
  const auto tl = Clock::now();
  draw_queued_labels(canvas, labels);
  report.contour_labels_ms = elapsed_ms(tl);

  // Stage 9: high and low markers.
  const auto te = Clock::now();
  for (const auto& layer_c : req.contour_layers) {
    if (!layer_c.extrema) continue;
    const std::span<const ProjectedPixel> pts =
        screen.size() == layer_c.nx * layer_c.ny ? screen : std::span<const ProjectedPixel>{};
    draw_layer_extrema(canvas, map, area.marker_scale, area.halo_color, layer_c.values, layer_c.ny, layer_c.nx, pts,
                       clip_ptr);
  }
  report.extrema_ms = elapsed_ms(te);
  // The clock tl has run since before the labels, so this total already contains the label and
  // extrema times; adding those to it would count them twice.
  report.contours_ms = lines_ms + elapsed_ms(tl);

  // Stage 10: wind barbs, thinned by buckets of the minimum spacing, drawn
  // over the isolines, their labels and the high and low markers.
  const auto tb = Clock::now();
  // Barbs keep their margin inside the data's frame on every side (the map
  // area when there is none): a barb cut by the outside fill reads wrong.
  double fx0 = 0.0, fx1 = W - 1, fy0 = 0.0, fy1 = H - 1;
  if (masks.content_rect) {
    fx0 = (*masks.content_rect)[0];
    fx1 = (*masks.content_rect)[1];
    fy0 = (*masks.content_rect)[2];
    fy1 = (*masks.content_rect)[3];
  }
  for (const auto& b : req.barb_layers) {
    if (b.nx == 0 || b.ny == 0) continue;
    // A stride of 0 would keep the loops below from advancing, so it is raised to 1.
    const std::uint64_t cs = std::max<std::uint64_t>(b.column_stride, 1), rs = std::max<std::uint64_t>(b.row_stride, 1);
    // For width 2, halo 1 and length 30 this is 4 * 4 + 30 + 2 = 48, so on an 800 pixel wide map
    // without a content rectangle x must lie from 48 to 751. A frame narrower than twice the
    // margin gets no barbs.
    const double margin = 4.0 * std::max(2.0 * b.halo_width + b.width, 1.0) + std::max(b.length_px, 0.0) + 2.0;
    // Also keeps a zero or non-finite spacing out of the divisions by d below.
    const bool thin = std::isfinite(b.min_spacing_px) && b.min_spacing_px > 0.0;
    // Declared inside the layer loop, so barbs are thinned only against their own layer.
    std::unordered_map<std::uint64_t, PointF> buckets;
    // Neighbours of bucket 0 have index -1. Narrowing to 32 bits first keeps its sign bits out of
    // the other half: (2, -1) becomes 0x00000002FFFFFFFF.
    const auto key = [](std::int64_t bx, std::int64_t by) {
      return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(bx)) << 32) | static_cast<std::uint32_t>(by);
    };
    const std::span<const ProjectedPixel> pts =
        screen.size() == b.nx * b.ny ? screen : std::span<const ProjectedPixel>{};
    for (std::uint64_t i = 0; i < b.ny; i += rs) {
      for (std::uint64_t j = 0; j < b.nx; j += cs) {
        const std::uint64_t k = i * b.nx + j;
        if (k >= b.u.size() || k >= b.v.size()) continue;
        double x = 0, y = 0;
        if (!pts.empty()) {
          // The range test is negated as a whole, so a NaN coordinate is skipped as well.
          if (!pts[k].valid || !(pts[k].x >= 0 && pts[k].x < W && pts[k].y >= 0 && pts[k].y < H)) continue;
          x = pts[k].x;
          y = pts[k].y;
        } else {
          // Without projected points the grid is spread evenly over the area, row 0 at the bottom.
          // With 11 columns and W 801, column 5 lands on x 400; the max avoids dividing by zero
          // for a single column or row.
          x = static_cast<double>(j) / static_cast<double>(std::max<std::uint64_t>(b.nx - 1, 1)) * (W - 1);
          y = (1.0 - static_cast<double>(i) / static_cast<double>(std::max<std::uint64_t>(b.ny - 1, 1))) * (H - 1);
        }
        if (clip_ptr != nullptr && !mask_covers_point(*clip_ptr, x, y)) continue;
        if (!(fx0 + margin <= x && x <= fx1 - margin && fy0 + margin <= y && y <= fy1 - margin)) continue;
        // Thinning comes after the clip and margin tests, so a barb that is not drawn cannot crowd
        // out one that could be.
        if (thin) {
          const double d = b.min_spacing_px;
          const auto bx = static_cast<std::int64_t>(std::floor(x / d)),
                     by = static_cast<std::int64_t>(std::floor(y / d));
          bool crowded = false;
          // Two points closer than d are at most one bucket apart on each axis, but can be in
          // different ones: with d 40, x 79 is in bucket 1 and x 81 in bucket 2. Hence the nine
          // lookups.
          for (std::int64_t oy = -1; oy <= 1 && !crowded; ++oy) {
            for (std::int64_t ox = -1; ox <= 1 && !crowded; ++ox) {
              auto it = buckets.find(key(bx + ox, by + oy));
              if (it != buckets.end()) {
                const double ddx = it->second.x - x, ddy = it->second.y - y;
                crowded = ddx * ddx + ddy * ddy < d * d;
              }
            }
          }
          if (crowded) continue;
          buckets[key(bx, by)] = {x, y};
        }
        const double cx = x + area.x, cy = y + area.y;
        if (b.halo_color.a != 0 && b.halo_width != 0) {
          // The halo is a wider barb drawn first, showing on both sides: width 2 and halo 1 give
          // 4. The sum is taken in 64 bits and capped, so large widths cannot wrap.
          const std::uint64_t hw = std::uint64_t{b.width} + 2 * std::uint64_t{b.halo_width};
          draw_wind_barb(canvas, cx, cy, b.u[k], b.v[k], b.halo_color, b.length_px,
                         static_cast<std::uint32_t>(std::min<std::uint64_t>(hw, UINT32_MAX)));
        }
        draw_wind_barb(canvas, cx, cy, b.u[k], b.v[k], b.color, b.length_px, b.width);
      }
    }
  }
  report.vectors_ms = vectors + elapsed_ms(tb);

  // Stage 11: annotations.
  t0 = Clock::now();
  // Texts stay inside the frame rectangle when a frame mask was built.
  if (frame) {
    std::optional<std::array<std::int64_t, 4>> region;
    if (masks.frame_rect) {
      const auto& fr = *masks.frame_rect;
      region = std::array<std::int64_t, 4>{std::int64_t{area.x} + fr[0], std::int64_t{area.x} + fr[1],
                                           std::int64_t{area.y} + fr[2], std::int64_t{area.y} + fr[3]};
    }
    draw_annotations(canvas, *frame, req.annotations, clip_ptr, region);
  }
  report.overlays_ms += elapsed_ms(t0);

  // Stage 12: paint outside the data and outline it.
  t0 = Clock::now();
  // Has to stay last, so that the outside fill covers what earlier stages drew beyond the data.
  finish_outside_data(canvas, map, masks, req, outside_color);
  report.finish_ms = elapsed_ms(t0);
}

}  // namespace skarvel::render
