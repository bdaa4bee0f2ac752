// The closed catalogue of derived recipes: slugs, titles, the heavy
// (ECAPE-class) flag, the parser of product texts with its aliases and
// refusals, the two slug lists, the light recipes' computed planes and the
// routing of a recipe to its plane or to its severe panel kind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skarvel/grid.hpp"
#include "skarvel_render/product/product_request.hpp"

namespace skarvel::products {

// The 43 heavy panel field kinds share the severe product list of the
// renderer (same names, same order).
using WeatherPanelField = render::SevereProduct;

enum class DerivedRecipe : std::uint8_t {
  Sbcape,
  Sbcin,
  Sblcl,
  Mlcape,
  Mlcin,
  Mucape,
  Mucin,
  Dcape,
  Sbecape,
  Mlecape,
  Muecape,
  SbEcapeDerivedCapeRatio,
  MlEcapeDerivedCapeRatio,
  MuEcapeDerivedCapeRatio,
  SbEcapeNativeCapeRatio,
  MlEcapeNativeCapeRatio,
  MuEcapeNativeCapeRatio,
  Sbncape,
  Sbecin,
  Mlecin,
  EcapeScp,
  EcapeEhi01km,
  EcapeEhi03km,
  EcapeStp,
  ThetaE2m10mWinds,
  Vpd2m,
  DewpointDepression2m,
  Wetbulb2m,
  FireWeatherComposite,
  ApparentTemperature2m,
  HeatIndex2m,
  WindChill2m,
  LiftedIndex,
  LapseRate700500,
  LapseRate03km,
  BulkShear01km,
  BulkShear06km,
  Srh01km,
  Srh03km,
  Ehi01km,
  Ehi03km,
  StpFixed,
  ScpMu03km06kmProxy,
  TemperatureAdvection700mb,
  TemperatureAdvection850mb,
};
inline constexpr std::size_t DERIVED_RECIPE_COUNT = 45;
inline constexpr std::size_t COMPUTED_SLOT_COUNT = 31;

struct DerivedRecipeInfo {
  std::string_view slug;
  std::string_view title;
  bool experimental = false;
  bool heavy = false;
};

extern const std::array<DerivedRecipeInfo, DERIVED_RECIPE_COUNT> DERIVED_RECIPE_CATALOG;

// Every recipe in catalogue order.
const std::array<DerivedRecipe, DERIVED_RECIPE_COUNT>& all_derived_recipes();

std::string_view derived_recipe_slug(DerivedRecipe r) noexcept;
// The title drawn on panels (the catalogue title, except that the theta-e
// product drops "Barbs").
std::string_view derived_recipe_title(DerivedRecipe r) noexcept;
bool is_heavy_recipe(DerivedRecipe r) noexcept;

// Trimmed, ASCII lower-cased, '-' as '_', then matched exactly against the
// slugs and aliases; a refusal or "unsupported derived recipe '{}'".
std::expected<DerivedRecipe, std::string> parse_derived_recipe(std::string_view text);

std::vector<std::string> store_derived_recipe_slugs();
std::vector<std::string> heavy_derived_recipe_slugs();

// The planes of the light recipes of one hour, plus the 10 m winds of the
// theta-e barbs (slots 16 and 17).
struct ComputedDerivedSlots {
  std::array<std::optional<std::vector<double>>, COMPUTED_SLOT_COUNT> slots;
};

inline constexpr std::size_t SLOT_SURFACE_U10 = 16;
inline constexpr std::size_t SLOT_SURFACE_V10 = 17;

// The slot of a light recipe; none for a heavy one.
std::optional<std::size_t> computed_slot_index(DerivedRecipe r) noexcept;
// The slot's name as messages use it ("sbcape_jkg", ..., "surface_u10_ms").
std::string_view computed_slot_name(std::size_t slot) noexcept;

std::expected<void, std::string> store_computed_slot(ComputedDerivedSlots& slots, DerivedRecipe r,
                                                     std::vector<double> values);
// The planes a light recipe is drawn from: slots holding a copy of `plane`
// in the recipe's own slot and nothing else; a heavy recipe has no slot and
// is refused as store_computed_slot refuses it.
std::expected<ComputedDerivedSlots, std::string> derived_recipe_inputs(std::span<const double> plane, DerivedRecipe r);
std::expected<WeatherPanelField, std::string> heavy_recipe_panel_field(DerivedRecipe r);

// The recipe's named field: slug, units, the grid, the values narrowed to
// f32; the field constructor's errors unchanged.
std::expected<GridField2D, SkarvelError> derived_recipe_field(DerivedRecipe r, std::string_view units,
                                                              const LatLonGrid& grid, std::span<const double> values);

}  // namespace skarvel::products
