/*
 * Draws a vertical cross-section, distance along a route against height or pressure, into a pixel
 * buffer and records how long the stages take. render_section checks the sizes, masks the values
 * under the ground, resolves the style and then runs the stages in painting order, so a later
 * stage covers an earlier one: field, grid, contours, wind, terrain, axes, title, legend, distance
 * labels, colour bar. The stages share one StageContext, which carries the canvas they paint on
 * together with the plot rectangle, style and scale. Several of them divide by the plot's width or
 * height less one, so section_layout has to succeed before they run.
 */
#include "skarvel_cross_section/render.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/checked.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "skarvel_cross_section/labels.hpp"
#include "skarvel_cross_section/path.hpp"
#include "stages.hpp"

namespace skarvel::section {
namespace detail {

// Blends the two colours on either side of position q, channel by channel, alpha included. With 5
// colours and q = 0.3 the position is 1.2, so each channel goes a fifth of the way from colour 1
// to colour 2: 100 and 200 give 120. q must not be negative or NaN, because it is turned into an
// unsigned index; value_fraction keeps to that. An empty ramp gives 0.
Color ramp_color(const std::vector<Color>& colors, double q) {
  const std::size_t n = colors.size();
  if (n == 0) return 0;
  const double i = q * static_cast<double>(n - 1);
  const auto lo = static_cast<std::size_t>(std::floor(i));
  const std::size_t hi = std::min(static_cast<std::size_t>(std::ceil(i)), n - 1);
  if (lo >= hi) return colors[std::min(lo, n - 1)];
  const double t = i - static_cast<double>(lo);
  Color out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double a = (colors[lo] >> shift) & 0xFF, b = (colors[hi] >> shift) & 0xFF;
    out |= static_cast<Color>(std::clamp(std::round(a + t * (b - a)), 0.0, 255.0)) << shift;
  }
  return out;
}

// Position of v in the style's value range, held to 0..1: in a range of -20 to 20, the value 10
// gives 0.75. A range with practically no width would divide by zero, so it maps to the middle of
// the ramp. NaN becomes 0 because ramp_color cannot index with it.
double value_fraction(const SectionStyle& st, double v) {
  const double span = static_cast<double>(st.value_max) - st.value_min;
  if (std::fabs(span) <= 1.1920929e-7) return 0.5;
  const double q = (v - st.value_min) / span;
  return std::isnan(q) ? 0.0 : std::clamp(q, 0.0, 1.0);
}

std::int64_t at_least_one(double n, float s) { return std::max<std::int64_t>(scaled(n, s), 1); }

Color muted_text_color(const SectionRenderOptions& o) {
  return luminance(o.background_top) < 0.5 ? with_alpha(o.text_color, 170) : rgba(0x52, 0x58, 0x60);
}

}  // namespace detail

using detail::StageContext;

