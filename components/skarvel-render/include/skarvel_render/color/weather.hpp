// Built-in weather palettes, the named severe-weather scales and the
// weather scales.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "skarvel_render/color/colormap.hpp"

namespace skarvel::render {

enum class WeatherPalette : std::uint8_t {
  Cape,
  Ecape,
  Range0To500,
  Ncape,
  Cin,
  Scp,
  Ehi,
  Tehi,
  Tts,
  VtpMod,
  Srh,
  Stp,
  LclLfc,
  El,
  Range2To10,
  Uh,
  EcapeRatio,
  Segments70,
  Stops27,
  Wind,
  Temperature,
  Dewpoint,
  Humidity,
  Stops21,
  Diverging,
  Brightness,
  Stops17,
  Precipitation,
  Shade,
};
inline constexpr std::size_t WEATHER_PALETTE_COUNT = 29;

enum class NamedScale : std::uint8_t {
  Cape,
  Ecape,
  Range0To500,
  Ncape,
  Cin,
  Lcl,
  Lfc,
  El,
  Srh,
  Stp,
  Scp,
  Ehi,
  Tehi,
  Tts,
  VtpMod,
  EcapeRatio,
  Uh,
  Range2To10,
};
inline constexpr std::size_t NAMED_SCALE_COUNT = 18;

enum class WeatherScale : std::uint8_t { LiftedIndex, Advection, BulkShear, ApparentTemperature };
inline constexpr std::size_t WEATHER_SCALE_COUNT = 4;

struct LevelSegment {
  double start = 0.0;
  double stop = 0.0;
  double step = 0.0;
};

// A fresh list on every call.
std::vector<Rgba> weather_palette_colors(WeatherPalette p);
ColorScale color_scale_for_palette(NamedScale s);
ColorScale weather_color_scale(WeatherScale s);
std::vector<double> stepped_levels(const std::vector<LevelSegment>& segments);
// A built-in "#rrggbb" literal; a malformed one is a programming error.
Rgba parse_hex_rgb(std::string_view literal);
std::vector<Rgba> ramp_palette_from_stops(const std::array<std::uint64_t, 7>& counts);
std::vector<Rgba> builtin_ramp_palette();
std::vector<Rgba> named_colormap_ramp(std::optional<std::pair<double, double>> range, std::size_t n);
std::vector<Rgba> level_colors_from_ramp(const std::vector<double>& levels_c);
// A colour-scale source (an explicit scale, or a named one turned into its
// scale) discretised with the settings.
DiscreteColormap build_color_scale(const std::variant<ColorScale, NamedScale>& source,
                                   const DiscretizeSettings& settings);
// The 19 temperature stops; stop k stands for -60 + 10k degrees.
const std::vector<std::string_view>& temperature_stops();

}  // namespace skarvel::render
