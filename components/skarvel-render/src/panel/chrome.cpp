/*
 * Draws what surrounds the map on a panel: titles, map border, plot frame, domain outline and,
 * last, the colorbar, so that later strokes lie over earlier ones. draw_panel_chrome turns the
 * request's metrics into a style once and lets that style steer the titles and lines, while the
 * colorbar reads the request itself. Positions come from the layout in canvas pixels. The data
 * frame and data rectangle are relative to the map, so the map's origin is added to them before
 * drawing.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/text/utf8.hpp"
#include "skarvel_render/panel/colorbar.hpp"
#include "skarvel_render/panel/chrome.hpp"
#include "skarvel_render/rasterize/raster.hpp"
#include "skarvel_render/text/text.hpp"
#include "rasterize/pixels.hpp"
#include "elapsed.hpp"
#include "panel/saturating.hpp"

namespace skarvel::render {
namespace {

using saturating::add;
using saturating::kMax;
using saturating::sub;
// Text positions are 32-bit, and a plain cast of a large unsigned position could come out
// negative. 4294967295 becomes 2147483647 here.
std::int32_t i32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// A text trimmed of white space, absent when empty.
std::optional<std::string> present(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  std::string s = base::utf8::trim(*t);
  if (s.empty()) return std::nullopt;
  return s;
}

// Style variants below 5 put the subtitles on one right-aligned line, joined by bars; the others
// place left, centre and right subtitles separately, each with its own width budget.
void draw_titles(Canvas& canvas, const ChromeLayout& layout, const PreparedRender& req, const PanelChromeStyle& st,
                 const std::optional<DataFrameRect>& frame) {
  const std::uint32_t s = layout.text_step;
  const std::uint32_t s1 = std::max(s, 1u);
  std::uint32_t left = layout.map_x, right = add(layout.map_x, layout.map_width);
  std::uint32_t title_top = layout.title_y, subtitle_top = layout.subtitle_y;
  // Titles tied to the frame span its width instead of the map's and stack upward from its top
  // edge: first the subtitle line, then the title line above it. The title's position therefore
  // depends on the subtitle's, whether or not a subtitle is present.
  if (req.frame && req.frame->frame_titles && frame) {
    left = add(layout.map_x, frame->x0);
    right = add(layout.map_x, frame->x1);
    subtitle_top = sub(add(layout.map_y, frame->y0), add(text_line_height_px(s, 1.0f, false), 5 * s1));
    title_top = sub(subtitle_top, add(text_line_height_px(s, 1.0f, true), 2 * s1));
  }
  const std::uint32_t width = sub(right, left);
  const std::uint32_t centre = add(left, width / 2);
  const auto title = present(req.title);
  const auto sl = present(req.subtitle_left), sc = present(req.subtitle_center), sr = present(req.subtitle_right);

  if (st.layout_variant < 5) {
    std::string joined;
    // Absent parts leave no separator behind: left "A" and right "C" without a centre give "A |
    // C".
    for (const auto* part : {&sl, &sc, &sr}) {
      if (!*part) continue;
      if (!joined.empty()) joined += " | ";
      joined += **part;
    }
    // Takes the title as given, white space included, whereas the other variants draw the trimmed
    // copy.
    if (req.title && !req.title->empty()) {
      const std::string fitted = fit_text_with_ellipsis(*req.title, width, s, true);
      std::int64_t x = left;
      // Centred only when the title stands alone and the style does not ask for the left; with a
      // subtitle present it stays left, opposite the right-aligned subtitle line.
      if (joined.empty() && !st.title_left) x = std::int64_t{centre} - text_width_px(fitted, s, 1.0f, true) / 2;
      draw_text(canvas, fitted, i32(x), i32(title_top), st.title_color, s, 1.0f, true);
    }
    if (!joined.empty()) {
      const std::string fitted = fit_text_with_ellipsis(joined, width, s, false);
      const std::int64_t x = std::int64_t{right} - text_width_px(fitted, s, 1.0f, false);
      draw_text(canvas, fitted, i32(x), i32(subtitle_top), st.subtitle_color, s, 1.0f, false);
    }
    return;
  }
  if (title) {
    const std::string fitted = fit_text_with_ellipsis(*title, width, s, true);
    draw_text(canvas, fitted, i32(left), i32(title_top), st.title_color, s, layout.title_scale, true);
  }
  // Holds back 18 text steps for the gaps between the subtitles. A width of 900 at step 4 leaves
  // 828, and half is 414.
  const std::uint32_t avail = sub(width, 18 * s);
  const std::uint32_t half = avail / 2;
  // The place callback gets the shortened text, since a centred or right-aligned start depends on
  // the width actually drawn. A text that had to be cut is also reported.
  auto draw_sub = [&](const std::string& full, std::uint32_t budget, const char* which, auto place) {
    const std::string fitted = fit_text_with_ellipsis(full, budget, s, false);
    draw_text(canvas, fitted, i32(place(fitted)), i32(subtitle_top), st.subtitle_color, s, layout.label_scale, false);
    if (fitted != full) warn_subtitle_truncated(which, full, fitted);
  };
  if (sl) {
    std::uint32_t budget = avail;
    // The left text gives way to the right one, but by no more than half. With 828 available at
    // step 4, a right text of 200 pixels reserves 224 and leaves 604; one of 600 pixels reserves
    // the cap of 414.
    if (sr) budget = sub(budget, std::min(half, add(text_width_px(*sr, s, 1.0f, false), 6 * s)));
    draw_sub(*sl, std::max(budget, 1u), "left", [&](const std::string&) { return std::int64_t{left}; });
  }
  if (sc) {
    draw_sub(*sc, avail, "center",
             [&](const std::string& f) { return std::int64_t{centre} - text_width_px(f, s, 1.0f, false) / 2; });
  }
  if (sr) {
    // Beside a left text the right one gets the half that the left budget can give up; alone it
    // may use the whole width.
    draw_sub(*sr, sl ? std::max(half, 1u) : avail, "right", [&](const std::string& f) {
      return std::int64_t{right} - text_width_px(f, s, layout.label_scale, false);
    });
  }
}

}  // namespace

PanelChromeStyle panel_chrome_style(const ChromeMetrics& m) {
  PanelChromeStyle st;
  st.layout_variant = static_cast<std::uint8_t>(m.plot_style);
  st.title_color = m.title_color;
  st.subtitle_color = m.subtitle_color;
  // The modern styles set their title at the left; the classic style centres
  // a title that stands alone and frames its map with a one-pixel border.
  st.title_left = m.plot_style != PlotStyle::Default;
  st.map_border = m.plot_style == PlotStyle::Default;
  st.map_border_color = m.bar_frame_ink;
  // Left unset, the frame's colour is chosen in draw_panel_chrome from the request or a fixed
  // tone.
  if (m.frame_mode != FRAME_MODE_NONE && m.overrides.frame) st.frame_color_override = m.overrides.frame;
  // An unset domain_outline means that no outline is drawn at all.
  if (m.ink_flag != 0 && m.ink_extra) st.domain_outline = m.ink_extra;
  return st;
}

// Draws into the canvas in place and returns two timings. titles_ms covers everything before the
// colorbar, border, frame and outline included, and not just the titles.
ChromeTimings draw_panel_chrome(Canvas& canvas, const ChromeLayout& layout, const PreparedRender& req,
                                std::span<const ProjectedPixel> pixels, const std::optional<DataFrameRect>& frame,
                                const std::optional<DataFrameRect>& data_rect, bool layer_flag) {
  ChromeTimings out;
  auto t0 = std::chrono::steady_clock::now();
  const PanelChromeStyle st = panel_chrome_style(req.metrics);
  const std::uint32_t mx = layout.map_x, my = layout.map_y, mw = layout.map_width, mh = layout.map_height;
  draw_titles(canvas, layout, req, st, frame);

  // Map border.
  if (st.map_border && !layer_flag && !req.frame && mw > 0 && mh > 0) {
    // Inclusive ends, capped at the canvas so an oversized map does not make the loops run on: a
    // map at 10 that is 100 wide ends at 109. The canvas test in the loops still counts for a
    // canvas of width or height 0, where the end is not below the start.
    const std::uint32_t x_end = std::min(sub(canvas.width, 1), sub(add(mx, mw), 1));
    const std::uint32_t y_end = std::min(sub(canvas.height, 1), sub(add(my, mh), 1));
    for (std::uint32_t x = mx; x <= x_end && x < canvas.width; ++x) {
      put_pixel_clipped(canvas, x, my, st.map_border_color);
      put_pixel_clipped(canvas, x, std::int64_t{my} + mh - 1, st.map_border_color);
    }
    for (std::uint32_t y = my; y <= y_end && y < canvas.height; ++y) {
      put_pixel_clipped(canvas, mx, y, st.map_border_color);
      put_pixel_clipped(canvas, std::int64_t{mx} + mw - 1, y, st.map_border_color);
    }
  }
  // Plot frame.
  const std::uint32_t fw = req.frame ? req.frame->frame_width_px : 0;
  // Variant 0 takes the requested width as it is, at least 1. The others step it: 0 and 1 give 1,
  // 2 to 4 give 2, and larger widths stay.
  const std::uint32_t frame_line = st.layout_variant == 0 ? std::max(fw, 1u) : fw <= 1 ? 1 : fw <= 4 ? 2 : fw;
  const bool framed = req.frame && frame && req.frame->frame_mode != FrameMode::None;
  if (framed) {
    // An override wins, then variant 0 uses the request's own colour, and the remaining variants
    // share a fixed dark tone.
    const Rgba color = st.frame_color_override  ? *st.frame_color_override
                       : st.layout_variant == 0 ? req.frame->frame_color
                                                : Rgba{18, 24, 32, 235};
    draw_rect_outline(canvas, static_cast<double>(mx) + frame->x0, static_cast<double>(mx) + frame->x1,
                      static_cast<double>(my) + frame->y0, static_cast<double>(my) + frame->y1, color, frame_line);
  }
  // Domain outline. A map cut to its frame keeps it inside the frame's line.
  if (st.domain_outline) {
    const Rgba color = *st.domain_outline;
    const std::uint32_t width = st.domain_outline_width;
    std::optional<std::array<std::int64_t, 4>> within;
    if (framed && req.frame->frame_clip) {
      // The pixels the frame's line itself may touch.
      const std::int64_t reach = frame_line / 2 + 1;
      // A frame line of 5 reaches 5 / 2 + 1 = 3 pixels beyond the frame's edges, so the outline
      // may touch that much and no more.
      within = std::array<std::int64_t, 4>{std::int64_t{mx} + frame->x0 - reach, std::int64_t{my} + frame->y0 - reach,
                                           std::int64_t{mx} + frame->x1 + reach, std::int64_t{my} + frame->y1 + reach};
    }
    // Three sources are tried in turn: the data rectangle when there is no frame, the edge of the
    // projected grid, and the map's own rectangle if neither drew anything.
    bool drawn = false;
    if (!frame && data_rect) {
      draw_rect_outline(canvas, static_cast<double>(mx) + data_rect->x0, static_cast<double>(mx) + data_rect->x1,
                        static_cast<double>(my) + data_rect->y0, static_cast<double>(my) + data_rect->y1, color, width,
                        within);
      drawn = true;
    } else if (!pixels.empty() && req.projected_map && req.projected_map->nx >= 2 && req.projected_map->ny >= 2 &&
               pixels.size() == req.projected_map->nx * req.projected_map->ny) {
      const std::uint64_t nx = req.projected_map->nx, ny = req.projected_map->ny;
      // Grid indices of the edge as a closed loop: top row, right column, bottom row backwards,
      // left column upwards, then the start again. A 3 by 3 grid gives 0 1 2 5 8 7 6 3 0. Both
      // sides are at least 2 here, and the size test above keeps the indices inside pixels.
      std::vector<std::uint64_t> ring;
      for (std::uint64_t c = 0; c < nx; ++c) ring.push_back(c);
      for (std::uint64_t r = 1; r < ny; ++r) ring.push_back(r * nx + nx - 1);
      for (std::uint64_t c = nx - 1; c-- > 0;) ring.push_back((ny - 1) * nx + c);
      for (std::uint64_t r = ny - 1; r-- > 1;) ring.push_back(r * nx);
      ring.push_back(0);
      bool all_valid = true;
      PointList pts;
      for (std::uint64_t k : ring) {
        const ProjectedPixel& p = pixels[k];
        // One invalid edge pixel rules out the traced outline, as its position cannot be used for
        // a line; the box around the valid pixels takes its place.
        if (!p.valid) {
          all_valid = false;
          break;
        }
        pts.emplace_back(static_cast<double>(p.x) + mx, static_cast<double>(p.y) + my);
      }
      if (all_valid) {
        for (std::size_t i = 1; i < pts.size(); ++i) {
          const auto [ax, ay] = pts[i - 1];
          const auto [bx, by] = pts[i];
          if (within) {
            draw_line_aa_within(canvas, ax, ay, bx, by, color, width, *within);
          } else {
            draw_line_aa(canvas, ax, ay, bx, by, color, width);
          }
        }
        drawn = true;
      } else {
        double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
        for (const ProjectedPixel& p : pixels) {
          if (!p.valid) continue;
          x0 = std::min<double>(x0, p.x);
          x1 = std::max<double>(x1, p.x);
          y0 = std::min<double>(y0, p.y);
          y1 = std::max<double>(y1, p.y);
        }
        // Without a valid pixel the box is unbounded and nothing is drawn.
        drawn = draw_rect_outline(canvas, x0 + mx, x1 + mx, y0 + my, y1 + my, color, width, within);
      }
    }
    // An extent of 0 keeps the far edge on the near one instead of a pixel before it.
    if (!drawn) {
      draw_rect_outline(canvas, mx, mw ? static_cast<double>(mx) + mw - 1 : mx, my,
                        mh ? static_cast<double>(my) + mh - 1 : my, color, width, within);
    }
  }
  out.titles_ms = elapsed_ms(t0);
  // Restarted so that the colorbar is timed by itself.
  t0 = std::chrono::steady_clock::now();
  draw_colorbar(canvas, layout, req, frame);
  out.colorbar_ms = elapsed_ms(t0);
  return out;
}

}  // namespace skarvel::render