namespace {

using Clock = std::chrono::steady_clock;

// A whole number without decimals ("-0" written as "0").
std::string base_round_label(double v) {
  std::string s = base::num::fixed(std::round(v), 0);
  return s == "-0" ? "0" : s;
}

// Saturates instead of wrapping, so that a wind overlay with absurd dimensions is reported with a
// huge count and not with a small, plausible one.
std::uint64_t base_checked_product(std::uint64_t a, std::uint64_t b) {
  return base::checked_mul<std::uint64_t>(a, b).value_or(UINT64_MAX);
}
// Whole milliseconds, rounded down: a stage that takes 0.9 ms is recorded as 0, so the stage times
// can add up to less than the total.
std::uint64_t since(Clock::time_point t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

struct AxisEnds {
  double top = 0.0, bottom = 0.0;
};

// The axis values at the top and bottom edge of the plot, whatever order the levels are stored in.
// Height grows upwards and pressure downwards: pressure levels from 1000 to 200 give top 200 and
// bottom 1000. NaN levels are passed over.
AxisEnds axis_ends(const VerticalAxis& axis) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (double v : axis.levels)
    if (!std::isnan(v)) lo = std::min(lo, v), hi = std::max(hi, v);
  return axis.kind == VerticalKind::Height ? AxisEnds{hi, lo} : AxisEnds{lo, hi};
}

// The first distance falls on the plot's first column and the last on its last column, hence the
// width less one: in a plot 401 wide over 0 to 200 km, 50 km lies 100 pixels from the left edge.
double x_of(const ScalarSection& s, const PlotRect& p, double d) {
  const double d0 = s.distances_km.front(), d1 = s.distances_km.back();
  const double f = std::fabs(d1 - d0) <= kEpsilon ? 0.0 : (d - d0) / (d1 - d0);
  return p.x + f * (p.w - 1.0);
}

std::optional<double> y_of(const VerticalAxis& axis, const PlotRect& p, double v) {
  const auto a = axis_fraction(axis, v);
  if (!a) return std::nullopt;
  return p.y + *a * (p.h - 1.0);
}

// The plot row of the ground line in plot column c: the row of the ground
// level, the top row when the ground lies above the whole axis, nothing when
// the ground is unknown or below the bottom of the plot.
std::optional<std::int64_t> ground_row(const StageContext& ctx, std::uint32_t c) {
  const PlotRect& p = ctx.plot;
  const auto& s = ctx.working;
  if (!s.terrain) return std::nullopt;
  const double d0 = s.distances_km.front(), d1 = s.distances_km.back();
  // The inverse of x_of: column 0 is the first distance and column p.w - 1 the last.
  const double d = d0 + static_cast<double>(c) / (p.w - 1.0) * (d1 - d0);
  const auto g = terrain_surface_on_axis(*s.terrain, s.axis, d);
  if (!g) return std::nullopt;
  const std::int64_t b = std::int64_t{p.y} + p.h - 1;
  if (auto a = axis_fraction(s.axis, *g))
    return std::min<std::int64_t>(std::int64_t{p.y} + round_px(*a * (p.h - 1.0)), b);
  // The ground is off the axis here, and which side it is on depends on the kind, since a lower
  // pressure lies higher up. With levels from 1000 to 200 hPa, a surface pressure of 150 gives the
  // top row, so the whole column becomes terrain, while 1050 gives nothing.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (double v : s.axis.levels)
    if (!std::isnan(v)) lo = std::min(lo, v), hi = std::max(hi, v);
  if ((s.axis.kind == VerticalKind::Height && *g >= hi) || (s.axis.kind == VerticalKind::Pressure && *g <= lo))
    return std::int64_t{p.y};
  return std::nullopt;
}

void fill_field(StageContext& ctx, const ScalarSection& section) {
  const PlotRect& p = ctx.plot;
  const AxisEnds ends = axis_ends(section.axis);
  const double d0 = section.distances_km.front(), d1 = section.distances_km.back();
  // A logarithmic axis needs both ends above zero, otherwise the rows fall back to even spacing.
  // Halfway between 100 and 1000 hPa the logarithmic row stands for about 316 hPa, the linear one
  // for 550. The levels depend on the row alone, so they are worked out once and reused for every
  // column.
  const bool log = section.axis.log_scale && ends.top > 0.0 && ends.bottom > 0.0;
  std::vector<double> row_level(p.h);
  for (std::uint32_t r = 0; r < p.h; ++r) {
    const double t = std::clamp(static_cast<double>(r) / (p.h - 1.0), 0.0, 1.0);
    row_level[r] = log ? std::exp(std::log(ends.top) + t * (std::log(ends.bottom) - std::log(ends.top)))
                       : ends.top + t * (ends.bottom - ends.top);
  }
  for (std::uint32_t c = 0; c < p.w; ++c) {
    const double d = d0 + (d1 - d0) * static_cast<double>(c) / (p.w - 1.0);
    for (std::uint32_t r = 0; r < p.h; ++r) {
      const auto sample = sample_section_value(section, d, row_level[r]);
      // Coverage is the share of the interpolation weight that came from finite values. Pixels
      // with next to none are left as background, and the negated comparison also drops a NaN
      // coverage. Above the threshold the colour's alpha is multiplied by the coverage, so the
      // field fades out towards missing data: alpha 255 at coverage 0.5 is drawn with 128.
      if (!sample || !(sample->coverage > 0.04f)) continue;
      const Color col = detail::ramp_color(ctx.style.colors, detail::value_fraction(ctx.style, sample->value));
      const float a = std::clamp(std::round(static_cast<float>(alpha_of(col)) * sample->coverage), 0.0f, 255.0f);
      if (a > 0.0f)
        blend_pixel(ctx.canvas, std::int64_t{p.x} + c, std::int64_t{p.y} + r,
                    with_alpha(col, static_cast<std::uint8_t>(a)));
    }
  }
}

// The distance ticks inside the section's distances (a regular tick may lie
// up to a quarter step beyond the last one).
std::vector<double> distance_axis_ticks(const ScalarSection& s) {
  const double d0 = s.distances_km.front(), d1 = s.distances_km.back();
  // Asks for about six intervals, but never for a step under 1 km, as draw_axes labels these ticks
  // with whole numbers. A section 1200 km long passes 200 to nice_step.
  const double step = std::max(nice_step(std::fabs(d1 - d0) / 6.0), 1.0);
  std::vector<double> out;
  for (double t : distance_ticks(d0, d1, step))
    if (t >= d0 && t <= d1) out.push_back(t);
  return out;
}

void draw_grid(StageContext& ctx) {
  const PlotRect& p = ctx.plot;
  const auto& s = ctx.working;
  const std::vector<double> vt = vertical_ticks(s.axis);
  const auto hline = [&](double v, Color c) {
    if (auto y = y_of(s.axis, p, v)) draw_line(ctx.canvas, p.x, *y, p.x + p.w - 1.0, *y, c, 1, p);
  };
  for (double v : vt) hline(v, ctx.options.grid_major_color);
  // Minor lines sit halfway between neighbouring major ones in axis units, not in pixels: between
  // 200 and 400 comes 300. The bound is written k + 1 < size because size() - 1 would wrap around
  // for an empty tick list.
  for (std::size_t k = 0; k + 1 < vt.size(); ++k) hline((vt[k] + vt[k + 1]) / 2.0, ctx.options.grid_minor_color);
  const std::vector<double> dt = distance_axis_ticks(s);
  const auto vline = [&](double d, Color c) {
    const double x = x_of(s, p, d);
    draw_line(ctx.canvas, x, p.y, x, p.y + p.h - 1.0, c, 1, p);
  };
  for (double d : dt) vline(d, ctx.options.grid_major_color);
  for (std::size_t k = 0; k + 1 < dt.size(); ++k) vline((dt[k] + dt[k + 1]) / 2.0, ctx.options.grid_minor_color);
}

// Draws barbs at a thinned selection of the section's own grid points. render_section has already
// matched rows and columns to the section and checked the array lengths, and the indexing here
// relies on that.
void draw_wind(StageContext& ctx, const SectionWindOverlay& w) {
  const PlotRect& p = ctx.plot;
  const auto& s = ctx.working;
  std::vector<std::uint64_t> cols;
  if (w.max_columns > 0) {
    // A column limit takes precedence over the stride. The k columns are spread evenly from the
    // first to the last, each rounded to the nearest: 4 out of 11 gives 0, 3, 7 and 10. A single
    // column needs its own branch, since the formula divides by k - 1.
    const std::uint64_t k = std::min(w.max_columns, w.columns);
    if (k >= 2) {
      for (std::uint64_t j = 0; j < k; ++j)
        cols.push_back(std::min((j * (w.columns - 1) + (k - 1) / 2) / (k - 1), w.columns - 1));
    } else if (k == 1) {
      cols.push_back(0);
    }
  } else {
    const std::uint64_t t = std::max<std::uint64_t>(w.column_stride, 1);
    for (std::uint64_t c = 0; c < w.columns; c += t) cols.push_back(c);
  }
  // A stride of 0 counts as 1, as for the columns above; the loop would otherwise never advance.
  const std::uint64_t u = std::max<std::uint64_t>(w.level_stride, 1);
  const double d0 = s.distances_km.front(), d1 = s.distances_km.back();
  for (std::uint64_t r = 0; r < w.rows; r += u) {
    for (std::uint64_t c : cols) {
      const std::uint64_t i = r * w.columns + c;
      const float dx = w.dir_x[i], dy = w.dir_y[i], sp = w.speed[i];
      if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(sp) || sp < w.min_speed) continue;
      const double d = s.distances_km[c], level = s.axis.levels[r];
      if (s.terrain) {
        if (auto g = terrain_surface_on_axis(*s.terrain, s.axis, d)) {
          // Under the ground means a smaller value on a height axis but a larger one on a pressure
          // axis. A barb exactly at the ground level is kept.
          const bool under = s.axis.kind == VerticalKind::Height ? level < *g : level > *g;
          if (under) continue;
        }
      }
      if (d < d0 || d > d1) continue;
      const auto a = axis_fraction(s.axis, level);
      if (!a) continue;
      const double f = std::fabs(d1 - d0) <= kEpsilon ? 0.0 : (d - d0) / (d1 - d0);
      draw_wind_barb(ctx.canvas, p.x + f * (p.w - 1.0), p.y + *a * (p.h - 1.0), dx, dy, sp, w.barbs, p);
    }
  }
}

