/*
 * Chooses contour levels and colours for each plotted product, builds the line overlay drawn over
 * a fill, and picks the map frame style. derived_product_color_scale decides in a fixed order:
 * recipe slug, then fill field, then recipe style, with helpers refining some styles by the
 * selector's vertical level. Evenly spaced levels come from inclusive_level_range, and the results
 * are fresh values the caller owns. Only select_projection_variant looks outside its arguments,
 * reading an environment setting on each call.
 */
#include <algorithm>
#include <cmath>
#include <string_view>

#include "../shared_context/env_read.hpp"
#include "skarvel/products/plot_design.hpp"
#include "skarvel/products/projection_choice.hpp"
#include "skarvel_render/color/color.hpp"
#include "skarvel_render/color/weather.hpp"

namespace skarvel::products {
namespace {

using CF = CanonicalField;
using Style = models::WeatherStyle;
using render::WeatherPalette;

// The number is cast straight to the enumeration without a range check, so it has to be one of its
// values.
std::vector<Rgba> palette(std::uint8_t number) {
  return render::weather_palette_colors(static_cast<WeatherPalette>(number));
}

std::vector<Rgba> hex_colors(std::initializer_list<std::string_view> list) {
  std::vector<Rgba> out;
  for (std::string_view s : list) out.push_back(render::parse_hex_rgb(s));
  return out;
}

// The views point at string literals and the list is static, so the returned reference stays valid
// for the whole run. wind_colors asks for n colours from these 13 stops.
const std::vector<std::string_view>& wind_list() {
  static const std::vector<std::string_view> list{"#ffffff", "#87cefa", "#6a5acd", "#e696dc", "#c85abe",
                                                  "#a01496", "#c80028", "#dc283c", "#f05050", "#faf064",
                                                  "#dcbe46", "#be8c28", "#a05a0a"};
  return list;
}
std::vector<Rgba> wind_colors(std::size_t n) { return render::colormap_from_hex_list(wind_list(), n); }

// The mask comes first in ColorScale but third here; keep that in mind when adding a field or an
// argument.
ColorScale scale(std::vector<double> levels, std::vector<Rgba> colors, std::optional<double> mask, ColorExtend e) {
  return ColorScale{mask, std::move(levels), std::move(colors), e};
}

bool isobaric(const FieldSelector& s) { return s.vertical.kind == VerticalKind::IsobaricHpa; }
// Matches only on a pressure level and only exactly: 250 is found in {200, 250}, 249 is not, and a
// height of 250 m is not either.
bool iso_at(const FieldSelector& s, std::initializer_list<int> levels) {
  if (!isobaric(s)) return false;
  for (int l : levels)
    if (s.vertical.value == l) return true;
  return false;
}
bool hag_at(const FieldSelector& s, int m) {
  return s.vertical.kind == VerticalKind::HeightAboveGroundMeters && s.vertical.value == m;
}

// Each row gives the level range and step, while lo and hi go only to the colour ramp and do not
// bound the levels. Selectors that match no row keep the default of -50 to 50.5 in half steps.
ColorScale temperature_scale(const FieldSelector& s) {
  struct Row {
    double bottom, top, step, lo, hi;
  };
  Row r{-50, 50.5, 0.5, -40, 120};
  if (hag_at(s, 2))
    r = {-60, 120, 1, -60, 120};
  else if (iso_at(s, {200, 250, 300}))
    r = {-70, -29, 1, -40, 70};
  else if (iso_at(s, {500}))
    r = {-50, 6, 1, -40, 70};
  else if (iso_at(s, {700}))
    r = {-40, 26, 1, -40, 90};
  else if (iso_at(s, {850}))
    r = {-40, 40, 5, -40, 110};
  // One colour per interval between levels: at 500 hPa, (6 + 50) / 1 gives 56 colours for 57
  // levels, and at 850 hPa, 80 / 5 gives 16 for 17. Rounding absorbs any error in the division.
  // The floor of 2 is not reached by the present rows.
  long n = std::lround((r.top - r.bottom) / r.step);
  if (n < 3) n = 2;
  return scale(inclusive_level_range(r.bottom, r.top, r.step),
               render::named_colormap_ramp(std::make_pair(r.lo, r.hi), static_cast<std::size_t>(n)), std::nullopt,
               ColorExtend::Both);
}

ColorScale dewpoint_scale(const FieldSelector& s) {
  if (isobaric(s)) {
    std::vector<double> levels = inclusive_level_range(-40, 31, 1);
    // The colours are derived from the levels, so this must come before the levels are moved into
    // the scale.
    std::vector<Rgba> colors = render::level_colors_from_ramp(levels);
    return scale(std::move(levels), std::move(colors), std::nullopt, ColorExtend::Both);
  }
  std::vector<Rgba> colors = palette(21);
  // Shifts the palette down by one and repeats the last colour, which keeps the count: A, B, C
  // becomes B, C, C. A palette of one colour is empty after the erase, so a default colour takes
  // its place instead of a read from back().
  if (!colors.empty()) {
    colors.erase(colors.begin());
    colors.push_back(colors.empty() ? Rgba{} : colors.back());
  }
  return scale(inclusive_level_range(-40, 90, 1), std::move(colors), std::nullopt, ColorExtend::Both);
}

ColorScale rh_scale(const FieldSelector& s) {
  if (hag_at(s, 2))
    return scale(inclusive_level_range(0, 100, 5),
                 hex_colors({"#8c2d04", "#cc4c02", "#ec7014", "#fe9929", "#fec44f", "#fff7bc", "#e0f3db", "#a8ddb5",
                             "#43a2ca", "#0868ac"}),
                 std::nullopt, ColorExtend::Max);
  return scale(inclusive_level_range(0, 101, 1), palette(22), std::nullopt, ColorExtend::Both);
}

// lo is both the first level and the mask value, so the two move together. At 250 hPa this gives
// 50 to 170 in steps of 5, which is 25 levels. Selectors that match no case use 10 to 80.
ColorScale winds_scale(const FieldSelector& s) {
  double lo = 10, hi = 80;
  if (hag_at(s, 10))
    hi = 60;
  else if (iso_at(s, {200, 250}))
    lo = 50, hi = 170;
  else if (iso_at(s, {500}))
    lo = 20, hi = 140;
  else if (iso_at(s, {700, 850, 925}))
    lo = 20, hi = 80;
  return scale(inclusive_level_range(lo, hi, 5), wind_colors(90), lo, ColorExtend::Max);
}

// Despite the style name the colours are the wind ones, and the ranges at 200, 250, 500, 700, 850
// and 925 hPa repeat those of winds_scale. The two tables are separate, so a change to one does
// not reach the other. Contours of the height itself come from pressure_contour_layer.
ColorScale height_scale(const FieldSelector& s) {
  double lo = 10, hi = 71, step = 1;
  std::size_t count = 60;
  if (iso_at(s, {200, 250}))
    lo = 50, hi = 170, step = 5, count = 120;
  else if (iso_at(s, {300}))
    lo = 20, hi = 160, step = 5, count = 100;
  else if (iso_at(s, {500}))
    lo = 20, hi = 140, step = 5, count = 100;
  else if (iso_at(s, {700, 850, 925}))
    lo = 20, hi = 80, step = 5, count = 70;
  return scale(inclusive_level_range(lo, hi, step), wind_colors(count), lo, ColorExtend::Both);
}

// Spreads 12 stops evenly over 30 colours, one for each interval between the 31 terrain levels.
// For i = 10, t is about 3.79, so the colour lies 79% of the way from stop 3 to stop 4 and its red
// goes from 196 towards 222, giving 217.
std::vector<Rgba> terrain_colors() {
  static constexpr std::string_view kStops[] = {"#3f7a5a", "#689b5c", "#96b361", "#c4c772", "#decd8c", "#d9b88a",
                                                "#c69870", "#ab7a5c", "#926858", "#aa9b96", "#d8d6d8", "#f7f7fa"};
  std::vector<Rgba> stops;
  for (std::string_view s : kStops) stops.push_back(render::parse_hex_rgb(s));
  std::vector<Rgba> out;
  for (int i = 0; i < 30; ++i) {
    const double t = static_cast<double>(i) / 29.0 * 11.0;
    const int c = static_cast<int>(std::floor(t));
    const double f = t - c;
    const Rgba a = stops[static_cast<std::size_t>(c)];
    // At i = 29, t is exactly 11 and c is the last stop. The min keeps the second index at 11
    // instead of 12, and f is 0, so the last stop comes out unchanged.
    const Rgba b = stops[static_cast<std::size_t>(std::min(c, 10) + 1)];
    auto mix = [f](std::uint8_t x, std::uint8_t y) {
      const double v = std::round(x + (static_cast<double>(y) - x) * f);
      return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    };
    out.push_back(Rgba{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), 255});
  }
  return out;
}

}  // namespace

