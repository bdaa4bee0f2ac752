/*
 * Turns a section grid into isolines and draws them with halos and labels, and draws single wind
 * barbs. The requested levels are cleaned, the contour engine returns segments in data
 * coordinates, and these are mapped through the section's distances and vertical axis to plot
 * pixels. Each level is finished, lines and label, before the next begins, so later levels lie on
 * top. The barbs share only the line drawing and the clip to the plot.
 */
#include "skarvel_cross_section/contours.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "skarvel_contour/engine.hpp"
#include "skarvel_contour/grid.hpp"
#include "skarvel_contour/levels.hpp"
#include "skarvel_cross_section/labels.hpp"
#include "skarvel_cross_section/path.hpp"

namespace skarvel::section {
namespace sc = skarvel::contour;

namespace {
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

// Leaves finite levels in ascending order, with near-duplicates removed. The non-finite ones must
// go first, since NaN would break the ordering that std::sort needs. Each level is compared with
// the last one kept, not with its direct neighbor: of 1.0, 1.0008 and 1.0016 the first and last
// stay.
void clean_contour_levels(std::vector<float>& levels) {
  std::erase_if(levels, [](float v) { return !std::isfinite(v); });
  std::sort(levels.begin(), levels.end());
  std::vector<float> out;
  for (float v : levels)
    if (out.empty() || !(std::fabs(v - out.back()) <= 0.001f)) out.push_back(v);
  levels = std::move(out);
}

// Runs the contour engine with distances as x and vertical levels as y, and copies its lines into
// the section's own types. An axis or value array the engine refuses comes back as its error,
// before any contouring.
std::expected<std::vector<LevelContour>, sc::ContourError> section_contour_segments(const std::vector<double>& levels,
                                                                                    const std::vector<double>& x,
                                                                                    const std::vector<double>& y,
                                                                                    const std::vector<double>& v) {
  auto grid = sc::new_rectilinear_grid(x, y);
  if (!grid) return std::unexpected(grid.error());
  auto field = sc::new_grid_field(std::move(*grid), v);
  if (!field) return std::unexpected(field.error());
  std::vector<LevelContour> out;
  out.reserve(levels.size());
  for (sc::ContourLevelLines& lines : sc::contour_lines(*field, levels)) {
    LevelContour lc;
    lc.level = lines.level;
    lc.segments.reserve(lines.segments.size());
    for (const sc::ContourSegment& s : lines.segments)
      lc.segments.push_back({s.start.x, s.start.y, s.end.x, s.end.y, s.column, s.row});
    out.push_back(std::move(lc));
  }
  return out;
}

// Values come from one section and coordinates from the other, so both must have the same grid
// size. Input that cannot be contoured returns default timings with nothing drawn.
ContourTimings draw_section_contours(SectionCanvas& canvas, const PlotRect& p, const ScalarSection& contoured,
                                     const ScalarSection& geometry, const std::vector<float>& levels_in,
                                     std::optional<float> zero_line, Color line_color, Color zero_color,
                                     std::optional<std::string_view> units) {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t nx = geometry.distances_km.size(), ny = geometry.axis.levels.size();
  if (contoured.distances_km.size() != nx || contoured.axis.levels.size() != ny) return {};
  std::vector<float> levels = levels_in;
  // Adds the zero line even when the caller's levels lack it; the cleaning merges it with a level
  // that is already there.
  if (zero_line) levels.push_back(*zero_line);
  clean_contour_levels(levels);
  if (levels.empty()) return {};
  const std::vector<double>& xs = geometry.distances_km;
  const std::vector<double>& ys = geometry.axis.levels;
  if (nx < 2 || xs.back() <= xs.front()) return {};
  if (contoured.values.size() != nx * ny) return {};
  std::vector<double> lv(levels.begin(), levels.end());
  if (!sc::validate_contour_levels(lv)) return {};
  std::vector<double> values(contoured.values.begin(), contoured.values.end());
  // A distance or level axis that is not finite and strictly monotonic
  // refuses the grid; such a section draws no isolines.
  auto built = section_contour_segments(lv, xs, ys, values);
  if (!built) return {};
  const std::vector<LevelContour> contours = std::move(*built);
  ContourTimings timings;
  timings.build_ms = elapsed_ms(start);
  const auto draw_start = std::chrono::steady_clock::now();

  const double d0 = xs.front(), d1 = xs.back();
  const double span = d1 - d0;
  const float s = canvas.scale;
  // Maps a distance and a level to pixels, or to nothing when the point is off either axis. The
  // factor w - 1 puts the last distance on the last column: with x = 50 and w = 101, the middle of
  // the section falls on 100.
  const auto to_px = [&](double d, double level) -> std::optional<std::pair<double, double>> {
    if (d < d0 || d > d1) return std::nullopt;
    const auto a = axis_fraction(geometry.axis, level);
    if (!a) return std::nullopt;
    const double f = std::fabs(span) <= kEpsilon ? 0.0 : (d - d0) / span;
    return std::pair{f * (p.w - 1.0) + p.x, *a * (p.h - 1.0) + p.y};
  };
  const std::uint32_t text_h = text_line_height(1, s);
  for (const LevelContour& lc : contours) {
    const float level = static_cast<float>(lc.level);
    // Uses the same tolerance as the cleaning, because that may have kept a neighbor in place of
    // the zero line: with levels -0.0005 and 0, the kept -0.0005 is still drawn in the zero style.
    const bool zero = zero_line && std::fabs(*zero_line - level) <= 0.001f;
    const Color color = zero ? zero_color : line_color;
    // Three pixels for the zero line and one for the others, times the scale. The minimum matters
    // at small scales: 0.3 would round to 0.
    const auto w = static_cast<std::uint32_t>(std::max<std::int64_t>(scaled(zero ? 3.0 : 1.0, s), 1));
    // A dark line gets a white halo and a light one a black halo, so both stand out from the fill
    // behind them.
    const std::uint8_t g = luminance(color) < 0.6 ? 255 : 0;
    const Color halo = rgba(g, g, g, zero ? 126 : 58);
    // Each segment is drawn in its halo and then in its line; the label goes
    // on the longest segment (the later one on a tie).
    const SectionContourSegment* longest = nullptr;
    // Below any squared length, so even a zero-length segment can be chosen.
    double best = -1.0;
    for (const SectionContourSegment& seg : lc.segments) {
      const auto a = to_px(seg.x0, seg.y0), b = to_px(seg.x1, seg.y1);
      if (a && b) {
        draw_line(canvas, a->first, a->second, b->first, b->second, halo, w + 2, p);
        draw_line(canvas, a->first, a->second, b->first, b->second, color, w, p);
      }
      // Measured in data units, distance and level together, not in pixels. The square root is
      // left out since only the order matters.
      const double len = (seg.x1 - seg.x0) * (seg.x1 - seg.x0) + (seg.y1 - seg.y0) * (seg.y1 - seg.y0);
      if (len >= best) {
        best = len;
        longest = &seg;
      }
    }
    if (longest == nullptr) continue;
    const auto a = to_px(longest->x0, longest->y0), b = to_px(longest->x1, longest->y1);
    if (!a || !b) continue;
    const std::string text = format_contour_label(level, units);
    const std::int64_t width = measure_text_width(text, 1, s);
    const std::int64_t ax = round_px((a->first + b->first) / 2.0), ay = round_px((a->second + b->second) / 2.0);
    // The clamp bounds are ordered even when the plot is smaller than the
    // label: the upper bound never falls below the lower one.
    const std::int64_t xlo = std::int64_t{p.x} + 4, xhi = std::max(xlo, std::int64_t{p.x} + p.w - 5 - width);
    const std::int64_t ylo = std::int64_t{p.y} + 2, yhi = std::max(ylo, std::int64_t{p.y} + p.h - 3 - text_h);
    // std::clamp is undefined when its bounds are reversed. For a plot at x = 0 with width 30 and
    // a 40-pixel label, the upper bound would be -15; it is raised to 4 and the label starts
    // there.
    const std::int64_t lx = std::clamp(ax - width / 2, xlo, xhi);
    const std::int64_t ly = std::clamp(ay - std::int64_t{text_h} / 2, ylo, yhi);
    // A pale copy one pixel down and right keeps the label readable; it has to be drawn before the
    // label itself.
    draw_section_text(canvas, lx + 1, ly + 1, text, rgba(255, 255, 255, 210), 1, std::nullopt);
    draw_section_text(canvas, lx, ly, text, color, 1, std::nullopt);
  }
  timings.draw_ms = elapsed_ms(draw_start);
  return timings;
}

// c and d give the direction only, since their length is divided out; the feathers depend on speed
// alone. The staff is centered on x, y, and the feathers are set from its tip backward. Non-finite
// input or a near-zero direction draws nothing.
void draw_wind_barb(SectionCanvas& canvas, double x, double y, float c, float d, float speed, const BarbStyle& st,
                    const PlotRect& clip) {
  if (!std::isfinite(c) || !std::isfinite(d) || !std::isfinite(speed)) return;
  const double len = std::hypot(static_cast<double>(c), static_cast<double>(d));
  if (len < 0.001) return;
  // d points up while canvas y grows downward, hence the sign change.
  const double ux = c / len, uy = -d / len;
  const double h = std::max(st.staff_length + 4.0f, st.staff_min_length) / 2.0;
  const double tipx = x + ux * h, tipy = y + uy * h;
  const auto width = static_cast<std::uint32_t>(std::max(st.line_width, 0));
  draw_line(canvas, x - ux * h, y - uy * h, tipx, tipy, st.color, width, clip);
  // Converts meters per second to knots, rounded to the nearest 5. A speed of 33 is 64.1 knots and
  // becomes 65: one pennant for 50, one full barb for 10 and one half barb for 5. A speed of 1
  // rounds to 0 and leaves a bare staff.
  float knots = std::round(speed * 1.9438446f / 5.0f) * 5.0f;
  const double B = std::max(static_cast<double>(st.barb_length), 5.0);
  const double C = 0.82 * B;
  double D = 1.5;
  const double nx = -uy, ny = ux;
  const auto P = [&](double dist) { return std::pair{tipx - dist * ux, tipy - dist * uy}; };
  int guard = 0;
  // Thresholds between multiples of 5 tolerate small float errors. The guard ends the loop at
  // extreme speeds, where subtracting 50 may no longer change the float.
  while (knots >= 47.5f && guard++ < 64) {
    const auto [px, py] = P(D);
    const auto [qx, qy] = P(D + C);
    // Two lines from the staff meet at one outer point, so the pennant is an open outline closed
    // by the staff.
    draw_line(canvas, px, py, px + B * nx, py + B * ny, st.color, width, clip);
    draw_line(canvas, qx, qy, px + B * nx, py + B * ny, st.color, width, clip);
    // The pennant covers C of the staff; the extra 0.35 * C separates it from the next feather.
    D += 1.35 * C;
    knots -= 50.0f;
  }
  while (knots >= 7.5f && guard++ < 128) {
    const auto [px, py] = P(D);
    draw_line(canvas, px, py, px + B * nx, py + B * ny, st.color, width, clip);
    D += C;
    knots -= 10.0f;
  }
  if (knots >= 2.5f) {
    const auto [px, py] = P(D);
    draw_line(canvas, px, py, px + 0.55 * B * nx, py + 0.55 * B * ny, st.color, width, clip);
  }
}

}  // namespace skarvel::section