// Fills each column from its ground row to the bottom of the plot, then paints the edge over the
// top of that fill, so the order of the loops matters. Columns where ground_row finds nothing keep
// the field as it is.
void draw_terrain(StageContext& ctx) {
  const PlotRect& p = ctx.plot;
  const auto& o = ctx.options;
  const std::int64_t T = std::clamp<std::int64_t>(scaled(2.0, ctx.scale), 1, 4);
  const std::int64_t b = std::int64_t{p.y} + p.h - 1;
  for (std::uint32_t c = 0; c < p.w; ++c) {
    const auto ground = ground_row(ctx, c);
    if (!ground) continue;
    const std::int64_t yg = *ground;
    const std::int64_t x = std::int64_t{p.x} + c;
    const std::int64_t N = yg > b ? 1 : b - yg + 1;
    for (std::int64_t k = 0; k < N; ++k) {
      // The gradient is stretched over each column separately: with the ground at row 300 and the
      // bottom at 400, row 350 is halfway between the two terrain colours. A column of one row
      // would divide zero by zero, so it takes the top colour.
      const double t = N < 2 ? 0.0 : std::min(static_cast<double>(k) / static_cast<double>(b - yg), 1.0);
      Color col = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const double ta = (o.terrain_top >> shift) & 0xFF, tb = (o.terrain_bottom >> shift) & 0xFF;
        col |= static_cast<Color>(std::clamp(std::round(ta + t * (tb - ta)), 0.0, 255.0)) << shift;
      }
      blend_pixel(ctx.canvas, x, yg + k, col);
    }
    for (std::int64_t k = 0; k < T; ++k) blend_pixel(ctx.canvas, x, yg + k, o.terrain_edge);
    // A fainter row above the edge softens the step between columns. It is left out when the
    // ground is at the plot's top row, where it would land outside the plot.
    if (yg > p.y) blend_pixel(ctx.canvas, x, yg - 1, with_alpha(o.terrain_edge, 155));
  }
}

