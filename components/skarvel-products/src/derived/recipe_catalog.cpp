// The derived recipe table, its parser and the routing of recipes to their
// computed planes or severe panel kinds.
#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "skarvel/products/derived_recipes.hpp"

namespace skarvel::products {

// Row i describes the recipe whose enum value is i: lookups index by the value, and the parser
// casts a row number back. Rows and enumerators must therefore stay in the same order. The last
// flag marks the heavy recipes, rows 8 to 23, and computed_slot_index repeats those bounds as
// plain numbers, so inserting a row means changing them as well.
const std::array<DerivedRecipeInfo, DERIVED_RECIPE_COUNT> DERIVED_RECIPE_CATALOG{{
    {"sbcape", "SBCAPE", false, false},
    {"sbcin", "SBCIN", false, false},
    {"sblcl", "SBLCL", false, false},
    {"mlcape", "MLCAPE", false, false},
    {"mlcin", "MLCIN", false, false},
    {"mucape", "MUCAPE", false, false},
    {"mucin", "MUCIN", false, false},
    {"dcape", "DCAPE", false, false},
    {"sbecape", "SBECAPE", false, true},
    {"mlecape", "MLECAPE", false, true},
    {"muecape", "MUECAPE", false, true},
    {"sb_ecape_derived_cape_ratio", "SB ECAPE / Derived CAPE Ratio (EXP)", true, true},
    {"ml_ecape_derived_cape_ratio", "ML ECAPE / Derived CAPE Ratio (EXP)", true, true},
    {"mu_ecape_derived_cape_ratio", "MU ECAPE / Derived CAPE Ratio (EXP)", true, true},
    {"sb_ecape_native_cape_ratio", "SB ECAPE / Native CAPE Ratio (EXP)", true, true},
    {"ml_ecape_native_cape_ratio", "ML ECAPE / Native CAPE Ratio (EXP)", true, true},
    {"mu_ecape_native_cape_ratio", "MU ECAPE / Native CAPE Ratio (EXP)", true, true},
    {"sbncape", "SBNCAPE", false, true},
    {"sbecin", "SBECIN", false, true},
    {"mlecin", "MLECIN", false, true},
    {"ecape_scp", "ECAPE SCP (EXP)", true, true},
    {"ecape_ehi_0_1km", "ECAPE EHI 0-1 km (EXP)", true, true},
    {"ecape_ehi_0_3km", "ECAPE EHI 0-3 km (EXP)", true, true},
    {"ecape_stp", "ECAPE STP (EXP)", true, true},
    {"theta_e_2m_10m_winds", "2 m Theta-e, 10 m Wind Barbs", false, false},
    {"vpd_2m", "2 m Vapor Pressure Deficit", false, false},
    {"dewpoint_depression_2m", "2 m Dewpoint Depression", false, false},
    {"wetbulb_2m", "2 m Wet-Bulb Temperature", false, false},
    {"fire_weather_composite", "Fire Weather Composite", false, false},
    {"apparent_temperature_2m", "2 m Apparent Temperature", false, false},
    {"heat_index_2m", "2 m Heat Index", false, false},
    {"wind_chill_2m", "2 m Wind Chill", false, false},
    {"lifted_index", "Surface-Based Lifted Index", false, false},
    {"lapse_rate_700_500", "700-500 mb Virtual Temperature Lapse Rate", false, false},
    {"lapse_rate_0_3km", "0-3 km Lapse Rate", false, false},
    {"bulk_shear_0_1km", "0-1 km Bulk Shear", false, false},
    {"bulk_shear_0_6km", "0-6 km Bulk Shear", false, false},
    {"srh_0_1km", "0-1 km SRH", false, false},
    {"srh_0_3km", "0-3 km SRH", false, false},
    {"ehi_0_1km", "EHI 0-1 km", false, false},
    {"ehi_0_3km", "EHI 0-3 km", false, false},
    {"stp_fixed", "STP (FIXED)", false, false},
    {"scp_mu_0_3km_0_6km_proxy", "SCP (MU / 0-3 km / 0-6 km PROXY)", true, false},
    {"temperature_advection_700mb", "700 mb Temperature Advection", false, false},
    {"temperature_advection_850mb", "850 mb Temperature Advection", false, false},
}};

namespace {

// The text is compared with normalised input, so it must be written in lower case with
// underscores; an alias with a capital or a hyphen would never match.
struct Alias {
  std::string_view text;
  DerivedRecipe recipe;
};

using DR = DerivedRecipe;
// The size is spelled out, so it has to follow the list: with fewer entries than stated, the rest
// would have an empty text, which an empty input would match. Some aliases settle an open choice,
// such as "ecape_ehi", which means the 0-1 km recipe.
constexpr std::array<Alias, 25> kAliases{{
    {"downdraft_cape", DR::Dcape},
    {"sbecape_derived_cape_ratio", DR::SbEcapeDerivedCapeRatio},
    {"mlecape_derived_cape_ratio", DR::MlEcapeDerivedCapeRatio},
    {"muecape_derived_cape_ratio", DR::MuEcapeDerivedCapeRatio},
    {"sbecape_native_cape_ratio", DR::SbEcapeNativeCapeRatio},
    {"mlecape_native_cape_ratio", DR::MlEcapeNativeCapeRatio},
    {"muecape_native_cape_ratio", DR::MuEcapeNativeCapeRatio},
    {"ecape_ehi", DR::EcapeEhi01km},
    {"ecape_ehi_01km", DR::EcapeEhi01km},
    {"ecape_ehi_03km", DR::EcapeEhi03km},
    {"2m_theta_e_10m_winds", DR::ThetaE2m10mWinds},
    {"2m_vpd", DR::Vpd2m},
    {"vapor_pressure_deficit_2m", DR::Vpd2m},
    {"2m_vapor_pressure_deficit", DR::Vpd2m},
    {"2m_dewpoint_depression", DR::DewpointDepression2m},
    {"2m_wetbulb", DR::Wetbulb2m},
    {"wet_bulb_2m", DR::Wetbulb2m},
    {"2m_wet_bulb", DR::Wetbulb2m},
    {"fire_wx", DR::FireWeatherComposite},
    {"fire_weather", DR::FireWeatherComposite},
    {"2m_apparent_temperature", DR::ApparentTemperature2m},
    {"2m_heat_index", DR::HeatIndex2m},
    {"2m_wind_chill", DR::WindChill2m},
    {"ehi_sb_0_1km_proxy", DR::Ehi01km},
    {"ehi_sb_0_3km_proxy", DR::Ehi03km},
}};

// A name's position is its slot number and must agree with computed_slot_index. Positions 16 and
// 17, the 10 m wind components, belong to no recipe and are there for the theta-e barbs.
constexpr std::array<std::string_view, COMPUTED_SLOT_COUNT> kSlotNames{
    "sbcape_jkg",
    "sbcin_jkg",
    "sblcl_m",
    "mlcape_jkg",
    "mlcin_jkg",
    "mucape_jkg",
    "mucin_jkg",
    "dcape_jkg",
    "theta_e_2m_k",
    "vpd_2m_hpa",
    "dewpoint_depression_2m_c",
    "wetbulb_2m_c",
    "fire_weather_composite",
    "apparent_temperature_2m_c",
    "heat_index_2m_c",
    "wind_chill_2m_c",
    "surface_u10_ms",
    "surface_v10_ms",
    "lifted_index_c",
    "lapse_rate_700_500_cpkm",
    "lapse_rate_0_3km_cpkm",
    "shear_01km_kt",
    "shear_06km_kt",
    "srh_01km_m2s2",
    "srh_03km_m2s2",
    "ehi_01km",
    "ehi_03km",
    "stp_fixed",
    "scp_mu_03km_06km_proxy",
    "temperature_advection_700mb_cph",
    "temperature_advection_850mb_cph",
};

std::size_t index_of(DerivedRecipe r) noexcept { return static_cast<std::size_t>(r); }

// Trim Unicode white space, lower-case ASCII letters, '-' to '_'.
std::string normalise(std::string_view text) {
  // For example, " 2M-VPD " becomes "2m_vpd", which the alias table knows. Spaces inside the text
  // and letters beyond ASCII are left as they are, so "2m vpd" finds nothing.
  std::string s = base::utf8::trim(text);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-') c = '_';
  }
  return s;
}

}  // namespace

