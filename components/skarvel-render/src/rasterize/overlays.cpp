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

bool degenerate(const OverlayFrame& f) {
  return !(std::abs(f.extent[1] - f.extent[0]) >= 1e-12) || !(std::abs(f.extent[3] - f.extent[2]) >= 1e-12);
}

Mapped map_point(const OverlayFrame& f, double x, double y) {
  Mapped m;
  m.u = (x - f.extent[0]) / (f.extent[1] - f.extent[0]);
  m.v = 1.0 - (y - f.extent[2]) / (f.extent[3] - f.extent[2]);
  m.mx = m.u * (f.map.width > 0 ? f.map.width - 1.0 : 0.0);
  m.my = m.v * (f.map.height > 0 ? f.map.height - 1.0 : 0.0);
  return m;
}

bool usable(const Mapped& m) { return m.u >= -0.1 && m.u <= 1.1 && m.v >= -0.1 && m.v <= 1.1; }

std::uint8_t scaled_alpha(std::uint8_t a, double f) {
  const double r = std::round(a * f);
  return r <= 0.0 ? 0 : (r >= 255.0 ? 255 : static_cast<std::uint8_t>(r));
}

constexpr double kTier[3][6] = {
    {1.0, 1.0, 1.0, 1.0, 1.0, 1.0}, {0.9, 0.78, 0.82, 0.84, 0.75, 0.92}, {0.82, 0.62, 0.68, 0.72, 0.5, 0.85}};

}  // namespace

void draw_linework(Canvas& canvas, const OverlayFrame& frame, const std::vector<LineworkPath>& paths,
                   const ChromeMetrics& chrome, const LayerImage* clip) {
  if (degenerate(frame)) return;
  struct Run {
    std::vector<Mapped> pts;
    Rgba color;
    std::uint32_t width;
  };
  std::vector<Run> runs;
  for (const auto& path : paths) {
    const LineworkStyle style = resolve_linework_style(chrome, path.kind, path.color, path.width);
    if (!style.visible) continue;
    Run run{{}, style.color, style.width};
    auto end_run = [&] {
      if (run.pts.size() >= 2) runs.push_back(run);
      run.pts.clear();
    };
    Mapped prev{};
    bool has_prev = false;
    for (const auto& [x, y] : path.points) {
      const Mapped m = map_point(frame, x, y);
      if (!usable(m)) {
        end_run();
        has_prev = false;
        continue;
      }
      bool joins = true;
      if (clip != nullptr) {
        if (run.pts.empty() && !has_prev) {
          joins = mask_covers_point(*clip, m.mx, m.my);
        } else if (has_prev) {
          joins = false;
          for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
            joins = joins || mask_covers_point(*clip, prev.mx + t * (m.mx - prev.mx), prev.my + t * (m.my - prev.my));
          }
        }
      }
      if (joins) {
        // A run that starts with a segment entering the data keeps that
        // segment: its outer end is cut at the frame by the outside fill, as
        // the end of a segment leaving the data is.
        if (run.pts.empty() && has_prev) run.pts.push_back(prev);
        run.pts.push_back(m);
      } else {
        end_run();
      }
      prev = m;
      has_prev = true;
    }
    end_run();
  }
  for (const auto& run : runs) {
    for (std::size_t i = 1; i < run.pts.size(); ++i) {
      draw_line_aa(canvas, run.pts[i - 1].mx + frame.map.x, run.pts[i - 1].my + frame.map.y,
                   run.pts[i].mx + frame.map.x, run.pts[i].my + frame.map.y, run.color, run.width);
    }
  }
}

void draw_point_markers(Canvas& canvas, const OverlayFrame& frame, const std::vector<OverlayMarker>& markers,
                        const LayerImage* clip) {
  if (degenerate(frame)) return;
  const double W = frame.map.width, H = frame.map.height;
  for (const auto& mk : markers) {
    const Mapped m = map_point(frame, mk.x, mk.y);
    if (!usable(m)) continue;
    if (clip != nullptr && !mask_covers_point(*clip, m.mx, m.my)) continue;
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
    if (w == 0 || h == 0 || h > region_h) continue;
    const std::int64_t x =
        static_cast<std::int64_t>(std::round(cx)) + static_cast<std::int64_t>(std::round(a.offset_x * f[5]));
    const std::int64_t y =
        static_cast<std::int64_t>(std::round(cy)) + static_cast<std::int64_t>(std::round(a.offset_y * f[5]));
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
      const std::int64_t dx0 = std::max(-q, -(std::int64_t{L} + reach)),
                         dx1 = std::min(q, std::int64_t{canvas.width} - L + reach);
      const std::int64_t dy0 = std::max(-q, -(std::int64_t{T} + reach)),
                         dy1 = std::min(q, std::int64_t{canvas.height} - T + reach);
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
