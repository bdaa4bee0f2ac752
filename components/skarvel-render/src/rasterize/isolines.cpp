// Isoline segment drawing, contour label placement and label drawing.
#include <algorithm>
#include <cmath>

#include "skarvel_render/rasterize/content_pass.hpp"
#include "skarvel_render/rasterize/raster.hpp"
#include "skarvel_render/text/text.hpp"

namespace skarvel::render {

// Levels whose index is a multiple of label_every are major, level 0 included. With label_every 5,
// width 1 and no major_width, levels 0, 5 and 10 are 2 wide and the others 1.
std::uint32_t isoline_width(const IsolineStyle& style, std::uint64_t level_index) {
  std::uint32_t w = style.width;
  if (style.label_every && *style.label_every != 0 && level_index % *style.label_every == 0) {
    // The test for UINT32_MAX keeps the added pixel from wrapping the width round to 0.
    w = style.major_width ? *style.major_width : (style.width == UINT32_MAX ? style.width : style.width + 1);
  }
  // A configured width of 0 still gives a line one pixel wide.
  return std::max<std::uint32_t>(w, 1);
}

namespace {

// How a label's centre in canvas pixels becomes a whole pixel.
enum class CentreRounding : std::uint8_t { HalfAwayFromZero, TowardZero };

// The label rules shared by both label placements: the segment's midpoint
// labelled with the level's value, kept apart from the level's other labels
// and from every taken box, inside the map with margins of 2 and 3 pixels.
bool queue_segment_label(PixelRect map, std::uint64_t label_every, bool enabled, Rgba color, std::uint64_t level_index,
                         double level, PointF p, PointF q, LabelPlacement& placement, std::vector<LabelBox>& boxes,
                         std::vector<QueuedLabel>& labels, Rgba halo, CentreRounding rounding) {
  // Only major levels (every label_every-th; 0: all) are labelled.
  if (label_every != 0 && level_index % label_every != 0) return false;
  // Segments of 2 pixels or less are passed over, so a level's label has to come from a longer
  // piece of its line.
  if (!(std::hypot(q.x - p.x, q.y - p.y) > 2.0) || !enabled) return false;
  if (placement.anchors.size() >= placement.max_labels) return false;
  // Anchors stay relative to the map, while boxes are in canvas pixels. label_unlabelled_lines
  // recomputes this midpoint and compares it with the anchors by exact equality to see whether a
  // line has a label, so both formulas must stay the same.
  const PointF m{(p.x + q.x) / 2.0, (p.y + q.y) / 2.0};
  for (const auto& a : placement.anchors) {
    const double dx = a.x - m.x, dy = a.y - m.y;
    // Squared distances save the root; a midpoint exactly at the minimum spacing is accepted.
    if (dx * dx + dy * dy < placement.min_spacing_sq) return false;
  }
  const std::string text = format_axis_label(level);
  // label_unlabelled_lines repeats these thresholds, steps and factors to measure how long a line
  // must be for its label, so a change here has to be made there as well.
  const bool large = map.width > 1099 || map.height >= 700;
  const std::uint32_t step = large ? 2 : 1;
  const float factor = large ? 0.78f : 1.0f;
  const std::int64_t w = text_width_px(text, step, factor, false);
  const std::int64_t h = text_line_height_px(step, factor, false);
  if (w <= 0 || h <= 0) return false;
  const auto whole = [rounding](double v) {
    // The two modes differ by up to a pixel: a centre at 10.6 becomes 11 when rounded and 10 when
    // truncated.
    const double r = rounding == CentreRounding::TowardZero ? std::trunc(v) : std::round(v);
    // The clamp keeps huge coordinates within the range of int64, outside which the conversion is
    // undefined.
    return static_cast<std::int64_t>(std::clamp(r, -9.0e18, 9.0e18));
  };
  const std::int64_t top = whole(map.y + m.y) - h / 2;
  const std::int64_t left = whole(map.x + m.x) - w / 2;
  const std::int64_t bottom = top + h, right = left + w;
  // On a map at y = 0 with a height of 100, top must be at least 2 and bottom at most 97. The sums
  // are made in 64 bits so that they don't wrap.
  if (top < std::int64_t{map.y} + 2 || bottom > std::int64_t{map.y} + map.height - 3 ||
      left < std::int64_t{map.x} + 2 || right > std::int64_t{map.x} + map.width - 3) {
    return false;
  }
  const std::int64_t halo_r = large ? 2 : 1;
  // The grown box is both tested and stored, so two labels queued here end up more than 8 pixels
  // apart in at least one direction.
  const LabelBox grown{left - 4, right + 4, top - 4, bottom + 4};
  for (const auto& b : boxes) {
    // Boxes that merely touch count as overlapping.
    if (grown.x0 <= b.x1 && b.x0 <= grown.x1 && grown.y0 <= b.y1 && b.y0 <= grown.y1) return false;
  }
  // Box and anchor are recorded once every test has passed, so a refused segment takes no room and
  // the next one offered can still win the place. Segments are served in the order they are
  // offered.
  boxes.push_back(grown);
  placement.anchors.push_back(m);
  QueuedLabel label;
  label.text = text;
  label.left = static_cast<std::int32_t>(left);
  label.top = static_cast<std::int32_t>(top);
  // Text is made opaque whatever the alpha of the line's colour, and the halo likewise gets a
  // fixed alpha in place of its own.
  label.color = {color.r, color.g, color.b, 255};
  label.halo_color = {halo.r, halo.g, halo.b, 248};
  label.halo_width = static_cast<std::uint32_t>(halo_r);
  label.size_class = static_cast<std::uint8_t>(step);
  label.scale = factor;
  label.halo = true;
  labels.push_back(std::move(label));
  return true;
}

// The line style of a contour layer of the map content pass.
IsolineStyle contour_line_style(const ContourLayer& layer) {
  IsolineStyle style;
  // A layer without emphasis, or with major_every 0, leaves label_every as IsolineStyle
  // initialises it.
  if (layer.emphasize_major && layer.major_every != 0) style.label_every = layer.major_every;
  style.major_width = layer.major_width;
  style.color = layer.color;
  style.width = layer.width;
  style.dashed = layer.dashed;
  return style;
}

// The segments of one cell's crossings (0-1, and 2-3 with four points), each
// drawn and handed to `offer`; with a mask only those that touch the domain.
template <typename Offer>
void draw_crossing_segments(Canvas& canvas, PixelRect map, const IsolineStyle& style, std::uint64_t level_index,
                            std::span<const PointF> crossings, const LayerImage* mask, Offer&& offer) {
  if (crossings.size() < 2) return;
  // Four points are two separate segments; with three, the first two are joined and the last is
  // ignored.
  const std::size_t count = crossings.size() == 4 ? 2 : 1;
  const std::uint32_t width = isoline_width(style, level_index);
  for (std::size_t k = 0; k < count; ++k) {
    const PointF p = crossings[2 * k], q = crossings[2 * k + 1];
    // The mask is tested in map-relative pixels, before the map's origin is added. A segment that
    // touches the domain is drawn whole, and one that misses it is not offered for a label either.
    if (mask != nullptr && !segment_on_mask(*mask, p, q)) continue;
    draw_dashed_line(canvas, p.x + map.x, p.y + map.y, q.x + map.x, q.y + map.y, style.color, width, style.dashed);
    // Offering a segment at most queues a label; the text is painted later by draw_queued_labels,
    // so lines drawn in between end up beneath it. A refused label doesn't affect the line.
    offer(p, q);
  }
}

void draw_contour_segments(Canvas& canvas, const MapArea& area, const ContourLayer& layer, std::uint64_t level_index,
                           double level, std::span<const PointF> crossings, LabelPlacement& placement,
                           std::vector<LabelBox>& boxes, std::vector<QueuedLabel>& labels, const LayerImage* mask) {
  draw_crossing_segments(canvas, PixelRect{area.x, area.y, area.width, area.height}, contour_line_style(layer),
                         level_index, crossings, mask, [&](PointF p, PointF q) {
                           offer_contour_label(area, layer, level_index, level, p, q, placement, boxes, labels);
                         });
}

// Serves both the plain and the clipped variant; a null mask means that no segment is held back.
void draw_isoline_cell(Canvas& canvas, PixelRect map, const IsolineStyle& style, std::uint64_t level_index,
                       double level, const std::vector<PointF>& crossings, LabelPlacement& placement,
                       std::vector<LabelBox>& boxes, std::vector<QueuedLabel>& labels, Rgba halo,
                       const LayerImage* mask) {
  draw_crossing_segments(canvas, map, style, level_index, crossings, mask, [&](PointF p, PointF q) {
    place_isoline_label(map, style, level_index, level, p, q, placement, boxes, labels, halo);
  });
}

}  // namespace

bool place_isoline_label(PixelRect map, const IsolineStyle& style, std::uint64_t level_index, double level, PointF p,
                         PointF q, LabelPlacement& placement, std::vector<LabelBox>& boxes,
                         std::vector<QueuedLabel>& labels, Rgba halo) {
  // Without label_every the 0 makes each level eligible for a label, whereas isoline_width then
  // treats none as major.
  return queue_segment_label(map, style.label_every.value_or(0), placement.enabled, style.color, level_index, level, p,
                             q, placement, boxes, labels, halo, CentreRounding::HalfAwayFromZero);
}

void offer_contour_label(const MapArea& area, const ContourLayer& layer, std::uint64_t level_index, double level,
                         PointF p, PointF q, LabelPlacement& placement, std::vector<LabelBox>& boxes,
                         std::vector<QueuedLabel>& labels) {
  // Without emphasis the 0 opens labelling to each level. Whether labels are wanted at all is
  // taken from layer.labels here, not from placement.enabled as in place_isoline_label.
  const std::uint64_t major_every = layer.emphasize_major ? layer.major_every : 0;
  queue_segment_label(PixelRect{area.x, area.y, area.width, area.height}, major_every, layer.labels, layer.color,
                      level_index, level, p, q, placement, boxes, labels, area.halo_color, CentreRounding::TowardZero);
}

bool segment_on_mask(const LayerImage& mask, PointF p, PointF q) {
  // Tests both ends and the quarter points, and stops at the first hit: from x = 10 to 18 it looks
  // at 10, 12, 14, 16 and 18. A segment with both ends outside can therefore still count when its
  // middle is covered.
  for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    if (mask_covers_point(mask, p.x + t * (q.x - p.x), p.y + t * (q.y - p.y))) return true;
  }
  return false;
}