const std::array<DerivedRecipe, DERIVED_RECIPE_COUNT>& all_derived_recipes() {
  static const std::array<DerivedRecipe, DERIVED_RECIPE_COUNT> all = [] {
    std::array<DerivedRecipe, DERIVED_RECIPE_COUNT> a{};
    // Casting the running index works because the recipes are numbered from zero without gaps, in
    // catalogue order.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<DerivedRecipe>(i);
    return a;
  }();
  return all;
}

std::string_view derived_recipe_slug(DerivedRecipe r) noexcept {
  // The remainder keeps the index inside the table for a value outside the enum, which is needed
  // in a noexcept function that has no way to report it. Such a value wraps round: one past the
  // last row gives "sbcape".
  return DERIVED_RECIPE_CATALOG[index_of(r) % DERIVED_RECIPE_COUNT].slug;
}

std::string_view derived_recipe_title(DerivedRecipe r) noexcept {
  // Overrides the catalogue's "2 m Theta-e, 10 m Wind Barbs", so code that reads the table
  // directly sees a different title from callers of this function.
  if (r == DerivedRecipe::ThetaE2m10mWinds) return "2 m Theta-e, 10 m Wind";
  return DERIVED_RECIPE_CATALOG[index_of(r) % DERIVED_RECIPE_COUNT].title;
}

