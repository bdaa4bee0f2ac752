// Title line, legend and colour bar of the section image.
#include <algorithm>
#include <cmath>

#include "base/text/utf8.hpp"
#include "skarvel_cross_section/labels.hpp"
#include "skarvel_render/text/text.hpp"
#include "stages.hpp"

namespace skarvel::section {
namespace {
// Between the parts of the run times on the title line.
constexpr const char* kRunSeparator = "   ";
}  // namespace
}  // namespace skarvel::section

namespace skarvel::section::detail {

// Gathers the title, the source and the run times, lets section_title_layout decide the sizes and
// positions, and then draws them. The title sits at the plot's left edge; the other two are placed
// from the right edge inwards.
void draw_title_line(StageContext& ctx) {
  const PlotRect& p = ctx.plot;
  const auto& o = ctx.options;
  const auto& md = ctx.working.metadata;
  const float s = ctx.scale;
  const std::string title =
      md.title
          ? *md.title
          : "Cross-Section: " +
                title_with_units(ctx.style.short_title,
                                 ctx.style.units ? std::optional<std::string_view>(*ctx.style.units) : std::nullopt);
  // A label of nothing but blanks is trimmed to an empty string, which section_title_layout treats
  // as no source at all.
  const std::string src = o.source_label ? base::utf8::trim(*o.source_label) : std::string();
  std::vector<std::string> parts;
  const auto& a = md.attributes;
  // init_label wins over store_cycle, and below valid_time wins over aux_text_2. A part whose
  // attributes are all missing is simply left out.
  if (auto it = a.find("init_label"); it != a.end())
    parts.push_back("Init: " + humanize_timestamps(it->second));
  else if (auto it2 = a.find("store_cycle"); it2 != a.end())
    parts.push_back("Init: " + humanize_timestamps(it2->second));
  if (auto it = a.find("forecast_hour"); it != a.end()) parts.push_back(it->second);
  if (auto it = a.find("valid_time"); it != a.end())
    parts.push_back("Valid: " + humanize_timestamps(it->second));
  else if (md.aux_text_2)
    parts.push_back("Valid: " + humanize_timestamps(*md.aux_text_2));
  std::string run;
  // The separator goes only before the second and later parts, so the text neither starts nor ends
  // with blanks.
  for (const std::string& part : parts) run += (run.empty() ? "" : kRunSeparator) + part;

  const SectionTitleLayout l = section_title_layout(title, src, run, p, ctx.canvas.width, s);
  draw_section_text(ctx.canvas, p.x, l.title_y, l.title, o.text_color, l.title_class, std::nullopt);
  std::int64_t xr = std::int64_t{p.x} + p.w - 1;
  const Color muted = muted_text_color(o);
  if (l.source_shown) {
    const std::int64_t w = measure_text_width(src, 1, s);
    draw_section_text(ctx.canvas, xr - w, l.right_y, src, muted, 1, std::nullopt);
    // The run times end to the left of the source. This shift has to match the one in
    // section_title_layout, which shortens the title to clear these texts: with the right edge at
    // 1271 and a source 100 wide, the run ends at 1143 at scale 1.
    xr = xr - w - scaled(28, s);
  }
  if (!run.empty()) {
    const std::int64_t w = measure_text_width(run, 1, s);
    draw_section_text(ctx.canvas, xr - w, l.right_y, run, muted, 1, std::nullopt);
  }
}

namespace {
// The kind picks the sample drawn beside the text: 0 is a line in one colour, 1 a line whose right
// half takes second_color, and 2 a wind barb.
struct LegendEntry {
  std::string text;
  int kind = 0;
  Color color = 0, second_color = 0;
};
}  // namespace

namespace {
struct LegendLayout {
  std::vector<LegendEntry> entries;
  std::int64_t bx = 0, by = 0, box_w = 0, box_h = 0, lh = 0, R = 0;
};

// Collects the entries and sizes the box around them without drawing. The result is empty when
// there is nothing to explain or when the plot is too low for the box; draw_legend then leaves the
// plot untouched.
std::optional<LegendLayout> legend_layout(const StageContext& ctx) {
  const PlotRect& p = ctx.plot;
  const auto& o = ctx.options;
  const auto& st = ctx.style;
  const float s = ctx.scale;
  std::vector<LegendEntry> entries;
  // The section's own contours are listed only when there are no overlays; otherwise the overlays
  // alone describe the lines.
  if (o.overlays.empty() && !st.isotherm_levels.empty()) {
    if (st.zero_line)
      entries.push_back(
          {"Contours (" + format_contour_label(*st.zero_line, "C") + ")", 1, o.contour_color, o.zero_line_color});
    else
      entries.push_back({"Contours", 0, o.contour_color, o.contour_color});
  }
  for (const SectionOverlay& ov : o.overlays) {
    if (ov.isotherm_levels.empty() && !ov.zero_line) continue;
    std::string text = ov.label ? *ov.label : "Contours";
    if (ov.zero_line) {
      const std::optional<std::string_view> u = ov.units ? std::optional<std::string_view>(*ov.units) : std::nullopt;
      const std::string v = format_contour_label(*ov.zero_line, u);
      const std::string tu = ov.units ? base::utf8::trim(*ov.units) : std::string();
      // The unit is written out unless it is empty or Celsius: a line at 0 reads "(0)" for C and
      // "(0 m/s)" for m/s, given that the value is formatted as "0".
      if (tu.empty() || tu == "C" || tu == "c")
        text += " (" + v + ")";
      else
        text += " (" + v + " " + tu + ")";
    }
    entries.push_back({text, ov.zero_line_color != ov.contour_color ? 1 : 0, ov.contour_color, ov.zero_line_color});
  }
  if (o.wind) entries.push_back({"Wind Barbs (kt)", 2, o.wind->barbs.color, o.wind->barbs.color});
  if (entries.empty()) return std::nullopt;
  const std::int64_t lh = text_line_height(1, s);
  std::int64_t mw = 0;
  for (const auto& e : entries) mw = std::max<std::int64_t>(mw, measure_text_width(e.text, 1, s));
  const auto n = static_cast<std::int64_t>(entries.size());
  // Step from one row to the next: the text height plus some air, but at least 21 pixels at scale
  // 1. A line height of 14 gives 21, one of 18 gives 25.
  const std::int64_t R = std::max<std::int64_t>(std::max(lh + at_least_one(7, s), scaled(21, s)), 1);
  const std::int64_t I = at_least_one(10, s);
  // Wide enough for the longest text, the 44 pixels before it and 20 after, at least 160, then
  // capped by the plot's width. At scale 1 in a plot 1190 wide, a text of 120 asks for 184 and
  // gets it, the cap being 1174.
  const std::int64_t box_w =
      std::min(std::max({std::int64_t{p.w} - at_least_one(16, s), scaled(96, s), std::int64_t{1}}),
               std::max({mw + at_least_one(44, s) + at_least_one(20, s), scaled(160, s), std::int64_t{1}}));
  const std::int64_t box_h = I + n * R;
  // Two entries at a step of 21 need 16 + 10 + 42 = 68 pixels, so a plot 68 high gets no legend
  // and one 69 high does.
  if (!(at_least_one(16, s) + I + n * R < p.h)) return std::nullopt;
  const std::int64_t bx = std::int64_t{p.x} + I, by = std::int64_t{p.y} + I;
  return LegendLayout{std::move(entries), bx, by, box_w, box_h, lh, R};
}
}  // namespace

void draw_legend(StageContext& ctx) {
  const auto& o = ctx.options;
  const float s = ctx.scale;
  const auto layout = legend_layout(ctx);
  if (!layout) return;
  const auto& entries = layout->entries;
  const std::int64_t bx = layout->bx, by = layout->by, box_w = layout->box_w, box_h = layout->box_h;
  const std::int64_t lh = layout->lh, R = layout->R;
  const auto n = static_cast<std::int64_t>(entries.size());
  const Color fill = with_alpha(o.background_top, 232);
  // The fill is translucent, so each pixel must be blended exactly once; a second pass would make
  // it denser.
  for (std::int64_t y = by; y < by + box_h; ++y)
    for (std::int64_t x = bx; x < bx + box_w; ++x) blend_pixel(ctx.canvas, x, y, fill);
  const PlotRect box{static_cast<std::uint32_t>(bx), static_cast<std::uint32_t>(by), static_cast<std::uint32_t>(box_w),
                     static_cast<std::uint32_t>(box_h)};
  draw_rect_outline(ctx.canvas, box, with_alpha(o.frame_color, 145), 1);
  for (std::int64_t i = 0; i < n; ++i) {
    const LegendEntry& e = entries[static_cast<std::size_t>(i)];
    const std::int64_t yt = by + scaled(5, s) + i * R;
    const double yc = static_cast<double>(yt) + static_cast<double>(lh) / 2.0;
    const double xa = static_cast<double>(bx + at_least_one(11, s)), xb = static_cast<double>(bx + at_least_one(34, s));
    const double xm = (xa + xb) / 2.0;
    const auto w3 = static_cast<std::uint32_t>(at_least_one(3, s)), w2 = static_cast<std::uint32_t>(at_least_one(2, s));
    if (e.kind == 0) {
      // A wider, pale line goes underneath so that the sample stands out whatever its colour.
      draw_line(ctx.canvas, xa, yc, xb, yc, rgba(255, 255, 255, 180), w3, std::nullopt);
      draw_line(ctx.canvas, xa, yc, xb, yc, e.color, w2, std::nullopt);
    } else if (e.kind == 1) {
      draw_line(ctx.canvas, xa, yc, xb, yc, rgba(255, 255, 255, 180), w3, std::nullopt);
      draw_line(ctx.canvas, xa, yc, xm, yc, e.color, w2, std::nullopt);
      draw_line(ctx.canvas, xm, yc, xb, yc, e.second_color, w3, std::nullopt);
    } else {
      BarbStyle bs;
      bs.staff_length = bs.staff_min_length = 18.0f * s;
      bs.barb_length = 6.0f * s;
      bs.line_width = 1;
      bs.color = e.color;
      draw_wind_barb(ctx.canvas, xm, yc, 12.0f, 0.0f, 12.0f * s, bs, box);
    }
    draw_section_text(ctx.canvas, bx + at_least_one(44, s), yt, e.text, o.text_color, 1, std::nullopt);
  }
}

// Paints the ramp beside the plot with the highest value at the top, then its label, ticks and
// zero line. The bar needs room for itself and the offset of its labels within the canvas: at
// scale 1, a plot ending at column 1271 puts the bar at 1299 and needs a canvas wider than 1348.
// Otherwise nothing is drawn.
void draw_colorbar(StageContext& ctx) {
  const PlotRect& p = ctx.plot;
  const auto& o = ctx.options;
  const auto& st = ctx.style;
  const float s = ctx.scale;
  const std::int64_t x0 = std::int64_t{p.x} + p.w - 1 + at_least_one(28, s);
  const std::int64_t bw = at_least_one(20, s);
  const std::int64_t g = bw + at_least_one(9, s);
  if (!(x0 + bw + g < std::int64_t{ctx.canvas.width})) return;
  // The bar is at least 40 rows high, which also keeps H - 1 above zero. Under a very low plot it
  // can reach past the canvas, hence the row check in the loop.
  const std::int64_t H = p.h <= 40 ? 40 : p.h;
  // The same limit as in value_fraction, so that a flat field and its bar both show the middle
  // colour of the ramp.
  const bool flat = std::fabs(static_cast<double>(st.value_max) - st.value_min) <= 1.1920929e-7;
  for (std::int64_t k = 0; k < H; ++k) {
    const double q = flat ? 0.5 : 1.0 - static_cast<double>(k) / static_cast<double>(H - 1);
    const Color c = ramp_color(st.colors, q);
    const std::int64_t y = std::int64_t{p.y} + k;
    if (y >= ctx.canvas.height) continue;
    for (std::int64_t j = 0; j < bw; ++j) {
      const std::int64_t x = x0 + j;
      if (x < 0 || x >= ctx.canvas.width) continue;
      std::uint8_t* px =
          &ctx.canvas.pixels[(static_cast<std::size_t>(y) * ctx.canvas.width + static_cast<std::size_t>(x)) * 4];
      // The pixel is first reset to the plain background colour. Translucent ramp colours would
      // otherwise mix with the background gradient and look different from top to bottom.
      px[0] = red_of(o.background_top);
      px[1] = green_of(o.background_top);
      px[2] = blue_of(o.background_top);
      px[3] = alpha_of(o.background_top);
      blend_pixel(ctx.canvas, x, y, c);
    }
  }
  const PlotRect bar{static_cast<std::uint32_t>(x0), p.y, static_cast<std::uint32_t>(bw),
                     static_cast<std::uint32_t>(H)};
  draw_rect_outline(ctx.canvas, bar, o.frame_color, 1);
  const std::int64_t lh = text_line_height(1, s);
  {
    const std::string& label = st.colorbar_label;
    const std::int64_t w = measure_text_width(label, 1, s);
    // The label starts at the bar unless it would run off the right side, in which case it moves
    // left. On a canvas 1400 wide with the bar at 1299, a label of 60 stays at 1299 and one of 150
    // starts at 1246.
    const std::int64_t lx =
        std::min(x0, std::max<std::int64_t>(std::int64_t{ctx.canvas.width} - scaled(4, s) - w, scaled(4, s)));
    draw_section_text(ctx.canvas, lx, std::int64_t{p.y} - scaled(6, s) - lh, label, o.text_color, 1, std::nullopt);
  }
  const auto fraction_y = [&](double v) {
    double a = flat ? 0.5 : 1.0 - (v - st.value_min) / (static_cast<double>(st.value_max) - st.value_min);
    a = std::clamp(a, 0.0, 1.0);
    return p.y + a * static_cast<double>(H - 1);
  };
  std::vector<float> ticks;
  // Ticks outside the range are dropped here because fraction_y would clamp them onto the ends of
  // the bar, where they would mark wrong values.
  for (float v : st.tick_levels)
    if (v >= st.value_min && v <= st.value_max) ticks.push_back(v);
  // Labelled with the decimals their spacing needs: the ticks of a field
  // near zero (a few 1e-7 m/s) would otherwise all read "0" or "-0".
  const double step = colorbar_tick_step(ticks);
  for (float v : ticks) {
    const double y = fraction_y(v);
    draw_line(ctx.canvas, static_cast<double>(x0 + bw + 1), y, static_cast<double>(x0 + g - 3), y,
              with_alpha(o.tick_color, 110), 1, std::nullopt);
    draw_section_text(ctx.canvas, x0 + g, round_px(y) - lh / 2, colorbar_value_label(v, step), o.text_color, 1,
                      std::nullopt);
  }
  if (st.zero_line && *st.zero_line >= st.value_min && *st.zero_line <= st.value_max) {
    const double y = fraction_y(*st.zero_line);
    // The halo contrasts with the line, dark under a bright one and pale under a dark one. It is
    // twice as wide and has to be drawn first to remain visible on both sides.
    const Color halo = luminance(o.zero_line_color) >= 0.6 ? rgba(0, 0, 0, 86) : rgba(255, 255, 255, 86);
    const double xa = static_cast<double>(x0 - 2), xb = static_cast<double>(x0 + g + scaled(20, s));
    draw_line(ctx.canvas, xa, y, xb, y, halo, static_cast<std::uint32_t>(at_least_one(4, s)), std::nullopt);
    draw_line(ctx.canvas, xa, y, xb, y, o.zero_line_color, static_cast<std::uint32_t>(at_least_one(2, s)),
              std::nullopt);
  }
}

}  // namespace skarvel::section::detail