void draw_axes(StageContext& ctx) {
  const PlotRect& p = ctx.plot;
  const auto& s = ctx.working;
  const auto& o = ctx.options;
  const float sc = ctx.scale;
  const Color shadow = with_alpha(o.background_top, 175);
  draw_rect_outline(ctx.canvas, p, o.frame_color, 2);
  for (double v : vertical_ticks(s.axis)) {
    const auto y = y_of(s.axis, p, v);
    if (!y) continue;
    draw_line(ctx.canvas, p.x - static_cast<double>(scaled(7, sc)), *y, p.x, *y, o.tick_color, 1, std::nullopt);
    const std::string text = s.axis.height_units == HeightUnits::Kilometers ? format_value_label(static_cast<float>(v))
                                                                            : base_round_label(v);
    const std::int64_t w = measure_text_width(text, 1, sc);
    draw_section_text(ctx.canvas, std::int64_t{p.x} - scaled(10, sc) - w, round_px(*y) - scaled(7, sc), text,
                      o.text_color, 1, shadow);
  }
  for (double d : distance_axis_ticks(s)) {
    const double x = x_of(s, p, d);
    const double yb = p.y + p.h - 1.0;
    draw_line(ctx.canvas, x, yb, x, yb + static_cast<double>(scaled(7, sc)), o.tick_color, 1, std::nullopt);
    const std::string text = base_round_label(d);
    const std::int64_t w = measure_text_width(text, 1, sc);
    std::int64_t left = round_px(x) - w / 2;
    const std::int64_t lo = p.x, hi = std::int64_t{p.x} + p.w - w - 1;
    // Labels are centred on their tick but kept within the plot's width. With the plot starting at
    // 82 and 1190 wide, a 30 pixel label for the last tick at 1271 would start at 1256 and is
    // moved to 1241. A label wider than the plot leaves no valid range for std::clamp, so it
    // starts at the left edge.
    left = hi < lo ? std::max<std::int64_t>(lo, 0) : std::clamp(left, lo, hi);
    draw_section_text(ctx.canvas, left, std::int64_t{p.y} + p.h + scaled(10, sc) - 1, text, o.text_color, 1, shadow);
  }
  std::string title = "Pressure (hPa)";
  if (s.axis.kind == VerticalKind::Height) {
    title = s.axis.height_units == HeightUnits::Meters       ? "Height (m)"
            : s.axis.height_units == HeightUnits::Kilometers ? "Height (km)"
                                                             : "Height";
  }
  const std::int64_t w = measure_text_width(title, 1, sc);
  draw_section_text(ctx.canvas, std::int64_t{p.x} - scaled(12, sc) - w, std::int64_t{p.y} - scaled(22, sc), title,
                    o.text_color, 1, shadow);
}

