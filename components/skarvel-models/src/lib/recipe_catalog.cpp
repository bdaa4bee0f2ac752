/*
 * Builds the catalog of direct recipes from the plot recipe table, deriving units, tags, codes,
 * lane hint, notes and style from each recipe's slug and fill field. direct_recipe_catalog walks
 * the table in order, drops the four legacy slugs and passes the rest to direct_recipe_entry. The
 * dropped slugs remain reachable as aliases of products in other lanes, through
 * legacy_aliases_for. The only shared data are constant tables.
 */
#include "skarvel/models/recipe_catalog.hpp"

#include <array>

namespace skarvel::models {
namespace {

// Maps an old slug to the product that replaces it in a given lane. In the rows below, lane 1 is
// the derived lane and lane 2 the windowed one. The views point at string literals, so the rows
// own nothing.
struct LegacyRow {
  std::string_view legacy_slug, title, product_slug;
  std::uint8_t lane;
  std::string_view note;
};

constexpr std::string_view kDerivedNote =
    "Legacy plot-recipe slug from the big list. HRRR support lives in the derived lane, not as a native/direct GRIB "
    "recipe.";
// The legacy slugs are repeated in is_legacy_slug and must be kept in step. A slug listed only
// here would appear both as an alias and as a direct recipe; one listed only there would vanish
// from the direct catalog with no alias.
constexpr std::array<LegacyRow, 4> kLegacy{{
    {"2m_theta_e_10m_winds", "2m AGL Theta-e / 10m Winds", "theta_e_2m_10m_winds", 1, kDerivedNote},
    {"2m_heat_index", "2m AGL Heat Index", "heat_index_2m", 1, kDerivedNote},
    {"2m_wind_chill", "2m AGL Wind Chill", "wind_chill_2m", 1, kDerivedNote},
    {"1h_qpf", "1h QPF", "qpf_1h", 2,
     "Legacy plot-recipe slug from the big list. The accurate HRRR implementation is the 1-hour windowed APCP "
     "product; alias wiring belongs in the windowed lane rather than a fake native/direct recipe."},
}};

// These are slug prefixes and differ from the field-key prefixes used by the binding rules: a slug
// starts with refs_sprd_ where the field key starts with refs_spread_.
constexpr std::array<std::string_view, 11> kEnsemblePrefixes{"nbm_qmd_",    "sref_prob_", "gefs_avg_",  "gefs_spr_",
                                                             "aigefs_spr_", "hgefs_spr_", "href_sprd_", "href_prob_",
                                                             "href_mean_",  "refs_sprd_", "refs_prob_"};

bool is_legacy_slug(std::string_view slug) {
  return slug == "1h_qpf" || slug == "2m_heat_index" || slug == "2m_wind_chill" || slug == "2m_theta_e_10m_winds";
}

}  // namespace

bool is_ensemble_family_slug(std::string_view slug) noexcept {
  // The match is anchored at the start, so an aigefs_spr_ slug is not caught by the gefs_spr_
  // entry and needs its own.
  for (std::string_view p : kEnsemblePrefixes)
    if (slug.starts_with(p)) return true;
  return false;
}

ProductDescriptor with_identity(ProductDescriptor descriptor, ProductIdentity identity) {
  descriptor.identity = std::move(identity);
  return descriptor;
}

// Lane and product slug must both match. Lane 1 with 'heat_index_2m' yields the alias
// '2m_heat_index'; lane 2 with the same slug yields an empty list.
std::vector<LegacyRecipeAlias> legacy_aliases_for(std::uint8_t lane, std::string_view slug) {
  std::vector<LegacyRecipeAlias> out;
  for (const LegacyRow& r : kLegacy) {
    if (r.lane != lane || r.product_slug != slug) continue;
    out.push_back(LegacyRecipeAlias{std::string(r.legacy_slug), std::string(r.legacy_slug), r.lane,
                                    std::string(r.title), std::string(r.note)});
  }
  return out;
}

DirectRecipeEntry direct_recipe_entry(const PlotRecipe& recipe) {
  const std::string_view slug = recipe.slug;
  const bool subhourly = recipe.fill.family == ProductFamily::Subhourly;
  const bool ensemble = is_ensemble_family_slug(slug);
  const bool composite_panel = slug == "cloud_cover_levels" || slug == "precipitation_type";

  ProductDescriptor d;
  d.selector = recipe.fill.selector;
  d.title = recipe.title;
  d.family_text = std::string(product_family_text(recipe.fill.family));
  // Units come from the selector, so a recipe whose fill has none leaves them unset.
  if (recipe.fill.selector) d.units = std::string(recipe.fill.selector->native_units());
  // At most one tag is given, and the first matching branch decides it.
  if (composite_panel || slug == "composite_reflectivity_uh")
    d.tags = {1};
  else if (ensemble)
    d.tags = {3};
  else if (slug == "1h_qpf")
    d.tags = {2};
  if (slug == "1h_qpf") {
    d.code_a = 1;
    d.code_b = 1;
    d.code_c = 1;
  }
  if (subhourly) d.code_a = 0;
  d.opt_in = ensemble || slug == "simulated_ir_satellite" || slug == "lightning_flash_density";
  if (slug == "2m_theta_e_10m_winds" || slug == "2m_heat_index" || slug == "2m_wind_chill") d.lane_hint = 1;
  if (slug == "1h_qpf" || subhourly) d.lane_hint = 2;

  DirectRecipeEntry e;
  e.legacy_aliases = legacy_aliases_for(0, slug);
  std::vector<std::string> names;
  for (const LegacyRecipeAlias& a : e.legacy_aliases) {
    if (a.legacy_slug == slug) continue;
    bool seen = false;
    for (const std::string& n : names) seen = seen || n == a.legacy_slug;
    if (!seen) names.push_back(a.legacy_slug);
  }
  // d is moved from here, so every descriptor property has to be set above this point.
  e.descriptor = with_identity(std::move(d), ProductIdentity{std::string(slug), 0, std::move(names)});
  e.slug = std::string(slug);
  e.key = std::string(slug);
  e.title = recipe.title;
  if (slug == "cloud_cover_levels")
    e.notes.emplace_back(
        "Rendered as an accurate HRRR direct composite panel over low, middle, and high cloud-cover "
        "component fields");
  if (slug == "precipitation_type")
    e.notes.emplace_back(
        "Rendered as an accurate HRRR direct composite panel over categorical rain, freezing-rain, "
        "ice-pellet, and snow phase flags");
  // The two composite panels take a fixed grid style in place of the recipe's own, because they
  // draw several component fields side by side.
  e.style = composite_panel ? std::string("weather_panel_grid") : std::string(weather_style_text(recipe.style));
  return e;
}

std::vector<DirectRecipeEntry> direct_recipe_catalog() {
  std::vector<DirectRecipeEntry> out;
  for (const PlotRecipe& r : plot_recipe_slugs()) {
    if (is_legacy_slug(r.slug)) continue;
    out.push_back(direct_recipe_entry(r));
  }
  return out;
}

}  // namespace skarvel::models
