// Named severe-weather scales, the weather scales and the level and ramp
// helpers behind them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "skarvel_render/color/weather.hpp"

namespace skarvel::render {

namespace {

// start, then count - 1 repeated additions of step.
std::vector<double> repeated(double start, double step, std::size_t count) {
  std::vector<double> out;
  out.reserve(count);
  double v = start;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(v);
    v += step;
  }
  return out;
}

// start, then repeated additions while the value stays below the limit.
std::vector<double> repeated_below(double start, double step, double limit) {
  std::vector<double> out;
  // The limit should sit well between two steps so that rounding cannot add or drop a level: step
  // 0.2 with limit 20.0999999998 ends at about 20.0, giving 101 levels.
  for (double v = start; v < limit; v += step) out.push_back(v);
  return out;
}

std::size_t saturating_index(double v) noexcept {
  // Converting a negative, NaN or too large double to an unsigned integer is not defined in
  // general, so those are settled before the cast: 0 for the first two, 1e18 for the last.
  if (!(v > 0.0)) return 0;
  if (v >= 1e18) return static_cast<std::size_t>(1e18);
  return static_cast<std::size_t>(v);
}

ColorScale scale(std::vector<double> levels, std::vector<Rgba> colors, Extend extend,
                 std::optional<double> transparent_below) {
  return ColorScale{transparent_below, std::move(levels), std::move(colors), extend};
}

}  // namespace

std::vector<double> stepped_levels(const std::vector<LevelSegment>& segments) {
  std::vector<double> out;
  for (const auto& s : segments) {
    // A step that is not a positive finite number would never reach the stop.
    if (!(s.start < s.stop) || !(s.step > 0.0) || !std::isfinite(s.step)) continue;
    // Stops a billionth of a step early because repeated additions drift. From 0 in steps of 0.1
    // the twelfth value is 1.0999999999999999, which is below a stop of 1.1 and would otherwise be
    // emitted as an extra level.
    const double limit = s.stop - s.step * 1e-9;
    bool first = true;
    for (double v = s.start; v < limit; v += s.step) {
      // Joins segments that share an edge: {0, 1.1, 0.1} ends near 1.0, so the 1 that starts {1,
      // 2.1, 0.1} is dropped. Only the first value of a segment is compared, so segments should be
      // given in rising order.
      if (first && !out.empty() && std::fabs(v - out.back()) <= 1e-9) {
        first = false;
        continue;
      }
      first = false;
      out.push_back(v);
    }
  }
  return out;
}

std::vector<Rgba> named_colormap_ramp(std::optional<std::pair<double, double>> range, std::size_t n) {
  const auto& stops = temperature_stops();
  if (!range) return colormap_from_hex_list(stops, n);
  // Maps a value to a stop, ten units apart from -60 to 120, rounding down. A range of 30 to 75
  // gives 9 and 13.5, so stops 9 to 13 are used; values past either end are held at 0 or 18, the
  // last stop.
  const std::size_t first =
      std::min<std::size_t>(saturating_index(std::floor((range->first + 60.0) / 180.0 * 18.0)), 18);
  const std::size_t last =
      std::min<std::size_t>(saturating_index(std::floor((range->second + 60.0) / 180.0 * 18.0)), 18);
  if (first > last) {
    std::fprintf(stderr, "skarvel-render: temperature ramp range runs backwards (stops %zu to %zu)\n", first, last);
    std::abort();
  }
  return colormap_from_hex_list(std::vector<std::string_view>(stops.begin() + static_cast<std::ptrdiff_t>(first),
                                                              stops.begin() + static_cast<std::ptrdiff_t>(last) + 1),
                                n);
}

std::vector<Rgba> level_colors_from_ramp(const std::vector<double>& levels_c) {
  if (levels_c.size() < 2) return {};
  const std::vector<Rgba> ramp = builtin_ramp_palette();
  std::vector<Rgba> out;
  out.reserve(levels_c.size() - 1);
  for (std::size_t i = 0; i + 1 < levels_c.size(); ++i) {
    const double m = (levels_c[i] + levels_c[i + 1]) * 0.5;
    // The band's middle is turned from Celsius into Fahrenheit, and -40 to 90 is spread over the
    // 130 ramp colours. Levels 20 and 25 give 22.5, then 72.5, then index 112.
    const double f = m * 9.0 / 5.0 + 32.0;
    double t = (f + 40.0) / 130.0;
    // NaN is replaced before std::clamp, which needs ordered values, and before the cast to an
    // index, which is undefined for it.
    t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    out.push_back(ramp[std::min<std::size_t>(static_cast<std::size_t>(std::floor(t * 130.0)), 129)]);
  }
  return out;
}