bool is_heavy_recipe(DerivedRecipe r) noexcept {
  return DERIVED_RECIPE_CATALOG[index_of(r) % DERIVED_RECIPE_COUNT].heavy;
}

// Tries the catalogue slugs first, then the aliases, then the names that are refused with a
// reason. Whole strings are compared, so "scp" does not match the longer proxy slug and reaches
// its own message.
std::expected<DerivedRecipe, std::string> parse_derived_recipe(std::string_view text) {
  const std::string s = normalise(text);
  for (std::size_t i = 0; i < DERIVED_RECIPE_COUNT; ++i)
    if (DERIVED_RECIPE_CATALOG[i].slug == s) return static_cast<DerivedRecipe>(i);
  for (const Alias& a : kAliases)
    if (a.text == s) return a.recipe;
  if (s == "scp" || s == "scp_effective")
    return std::unexpected(std::string(
        "scp/scp_effective require effective SRH and effective bulk wind difference; skarvel-products does not yet "
        "derive those effective-layer kinematics from HRRR profiles"));
  if (s == "stp_effective")
    return std::unexpected(std::string(
        "stp_effective requires mixed-layer CAPE/CIN/LCL plus effective SRH and effective bulk wind difference; "
        "skarvel-products does not yet derive effective SRH or EBWD from HRRR profiles"));
  // The message quotes the normalised text, which can differ from what the user typed.
  return std::unexpected(fmt::format("unsupported derived recipe '{}'", s));
}

// Together with heavy_derived_recipe_slugs this splits the catalogue in two: each slug is in
// exactly one of the lists, in table order.
std::vector<std::string> store_derived_recipe_slugs() {
  std::vector<std::string> out;
  for (const auto& row : DERIVED_RECIPE_CATALOG)
    if (!row.heavy) out.emplace_back(row.slug);
  return out;
}

std::vector<std::string> heavy_derived_recipe_slugs() {
  std::vector<std::string> out;
  for (const auto& row : DERIVED_RECIPE_CATALOG)
    if (row.heavy) out.emplace_back(row.slug);
  return out;
}

// Closes the gaps between recipe numbers and slot numbers. Recipes 8 to 23 are the heavy ones and
// have no slot, so callers must handle the empty result.
std::optional<std::size_t> computed_slot_index(DerivedRecipe r) noexcept {
  const std::size_t i = index_of(r);
  if (i <= 7) return i;
  // The 16 heavy recipes drop out, so theta-e, number 24, takes slot 8 and wind chill, number 31,
  // takes slot 15.
  if (i >= 24 && i <= 31) return i - 16;
  // The offset shrinks by two to leave slots 16 and 17 to the wind components: lifted index,
  // number 32, goes to 18 and the last recipe, 44, to 30.
  if (i >= 32 && i <= 44) return i - 14;
  return std::nullopt;
}