// The stop is included when a step lands on it; otherwise the list ends below it, so 170 to 321 by
// 2 ends at 320. The result is empty for a step that is zero, negative or NaN, for a start or stop
// that is not finite, and for a stop below the start.
std::vector<double> inclusive_level_range(double start, double stop, double step) {
  std::vector<double> out;
  if (!(step > 0.0) || !std::isfinite(start) || !std::isfinite(stop)) return out;
  // v gathers rounding error as steps are added, and the small slack keeps a stop that is overshot
  // by a hair from being lost.
  for (double v = start; v <= stop + 1e-9; v += step) out.push_back(v);
  return out;
}

ColorScale precip_color_scale() {
  return scale({0.01, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0,  1.2,
                1.4,  1.6,  1.8, 2.0, 2.5, 3.0, 3.5, 4.0, 5.0, 6.0, 8.0, 10.0, 15.0},
               palette(27), 0.01, ColorExtend::Max);
}

// Alpha climbs from 42 to 255 along with the colours, so thin smoke lets the map show through.
// parse_hex_rgb supplies the colour and the alpha is then replaced.
std::vector<Rgba> smoke_palette() {
  struct C {
    std::string_view hex;
    std::uint8_t a;
  };
  static constexpr C kSmoke[] = {{"#52b9e2", 42},  {"#54d2ee", 78},  {"#74e68c", 116}, {"#f7e841", 160},
                                 {"#ffa92a", 200}, {"#f44c1f", 226}, {"#da0a24", 238}, {"#870096", 246},
                                 {"#4e008a", 252}, {"#300070", 255}};
  std::vector<Rgba> out;
  for (const C& c : kSmoke) {
    Rgba x = render::parse_hex_rgb(c.hex);
    x.a = c.a;
    out.push_back(x);
  }
  return out;
}