namespace skarvel::section {

// Works out the positions on the title line without drawing. The title takes text class 2 if that
// leaves 28 scaled pixels before the canvas edge, and class 1 otherwise.
SectionTitleLayout section_title_layout(std::string_view title, std::string_view source, std::string_view run,
                                        const PlotRect& p, std::uint32_t canvas_width, float s) {
  const std::int64_t right_edge = std::int64_t{p.x} + p.w - 1;
  const std::int64_t source_w = source.empty() ? 0 : measure_text_width(source, 1, s);
  const std::int64_t run_w = run.empty() ? 0 : measure_text_width(run, 1, s);
  const auto title_end = [&](std::uint32_t cls) { return std::int64_t{p.x} + measure_text_width(title, cls, s); };
  SectionTitleLayout l;
  l.title_class = std::int64_t{canvas_width} < title_end(2) + detail::at_least_one(28, s) ? 1 : 2;
  l.source_shown = !source.empty();
  const std::int64_t th = text_line_height(l.title_class, s), sh = text_line_height(1, s);
  l.title_y = std::max<std::int64_t>(std::int64_t{p.y} - th - scaled(20, s), scaled(8, s));
  // Centres the smaller right-hand texts on the height of the title: heights of 30 and 14 shift
  // them down by 8.
  l.right_y = l.title_y + (th - sh) / 2;
  l.title_end = title_end(l.title_class);
  l.right_x = right_edge - (l.source_shown ? source_w + scaled(28, s) : 0) - run_w;
  if (run.empty()) l.right_x = right_edge - source_w;
  // The title ends clear of the right-hand texts, at least as far from them
  // as the run's parts are from one another, shortened with "..." as a map
  // panel's title is shortened to its strip.
  l.title = std::string(title);
  if (!source.empty() || !run.empty()) {
    const std::int64_t gap = measure_text_width(kRunSeparator, 1, s);
    // The space left for the title. With the right edge at 1271, a source of 100 and a run of 200,
    // the right-hand texts begin at 943; a gap of 12 and a plot starting at 82 leave 849. It is
    // held at 0 because it becomes an unsigned width. A title with nothing to its right is not
    // shortened.
    const std::int64_t room = std::max<std::int64_t>(l.right_x - gap - p.x, 0);
    l.title = skarvel::render::fit_text_with_ellipsis(
        title, static_cast<std::uint32_t>(std::min<std::int64_t>(room, UINT32_MAX)),
        [&](std::string_view t) { return measure_text_width(t, l.title_class, s); });
    // Measured again, since the title may just have become shorter.
    l.title_end = std::int64_t{p.x} + measure_text_width(l.title, l.title_class, s);
  }
  return l;
}

}  // namespace skarvel::section
