/*
 * Draws the colorbar beside or below the map: colour fill, dividers, frame, tick marks, tick
 * labels and finally the units text. draw_colorbar first fixes the bar's rectangle, then takes the
 * ticks from colorbar_ticks and derives their spacing, which decides how many decimals the labels
 * get. Fill, dividers and ticks all map values linearly from the first stop to the last, so they
 * line up with one another. A colormap with fewer than two stops gets no bar, but its units text
 * is still drawn.
 */
#include "skarvel_render/panel/colorbar.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/num.hpp"
#include "base/text/utf8.hpp"
#include "skarvel_render/text/text.hpp"
#include "rasterize/pixels.hpp"
#include "panel/saturating.hpp"

namespace skarvel::render {
namespace {

using saturating::add;
using saturating::kMax;
using saturating::sub;

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The value must fit 64 bits.
std::int64_t round_away(double v) { return static_cast<std::int64_t>(std::round(v)); }

// Mixes the ink into the pixel by its alpha and leaves the pixel opaque. An ink of 40 at alpha 190
// over 200 gives 200 * 0.255 + 40 * 0.745, rounded to 81. Positions outside the canvas are
// ignored.
void blend_ink(Canvas& c, std::int64_t x, std::int64_t y, Rgba ink) {
  if (x < 0 || y < 0 || x >= c.width || y >= c.height) return;
  std::uint8_t* p = c.pixels.data() + (static_cast<std::size_t>(y) * c.width + static_cast<std::size_t>(x)) * 4;
  const double a = ink.a / 255.0;
  const std::uint8_t in[3] = {ink.r, ink.g, ink.b};
  for (int k = 0; k < 3; ++k)
    p[k] = static_cast<std::uint8_t>(std::clamp(std::round(p[k] * (1 - a) + in[k] * a), 0.0, 255.0));
  p[3] = 255;
}

// A zero word stands for an ink that was not set, so that value cannot be asked for as a colour.
Rgba or_default(Rgba ink, Rgba fallback) { return ink.word() == 0 ? fallback : ink; }

// Number of stops <= v (the stops ascend).
std::size_t count_le(const std::vector<double>& stops, double v) {
  // A value equal to a stop counts that stop, so it belongs to the band above: with stops 0, 10,
  // 20 the value 10 gives 2.
  return static_cast<std::size_t>(std::upper_bound(stops.begin(), stops.end(), v) - stops.begin());
}

// Used for vertical bars, whose labels are sorted before they are thinned. The position is the row
// of the text's top edge.
struct TickLabel {
  double value;
  std::int64_t position;
  std::string text;
};

}  // namespace

// Returns nothing when the step needs at most one decimal or is unusable, which leaves the label
// to the axis format. A step of 0.25 becomes whole at two decimals, so 0.5 is written "0.50" and
// trimmed to "0.5".
std::optional<std::string> fine_tick_label(double value, double step) {
  // A step finer than a tenth gets the decimals it needs, or neighbouring
  // ticks would share one label (every tick of a 0.010 .. 0.016 bar read "0").
  if (!std::isfinite(value) || !std::isfinite(step) || !(step > 0.0)) return std::nullopt;
  // The fewest decimals that make the step a whole, non-zero number (a step
  // of 2e-7 is not "whole" at no decimals for lying within 1e-6 of zero).
  int digits = 0;
  // The limit of 12 decimals ends the search for steps such as a third, which become whole at no
  // power of ten.
  while (digits < 12) {
    const double scaled = step * std::pow(10.0, digits);
    if (std::round(scaled) != 0.0 && std::abs(scaled - std::round(scaled)) <= 1e-6 * std::max(1.0, std::abs(scaled)))
      break;
    ++digits;
  }
  if (digits <= 1) return std::nullopt;
  std::string text = base::num::fixed(value, digits);
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    // "1.00" has become "1." by now and loses its point as well.
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  // A small negative value can round to "-0.00", which the trimming turns into "-0".
  if (text == "-0") text = "0";
  return text;
}

std::string colorbar_tick_label(double value, double step) {
  // Whole numbers and tenths read as the axis labels do.
  return fine_tick_label(value, step).value_or(format_axis_label(value));
}

// t runs from 0 at the first stop to 1 at the last and is clamped. Colours pair with stops by
// index, and the last colour repeats when there are fewer colours than stops. Unusable input gives
// a default Rgba.
Rgba sample_color_ramp(const std::vector<double>& stops, const std::vector<Rgba>& colors, double t) {
  if (stops.empty() || colors.empty()) return {};
  const double first = stops.front(), last = stops.back();
  // Also refuses a single stop, where first equals last; the n - 2 below relies on that.
  if (!std::isfinite(first) || !std::isfinite(last) || first >= last) return {};
  if (colors.size() == 1) return colors[0];
  const double v = first + (last - first) * std::clamp(t, 0.0, 1.0);
  if (v <= first) return colors.front();
  if (v >= last) return colors.back();
  const std::size_t n = stops.size();
  // The stop at or below v, limited so that i + 1 exists. With stops 0, 10, 20 and t = 0.75, v is
  // 15, the count is 2, i is 1 and u is 0.5: halfway between colours 1 and 2.
  const std::size_t i = std::min(std::max<std::size_t>(count_le(stops, v), 1) - 1, n - 2);
  double u = 0.0;
  // Two equal neighbouring stops keep u at 0 instead of dividing by zero.
  if (stops[i + 1] > stops[i]) u = std::clamp((v - stops[i]) / (stops[i + 1] - stops[i]), 0.0, 1.0);
  const Rgba a = colors[std::min(i, colors.size() - 1)];
  const Rgba b = colors[std::min(i + 1, colors.size() - 1)];
  auto mix = [u](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(std::clamp(std::round(x + (y - x) * u), 0.0, 255.0));
  };
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

// A usable requested step counts from the first stop itself. The automatic step places ticks on
// its own whole multiples, so the first tick may lie above the first stop.
std::vector<double> colorbar_ticks(double first, double last, std::optional<double> step) {
  std::vector<double> out;
  const double range = last - first;
  // A usable step: positive, finite, and at most 1000 ticks over the range.
  if (step && *step > 0 && std::isfinite(*step) && std::isfinite(range) && range / *step <= 1000.0) {
    for (std::size_t i = 0;; ++i) {
      const double v = first + static_cast<double>(i) * *step;
      // A hundredth of a step is allowed past the end, so rounding does not lose the tick at the
      // last stop.
      if (!(v <= last + 0.01 * *step)) break;
      out.push_back(v);
    }
    return out;
  }
  // An empty, reversed or non-finite range gives a single tick at its start.
  if (!(range > 0) || !std::isfinite(range)) {
    out.push_back(first);
    return out;
  }
  // Aims at about ten steps and rounds to 1, 2, 5 or 10 times a power of ten. A range of 45 gives
  // 4.5 raw and a step of 5, so a bar from 0 to 45 has ticks 0, 5 and so on up to 45.
  const double raw = range / 10.0;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double n = raw / magnitude;
  const double s = n < 1.5 ? magnitude : n < 3.5 ? 2 * magnitude : n < 7.5 ? 5 * magnitude : 10 * magnitude;
  // Each tick is a whole multiple of the step, not a running sum: adding the
  // step again and again drifts, and the tick at zero of a -1 .. 1 bar would
  // come out as -1.1e-16 and read "-0".
  const double k0 = std::ceil(first / s);
  // k0 is the first multiple inside the range: a start of -7 with step 5 gives -1, hence a tick at
  // -5. The size limit ends the loop when k0 is so large that adding k no longer changes it.
  for (double k = 0; out.size() <= 100000; k += 1) {
    const double v = (k0 + k) * s;
    if (!(v <= last + 0.01 * s)) break;
    out.push_back(v);
  }
  return out;
}

void draw_colorbar(Canvas& canvas, const ChromeLayout& layout, const PreparedRender& req,
                   const std::optional<DataFrameRect>& frame) {
  if (!req.show_colorbar) return;
  const bool vertical = req.metrics.style_flag != 0;
  const std::uint32_t s1 = std::max(layout.text_step, 1u);
  const DiscreteColormap& cm = req.colormap;
  // Levels and colours meant for the bar take precedence over the map's own, and each is chosen by
  // itself.
  const std::vector<double>& stops = cm.bar_levels.size() >= 2 ? cm.bar_levels : cm.levels;
  const std::vector<Rgba>& colors = !cm.bar_colors.empty() ? cm.bar_colors : cm.colors;
  const Rgba frame_ink = or_default(req.metrics.bar_frame_ink, {90, 96, 108, 255});
  const Rgba divider_ink = or_default(req.metrics.bar_divider_ink, {36, 40, 48, 190});
  const Rgba tick_ink = or_default(req.metrics.bar_tick_ink, {90, 96, 108, 255});
  const Rgba label_ink = req.metrics.bar_label_ink;

  // 1. Placement, docked to the data frame when asked.
  std::uint32_t x = layout.bar_x, y = layout.bar_y, w = layout.bar_width, h = layout.bar_height;
  const std::uint32_t mx = layout.map_x, my = layout.map_y;
  if (req.frame && req.frame->frame_colorbar && frame) {
    if (vertical) {
      const std::uint32_t g = std::clamp(2 * s1, 4u, 8u);
      // Docking moves the bar towards the frame but not further away: the smaller x wins, and
      // below a horizontal frame the smaller y does.
      x = std::min(x, add(add(mx, frame->x1), g));
    } else {
      const std::uint32_t fw = sub(frame->x1, frame->x0);
      // Keeps the indent the layout gave the bar, up to a quarter of the frame. A frame 400 wide
      // with an indent of 30 gets a bar of 340. It has to be read before x is overwritten.
      const std::uint32_t inset = std::min(fw / 4, sub(x, mx));
      x = add(add(mx, frame->x0), inset);
      // Halving kMax first keeps the doubled indent within 32 bits.
      w = std::max(sub(fw, 2 * std::min(inset, kMax / 2)), 1u);
      y = std::min(y, add(add(add(my, frame->y1), layout.label_line_height), 8));
    }
  }
  const std::size_t n = stops.size();
  const double first = n ? stops.front() : 0.0, last = n ? stops.back() : 0.0, range = last - first;
  const std::vector<double> ticks = n ? colorbar_ticks(first, last, req.colorbar_tick_step) : std::vector<double>{};
  // Taken from the ticks so that a step picked automatically also sets the decimals. With a single
  // tick it is 0, and the label falls back to the axis format.
  const double tick_step = ticks.size() >= 2 ? ticks[1] - ticks[0] : 0.0;
  // Exclusive ends, cut to the canvas. x + w is added in 64 bits because it could wrap in 32.
  const std::uint32_t right = static_cast<std::uint32_t>(std::min<std::uint64_t>(canvas.width, std::uint64_t{x} + w));
  const std::uint32_t bottom = static_cast<std::uint32_t>(std::min<std::uint64_t>(canvas.height, std::uint64_t{y} + h));
  const bool degenerate = !std::isfinite(first) || !std::isfinite(last) || first >= last;

  if (n >= 2) {
    // 4. Fill.
    auto colour_at = [&](double t) -> Rgba {
      if (req.continuous_colorbar) return sample_color_ramp(stops, colors, t);
      if (degenerate || colors.empty()) return {};
      const double v = first + range * std::min(std::max(t, 0.0), 1.0);
      const std::size_t k = count_le(stops, v);
      // The top value counts all n stops, and the limit n - 2 puts it into the last band: stops 0,
      // 10, 20 at t = 1 give band 1. Missing colours repeat the last one.
      const std::size_t idx = std::min({k > 0 ? k - 1 : 0, n - 2, colors.size() - 1});
      return colors[idx];
    };
    if (vertical) {
      for (std::uint32_t row = y; row < bottom; ++row) {
        // Sampled at the pixel's centre, with high values at the top: the first row of a bar 100
        // high has t = 0.995. Dividing by the full height keeps the colours in place when the
        // canvas cuts the bar.
        const Rgba c = colour_at(1.0 - (static_cast<double>(row - y) + 0.5) / std::max(h, 1u));
        for (std::uint32_t col = x; col < right; ++col) put_pixel_clipped(canvas, col, row, c);
      }
    } else {
      for (std::uint32_t col = x; col < right; ++col) {
        const Rgba c = colour_at((static_cast<double>(col - x) + 0.5) / std::max(w, 1u));
        for (std::uint32_t row = y; row < bottom; ++row) put_pixel_clipped(canvas, col, row, c);
      }
    }
    // 5. Dividers.
    if (!req.continuous_colorbar && n != 2 && !degenerate) {
      // Inner stops only; the outer two coincide with the frame.
      for (std::size_t l = 1; l + 1 < n; ++l) {
        const double f = std::clamp((stops[l] - first) / range, 0.0, 1.0);
        if (vertical) {
          const std::int64_t row = std::int64_t{y} + round_away((1 - f) * h);
          if (row < bottom) {
            // Leaves out the first and last column, where the frame goes.
            for (std::int64_t col = std::int64_t{x} + 1; col + 2 <= std::int64_t{right}; ++col)
              blend_ink(canvas, col, row, divider_ink);
          }
        } else {
          const std::int64_t col = std::int64_t{x} + round_away(f * w);
          if (col < canvas.width) {
            for (std::int64_t row = std::int64_t{y} + 1; row + 2 <= std::int64_t{bottom}; ++row)
              blend_ink(canvas, col, row, divider_ink);
          }
        }
      }
    }
    // 6. Frame.
    if (right > x && bottom > y) {
      // An empty bar is excluded above, since bottom - 1 and right - 1 would otherwise fall
      // outside it. A bar cut by the canvas gets its closing line at the cut.
      for (std::uint32_t col = x; col < right; ++col) {
        put_pixel_clipped(canvas, col, y, frame_ink);
        put_pixel_clipped(canvas, col, bottom - 1, frame_ink);
      }
      for (std::uint32_t row = y; row < bottom; ++row) {
        put_pixel_clipped(canvas, x, row, frame_ink);
        put_pixel_clipped(canvas, right - 1, row, frame_ink);
      }
    }
    if (range > 0) {
      // 7. Tick marks.
      for (double t : ticks) {
        const double f = (t - first) / range;
        // A tick may lie slightly past the last stop, by the tolerance in colorbar_ticks. It gets
        // no mark, but its label is still placed.
        if (!(f >= 0 && f <= 1)) continue;
        if (vertical) {
          const std::int64_t row = std::int64_t{y} + round_away((1 - f) * h);
          if (row >= bottom) continue;
          for (std::int64_t k = 0; k < 4; ++k) put_pixel_clipped(canvas, std::int64_t{x} + w + k, row, tick_ink);
        } else if (y > 3) {
          const std::int64_t col = std::int64_t{x} + round_away(f * w);
          for (std::int64_t k = 1; k <= 3; ++k) put_pixel_clipped(canvas, col, std::int64_t{y} - k, tick_ink);
        }
      }
      // 8. Tick labels, thinned greedily: a label is dropped when it would
      // touch the last one kept. They are measured at the scale they are
      // drawn at (never below 1), so that kept labels never overlap when the
      // chrome is scaled up.
      const float measure_scale = std::max(layout.label_scale, 1.0f);
      const std::int64_t line = text_line_height_px(layout.text_step, measure_scale, false);
      if (vertical) {
        const std::int64_t top = std::min<std::int64_t>(std::int64_t{bottom} - 1, y);
        std::vector<TickLabel> labels;
        for (double t : ticks) {
          const double f = (t - first) / range;
          if (!std::isfinite(f)) continue;
          std::int64_t pos = round_away(y + (1 - f) * h) - line / 2;
          // Centred on the tick, then kept within the bar's rows. The inner max holds the upper
          // limit at or above the lower one, as std::clamp requires, when the bar is lower than a
          // line of text.
          pos = std::clamp(pos, top, std::max<std::int64_t>(std::int64_t{bottom} - line, top));
          labels.push_back({t, pos, colorbar_tick_label(t, tick_step)});
        }
        // Values rise upwards while rows count downwards, so the ticks arrive bottom first. After
        // sorting, the thinning starts from the top, and the topmost label is kept.
        std::stable_sort(labels.begin(), labels.end(),
                         [](const TickLabel& a, const TickLabel& b) { return a.position < b.position; });
        std::vector<TickLabel> drawn;
        for (auto& l : labels) {
          // With a line of 20 and a step of 4, the next label must start more than 28 rows below
          // the last one kept.
          if (!drawn.empty() && !(l.position > drawn.back().position + line + 2 * std::int64_t{s1})) continue;
          drawn.push_back(std::move(l));
        }
        const auto lx = static_cast<std::int32_t>(std::min<std::uint64_t>(std::uint64_t{x} + w + 6ull * s1, INT32_MAX));
        for (const auto& l : drawn) {
          draw_text(canvas, l.text, lx, static_cast<std::int32_t>(l.position), label_ink, layout.text_step,
                    layout.label_scale, false);
        }
      } else {
        const std::int64_t left = std::min<std::int64_t>(std::int64_t{canvas.width} - 1, x);
        const std::int64_t span = std::int64_t{right} - left;
        std::optional<std::pair<std::int64_t, std::int64_t>> last_label;  // left edge, width
        const auto ty =
            static_cast<std::int32_t>(std::max<std::int64_t>(std::int64_t{y} - layout.label_line_height, 0));
        for (double t : ticks) {
          const double f = (t - first) / range;
          const std::string text = colorbar_tick_label(t, tick_step);
          const std::int64_t tw = text_width_px(text, layout.text_step, measure_scale, false);
          // A label as wide as the visible bar is skipped and does not count as the last one kept.
          if (tw >= span) continue;
          const std::int64_t centre = static_cast<std::int64_t>(x + f * w);
          const std::int64_t lx = std::clamp(centre - tw / 2, left, std::max(std::int64_t{right} - tw, left));
          // Thinned from the left with a wider gap: after a label at 100 that is 40 wide, at step
          // 4, the next must start beyond 164.
          if (last_label && !(lx > last_label->first + last_label->second + 6 * std::int64_t{s1})) continue;
          last_label = {lx, tw};
          draw_text(canvas, text, static_cast<std::int32_t>(lx), ty, label_ink, layout.text_step, layout.label_scale,
                    false);
        }
      }
    }
  }
  // 9. The label text: the units as the field gives them.
  const std::string label(base::utf8::trim(req.units));
  if (label.empty()) return;
  // Measured at the scale the text is drawn at, without the lower limit of 1 that the thinning
  // applies.
  const std::int64_t W = text_width_px(label, layout.text_step, layout.label_scale, false);
  const std::int64_t L = text_line_height_px(layout.text_step, layout.label_scale, false);
  const std::int64_t gap = 4 * std::int64_t{s1};
  std::int64_t lx, ly;
  // The widest tick label, measured once it is needed.
  const auto widest_tick_label = [&] {
    std::int64_t widest = 0;
    if (range > 0) {
      for (double t : ticks)
        widest = std::max<std::int64_t>(
            widest, text_width_px(colorbar_tick_label(t, tick_step), layout.text_step, layout.label_scale, false));
    }
    return widest;
  };
  // Whether the rotated text (one line high) fits right of the tick labels.
  const auto rotated_fits = [&] {
    return std::int64_t{x} + w + 6 * std::int64_t{s1} + widest_tick_label() + gap + L <= std::int64_t{canvas.width};
  };
  // Beside a horizontal bar the text goes to its left, with its bottom on the bar's. For a
  // vertical bar the choices are above the bar, turned on its right side, and above but shifted
  // left.
  if (!vertical) {
    lx = std::max<std::int64_t>(std::int64_t{x} - W - gap, 0);
    ly = std::max<std::int64_t>(std::int64_t{y} + h - L, 0);
  } else if (std::int64_t{y} >= L + gap && std::int64_t{canvas.width} - x >= W) {
    ly = std::int64_t{y} - L - gap;
    lx = std::max<std::int64_t>(std::int64_t{x} + w / 2 - W / 2, x);
  } else if (rotated_fits() || !(std::int64_t{y} >= L + gap)) {
    // Rotated a quarter turn anticlockwise, right of the tick labels.
    const std::int64_t g = std::max<std::int64_t>(L, 1);
    const std::int64_t widest = widest_tick_label();
    const std::uint64_t sw64 = static_cast<std::uint64_t>(W + 2 * g), sh64 = static_cast<std::uint64_t>(3 * g);
    // Tested while still 64-bit, before the casts. A text needing a side over 32768 pixels is left
    // out.
    if (sw64 > (1u << 15) || sh64 > (1u << 15)) return;
    // White text on black makes the red channel a measure of coverage. The margin of g around the
    // text leaves room for strokes that reach past its nominal box.
    Canvas scratch =
        make_canvas(static_cast<std::uint32_t>(sw64), static_cast<std::uint32_t>(sh64), Rgba{0, 0, 0, 255});
    draw_text(scratch, label, static_cast<std::int32_t>(g), static_cast<std::int32_t>(g), Rgba{255, 255, 255, 255},
              layout.text_step, layout.label_scale, false);
    std::int64_t cmin = INT64_MAX, cmax = -1, rmin = INT64_MAX, rmax = -1;
    for (std::uint32_t ry = 0; ry < scratch.height; ++ry)
      for (std::uint32_t cx = 0; cx < scratch.width; ++cx)
        if (scratch.pixels[(std::size_t{ry} * scratch.width + cx) * 4] != 0) {
          cmin = std::min<std::int64_t>(cmin, cx);
          cmax = std::max<std::int64_t>(cmax, cx);
          rmin = std::min<std::int64_t>(rmin, ry);
          rmax = std::max<std::int64_t>(rmax, ry);
        }
    // cmax is still -1 when nothing was inked, and the bounds would be meaningless.
    if (cmax < 0) return;
    const std::int64_t rotated_w = rmax - rmin + 1;
    std::int64_t left = std::int64_t{x} + w + 6 * std::int64_t{s1} + widest + gap;
    // Centres the text in the room left over: with a canvas of 1000, a left of 900 and a width of
    // 20, 80 pixels are free and left becomes 940.
    left += std::max<std::int64_t>(std::int64_t{canvas.width} - left - rotated_w, 0) / 2;
    // Never past the canvas's right edge.
    left = std::max<std::int64_t>(std::min<std::int64_t>(left, std::int64_t{canvas.width} - rotated_w), 0);
    const std::int64_t top = std::int64_t{y} + h / 2 - (cmax - cmin + 1) / 2;
    for (std::int64_t ry = rmin; ry <= rmax; ++ry)
      for (std::int64_t cx = cmin; cx <= cmax; ++cx) {
        const std::uint8_t cov =
            scratch.pixels[(static_cast<std::size_t>(ry) * scratch.width + static_cast<std::size_t>(cx)) * 4];
        if (cov == 0) continue;
        const std::int64_t a = static_cast<std::int64_t>(cov) * label_ink.a;
        // Such products round to an alpha of 0 in the division below: (127 + 127) / 255 is 0,
        // while 128 gives 1.
        if (a <= 127) continue;
        // Rows of the scratch become columns, and its columns run upwards, so the text reads from
        // bottom to top.
        const std::int64_t px = left + (ry - rmin), py = top + (cmax - cx);
        if (px < 0 || py < 0 || px >= canvas.width || py >= canvas.height) continue;
        const double k = static_cast<double>((a + 127) / 255) / 255.0;
        std::uint8_t* p =
            canvas.pixels.data() + (static_cast<std::size_t>(py) * canvas.width + static_cast<std::size_t>(px)) * 4;
        const std::uint8_t in[3] = {label_ink.r, label_ink.g, label_ink.b};
        for (int c = 0; c < 3; ++c)
          p[c] = static_cast<std::uint8_t>(std::clamp(std::round(p[c] * (1 - k) + k * in[c]), 0.0, 255.0));
        p[3] = 255;
      }
    return;
  } else {
    // A bar at the canvas's right edge leaves no room for the rotated text
    // right of its tick labels: the text goes above the bar, moved left
    // until it ends at the canvas's edge.
    ly = std::int64_t{y} - L - gap;
    lx = std::int64_t{canvas.width} - W;
  }
  // Never past the canvas: a text wider than the room left starts at 0.
  lx = std::max<std::int64_t>(std::min<std::int64_t>(lx, std::int64_t{canvas.width} - W), 0);
  // Above a vertical bar the text shares the rows of the subtitle line,
  // which ends at the map's right edge: the text keeps clear of it, to the
  // right of the map when it fits there, else above the subtitle.
  const auto present = [](const std::optional<std::string>& t) { return t && !base::utf8::trim(*t).empty(); };
  // Titles tied to the frame are moved by draw_titles, so the layout's subtitle row says nothing
  // about them.
  if (vertical && (present(req.subtitle_left) || present(req.subtitle_center) || present(req.subtitle_right)) &&
      !(req.frame && req.frame->frame_titles)) {
    const std::int64_t sub_top = layout.subtitle_y;
    // draw_titles uses scale 1 or label_scale depending on the variant; the larger of the two
    // covers both.
    const std::int64_t sub_bottom =
        sub_top + text_line_height_px(layout.text_step, std::max(layout.label_scale, 1.0f), false);
    const std::int64_t map_right = std::int64_t{layout.map_x} + layout.map_width;
    // Both texts must share rows, and the label must start left of the map's right edge, for them
    // to collide.
    if (lx < map_right && ly < sub_bottom && ly + L > sub_top) {
      if (map_right + gap + W <= std::int64_t{canvas.width})
        lx = map_right + gap;
      else
        ly = std::max<std::int64_t>(sub_top - L - 1, 0);
    }
  }
  // Comes after the subtitle check because that may have moved the text; the last row of text then
  // still ends on the canvas where it fits.
  ly = std::max<std::int64_t>(std::min<std::int64_t>(ly, std::int64_t{canvas.height} - L), 0);
  draw_text(canvas, label, static_cast<std::int32_t>(std::clamp<std::int64_t>(lx, INT32_MIN, INT32_MAX)),
            static_cast<std::int32_t>(std::clamp<std::int64_t>(ly, INT32_MIN, INT32_MAX)), label_ink, layout.text_step,
            layout.label_scale, false);
}

}  // namespace skarvel::render