std::vector<Rgba> opaque_smoke_palette() {
  std::vector<Rgba> out = smoke_palette();
  for (Rgba& c : out) c.a = 255;
  return out;
}

// The order of the tests matters: a recipe with one of these slugs gets its wind scale whatever
// its style or fill, and a smoke fill wins over the style. southern is used by the vorticity style
// only.
ColorScale derived_product_color_scale(const models::PlotRecipe& recipe, const FieldSelector& fill, bool southern) {
  if (recipe.slug == "10m_wind_speed_and_direction")
    return scale(inclusive_level_range(0, 60, 2.5), wind_colors(60), std::nullopt, ColorExtend::Max);
  if (recipe.slug == "gefs_avg_mslp_10m_winds" || recipe.slug == "mslp_10m_winds")
    return scale(inclusive_level_range(10, 60, 5), wind_colors(60), 10.0, ColorExtend::Max);
  if (fill.field == CF::SmokeMassDensity)
    return scale({10, 20, 35, 55, 100, 150, 250, 500}, smoke_palette(), 10.0, ColorExtend::Max);
  if (fill.field == CF::ColumnIntegratedSmoke)
    return scale({20, 40, 80, 160, 320}, smoke_palette(), 20.0, ColorExtend::Max);
  switch (recipe.style) {
    case Style::Reflectivity:
    case Style::RadarReflectivity:
      return scale(inclusive_level_range(10, 70, 5),
                   hex_colors({"#f2f6fc", "#96b7e8", "#3769c3", "#145e85", "#2d7e4c", "#84a950", "#f6e252", "#ed8f2a",
                               "#d3201c", "#930515", "#84229d", "#b2b2b2"}),
                   10.0, ColorExtend::Max);
    case Style::Uh: {
      // Steps of 5 up to 200, then steps of 10 up to 400. The second run starts at 210 so that 200
      // does not appear twice; together they make 61 ascending levels.
      std::vector<double> levels = inclusive_level_range(0, 200, 5);
      for (double v : inclusive_level_range(210, 400, 10)) levels.push_back(v);
      return scale(std::move(levels), palette(15), 0.0, ColorExtend::Both);
    }
    case Style::Temperature:
      return temperature_scale(fill);
    case Style::Dewpoint:
      return dewpoint_scale(fill);
    case Style::Rh:
      return rh_scale(fill);
    case Style::Probability:
      return scale(inclusive_level_range(0, 101, 1), palette(22), std::nullopt, ColorExtend::Both);
    case Style::Winds:
    case Style::WindGust:
      return winds_scale(fill);
    case Style::Height:
      return height_scale(fill);
    case Style::Pressure:
      return scale(inclusive_level_range(960, 1044, 2), palette(19), std::nullopt, ColorExtend::Both);
    case Style::CloudCover:
      return scale(inclusive_level_range(10, 100, 10),
                   hex_colors({"#ffffff", "#dedede", "#b2b2b2", "#808080", "#465064", "#23447a", "#266fa6", "#67b1d1",
                               "#bde8f1"}),
                   std::nullopt, ColorExtend::Both);
    case Style::PrecipitableWater:
      return scale(inclusive_level_range(0.25, 3.0, 0.25),
                   hex_colors({"#46372c", "#766c5e", "#d5d3bd", "#b7e0af", "#69bf69", "#208943", "#106f65", "#277c9e",
                               "#3f5fa8", "#744aa5", "#bf7fb1"}),
                   std::nullopt, ColorExtend::Both);
    case Style::Qpf:
      return precip_color_scale();
    case Style::Categorical:
      // Three levels make two intervals with one colour each, split at 0.5, so a 0 or 1 field
      // falls clearly on one side.
      return scale({0, 0.5, 1.0}, hex_colors({"#f2f2f2", "#d82222"}), 0.5, ColorExtend::Neither);
    case Style::Visibility:
      return scale(inclusive_level_range(0, 10.5, 0.5), palette(17), std::nullopt, ColorExtend::Both);
    case Style::Satellite:
      return scale(inclusive_level_range(170, 321, 2), palette(25), std::nullopt, ColorExtend::Both);
    case Style::Lightning:
      return scale(inclusive_level_range(0, 20.5, 0.5), palette(15), 0.5, ColorExtend::Max);
    case Style::Vorticity: {
      std::vector<Rgba> colors = palette(23);
      // Cyclonic vorticity is negative south of the equator. Mirroring the range and reversing the
      // colours together gives -50 there the colour that +50 has in the north; doing only one of
      // them would break the match.
      if (southern) {
        std::reverse(colors.begin(), colors.end());
        return scale(inclusive_level_range(-60, 40, 1), std::move(colors), std::nullopt, ColorExtend::Both);
      }
      return scale(inclusive_level_range(-40, 60, 1), std::move(colors), std::nullopt, ColorExtend::Both);
    }
    case Style::Terrain:
      return scale({0,    25,   50,   75,   100,  150,  200,  250,  300,  400,  500,  600,  700,  800,  900, 1000,
                    1200, 1400, 1600, 1800, 2000, 2250, 2500, 2750, 3000, 3250, 3500, 3750, 4000, 4250, 4500},
                   terrain_colors(), std::nullopt, ColorExtend::Both);
    default:
      return scale(inclusive_level_range(-50, 5, 1), palette(20), std::nullopt, ColorExtend::Both);
  }
}