void draw_distance_labels(StageContext& ctx) {
  const PlotRect& p = ctx.plot;
  const auto& o = ctx.options;
  const float sc = ctx.scale;
  const auto& attrs = ctx.working.metadata.attributes;
  const std::string title = "Distance (km)";
  const std::int64_t tw = measure_text_width(title, 1, sc);
  draw_section_text(ctx.canvas, std::int64_t{p.x} + (std::int64_t{p.w} - tw) / 2,
                    std::int64_t{p.y} + p.h + scaled(36, sc) - 1, title, o.text_color, 1, std::nullopt);
  const std::int64_t route_y = std::int64_t{p.y} + p.h + scaled(62, sc) - 1;
  // The fallback stands in only for a missing key; an attribute that is present but empty stays
  // empty.
  const auto attr = [&](const char* key, const char* fallback) {
    auto it = attrs.find(key);
    return it != attrs.end() ? it->second : std::string(fallback);
  };
  const std::string a = "A  " + attr("start_label", "Start");
  const std::string b = "B  " + attr("end_label", "End");
  draw_section_text(ctx.canvas, p.x, route_y, a, o.text_color, 1, std::nullopt);
  const std::int64_t bw = measure_text_width(b, 1, sc);
  draw_section_text(ctx.canvas, std::int64_t{p.x} + p.w - bw - 1, route_y, b, o.text_color, 1, std::nullopt);
  if (auto it = attrs.find("route_label"); it != attrs.end() && !it->second.empty()) {
    const std::int64_t rw = measure_text_width(it->second, 1, sc);
    if (rw + scaled(40, sc) < p.w)
      draw_section_text(ctx.canvas, std::int64_t{p.x} + (std::int64_t{p.w} - rw) / 2, route_y, it->second,
                        detail::muted_text_color(o), 1, std::nullopt);
  }
}

}  // namespace

// Settles the scale and the plot rectangle that everything else is placed by. On success the plot
// is at least 2 by 2 pixels, which keeps the divisions by p.w - 1 and p.h - 1 in the stages from
// being by zero.
std::expected<SectionLayout, CrossSectionError> section_layout(const SectionRenderOptions& o) {
  if (o.width < 2 || o.height < 2) return std::unexpected(section_error(CrossSectionErrorKind::RenderTooSmall));
  float s = 0.0f;
  if (o.scale && *o.scale > 0.0f && std::isfinite(*o.scale)) {
    s = *o.scale;
  } else {
    // Without a usable scale of its own, the image gets one from its width: 2800 pixels gives 2,
    // and 700 is held at 1.
    s = std::clamp(static_cast<float>(o.width) / 1400.0f, 1.0f, 6.0f);
  }
  std::int64_t l = o.margin_left, r = o.margin_right, t = o.margin_top, b = o.margin_bottom;
  // Only this exact set of four margins grows with the scale; at scale 2 it becomes 164, 256, 128
  // and 172. If even one of them differs, all four are taken as plain pixels.
  if (l == 82 && r == 128 && t == 64 && b == 86) {
    l = scaled(82, s), r = scaled(128, s), t = scaled(64, s), b = scaled(86, s);
  }
  if (std::int64_t{o.width} < l + r || std::int64_t{o.height} < t + b)
    return std::unexpected(section_error(CrossSectionErrorKind::NoPlotArea));
  const std::int64_t w = std::int64_t{o.width} - l - r, h = std::int64_t{o.height} - t - b;
  if (w < 2 || h < 2) return std::unexpected(section_error(CrossSectionErrorKind::NoPlotArea));
  return SectionLayout{s, PlotRect{static_cast<std::uint32_t>(l), static_cast<std::uint32_t>(t),
                                   static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)}};
}