void draw_isoline_segments(Canvas& canvas, PixelRect map, const IsolineStyle& style, std::uint64_t level_index,
                           double level, const std::vector<PointF>& crossings, LabelPlacement& placement,
                           std::vector<LabelBox>& boxes, std::vector<QueuedLabel>& labels, Rgba halo) {
  draw_isoline_cell(canvas, map, style, level_index, level, crossings, placement, boxes, labels, halo, nullptr);
}

void draw_isoline_segments_clipped(Canvas& canvas, PixelRect map, const IsolineStyle& style, std::uint64_t level_index,
                                   double level, const std::vector<PointF>& crossings, LabelPlacement& placement,
                                   std::vector<LabelBox>& boxes, std::vector<QueuedLabel>& labels, Rgba halo,
                                   const LayerImage& mask) {
  draw_isoline_cell(canvas, map, style, level_index, level, crossings, placement, boxes, labels, halo, &mask);
}

void draw_contour_cell(Canvas& canvas, const MapArea& area, const ContourLayer& layer, std::uint64_t level_index,
                       double level, std::span<const PointF> crossings, LabelPlacement& placement,
                       std::vector<LabelBox>& boxes, std::vector<QueuedLabel>& labels) {
  draw_contour_segments(canvas, area, layer, level_index, level, crossings, placement, boxes, labels, nullptr);
}

