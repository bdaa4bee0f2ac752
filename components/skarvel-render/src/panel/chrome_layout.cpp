/*
 * Computes where the map, the colorbar and the title lines go on a canvas of a given size. A scale
 * factor turns the base bands of the metrics into pixels, the header and the bar's strip are set
 * aside, and the map gets what is left, at least one pixel each way. The aspect functions at the
 * end run the same layout and return the map's width over height, so a map shaped by them agrees
 * with the layout drawn later only if metrics, scale and flags agree too.
 */
#include "skarvel_render/panel/chrome_layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <variant>

#include "skarvel_render/request/plot_style.hpp"
#include "skarvel_render/text/text.hpp"
#include "panel/saturating.hpp"

namespace skarvel::render {
namespace {

using saturating::add;
using saturating::kMax;
using saturating::sub;

// The negated test also sends NaN to 0. Large values stop at kMax, because converting a double
// outside the target range is undefined. 2.5 gives 3.
std::uint32_t px(double v) {
  if (!(v > 0)) return 0;
  const double r = std::round(v);
  return r >= 4294967295.0 ? kMax : static_cast<std::uint32_t>(r);
}
std::uint32_t mul(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t v = std::uint64_t{a} * b;
  return v > kMax ? kMax : static_cast<std::uint32_t>(v);
}

}  // namespace

float chrome_scale_factor(std::uint32_t width, std::uint32_t height, const ChromeScale& scale) {
  return std::visit(
      [&](const auto& m) -> float {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, AreaChromeScale>) {
          // The builders never make min > max; such a value is a programming error.
          if (!(m.min_scale <= m.max_scale)) std::abort();
          // A zero side counts as 1, so the quotient never divides by zero.
          auto one = [](double v) { return v == 0 ? 1.0 : v; };
          const double s = std::sqrt(one(width) * one(height) / (one(m.base_width) * one(m.base_height)));
          return std::min(std::max(static_cast<float>(s), m.min_scale), m.max_scale);
        } else {
          return std::min(std::max(m.scale, 0.5f), 4.0f);
        }
      },
      scale);
}

// draw_colorbar tests the same flag by itself, so the two have to change together or the bar is
// drawn across the strip reserved for it.
bool vertical_colorbar(const ChromeMetrics& metrics) { return metrics.style_flag != 0; }

