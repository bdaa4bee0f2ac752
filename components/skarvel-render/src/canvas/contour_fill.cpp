/*
 * Fills contour rings on a canvas, then strokes their outlines. All fills come first, in list
 * order, so a later ring paints over an earlier one and no fill covers an outline. Filling is left
 * to fill_polygon_rings, while outlines are blended here from each pixel centre's distance to a
 * segment. Both stages stay inside the canvas and the optional clip, whose edges are inclusive.
 */
#include "skarvel_render/canvas/contour_fill.hpp"

#include <algorithm>
#include <cmath>

namespace skarvel::render {

void fill_contour_polygons(Canvas& canvas, const std::vector<ColoredRing>& rings, const OutlineStyle& outline,
                           std::optional<PixelClipRect> clip) {
  for (const auto& r : rings) {
    // Each ring is passed alone, so a ring inside another is painted over it and does not cut a
    // hole.
    if (r.points.size() >= 3 && r.color.a != 0) fill_polygon_rings(canvas, {r.points}, r.color, clip);
  }
  const double a = outline.width;
  // Written as a negated comparison so that a NaN width also stops here.
  if (!outline.enabled || outline.color.a == 0 || !(a > 0.0)) return;
  const double half = std::max(a, 0.05) / 2.0;
  std::int64_t cx0 = 0, cy0 = 0, cx1 = std::int64_t{canvas.width} - 1, cy1 = std::int64_t{canvas.height} - 1;
  if (clip) {
    cx0 = std::max<std::int64_t>(cx0, clip->x0);
    cy0 = std::max<std::int64_t>(cy0, clip->y0);
    cx1 = std::min<std::int64_t>(cx1, clip->x1);
    cy1 = std::min<std::int64_t>(cy1, clip->y1);
  }
  if (cx0 > cx1 || cy0 > cy1) return;
  for (const auto& r : rings) {
    if (r.points.size() < 2) continue;
    double bx0 = INFINITY, bx1 = -INFINITY, by0 = INFINITY, by1 = -INFINITY;
    for (const auto& [x, y] : r.points) {
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      bx0 = std::min(bx0, x);
      bx1 = std::max(bx1, x);
      by0 = std::min(by0, y);
      by1 = std::max(by1, y);
    }
    // Rings narrower or lower than two line widths get no outline; one without finite points
    // leaves an infinite negative extent and is skipped too.
    if (!(bx1 - bx0 >= 2 * a) || !(by1 - by0 >= 2 * a)) continue;
    for (std::size_t i = 0; i < r.points.size(); ++i) {
      const auto [x0, y0] = r.points[i];
      const auto [x1, y1] = r.points[(i + 1) % r.points.size()];
      if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) continue;
      const std::int64_t px0 = std::max<std::int64_t>(saturate_i32(std::floor(std::min(x0, x1) - half - 1)), cx0);
      const std::int64_t px1 = std::min<std::int64_t>(saturate_i32(std::ceil(std::max(x0, x1) + half + 1)), cx1);
      const std::int64_t py0 = std::max<std::int64_t>(saturate_i32(std::floor(std::min(y0, y1) - half - 1)), cy0);
      const std::int64_t py1 = std::min<std::int64_t>(saturate_i32(std::ceil(std::max(y0, y1) + half + 1)), cy1);
      const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
      for (std::int64_t py = py0; py <= py1; ++py) {
        for (std::int64_t px = px0; px <= px1; ++px) {
          const double cx = px + 0.5, cy = py + 0.5;
          double d = 0.0;
          // A repeated point would divide by zero below, so it is measured as a dot.
          if (len2 <= 1e-12) {
            d = std::hypot(cx - x0, cy - y0);
          } else {
            const double t = std::clamp(((cx - x0) * dx + (cy - y0) * dy) / len2, 0.0, 1.0);
            d = std::hypot(cx - (x0 + t * dx), cy - (y0 + t * dy));
          }
          // With width 2, half is 1: distance 0.5 gives full coverage, 1.25 gives 0.25, and 1.5
          // gives none.
          const double cov = std::clamp(half + 0.5 - d, 0.0, 1.0);
          blend_pixel(canvas, px, py, outline.color, coverage_alpha(cov, outline.color.a));
        }
      }
    }
  }
}

}  // namespace skarvel::render