std::string_view computed_slot_name(std::size_t slot) noexcept {
  // A slot number past the end gives an empty name, so error messages can be built without a check
  // first.
  return slot < kSlotNames.size() ? kSlotNames[slot] : std::string_view{};
}

std::expected<void, std::string> store_computed_slot(ComputedDerivedSlots& slots, DerivedRecipe r,
                                                     std::vector<double> values) {
  auto slot = computed_slot_index(r);
  if (!slot)
    return std::unexpected(fmt::format("heavy recipe '{}' renders from a WeatherPanelField, not the computed slots",
                                       derived_recipe_slug(r)));
  // A plane already in the slot is replaced. The length is not compared with any grid here, as
  // this function is not given one.
  slots.slots[*slot] = std::move(values);
  return {};
}

// Copies one plane into an otherwise empty set of slots. For theta-e that is not enough for a
// panel, since compute_derived_fields also asks for the two wind planes.
std::expected<ComputedDerivedSlots, std::string> derived_recipe_inputs(std::span<const double> plane, DerivedRecipe r) {
  ComputedDerivedSlots slots;
  auto stored = store_computed_slot(slots, r, std::vector<double>(plane.begin(), plane.end()));
  if (!stored) return std::unexpected(std::move(stored.error()));
  return slots;
}

// The counterpart of computed_slot_index: all 16 heavy recipes have a case here, and the recipes
// with a computed slot fall through to the error. A new heavy recipe needs both its flag in the
// catalogue and a case in this switch.
std::expected<WeatherPanelField, std::string> heavy_recipe_panel_field(DerivedRecipe r) {
  using W = WeatherPanelField;
  switch (r) {
    case DR::Sbecape:
      return W::Sbecape;
    case DR::Mlecape:
      return W::Mlecape;
    case DR::Muecape:
      return W::Muecape;
    case DR::SbEcapeDerivedCapeRatio:
      return W::SbEcapeDerivedRatio;
    case DR::MlEcapeDerivedCapeRatio:
      return W::MlEcapeDerivedRatio;
    case DR::MuEcapeDerivedCapeRatio:
      return W::MuEcapeDerivedRatio;
    case DR::SbEcapeNativeCapeRatio:
      return W::SbEcapeNativeRatio;
    case DR::MlEcapeNativeCapeRatio:
      return W::MlEcapeNativeRatio;
    case DR::MuEcapeNativeCapeRatio:
      return W::MuEcapeNativeRatio;
    case DR::Sbncape:
      return W::Sbncape;
    case DR::Sbecin:
      return W::Sbecin;
    case DR::Mlecin:
      return W::Mlecin;
    case DR::EcapeScp:
      return W::EcapeScp;
    case DR::EcapeEhi01km:
      return W::EcapeEhi01;
    case DR::EcapeEhi03km:
      return W::EcapeEhi03;
    case DR::EcapeStp:
      return W::EcapeStp;
    default:
      break;
  }
  return std::unexpected(fmt::format("recipe '{}' is not a heavy ECAPE-class recipe", derived_recipe_slug(r)));
}

std::expected<GridField2D, SkarvelError> derived_recipe_field(DerivedRecipe r, std::string_view units,
                                                              const LatLonGrid& grid, std::span<const double> values) {
  std::vector<float> narrowed(values.size());
  // Planes are computed in double but drawn in float, so the values are narrowed one by one, in
  // order. The slug becomes the field's name, and an error from new_grid_field goes to the caller
  // unchanged.
  for (std::size_t i = 0; i < values.size(); ++i) narrowed[i] = static_cast<float>(values[i]);
  return new_grid_field(std::string(derived_recipe_slug(r)), std::string(units), grid, std::move(narrowed));
}

}  // namespace skarvel::products