ChromeLayout scale_chrome_layout(std::uint32_t width, std::uint32_t height, bool colorbar, bool titles,
                                 const ChromeMetrics& metrics, const ChromeScale& scale) {
  const float s = chrome_scale_factor(width, height, scale);
  // Each band keeps at least one pixel, even when its base is 0.
  auto scaled = [&](std::uint32_t base) { return std::max(px(static_cast<double>(base) * s), 1u); };
  const std::uint32_t m = scaled(metrics.bands[0]);
  const std::uint32_t hm = scaled(metrics.bands[1]);
  const std::uint32_t bb0 = scaled(metrics.bands[2]);
  const std::uint32_t t0 = scaled(metrics.bands[3]);
  const std::uint32_t g = scaled(metrics.bands[4]);
  const std::uint32_t e = scaled(metrics.bands[5]);
  // The text step grows with the scale between 3 and 12: a scale of 1 gives ceil(3) + 1 = 4, and a
  // scale of 4 would give 13 and is held at 12.
  const auto k = static_cast<std::uint32_t>(std::clamp(std::ceil(3.0 * s) + 1.0, 3.0, 12.0));
  const std::uint32_t th = text_line_height_px(k, 1.0f, true);
  const std::uint32_t sh = text_line_height_px(k, 1.0f, false);
  const std::uint32_t g3 = std::max(px(3.0 * s), 1u);
  const std::uint32_t g5 = std::max(px(5.0 * s), 1u);
  const bool vertical = colorbar && vertical_colorbar(metrics);

  ChromeLayout out;
  out.map_x = std::min(m, sub(width, 1));
  // Room for title, gap and subtitle with a margin on either side. The sum mirrors title_y and
  // subtitle_y below; changing one alone lets the subtitle run into the map.
  const std::uint32_t header = titles ? std::max(hm, add(add(add(add(g5, th), g3), sh), g5)) : 0;
  out.map_y = std::min(header, sub(height, 1));
  // A bar below the map needs its thickness, its gap and 10 pixels more. Without one the bottom
  // band shrinks to 18 pixels or less.
  const std::uint32_t bb = colorbar && !vertical ? std::max(bb0, add(add(t0, g), 10)) : std::min(bb0, 18u);
  const std::uint32_t t = std::max(t0, 8u);
  const std::uint32_t rb = vertical ? add(add(t, g), e) : 0;
  // Both side margins go first, then the vertical bar's strip: a width of 1000 with margins of 40
  // and a strip of 100 leaves 820.
  out.map_width = std::max(sub(std::max(sub(width, mul(2, out.map_x)), 1u), rb), 1u);
  out.map_height = std::max(sub(sub(height, out.map_y), bb), 1u);
  if (vertical) {
    out.bar_x = std::min(add(add(out.map_x, out.map_width), g), sub(width, 1));
    out.bar_y = out.map_y;
    out.bar_width = t;
    out.bar_height = out.map_height;
  } else if (colorbar) {
    out.bar_x = std::min(add(out.map_x, e), sub(width, 1));
    out.bar_width = std::max(sub(out.map_width, mul(2, e)), 1u);
    out.bar_height = t;
    // Sits one gap above the canvas's bottom, but not higher than the map's lower edge, which
    // matters on very low canvases.
    out.bar_y = std::max(sub(sub(height, g), t), add(out.map_y, out.map_height));
  }
  if (titles) {
    out.title_y = g5;
    out.subtitle_y = add(add(g5, th), g3);
  }
  out.text_step = k;
  out.label_line_height = std::max(std::max(px(12.0 * s), 1u), add(sh, 6));
  if (metrics.overrides.halo)
    out.halo = Rgba{metrics.overrides.halo->r, metrics.overrides.halo->g, metrics.overrides.halo->b, 255};
  // Overrides count in thousandths, and 0 stands for unset: 1250 gives 1.25.
  out.title_scale =
      metrics.overrides.title_scale == 0 ? 1.0f : static_cast<float>(metrics.overrides.title_scale) / 1000.0f;
  out.label_scale =
      metrics.overrides.label_scale == 0 ? 1.0f : static_cast<float>(metrics.overrides.label_scale) / 1000.0f;
  return out;
}

// Returns the map's aspect and its height. The plot style comes from the environment, so equal
// arguments can give different results under another setting.
std::pair<double, double> chrome_layout_with_override(std::uint8_t chrome_type, std::uint32_t width,
                                                      std::uint32_t height, bool colorbar, bool titles,
                                                      bool keep_label_room, const ChromeScale& scale) {
  const ChromeMetrics metrics = chrome_base_metrics(chrome_type, plot_style_from_env());
  ChromeLayout l = scale_chrome_layout(width, height, colorbar, titles, metrics, scale);
  if (colorbar && keep_label_room && !vertical_colorbar(metrics)) {
    // r is the lowest row the map may reach if the tick labels above the bar are to stay clear, b
    // the map's last row. With the bar at 500, a label line of 30 and step 4, r is 446; a map
    // ending at 459 loses 13 rows. Its top stays put.
    const std::uint32_t r = sub(sub(l.bar_y, l.label_line_height), mul(6, std::max(l.text_step, 1u)));
    const std::uint32_t b = sub(add(l.map_y, l.map_height), 1);
    if (r < b) l.map_height = std::max(sub(l.map_height, b - r), 1u);
  }
  const double h = std::max(l.map_height, 1u);
  return {static_cast<double>(l.map_width) / h, h};
}

std::pair<double, double> chrome_layout_for_canvas(std::uint32_t width, std::uint32_t height, bool colorbar,
                                                   bool titles) {
  const ChromeMetrics metrics = chrome_base_metrics(0, plot_style_from_env());
  const ChromeLayout l = scale_chrome_layout(width, height, colorbar, titles, metrics, AreaChromeScale{});
  const double h = std::max(l.map_height, 1u);
  return {static_cast<double>(l.map_width) / h, h};
}

double map_aspect_for_canvas(std::uint32_t width, std::uint32_t height, bool colorbar, bool titles) {
  return chrome_layout_for_canvas(width, height, colorbar, titles).first;
}

}  // namespace skarvel::render