std::expected<RenderedSection, CrossSectionError> render_section(const ScalarSection& section,
                                                                 const SectionRenderOptions& o) {
  const auto total = Clock::now();
  RenderedSection out;
  SectionRenderTimings& tm = out.timings;
  auto t = Clock::now();
  TESSOR_ASSIGN_OR_RETURN(const auto layout, section_layout(o));
  // A section not built by the constructors is refused rather than read out
  // of bounds.
  if (section.distances_km.size() < 2) return std::unexpected(section_error(CrossSectionErrorKind::TooFewSamples));
  if (section.values.size() != section.distances_km.size() * section.axis.levels.size())
    return std::unexpected(shape_mismatch(
        "scalar section values", section.distances_km.size() * section.axis.levels.size(), section.values.size()));
  // The canvas is allocated below: a larger one is refused.
  if (std::uint64_t{o.width} * o.height > MAX_RENDER_PIXELS)
    return std::unexpected(section_error(CrossSectionErrorKind::RenderTooLarge));
  tm.layout_ms = since(t);
  t = Clock::now();
  // A copy with NaN under the ground, used for the style, the contours and the stage context. The
  // caller's section stays unchanged.
  const ScalarSection working = masked_below_terrain(section);
  tm.mask_ms = since(t);
  t = Clock::now();
  TESSOR_ASSIGN_OR_RETURN(const auto style, resolve_section_style(o, working));
  tm.style_ms = since(t);
  t = Clock::now();
  SectionCanvas canvas = new_section_canvas(o.width, o.height, layout.scale);
  const PlotRect p = layout.plot;
  fill_vertical_gradient(canvas, 0, 0, o.width, o.height, o.background_top, o.background_bottom);
  fill_vertical_gradient(canvas, p.x, p.y, p.w, p.h, o.plot_top, o.plot_bottom);
  tm.background_ms = since(t);
  StageContext ctx{canvas, o, working, style, p, layout.scale};
  t = Clock::now();
  // The fill samples the section as given, not the masked copy. Masked corners would lower the
  // coverage near the ground and fade the colours there; this way they run on below the ground
  // line, and draw_terrain paints over them later.
  fill_field(ctx, section);
  tm.fill_ms = since(t);
  if (o.draw_grid) {
    t = Clock::now();
    draw_grid(ctx);
    tm.grid_ms = since(t);
  }
  if (!style.isotherm_levels.empty()) {
    const ContourTimings ct = draw_section_contours(
        canvas, p, working, working, style.isotherm_levels, style.zero_line, o.contour_color, o.zero_line_color,
        style.units ? std::optional<std::string_view>(*style.units) : std::nullopt);
    tm.contour_extract_ms += ct.build_ms;
    tm.contour_draw_ms += ct.draw_ms;
  }
  for (const SectionOverlay& ov : o.overlays) {
    // An overlay is masked by its own terrain, not by that of the main section, so one without
    // terrain keeps its values below the ground.
    const ScalarSection masked = masked_below_terrain(ov.section);
    const ContourTimings ct =
        draw_section_contours(canvas, p, masked, working, ov.isotherm_levels, ov.zero_line, ov.contour_color,
                              ov.zero_line_color, ov.units ? std::optional<std::string_view>(*ov.units) : std::nullopt);
    tm.contour_extract_ms += ct.build_ms;
    tm.contour_draw_ms += ct.draw_ms;
  }
  if (o.wind) {
    t = Clock::now();
    const SectionWindOverlay& w = *o.wind;
    const std::uint64_t expected = working.distances_km.size() * working.axis.levels.size();
    const auto found = base_checked_product(w.rows, w.columns);
    // Rows and columns must match the section exactly, while the arrays may be longer than needed.
    // draw_wind indexes them without further checks, so this has to come first.
    if (w.rows != working.axis.levels.size() || w.columns != working.distances_km.size() || w.dir_x.size() < expected ||
        w.dir_y.size() < expected || w.speed.size() < expected)
      return std::unexpected(shape_mismatch("wind overlay", expected, found));
    draw_wind(ctx, w);
    tm.wind_ms = since(t);
  }
  if (working.terrain) {
    t = Clock::now();
    draw_terrain(ctx);
    tm.terrain_ms = since(t);
  }
  if (o.draw_axes) {
    t = Clock::now();
    draw_axes(ctx);
    tm.axes_ms = since(t);
  }
  t = Clock::now();
  detail::draw_title_line(ctx);
  detail::draw_legend(ctx);
  tm.annotation_ms = since(t);
  t = Clock::now();
  draw_distance_labels(ctx);
  tm.distance_labels_ms = since(t);
  if (o.draw_colorbar) {
    t = Clock::now();
    detail::draw_colorbar(ctx);
    tm.colorbar_ms = since(t);
  }
  // The buffer is moved out, not copied, so no stage may paint after this point.
  out.pixels = std::move(canvas.pixels);
  out.width = o.width;
  out.height = o.height;
  tm.total_ms = since(total);
  return out;
}

}  // namespace skarvel::section
