/*
 * Draws map lines, point markers and text labels onto the canvas. The three drawing functions
 * share one path: a frame with a degenerate extent returns at once, map_point turns map
 * coordinates into map-area pixels, and the frame's map origin is then added to get canvas pixels.
 * The optional clip mask is indexed in map-area pixels, so it is asked without that origin. Lines
 * are cut to the frame, while markers and labels are judged by their own point.
 */
#include "skarvel_render/rasterize/overlays.hpp"

#include <algorithm>
#include <cmath>

#include "base/text/utf8.hpp"
#include "skarvel_render/request/plot_style.hpp"
#include "skarvel_render/text/text.hpp"

namespace skarvel::render {

namespace {

struct Mapped {
  double u = 0.0, v = 0.0;    // normalised
  double mx = 0.0, my = 0.0;  // map-area pixels
};

// Guards the divisions in map_point, so it has to be asked first. The negated tests also catch a
// NaN extent.
bool degenerate(const OverlayFrame& f) {
  return !(std::abs(f.extent[1] - f.extent[0]) >= 1e-12) || !(std::abs(f.extent[3] - f.extent[2]) >= 1e-12);
}

// The y axis is flipped, so extent[3] lands on row 0. With extent {0, 10, 0, 20} and a 101 x 201
// map, the point (5, 5) gives u = 0.5, v = 0.75, mx = 50, my = 150.
Mapped map_point(const OverlayFrame& f, double x, double y) {
  Mapped m;
  m.u = (x - f.extent[0]) / (f.extent[1] - f.extent[0]);
  m.v = 1.0 - (y - f.extent[2]) / (f.extent[3] - f.extent[2]);
  m.mx = m.u * (f.map.width > 0 ? f.map.width - 1.0 : 0.0);
  m.my = m.v * (f.map.height > 0 ? f.map.height - 1.0 : 0.0);
  return m;
}

// Allows a tenth of the map's size beyond each side; NaN fails the comparisons and is refused.
bool usable(const Mapped& m) { return m.u >= -0.1 && m.u <= 1.1 && m.v >= -0.1 && m.v <= 1.1; }

std::uint8_t scaled_alpha(std::uint8_t a, double f) {
  const double r = std::round(a * f);
  return r <= 0.0 ? 0 : (r >= 255.0 ? 255 : static_cast<std::uint8_t>(r));
}

// One row per annotation tier. The columns scale, in order: text size, halo alpha, marker radius,
// the alpha of marker, outline and text, the widths of outline and halo, and the label offsets.
constexpr double kTier[3][6] = {
    {1.0, 1.0, 1.0, 1.0, 1.0, 1.0}, {0.9, 0.78, 0.82, 0.84, 0.75, 0.92}, {0.82, 0.62, 0.68, 0.72, 0.5, 0.85}};

}  // namespace

// Collects the surviving segments of all paths first and strokes them afterwards in path order.
// plot_frame is given as {x0, x1, y0, y1} with both ends included, unlike box below, which goes
// corner by corner.
void draw_linework(Canvas& canvas, const OverlayFrame& frame, const std::vector<LineworkPath>& paths,
                   const ChromeMetrics& chrome, const LayerImage* clip,
                   std::optional<std::array<std::int64_t, 4>> plot_frame) {
  if (degenerate(frame)) return;
  // The plot frame in canvas pixels: [fx0, fx1] x [fy0, fy1], inclusive.
  const auto [fx0, fx1, fy0, fy1] =
      plot_frame.value_or(std::array<std::int64_t, 4>{frame.map.x, std::int64_t{frame.map.x} + frame.map.width - 1,
                                                      frame.map.y, std::int64_t{frame.map.y} + frame.map.height - 1});
  if (fx0 > fx1 || fy0 > fy1) return;
  const std::array<std::int64_t, 4> box{fx0, fy0, fx1, fy1};
  // The area the frame's pixels cover: [x0, x1) x [y0, y1).
  const auto x0 = static_cast<double>(fx0), x1 = static_cast<double>(fx1) + 1.0;
  const auto y0 = static_cast<double>(fy0), y1 = static_cast<double>(fy1) + 1.0;
  const double ox = frame.map.x, oy = frame.map.y;
  struct Segment {
    double ax, ay, bx, by;  // canvas pixels
    Rgba color;
    std::uint32_t width;
  };
  std::vector<Segment> segments;
  // The segment's mask test of the run rule: one of the positions at 0,
  // 0.25, 0.5, 0.75 and 1 along it lies on the clip mask.
  const auto on_mask = [&](double ax, double ay, double bx, double by) {
    if (clip == nullptr) return true;
    for (double t : {0.0, 0.25, 0.5, 0.75, 1.0})
      if (mask_covers_point(*clip, ax + t * (bx - ax), ay + t * (by - ay))) return true;
    return false;
  };
  for (const auto& path : paths) {
    const LineworkStyle style = resolve_linework_style(chrome, path.kind, path.color, path.width);
    if (!style.visible) continue;
    // A cut segment is drawn from a little outside the frame, so that the
    // stroke meets the frame's edge as the whole segment would.
    const double reach = static_cast<double>(std::max<std::uint32_t>(style.width, 1)) / 2.0 + 2.0;
    // Points inside the window follow the run rule: a segment between two
    // of them is kept when its mask test passes (the segment that enters the
    // data as the one that leaves it). A segment with an end beyond the
    // window keeps the part that lies in the frame, when that part passes
    // the mask test.
    Mapped prev{};
    bool has_prev = false;
    for (const auto& [x, y] : path.points) {
      const Mapped m = map_point(frame, x, y);
      // A non-finite point breaks the line instead of being bridged: of A, NaN, B, C only B to C
      // can be drawn.
      if (!std::isfinite(m.mx) || !std::isfinite(m.my)) {
        has_prev = false;
        continue;
      }
      if (has_prev) {
        if (usable(prev) && usable(m)) {
          if (on_mask(prev.mx, prev.my, m.mx, m.my))
            segments.push_back({prev.mx + ox, prev.my + oy, m.mx + ox, m.my + oy, style.color, style.width});
        } else {
          // Two copies of the segment are needed because clip_segment overwrites its arguments:
          // the cx/cy copy is cut to the exact frame for the mask test, the ax/ay copy to the
          // frame widened by reach for drawing. A style width of 3 gives a reach of 3.5 pixels.
          double ax = prev.mx + ox, ay = prev.my + oy, bx = m.mx + ox, by = m.my + oy;
          double cx0 = ax, cy0 = ay, cx1 = bx, cy1 = by;
          if (clip_segment(cx0, cy0, cx1, cy1, x0, x1, y0, y1) && on_mask(cx0 - ox, cy0 - oy, cx1 - ox, cy1 - oy) &&
              clip_segment(ax, ay, bx, by, x0 - reach, x1 + reach, y0 - reach, y1 + reach))
            segments.push_back({ax, ay, bx, by, style.color, style.width});
        }
      }
      prev = m;
      has_prev = true;
    }
  }
  for (const Segment& s : segments) draw_line_aa_within(canvas, s.ax, s.ay, s.bx, s.by, s.color, s.width, box);
}

// Only the centre is tested against window and mask, so a marker near the border may reach past
// the map.
void draw_point_markers(Canvas& canvas, const OverlayFrame& frame, const std::vector<OverlayMarker>& markers,
                        const LayerImage* clip) {
  if (degenerate(frame)) return;
  const double W = frame.map.width, H = frame.map.height;
  for (const auto& mk : markers) {
    const Mapped m = map_point(frame, mk.x, mk.y);
    if (!usable(m)) continue;
    if (clip != nullptr && !mask_covers_point(*clip, m.mx, m.my)) continue;
    // A point just outside is pulled to the border: u = -0.05 on a map 101 wide gives mx = -5,
    // drawn at column 0. The inner max keeps the bounds in order on an empty map, as std::clamp
    // requires.
    const double cx = std::clamp(m.mx, 0.0, std::max(W - 1, 0.0)) + frame.map.x;
    const double cy = std::clamp(m.my, 0.0, std::max(H - 1, 0.0)) + frame.map.y;
    const double r = std::max<std::uint32_t>(mk.radius, 1);
    const std::uint32_t w = std::max<std::uint32_t>(mk.width, 1);
    if (mk.shape == 2) {
      const double d = r / std::sqrt(2.0);
      draw_line_aa(canvas, cx - d, cy - d, cx + d, cy + d, mk.color, w);
      draw_line_aa(canvas, cx - d, cy + d, cx + d, cy - d, mk.color, w);
    } else if (mk.shape == 1) {
      draw_line_aa(canvas, cx - r, cy, cx + r, cy, mk.color, w);
      draw_line_aa(canvas, cx, cy - r, cx, cy + r, mk.color, w);
    } else {
      draw_ring_aa(canvas, cx, cy, r, mk.color, w);
    }
  }
}

// Paints each annotation from back to front: marker, outline, halo, text. region, again {x0, x1,
// y0, y1} inclusive, shortens and places the text only; the marker ignores it.
void draw_annotations(Canvas& canvas, const OverlayFrame& frame, const std::vector<MapAnnotation>& annotations,
                      const LayerImage* clip, std::optional<std::array<std::int64_t, 4>> region) {
  if (degenerate(frame)) return;
  const double W = frame.map.width, H = frame.map.height;
  const auto [x0, x1, y0, y1] =
      region.value_or(std::array<std::int64_t, 4>{frame.map.x, std::int64_t{frame.map.x} + frame.map.width - 1,
                                                  frame.map.y, std::int64_t{frame.map.y} + frame.map.height - 1});
  const std::int64_t region_w = x1 - x0 + 1, region_h = y1 - y0 + 1;
  for (const auto& a : annotations) {
    const Mapped m = map_point(frame, a.x, a.y);
    if (!usable(m)) continue;
    if (clip != nullptr && !mask_covers_point(*clip, m.mx, m.my)) continue;
    const double* f = kTier[std::min<std::uint8_t>(a.tier, 2)];
    const double cx = std::clamp(m.mx, 0.0, std::max(W - 1, 0.0)) + frame.map.x;
    const double cy = std::clamp(m.my, 0.0, std::max(H - 1, 0.0)) + frame.map.y;
    if (a.marker_radius != 0) {
      const double R = std::max(std::round(a.marker_radius * f[2]), 1.0);
      Rgba fill = a.marker_color;
      fill.a = scaled_alpha(fill.a, f[3]);
      fill_circle_aa(canvas, cx, cy, R, fill);
      if (a.marker_outline_width != 0) {
        const auto w = static_cast<std::uint32_t>(std::max(std::round(a.marker_outline_width * f[4]), 1.0));
        Rgba ring = a.marker_outline_color;
        ring.a = scaled_alpha(ring.a, f[3]);
        if (ring.a != 0) draw_ring_aa(canvas, cx, cy, R, ring, w);
      }
    }
    if (!a.text) continue;
    std::string text = base::utf8::trim(*a.text);
    if (text.empty()) continue;
    const std::uint32_t s = std::max<std::uint32_t>(a.text_scale, 1);
    const auto factor = static_cast<float>(f[0]);
    if (text_width_px(text, s, factor, a.bold) > region_w) {
      if (text_width_px("...", s, factor, a.bold) >= region_w) {
        text = "...";
      } else {
        std::string prefix;
        // Grows by whole code points, so a multi-byte character is never split, and stops at the
        // first one that no longer fits together with the dots.
        for (char32_t ch : base::utf8::decode(text)) {
          std::string next = prefix;
          base::utf8::append(next, ch);
          if (text_width_px(next + "...", s, factor, a.bold) > region_w) break;
          prefix = std::move(next);
        }
        text = prefix + "...";
      }
    }
    const std::int64_t w = text_width_px(text, s, factor, a.bold);
    const std::int64_t h = text_line_height_px(s, factor, a.bold);
    // Width can be shortened but height cannot, so text taller than the region is dropped; its
    // marker is already drawn.
    if (w == 0 || h == 0 || h > region_h) continue;
    const std::int64_t x =
        static_cast<std::int64_t>(std::round(cx)) + static_cast<std::int64_t>(std::round(a.offset_x * f[5]));
    const std::int64_t y =
        static_cast<std::int64_t>(std::round(cy)) + static_cast<std::int64_t>(std::round(a.offset_y * f[5]));
    // Starts centred on the offset point, and anchors not listed below stay so. Anchors 1 to 4 put
    // the text left, right, above and below it; 5 to 8 put it above left, above right, below left
    // and below right.
    std::int64_t left = x - w / 2, top = y - h / 2;
    switch (a.anchor) {
      case 1:
      case 5:
      case 7:
        left = x - w;
        break;
      case 2:
      case 6:
      case 8:
        left = x;
        break;
      default:
        break;
    }
    switch (a.anchor) {
      case 3:
      case 5:
      case 6:
        top = y - h;
        break;
      case 4:
      case 7:
      case 8:
        top = y;
        break;
      default:
        break;
    }
    // x1 is inclusive, hence the + 1: in columns 0 to 99 a text 30 wide starts at 70 at most. The
    // max makes a text wider than the region start at its left edge.
    left = std::clamp(left, x0, std::max(x0, x1 - w + 1));
    top = std::clamp(top, y0, std::max(y0, y1 - h + 1));
    const auto L = static_cast<std::int32_t>(std::clamp<std::int64_t>(left, INT32_MIN, INT32_MAX));
    const auto T = static_cast<std::int32_t>(std::clamp<std::int64_t>(top, INT32_MIN, INT32_MAX));
    Rgba halo = a.halo_color;
    halo.a = scaled_alpha(halo.a, f[1]);
    if (halo.a != 0 && a.halo_radius != 0) {
      const std::int64_t q = std::max<std::int64_t>(std::llround(a.halo_radius * f[4]), 1);
      // Offsets that put the whole text off the canvas draw nothing; they
      // are passed over, so a wide halo costs no more than the canvas.
      const std::int64_t reach = w + h;
      // With q = 500, L = 90 and reach = 40 on a canvas 100 wide, dx runs only from -130 to 50.
      const std::int64_t dx0 = std::max(-q, -(std::int64_t{L} + reach)),
                         dx1 = std::min(q, std::int64_t{canvas.width} - L + reach);
      const std::int64_t dy0 = std::max(-q, -(std::int64_t{T} + reach)),
                         dy1 = std::min(q, std::int64_t{canvas.height} - T + reach);
      // The halo is the text stamped at the offsets of a square, up to 24 copies for q = 2. The
      // centre is left to the text itself, which is drawn last, on top.
      for (std::int64_t dy = dy0; dy <= dy1; ++dy) {
        for (std::int64_t dx = dx0; dx <= dx1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          draw_text(canvas, text, static_cast<std::int32_t>(std::clamp<std::int64_t>(L + dx, INT32_MIN, INT32_MAX)),
                    static_cast<std::int32_t>(std::clamp<std::int64_t>(T + dy, INT32_MIN, INT32_MAX)), halo, s, factor,
                    a.bold);
        }
      }
    }
    Rgba col = a.text_color;
    col.a = scaled_alpha(col.a, f[3]);
    draw_text(canvas, text, L, T, col, s, factor, a.bold);
  }
}

}  // namespace skarvel::render