void draw_contour_cell_clipped(Canvas& canvas, const MapArea& area, const ContourLayer& layer,
                               std::uint64_t level_index, double level, std::span<const PointF> crossings,
                               LabelPlacement& placement, std::vector<LabelBox>& boxes,
                               std::vector<QueuedLabel>& labels, const LayerImage& mask) {
  draw_contour_segments(canvas, area, layer, level_index, level, crossings, placement, boxes, labels, &mask);
}

void draw_queued_labels(Canvas& canvas, const std::vector<QueuedLabel>& labels) {
  for (const auto& l : labels) {
    // The halo is made of shifted copies of the text, (2r + 1) squared minus 1 of them: 8 for a
    // radius of 1 and 24 for 2. The limit of 16 bounds that cost at 1088 draws per label.
    const std::int32_t r = static_cast<std::int32_t>(std::min<std::uint32_t>(l.halo_width, 16));
    if (l.halo && l.halo_color.a != 0 && r >= 1) {
      for (std::int32_t dy = -r; dy <= r; ++dy) {
        for (std::int32_t dx = -r; dx <= r; ++dx) {
          if (dx == 0 && dy == 0) continue;
          draw_text(canvas, l.text, l.left + dx, l.top + dy, l.halo_color, l.size_class, l.scale, true);
        }
      }
    }
    // The text itself comes last, over its halo copies, which would otherwise cover the strokes.
    draw_text(canvas, l.text, l.left, l.top, l.color, l.size_class, l.scale, true);
  }
}

}  // namespace skarvel::render