ColorScale color_scale_for_palette(NamedScale s) {
  using N = NamedScale;
  using P = WeatherPalette;
  switch (s) {
    case N::Cape:
      // 81 levels from 0 to 8000 bound 80 bands, matching the 80 ramp colours. Values under 1.0
      // are given Rgba{} by colormap_outside.
      return scale(repeated(0.0, 100.0, 81), ramp_palette_from_stops({10, 10, 10, 10, 10, 10, 20}), Extend::Max, 1.0);
    case N::Ecape:
      return scale(repeated_below(0.0, 50.0, 5000.09999995), weather_palette_colors(P::Ecape), Extend::Max, 1.0);
    case N::Range0To500:
      return scale(stepped_levels({{0, 300, 5}, {300, 501, 20}}), ramp_palette_from_stops({10, 10, 10, 10, 10, 10, 40}),
                   Extend::Max, 1.0);
    case N::Ncape:
      return scale(repeated(0.0, 50.0, 41), weather_palette_colors(P::Ncape), Extend::Max, 1.0);
    case N::Cin:
      // No threshold here: the levels are at or below 0, so a small positive one such as the 0.01
      // used elsewhere would blank every band.
      return scale(repeated(-300.0, 25.0, 13), weather_palette_colors(P::Cin), Extend::Min, std::nullopt);
    case N::Lcl:
      return scale(repeated(0.0, 250.0, 17), weather_palette_colors(P::LclLfc), Extend::Max, std::nullopt);
    case N::Lfc:
      return scale(repeated(0.0, 500.0, 17), weather_palette_colors(P::LclLfc), Extend::Max, std::nullopt);
    case N::El:
      return scale(repeated(4000.0, 1000.0, 15), weather_palette_colors(P::El), Extend::Max, std::nullopt);
    case N::Srh:
      return scale(
          stepped_levels(
              {{0, 150, 10}, {150, 300, 10}, {300, 450, 10}, {450, 600, 10}, {600, 1000, 20}, {1000, 1500.1, 50}}),
          weather_palette_colors(P::Srh), Extend::Max, 0.01);
    case N::Stp:
      // Neighbouring segments share an edge, which stepped_levels emits once, and each stop lies
      // one step past the wanted end. The result is 101 levels from 0 to 20, dense at the bottom:
      // 0.1 apart up to 6, 0.2 up to 10 and 0.5 above.
      return scale(stepped_levels({{0, 1.1, 0.1},
                                   {1, 2.1, 0.1},
                                   {2, 3.1, 0.1},
                                   {3, 4.1, 0.1},
                                   {4, 5.1, 0.1},
                                   {5, 6.1, 0.1},
                                   {6, 8.2, 0.2},
                                   {8, 10.2, 0.2},
                                   {10, 15.5, 0.5},
                                   {15, 20.5, 0.5}}),
                   weather_palette_colors(P::Stp), Extend::Max, 0.01);
    case N::Scp:
      return scale(repeated(0.0, 1.0, 71), weather_palette_colors(P::Scp), Extend::Max, 0.01);
    case N::Ehi:
      return scale(stepped_levels({{0, 2, 0.1}, {2, 24.2, 0.2}}), weather_palette_colors(P::Ehi), Extend::Max, 0.01);
    case N::Tehi:
      return scale(repeated_below(0.0, 0.2, 20.0999999998), weather_palette_colors(P::Tehi), Extend::Max, 0.01);
    case N::Tts:
      return scale(repeated_below(0.0, 0.2, 20.0999999998), weather_palette_colors(P::Tts), Extend::Max, 0.01);
    case N::VtpMod:
      return scale(repeated_below(0.0, 0.2, 20.0999999998), weather_palette_colors(P::VtpMod), Extend::Max, 0.01);
    case N::EcapeRatio:
      return scale(repeated(0.0, 0.05, 23), weather_palette_colors(P::EcapeRatio), Extend::Max, std::nullopt);
    case N::Uh:
      return scale(stepped_levels({{0, 200, 5}, {200, 401, 10}}), ramp_palette_from_stops({10, 10, 10, 10, 20, 20, 0}),
                   Extend::Max, 0.01);
    case N::Range2To10:
      return scale(repeated(2.0, 0.1, 81), ramp_palette_from_stops({40, 10, 10, 10, 10, 0, 0}), Extend::Both,
                   std::nullopt);
  }
  return {};
}

DiscreteColormap build_color_scale(const std::variant<ColorScale, NamedScale>& source,
                                   const DiscretizeSettings& settings) {
  // named must outlive s: a scale passed in is used by reference without a copy, and a named one
  // needs somewhere to live until discretize_colormap has run.
  const ColorScale named =
      std::holds_alternative<NamedScale>(source) ? color_scale_for_palette(std::get<NamedScale>(source)) : ColorScale{};
  const ColorScale& s = std::holds_alternative<ColorScale>(source) ? std::get<ColorScale>(source) : named;
  return discretize_colormap(s.colors, s.levels, s.extend, s.transparent_below, settings);
}

ColorScale weather_color_scale(WeatherScale s) {
  switch (s) {
    case WeatherScale::LiftedIndex: {
      auto colors = weather_palette_colors(WeatherPalette::Diverging);
      // Diverging runs from blue to red-brown; reversing it gives the low end of the lifted index
      // the red colours, the opposite of Advection with the same levels.
      std::reverse(colors.begin(), colors.end());
      return scale(repeated(-12.0, 2.0, 13), std::move(colors), Extend::Both, std::nullopt);
    }
    case WeatherScale::Advection:
      return scale(repeated(-12.0, 2.0, 13), weather_palette_colors(WeatherPalette::Diverging), Extend::Both,
                   std::nullopt);
    case WeatherScale::BulkShear:
      return scale(repeated(0.0, 5.0, 13), weather_palette_colors(WeatherPalette::Wind), Extend::Max, std::nullopt);
    case WeatherScale::ApparentTemperature:
      return scale(repeated(-30.0, 5.0, 16), weather_palette_colors(WeatherPalette::Temperature), Extend::Both,
                   std::nullopt);
  }
  return {};
}

}  // namespace skarvel::render
