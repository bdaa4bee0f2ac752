// The static table of direct plot recipes and the slug lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skarvel/field_selector.hpp"

namespace skarvel::models {

enum class ProductFamily : std::uint8_t { Surface, Pressure, Native, Subhourly };
// "surface", "pressure", "native", "subhourly".
std::string_view product_family_text(ProductFamily f) noexcept;

// 0 surface, 1 mean sea level, 2 height above ground, 3 height-above-ground
// layer, 4 isobaric, 5 entire atmosphere or cloud layer, 6 top of atmosphere.
using LevelKind = std::uint8_t;

enum class WeatherStyle : std::uint8_t {
  Cape,
  Cin,
  Reflectivity,
  Uh,
  Temperature,
  Dewpoint,
  Rh,
  Probability,
  Winds,
  Height,
  Pressure,
  WindGust,
  CloudCover,
  PrecipitableWater,
  Qpf,
  Categorical,
  Visibility,
  RadarReflectivity,
  Satellite,
  Lightning,
  Vorticity,
  Stp,
  Scp,
  Ehi,
  Terrain,
};
inline constexpr std::size_t kWeatherStyleCount = 25;
// "weather_cape", ..., "weather_terrain".
std::string_view weather_style_text(WeatherStyle s) noexcept;

struct RecipeField {
  // Unset when the field has no canonical store address.
  std::optional<FieldSelector> selector;
  // hPa for isobaric fields, metres for height-above-ground fields.
  std::optional<std::uint32_t> level;
  std::string field_key;
  std::string label;
  std::vector<std::string> grib_patterns;
  ProductFamily family = ProductFamily::Surface;
  LevelKind level_kind = 0;
};

struct PlotRecipe {
  RecipeField fill;
  std::optional<RecipeField> contour;
  std::optional<RecipeField> barb_u;
  std::optional<RecipeField> barb_v;
  std::string slug;
  std::string title;
  WeatherStyle style = WeatherStyle::Temperature;
};

inline constexpr std::size_t kPlotRecipeCount = 232;

// Every row in search order. Built once; the rows live for the whole program.
std::span<const PlotRecipe> plot_recipe_slugs();

// Trims Unicode white space, lower-cases ASCII letters and turns blanks,
// hyphens and full stops into underscores.
std::string normalize_recipe_slug(std::string_view text);

// The row of a slug (aliases included), or null.
const PlotRecipe* find_plot_recipe(std::string_view slug);

}  // namespace skarvel::models
