/*
 * Turns plot style names and chrome types into the colours, band sizes and line settings used for
 * drawing. A name becomes a PlotStyle, chrome_builtin_metrics combines that style with a chrome
 * type into a ChromeMetrics, and surface_fill_color and resolve_linework_style later read those
 * metrics for each surface or line. Both let the theme overrides carried in the metrics win over
 * the built-in values. Environment variables supply the default style and some line settings: the
 * parse functions work on optional text alone, and small wrappers fetch the variable for them. No
 * mutable state is kept here.
 */
#include "skarvel_render/request/plot_style.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/env.hpp"
#include "base/num.hpp"
#include "base/text/utf8.hpp"

namespace skarvel::render {

namespace {

struct StyleName {
  std::string_view name;
  PlotStyle style;
};

// Lookup compares against text that is already lower case with underscores, so an entry holding a
// capital or a hyphen would never match. Part of a name does not settle its style: quillet is
// Clean, while quillet_fast is OperationalFast, so each accepted spelling needs its own row.
constexpr StyleName kStyleNames[] = {
    {"default", PlotStyle::Default},
    {"classic", PlotStyle::Default},
    {"baseline", PlotStyle::Default},
    {"standard", PlotStyle::Default},
    {"clean", PlotStyle::Clean},
    {"atlas", PlotStyle::Clean},
    {"clean_atlas", PlotStyle::Clean},
    {"quillet", PlotStyle::Clean},
    {"fast", PlotStyle::Fast},
    {"clean_fast", PlotStyle::Fast},
    {"atlas_fast", PlotStyle::Fast},
    {"production", PlotStyle::Fast},
    {"clean_atlas_fast", PlotStyle::Fast},
    {"beauty", PlotStyle::Quality},
    {"export", PlotStyle::Quality},
    {"quality", PlotStyle::Quality},
    {"quality_2x", PlotStyle::Quality},
    {"clean_quality", PlotStyle::Quality},
    {"clean_quality_2x", PlotStyle::Quality},
    {"clean_atlas_quality", PlotStyle::Quality},
    {"clean_atlas_quality_2x", PlotStyle::Quality},
    {"best", PlotStyle::Combined},
    {"combined", PlotStyle::Combined},
    {"presentation", PlotStyle::Combined},
    {"clean_combined", PlotStyle::Combined},
    {"atlas_combined", PlotStyle::Combined},
    {"clean_atlas_combined", PlotStyle::Combined},
    {"ops", PlotStyle::Operational},
    {"reference", PlotStyle::Operational},
    {"operational", PlotStyle::Operational},
    {"veltrano", PlotStyle::Operational},
    {"ops_fast", PlotStyle::OperationalFast},
    {"quillet_fast", PlotStyle::OperationalFast},
    {"operational_fast", PlotStyle::OperationalFast},
    {"veltrano_fast", PlotStyle::OperationalFast},
    {"ops_quality", PlotStyle::OperationalQuality},
    {"quillet_quality", PlotStyle::OperationalQuality},
    {"operational_quality", PlotStyle::OperationalQuality},
    {"veltrano_quality", PlotStyle::OperationalQuality},
    {"operational_quality_2x", PlotStyle::OperationalQuality},
    {"ops_best", PlotStyle::OperationalBest},
    {"max_quality", PlotStyle::OperationalBest},
    {"ops_budget", PlotStyle::OperationalBest},
    {"budget_30s", PlotStyle::OperationalBest},
    {"quality_budget", PlotStyle::OperationalBest},
    {"operational_best", PlotStyle::OperationalBest},
    {"operational_budget", PlotStyle::OperationalBest},
    {"veltrano_best", PlotStyle::OperationalBest},
    {"operational_budget_30s", PlotStyle::OperationalBest},
};

// Changes only the bytes A to Z and does not consult the locale. The bytes of multi-byte UTF-8
// characters lie outside that range and pass through unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The view borrows the characters of v, so the string has to outlive every use of the result.
std::optional<std::string_view> env_view(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  return std::string_view(*v);
}

constexpr Rgba c4(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) { return {r, g, b, a}; }

// The cap applies before the scale, so a scale above 1 can lift the result past the cap: base 255,
// cap 227 and scale 1.5 give 340.5, rounded to 341 and clamped to 255. Halves round away from
// zero, so 125 at scale 0.5 becomes 63.
std::uint8_t scaled_alpha(std::uint8_t base_alpha, std::uint8_t cap, float scale) {
  const double v = std::round(static_cast<double>(std::min(base_alpha, cap)) * static_cast<double>(scale));
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

// Case and the choice of hyphen or underscore do not matter: "Clean-Fast" is looked up as
// clean_fast and gives Fast. An unknown name yields nullopt rather than a default, which leaves
// the fallback to the caller.
std::optional<PlotStyle> plot_style_from_name(std::string_view name) {
  std::string s = ascii_lower(base::utf8::trim(name));
  std::replace(s.begin(), s.end(), '-', '_');
  if (s.empty()) return PlotStyle::Default;
  for (const auto& n : kStyleNames) {
    if (n.name == s) return n.style;
  }
  return std::nullopt;
}

// An unset variable and an unknown name both end at OperationalFast. Blank text is different,
// because plot_style_from_name accepts it as Default.
PlotStyle plot_style_from_env() {
  const auto v = base::env::get("SKARVEL_PLOT_STYLE");
  if (!v) return PlotStyle::OperationalFast;
  return plot_style_from_name(*v).value_or(PlotStyle::OperationalFast);
}

bool refines_map_levels(PlotStyle style) noexcept {
  // Having no default label lets a compiler that checks enum switches warn about a style that is
  // not listed; such a style would get false.
  switch (style) {
    case PlotStyle::Fast:
    case PlotStyle::Quality:
    case PlotStyle::Combined:
    case PlotStyle::OperationalFast:
    case PlotStyle::OperationalQuality:
    case PlotStyle::OperationalBest:
      return true;
    case PlotStyle::Default:
    case PlotStyle::Clean:
    case PlotStyle::Operational:
      break;
  }
  return false;
}

// Moves each limit in one direction only, so settings that are already finer survive: 4
// subdivisions become 16 but 32 stay 32, and a minimum of 10 levels drops to 5 while 3 stays 3.
// The settings come in by value, so the caller's copy is untouched.
DiscretizeSettings refined_for_plot_style(PlotStyle style, DiscretizeSettings d) noexcept {
  if (refines_map_levels(style)) {
    d.map_subdivisions = std::max<std::uint64_t>(d.map_subdivisions, 16);
    d.map_min_levels = std::min<std::uint64_t>(d.map_min_levels, 5);
    d.palette_samples = std::max<std::uint64_t>(d.palette_samples, 16);
  }
  return d;
}

// Builds the metrics in layers: classic values by chrome type, then the modern replacements, then
// the operational adjustments. The order matters because each later layer overwrites or trims what
// the earlier ones set.
ChromeMetrics chrome_builtin_metrics(std::uint8_t chrome_type, PlotStyle style) {
  const std::uint8_t t = chrome_type <= 5 ? chrome_type : 0;
  const bool compact = t == 4 || t == 5;
  ChromeMetrics m;
  // Keeps the number as given, even above 5. Code that reads it must fold such values to 0 again,
  // as the two functions below do.
  m.chrome_type = chrome_type;
  m.plot_style = style;
  m.bands = compact ? std::array<std::uint32_t, 6>{8, 34, 24, 10, 8, 42}
                    : std::array<std::uint32_t, 6>{18, 42, 30, 12, 8, 86};
  switch (t) {
    case 1:
      m.canvas_color = c4(246, 247, 249, 255);
      m.map_color = c4(238, 235, 227, 255);
      break;
    case 2:
      m.canvas_color = c4(255, 255, 255, 255);
      m.map_color = c4(255, 255, 255, 255);
      break;
    case 3:
      m.canvas_color = c4(247, 248, 249, 255);
      m.map_color = c4(252, 253, 251, 255);
      break;
    case 4:
    case 5:
      m.canvas_color = c4(246, 247, 249, 255);
      m.map_color = c4(250, 250, 247, 255);
      break;
    default:
      m.canvas_color = c4(247, 248, 250, 255);
      m.map_color = c4(250, 250, 247, 255);
      break;
  }
  m.frame_mode = FRAME_MODE_NONE;
  m.style_flag = 0;
  m.bar_frame_ink = c4(92, 100, 112, 255);
  m.bar_divider_ink = c4(255, 255, 255, 70);
  m.bar_tick_ink = c4(92, 100, 112, 255);
  m.bar_label_ink = c4(0, 0, 0, 255);
  m.ink_flag = 1;
  // Stays empty unless the modern block fills it.
  m.ink_extra.reset();
  m.title_color = c4(0, 0, 0, 255);
  m.subtitle_color = c4(0, 0, 0, 255);
  if (is_modern_style(style)) {
    m.canvas_color = c4(246, 248, 250, 255);
    switch (t) {
      case 1:
        m.map_color = c4(242, 244, 243, 255);
        break;
      case 2:
        m.map_color = c4(250, 251, 252, 255);
        break;
      case 3:
        m.map_color = c4(251, 252, 251, 255);
        break;
      default:
        m.map_color = c4(249, 250, 248, 255);
        break;
    }
    m.ink_extra = c4(46, 56, 68, 118);
    m.title_color = c4(16, 22, 30, 255);
    m.subtitle_color = c4(82, 92, 106, 255);
    m.bar_frame_ink = c4(0, 0, 0, 255);
    m.bar_divider_ink = c4(0, 0, 0, 185);
    m.bar_tick_ink = c4(0, 0, 0, 255);
    m.bar_label_ink = c4(0, 0, 0, 255);
    // Replaces all six bands, so this has to come before the operational block, which edits single
    // entries.
    m.bands = compact ? std::array<std::uint32_t, 6>{10, 36, 28, 11, 9, 50}
                      : std::array<std::uint32_t, 6>{18, 44, 36, 12, 10, 104};
  }
  if (is_operational_style(style)) {
    m.style_flag = compact ? 0 : 1;
    m.bands[4] = 6;
    // A cap, not a fixed size: 86 or 104 shrinks to 72, while the compact 42 or 50 stays.
    m.bands[5] = std::min<std::uint32_t>(m.bands[5], 72);
  }
  return m;
}

// Part 0 is ocean, 1 is land and any other number is lake. The theme colour comes first, then the
// built-in one, then the fallback. A styled theme that leaves this part unset still falls through
// to the built-in colour.
std::optional<Rgba> surface_fill_color(const ChromeMetrics& m, std::uint8_t part, std::optional<Rgba> fallback) {
  if (m.overrides.styled) {
    const std::optional<Rgba>& theme = part == 0 ? m.overrides.ocean : part == 1 ? m.overrides.land : m.overrides.lake;
    if (theme) return theme;
  }
  const std::uint8_t t = m.chrome_type <= 5 ? m.chrome_type : 0;
  std::optional<Rgba> ocean, land, lake;
  if (is_modern_style(m.plot_style)) {
    if (t == 1) {
      ocean = rgb(238, 243, 247), land = rgb(245, 245, 240), lake = rgb(228, 238, 246);
    } else if (t == 2) {
      ocean = rgb(239, 245, 249), land = rgb(250, 250, 246), lake = rgb(231, 240, 247);
    } else {
      ocean = rgb(238, 244, 249), land = rgb(250, 250, 246), lake = rgb(229, 239, 247);
    }
  } else if (t == 1) {
    ocean = rgb(242, 246, 250), land = rgb(232, 228, 217), lake = rgb(232, 241, 247);
  } else if (t == 2) {
    ocean = rgb(247, 250, 253), land = rgb(255, 255, 255), lake = rgb(240, 247, 252);
  } else if (t == 3) {
    ocean = rgb(246, 250, 253), land = rgb(252, 252, 249), lake = rgb(239, 246, 251);
  } else {
    // Ocean and land stay empty here, which makes this the only branch where the caller's fallback
    // is used.
    lake = rgb(242, 247, 250);
  }
  const std::optional<Rgba>& own = part == 0 ? ocean : part == 1 ? land : lake;
  return own ? own : fallback;
}

// For the named kinds, a modern style takes only alpha and width from the caller, and the classic
// table takes neither c nor w. Only Other keeps the caller's colour in both. A width of 0 counts
// as 1.
LineworkStyle resolve_linework_style(const ChromeMetrics& m, LineworkKind kind, Rgba c, std::uint32_t w) {
  const std::uint8_t t = m.chrome_type <= 5 ? m.chrome_type : 0;
  const std::uint32_t w1 = std::max<std::uint32_t>(w, 1);
  LineworkStyle s;
  if (is_modern_style(m.plot_style)) {
    const std::uint32_t narrow = std::min<std::uint32_t>(w1, 2);
    const std::uint32_t boost = std::min<std::uint32_t>(linework_width_boost(), 4);
    const float scale = linework_alpha_scale();
    auto set = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t cap) {
      s.color = {r, g, b, scaled_alpha(c.a, cap, scale)};
      // With narrow between 1 and 2 and boost at most 4, the width runs from 1 to 6. A requested
      // width of 3 with a boost of 1 gives 1 + 2 = 3.
      s.width = boost + narrow;
    };
    switch (kind) {
      case LineworkKind::Coast:
        set(18, 22, 28, 227);
        break;
      case LineworkKind::Lake:
        set(64, 70, 78, 125);
        break;
      case LineworkKind::International:
        set(30, 36, 44, 209);
        break;
      case LineworkKind::State:
        set(18, 22, 28, 220);
        break;
      case LineworkKind::County: {
        set(92, 100, 112, 55);
        const auto setting = county_linework_setting();
        // An explicit setting wins; otherwise the chrome type decides. The other kinds leave
        // visible at the default of LineworkStyle.
        s.visible = setting ? *setting : (t == 0 || t == 4 || t == 5);
        break;
      }
      case LineworkKind::Other:
        s.color = c;
        s.width = std::min<std::uint32_t>(boost + w1, 8);
        break;
    }
  } else {
    // The rows below fill this by position, so reordering the fields would swap colours without a
    // compile error. International and county have no width field because both are set to 1
    // further down.
    struct Classic {
      Rgba coast, state, lake, international, county;
      std::uint32_t coast_w, state_w, lake_w;
      bool county_visible;
    };
    Classic k{};
    switch (t) {
      case 1:
        k = {c4(22, 26, 32, 220),
             c4(22, 26, 32, 220),
             c4(58, 64, 72, 165),
             c4(68, 76, 86, 255),
             c4(150, 158, 168, 90),
             2,
             2,
             2,
             true};
        break;
      case 2:
        k = {c4(24, 28, 34, 210),
             c4(24, 28, 34, 210),
             c4(60, 66, 74, 160),
             c4(74, 82, 94, 255),
             c4(142, 151, 162, 150),
             2,
             2,
             2,
             true};
        break;
      case 3:
        k = {c4(38, 46, 56, 185),
             c4(46, 54, 64, 170),
             c4(82, 96, 110, 125),
             c4(72, 82, 94, 170),
             c4(126, 134, 143, 90),
             1,
             1,
             1,
             false};
        break;
      case 4:
      case 5:
        k = {c4(26, 30, 36, 215),
             c4(26, 30, 36, 215),
             c4(68, 76, 86, 145),
             c4(92, 100, 110, 255),
             c4(150, 158, 168, 70),
             2,
             2,
             2,
             true};
        break;
      default:
        k = {c4(22, 26, 32, 220),
             c4(22, 26, 32, 220),
             c4(54, 60, 68, 150),
             c4(72, 80, 92, 210),
             c4(140, 148, 160, 70),
             2,
             2,
             2,
             false};
        break;
    }
    switch (kind) {
      case LineworkKind::Coast:
        s = {k.coast, k.coast_w, true};
        break;
      case LineworkKind::State:
        s = {k.state, k.state_w, true};
        break;
      case LineworkKind::Lake:
        s = {k.lake, k.lake_w, true};
        break;
      case LineworkKind::International:
        s = {k.international, 1, true};
        break;
      case LineworkKind::County:
        s = {k.county, 1, k.county_visible};
        break;
      case LineworkKind::Other:
        s = {c, w1, true};
        break;
    }
  }
  // Runs after both branches so that the theme has the last word on colour; width is left alone.
  // Other must be excluded, since the selection below would otherwise treat it as County.
  if (m.overrides.styled && kind != LineworkKind::Other) {
    const ThemeMapStyle& o = m.overrides;
    const std::optional<Rgba>& theme = kind == LineworkKind::Coast           ? o.coast
                                       : kind == LineworkKind::Lake          ? o.lake_line
                                       : kind == LineworkKind::International ? o.international
                                       : kind == LineworkKind::State         ? o.state
                                                                             : o.county;
    if (theme) {
      s.color.r = theme->r;
      s.color.g = theme->g;
      s.color.b = theme->b;
      // A theme alpha of 255 counts as not given and keeps the alpha worked out above. On a coast
      // line with alpha 227, theme alpha 255 leaves 227, while 128 replaces it.
      if (theme->a != 255) s.color.a = theme->a;
    }
    // Takes precedence over both the environment setting and the chrome type's default.
    if (kind == LineworkKind::County && o.county_visible) s.visible = *o.county_visible;
  }
  return s;
}

bool parse_env_switch(std::optional<std::string_view> value) {
  if (!value) return false;
  const std::string s = ascii_lower(base::utf8::trim(*value));
  return s == "1" || s == "on" || s == "yes" || s == "true";
}

// Three-valued, unlike parse_env_switch: absent or unrecognised text gives nullopt, so that
// resolve_linework_style can tell "not set" from "off" and let the chrome type choose.
std::optional<bool> parse_county_setting(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  const std::string s = ascii_lower(base::utf8::trim(*value));
  if (s == "1" || s == "on" || s == "yes" || s == "true") return true;
  if (s == "0" || s == "no" || s == "off" || s == "false") return false;
  return std::nullopt;
}

// Text that does not parse counts as no boost. No upper limit is applied here;
// resolve_linework_style caps the value at 4.
std::uint32_t parse_width_boost(std::optional<std::string_view> value) {
  if (!value) return 0;
  const std::string s = base::utf8::trim(*value);
  return base::num::parse_u32(s).value_or(0);
}

float parse_alpha_scale(std::optional<std::string_view> value) {
  if (!value) return 1.0f;
  const auto v = base::num::parse_f64(base::utf8::trim(*value));
  if (!v) return 1.0f;
  // Converting a double beyond the float range is undefined, so the range is tested before the
  // cast. Oversized positive values become infinity, and NaN or oversized negative ones become -1,
  // all of which the next test turns into 1.0.
  const float f = std::isfinite(*v) && std::fabs(*v) <= 3.4028234663852886e38 ? static_cast<float>(*v)
                                                                              : (*v > 0 ? HUGE_VALF : -1.0f);
  if (!std::isfinite(f) || !(f > 0.0f)) return 1.0f;
  // Only usable positive values are clamped: 0.1 becomes 0.25 and 5 becomes 2, whereas 0 and -3
  // have already returned 1.0.
  return std::clamp(f, 0.25f, 2.0f);
}

bool trim_vertical_whitespace_enabled() {
  // The temporary string from get lives until the end of the full expression, so the borrowed view
  // is valid while it is parsed. Storing the view in a variable first would leave it dangling. The
  // wrappers below rely on the same rule.
  return parse_env_switch(env_view(base::env::get("SKARVEL_TRIM_VERTICAL_WHITESPACE")));
}
bool basemap_graticule_enabled() { return parse_env_switch(env_view(base::env::get("SKARVEL_BASEMAP_GRATICULE"))); }
std::optional<bool> county_linework_setting() {
  return parse_county_setting(env_view(base::env::get("SKARVEL_COUNTY_LINEWORK")));
}
std::uint32_t linework_width_boost() {
  return parse_width_boost(env_view(base::env::get("SKARVEL_LINEWORK_WIDTH_BOOST")));
}
float linework_alpha_scale() { return parse_alpha_scale(env_view(base::env::get("SKARVEL_LINEWORK_ALPHA_SCALE"))); }

}  // namespace skarvel::render