// Copies the values, because the other overload rescales them in place and keeps them.
ContourOverlay pressure_contour_layer(const FieldSelector& fill, std::span<const float> values) {
  return pressure_contour_layer(fill, std::vector<float>(values.begin(), values.end()));
}

// Takes over the caller's vector and changes its values to the units of the levels, so the caller
// must not count on its contents afterwards.
ContourOverlay pressure_contour_layer(const FieldSelector& fill, std::vector<float>&& values) {
  ContourOverlay o;
  o.values = std::move(values);
  o.color = Rgba{0, 0, 0, 255};
  o.width = 1.0f;
  bool labelled = true;
  bool mslp = false;
  std::vector<double> levels;
  if (fill.field == CF::PressureReducedToMeanSeaLevel) {
    // Pascals to hectopascals: 101325 becomes 1013.25, which lies within the levels from 960 to
    // 1044.
    for (float& v : o.values) v *= 0.01f;
    levels = inclusive_level_range(960, 1044, 2);
    mslp = true;
  } else if (fill.field == CF::GeopotentialHeight) {
    // Metres to decametres: 5640 becomes 564, which is one of the 500 hPa levels (450 + 19 x 6).
    // The scaling also applies to heights that match no row below.
    for (float& v : o.values) v *= 0.1f;
    if (isobaric(fill)) {
      struct Row {
        int level;
        double lo, hi;
      };
      static constexpr Row kRows[] = {{200, 1020, 1320}, {250, 900, 1200}, {300, 700, 1096},
                                      {500, 450, 648},   {700, 100, 400},  {850, 0, 198}};
      for (const Row& r : kRows) {
        if (fill.vertical.value != r.level) continue;
        levels = inclusive_level_range(r.lo, r.hi, 6);
        o.color = Rgba{0, 0, 0, 220};
      }
    }
  } else if (fill.field == CF::UpdraftHelicity && fill.vertical.kind == VerticalKind::HeightAboveGroundLayerMeters &&
             fill.vertical.value == 2000 && fill.vertical.top_m == 5000) {
    levels = {75.0};
    labelled = false;
  }
  // Reached by fields without a case above, and by heights that are not on one of the listed
  // pressure levels; they get 0 to 200 by 10.
  if (levels.empty()) levels = inclusive_level_range(0, 200, 10);
  o.levels = std::move(levels);
  if (labelled) {
    o.label_interval = 2.0;
    o.major_width = 2.0f;
  }
  o.labels = labelled;
  o.flags = mslp ? 1 : 0;
  o.dashed = false;
  return o;
}

// A global box returns no style before the environment is read, so the setting cannot force a
// frame on it.
std::optional<MapFrameStyle> select_projection_variant(const render::GeoBounds& b) {
  if (is_global_box(b)) return std::nullopt;
  MapFrameStyle style;
  bool straight = is_straight_west_box(b);
  // When set, the variable overrides the box test both ways: a listed word forces the straight
  // fit, and any other word, such as "off" or an empty value, forces the standard one. env_word
  // has trimmed and lower-cased it, so " ON " counts as "on".
  if (auto w = detail::env_word("SKARVEL_STRAIGHT_WEST_PROJECTION")) {
    straight = *w == "1" || *w == "on" || *w == "yes" || *w == "true" || *w == "northup" || *w == "mercator" ||
               *w == "straight";
  }
  style.fit_mode = straight ? FitMode::Straight : FitMode::Standard;
  return style;
}

}  // namespace skarvel::products
