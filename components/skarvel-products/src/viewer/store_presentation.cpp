// The presentation rules of stored fields: derived products and plot
// recipes by selector, WRF diagnostics by name and units, then the generic
// range presentation.
#include "skarvel/products/store_presentation.hpp"

#include <algorithm>
#include <array>

#include "base/text/utf8.hpp"
#include "fmt/format.h"
#include "skarvel/products/plot_design.hpp"
#include "skarvel/products/style_probes.hpp"
#include "skarvel/models/fetch_plan.hpp"
#include "sk_store/stored_selector.hpp"
#include "skarvel/selector_json.hpp"
#include "skarvel_render/request/plot_style.hpp"
#include "skarvel_render/product/product_request.hpp"
#include "skarvel_render/color/weather.hpp"

namespace skarvel::products {
namespace {

using CF = CanonicalField;
using Style = models::WeatherStyle;

// Chooses how a stored plane is drawn: colour scale, title, units label, conversion and
// refinement. stored_field_presentation tries the selector rules first, then the WRF name rules,
// and ends in a range presentation, so it has a result even when both earlier stages give none.
// Those stages reach product styles through the routes they are handed, and an empty route counts
// as no answer. The WRF stage sends substitute selectors back through the first stage, so changes
// to recipe rules affect both. The overloads without routes plug in the style probes.
std::optional<FieldPresentation> call(const decltype(ProductStyleRoutes::derived_recipe)& route, std::string_view slug,
                                      std::string_view units) {
  if (!route) return std::nullopt;
  return route(slug, units);
}

// The result views the caller's characters and must not outlive them. One leading prefix is
// dropped: "wrf_cape" gives "cape", and a name without the prefix passes unchanged.
std::string_view strip_wrf(std::string_view s) {
  if (s.starts_with("wrf_")) s.remove_prefix(4);
  return s;
}

// Kind and value must both match, so a value of 2 on another kind of level does not count.
bool two_metres(const VerticalSelector& v) { return v.kind == VerticalKind::HeightAboveGroundMeters && v.value == 2; }

// Refinement of the two hourly fields with fixed styling: 16 or 4 by plot
// style, minimum level count 2.
void fixed_hourly_refinement(FieldPresentation& p) {
  // One factor feeds both the plane subdivision and the colour interpolation, so the two stay
  // equal under either plot style.
  const std::uint64_t f = keeps_lower_refinement(render::plot_style_from_env()) ? 4 : 16;
  p.subdivision_factor = f;
  p.color_interpolation = f;
  p.subdivision_min_levels = 2;
  p.second_subdivision_factor = 1;
  p.second_subdivision_min_levels = render::NO_LEVEL_LIMIT;
  p.subdivision_flag = true;
}

// Matches the exact stored name. The first two fields set a conversion without looking at the
// units argument, so they rely on values stored in millimetres and in metres per second; the
// helicity field keeps the stored units and converts nothing.
std::optional<FieldPresentation> fixed_hourly_field(std::string_view name, std::string_view units) {
  FieldPresentation p;
  if (name == "apcp_1h") {
    p.color_scale = precip_color_scale();
    p.title = "1-h QPF";
    p.units = "in";
    p.conversion = DisplayConversion::MillimetreToInch;
    fixed_hourly_refinement(p);
    return p;
  }
  if (name == "wind_speed_10m_max_1h") {
    std::vector<double> levels;
    // The levels are in knots, in line with the label and conversion set below, not in the stored
    // metres per second. 10 to 70 in steps of 1 gives 61 levels.
    for (int v = 10; v <= 70; ++v) levels.push_back(v);
    p.color_scale =
        render::ColorScale{std::nullopt, std::move(levels),
                           render::weather_palette_colors(render::WeatherPalette::Wind), render::Extend::Both};
    p.title = "10 m Wind Speed (1 h max)";
    p.units = "kt";
    p.conversion = DisplayConversion::MetrePerSecondToKnot;
    fixed_hourly_refinement(p);
    return p;
  }
  if (name == "uh_2to5km_max_1h") {
    p.color_scale = render::severe_product_scale(render::SevereProduct::Uh);
    p.tick_step = render::severe_product_tick_step(render::SevereProduct::Uh);
    p.title = "Updraft Helicity: 2-5 km AGL (1 h max)";
    p.units = std::string(units);
    p.conversion = DisplayConversion::None;
    // Helicity takes the default refinement for the plot style instead of the fixed 16 or 4 of the
    // two fields above.
    apply_default_refinement(p, render::plot_style_from_env());
    return p;
  }
  return std::nullopt;
}

// Units label and conversion of a recipe presentation.
std::pair<std::string, DisplayConversion> recipe_units(const FieldSelector& s, Style family, std::string_view units) {
  // The tests below run in order and the first match wins, so the smoke fields are settled before
  // the style family is looked at.
  const bool temperature_like = family == Style::Temperature || family == Style::Dewpoint;
  if (s.field == CF::SmokeMassDensity) return {"ug/m^3", DisplayConversion::KilogramPerCubicMetreToMicrogram};
  if (s.field == CF::ColumnIntegratedSmoke) return {"mg/m^2", DisplayConversion::KilogramPerSquareMetreToMilligram};
  if (temperature_like) {
    // A spread or deviation is a temperature difference, so it must not go through a conversion
    // with an offset: a spread of 2 K taken as an absolute temperature would show as about -456
    // degF.
    if (s.product.kind == ProductKind::EnsembleStandardDeviation || s.product.kind == ProductKind::EnsembleSpread)
      return {"K", DisplayConversion::None};
    // The level picks the scale: 300 K at two metres shows as about 80.3 degF, while 260 K at any
    // other level shows as -13.15 degC.
    if (two_metres(s.vertical)) return {"degF", DisplayConversion::KelvinToFahrenheit};
    return {"degC", DisplayConversion::KelvinToCelsius};
  }
  // The label carries the factor, so 0.0002 per second is shown as 20.
  if (s.field == CF::AbsoluteVorticity) return {"10^-5 s^-1", DisplayConversion::PerSecondToPer1e5Second};
  if (s.field == CF::WindSpeed || s.field == CF::WindGust) return {"kt", DisplayConversion::MetrePerSecondToKnot};
  if (s.field == CF::PrecipitableWater) return {"in", DisplayConversion::MillimetreToInch};
  if (s.field == CF::TotalPrecipitation) {
    // The same field has two labels, chosen by the recipe's style: 25.4 mm reads as 1 in under Qpf
    // and stays 25.4 mm under any other style.
    if (family == Style::Qpf) return {"in", DisplayConversion::MillimetreToInch};
    return {"mm", DisplayConversion::None};
  }
  if (s.field == CF::Visibility) return {"mi", DisplayConversion::MetreToMile};
  // Whatever has no rule above keeps its stored units and values.
  return {std::string(units), DisplayConversion::None};
}

// A stored plane is drawn on its own. A recipe that lays contours of another
// field or wind barbs over its fill names those layers in its title ("500mb
// Absolute Vorticity / Height / Winds"); the plane then takes the fill's own
// label, so the title names only what the map shows.
std::string plane_title(const models::PlotRecipe& recipe) {
  // A contour of the fill's own field does not count as another layer, so such a recipe keeps its
  // full title. One barb component is enough to switch to the fill label.
  const bool other_contour = recipe.contour && recipe.contour->field_key != recipe.fill.field_key;
  if (!other_contour && !recipe.barb_u && !recipe.barb_v) return recipe.title;
  return recipe.fill.label;
}

FieldPresentation recipe_presentation(const models::PlotRecipe& recipe, const FieldSelector& s,
                                      std::string_view units) {
  FieldPresentation p;
  p.color_scale = derived_product_color_scale(recipe, s, false);
  p.title = plane_title(recipe);
  auto [label, conversion] = recipe_units(s, recipe.style, units);
  p.units = std::move(label);
  p.conversion = conversion;
  apply_default_refinement(p, render::plot_style_from_env());
  // The recipe's own fill level decides the tick rules; the level of the stored selector is used
  // when the recipe has no fill selector.
  const VerticalSelector& v = recipe.fill.selector ? recipe.fill.selector->vertical : s.vertical;
  if (recipe.style == Style::Dewpoint) {
    if (two_metres(v)) p.tick_step = 10.0;
    // Set after the default refinement so that this value is the one that stays. Dewpoint clears
    // the flag at every level, relative humidity just at two metres.
    p.subdivision_flag = false;
  } else if (recipe.style == Style::Rh && two_metres(v)) {
    p.tick_step = 25.0;
    p.subdivision_flag = false;
  }
  return p;
}

FieldPresentation titled_for_wrf(FieldPresentation p, std::string_view name) {
  // The new title is complete before it replaces the old one it quotes. A name "wspd10" with the
  // title "Wind" becomes "wspd10 (Wind palette)".
  p.title = fmt::format("{} ({} palette)", name, p.title);
  return p;
}

// The variable's selector as the store reads it; none for a selector it
// refuses, so that a key written twice never stands for the last of its
// values.
std::optional<FieldSelector> presented_selector(const sk_store::SksVariableMeta& variable) {
  // None has opposite effects in the two callers: derived_product_presentation gives up, while
  // wrf_variable_presentation goes on to its rules by name.
  auto s = sk_store::read_stored_selector(variable);
  if (!s) return std::nullopt;
  return std::move(*s);
}

FieldPresentation from_product_style(ProductStyle s) {
  FieldPresentation p;
  p.tick_step = s.tick_step;
  p.color_scale = std::move(s.color_scale);
  p.title = std::move(s.title);
  p.units = std::move(s.units);
  // The map settings fill the first subdivision pair, palette_samples becomes the colour
  // interpolation, and the bar settings fill the second pair. show_colorbar has no counterpart
  // here and is dropped.
  p.subdivision_factor = s.map_subdivisions;
  p.subdivision_min_levels = s.map_min_levels;
  p.color_interpolation = s.palette_samples;
  p.second_subdivision_factor = s.bar_subdivisions;
  p.second_subdivision_min_levels = s.bar_min_levels;
  p.subdivision_flag = s.continuous_colorbar;
  // A code that maps to no conversion becomes None, which leaves the values as stored.
  p.conversion = display_conversion_from_code(s.conversion).value_or(DisplayConversion::None);
  return p;
}

}  // namespace

// The lambdas capture nothing, so the returned routes depend on no local state and may be kept or
// copied freely. Each turns a failed probe into none, which lets the caller try its next rule.
ProductStyleRoutes style_probe_routes() {
  ProductStyleRoutes r;
  r.derived_recipe = [](std::string_view slug, std::string_view units) -> std::optional<FieldPresentation> {
    auto s = resolve_direct_product(slug, units);
    if (!s) return std::nullopt;
    return from_product_style(std::move(*s));
  };
  r.product_palette = [](std::string_view slug, std::string_view units) -> std::optional<FieldPresentation> {
    auto s = resolve_direct_product_style(slug, units);
    if (!s) return std::nullopt;
    return from_product_style(std::move(*s));
  };
  return r;
}

// Returns a borrowed recipe or null. The candidates limit the search to the slugs of one model, so
// a recipe that fits the selector but is not in that list is passed over.
const models::PlotRecipe* find_store_plot_recipe(std::string_view name, const FieldSelector& selector,
                                                 std::span<const std::string> candidates) {
  auto candidate = [&](std::string_view slug) {
    return std::find(candidates.begin(), candidates.end(), slug) != candidates.end();
  };
  // The run total is settled by name alone. Without "total_qpf" among the candidates the answer is
  // null, and its selector is not tried against other recipes.
  if (name == "apcp_run_total") {
    if (candidate("total_qpf")) return models::find_plot_recipe("total_qpf");
    return nullptr;
  }
  for (const models::PlotRecipe& r : models::plot_recipe_slugs()) {
    if (!r.fill.selector) continue;
    // The whole selector must be equal, not just the field, and the first recipe in catalogue
    // order wins when several fit.
    if (*r.fill.selector == selector && candidate(r.slug)) return &r;
  }
  return nullptr;
}

// The steps run from the most specific rule to the most general, and their order matters. A
// derived variable ends in step 1 even when both routes give none, and the fixed hourly names are
// reached only with a readable selector. None means that this stage has no rule, which lets
// stored_field_presentation go on.
std::optional<FieldPresentation> derived_product_presentation(const sk_store::SksVariableMeta& variable, ModelId model,
                                                              const ProductStyleRoutes& routes) {
  const std::string_view name = variable.name;
  const std::string_view units = variable.units;
  // 1. Derived products.
  if (const auto derived = variable_is_derived(variable.selector)) {
    // The prefix goes first so that the renames see bare names: "wrf_srh1" becomes "srh1" and then
    // "srh_0_1km". The slug is an owned copy because it may be reassigned.
    std::string slug(strip_wrf(*derived));
    if (slug == "shear_0_1km")
      slug = "bulk_shear_0_1km";
    else if (slug == "shear_0_6km")
      slug = "bulk_shear_0_6km";
    else if (slug == "srh1")
      slug = "srh_0_1km";
    else if (slug == "srh3")
      slug = "srh_0_3km";
    // The full derived recipe is preferred; the palette route is asked when that one has no
    // answer.
    if (auto p = call(routes.derived_recipe, slug, units)) return p;
    return call(routes.product_palette, slug, units);
  }
  // 2. The selector.
  const std::optional<FieldSelector> selector = presented_selector(variable);
  if (!selector) return std::nullopt;
  // 3. Fixed hourly fields.
  if (auto p = fixed_hourly_field(name, units)) return p;
  // 4. Excluded fields.
  if ((selector->field == CF::GeopotentialHeight && selector->vertical.kind != VerticalKind::Surface) ||
      selector->field == CF::PressureReducedToMeanSeaLevel)
    return std::nullopt;
  // 5. Recipe lookup.
  const std::vector<std::string> own = models::plot_recipes_for_model(model);
  const models::PlotRecipe* recipe = find_store_plot_recipe(name, *selector, own);
  // The second list is consulted for this one model, and only after its own list gave no match, so
  // its own recipes take precedence.
  if (recipe == nullptr && model == ModelId::WrfGdex) {
    const std::vector<std::string> hrrr = models::plot_recipes_for_model(ModelId::Hrrr);
    recipe = find_store_plot_recipe(name, *selector, hrrr);
  }
  if (recipe == nullptr) return std::nullopt;
  // 6. The presentation.
  return recipe_presentation(*recipe, *selector, units);
}

// Wraps the selector in a temporary variable so that the stored-field rules apply unchanged. The
// name goes along, so rules that go by name, such as the fixed hourly fields, still come before
// the selector given here.
std::optional<FieldPresentation> present_with_selector(std::string_view name, std::string_view units,
                                                       const FieldSelector& selector, ModelId model,
                                                       const ProductStyleRoutes& routes) {
  sk_store::SksVariableMeta variable;
  variable.name = std::string(name);
  variable.units = std::string(units);
  variable.selector = selector_to_json(selector);
  return derived_product_presentation(variable, model, routes);
}

std::optional<FieldPresentation> wrf_variable_presentation(const sk_store::SksVariableMeta& variable, ModelId model,
                                                           const ProductStyleRoutes& routes) {
  const std::string_view name = variable.name;
  const std::string_view units = variable.units;
  // 1. Isobaric fields at a level without a recipe of their own.
  if (const std::optional<FieldSelector> selector = presented_selector(variable)) {
    // A readable selector settles the matter within this block: any level that is not isobaric
    // gets none, and the name rules below are not tried.
    if (selector->vertical.kind != VerticalKind::IsobaricHpa) return std::nullopt;
    // The order is a preference, and the first level that yields a presentation lends its palette.
    // A field at 600 hPa asks for 850, then 700, and so on down the list.
    for (std::uint16_t level : {850, 700, 500, 300, 250, 200}) {
      // stored_field_presentation has already tried the variable's own level by the time it gets
      // here, so that level is left out.
      if (level == selector->vertical.value) continue;
      const FieldSelector chart{selector->field, VerticalSelector::isobaric(level), ProductSelector{}};
      if (auto p = present_with_selector(name, units, chart, model, routes)) return titled_for_wrf(std::move(*p), name);
    }
    return std::nullopt;
  }
  // 2. WRF diagnostics by name and units.
  const std::string_view bare = strip_wrf(name);
  // Trimming lets units such as " K " pass the exact comparisons below, which remain
  // case-sensitive.
  const std::string u = base::utf8::trim(units);
  auto is = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), bare) != names.end();
  };
  auto with_selector = [&](CF field, VerticalSelector v) {
    return present_with_selector(name, units, FieldSelector{field, v, ProductSelector{}}, model, routes);
  };
  // One branch at most is taken. A known name with unexpected units leaves p empty and is not
  // offered to later branches, so its values are never put through a conversion meant for other
  // units.
  std::optional<FieldPresentation> p;
  if (is({"cape", "effective_cape"})) {
    if (u == "J/kg") p = call(routes.product_palette, "sbcape", u);
  } else if (is({"cin"})) {
    if (u == "J/kg") p = call(routes.product_palette, "sbcin", u);
  } else if (is({"srh", "effective_srh"})) {
    if (u == "m2/s2") p = call(routes.product_palette, "srh_0_3km", u);
  } else if (is({"up_heli_max"})) {
    p = call(routes.product_palette, "uhel", u);
  } else if (is({"ebwd", "bulk_shear"})) {
    if (u == "m/s") {
      // The stored values are in m/s but the recipe is asked for in kt. use_knots then adjusts the
      // result and needs a presentation to work on, hence the test.
      p = call(routes.derived_recipe, "bulk_shear_0_6km", "kt");
      if (p) use_knots(*p);
    }
  } else if (is({"lapse_rate"})) {
    if (u == "degC/km") p = call(routes.derived_recipe, "lapse_rate_0_3km", u);
  } else if (is({"wspd10"})) {
    if (u == "m/s") p = with_selector(CF::WindSpeed, VerticalSelector::height_agl(10));
  } else if (is({"tv2m", "tsk", "t2"})) {
    // The three temperatures share the two-metre recipe, whose conversion starts from kelvin; that
    // is why the units must be K.
    if (u == "K") p = with_selector(CF::Temperature, VerticalSelector::height_agl(2));
  } else if (is({"dp2m"})) {
    if (u == "degC") {
      p = with_selector(CF::Dewpoint, VerticalSelector::height_agl(2));
      // The dewpoint recipe converts from kelvin, but these values are in Celsius, so the
      // conversion is replaced while the degF label stays right: 20 degC gives 68 degF, where the
      // kelvin formula would give about -424.
      if (p) p->conversion = DisplayConversion::CelsiusToFahrenheit;
    }
  } else if (is({"rh2m"})) {
    if (u == "%") p = with_selector(CF::RelativeHumidity, VerticalSelector::height_agl(2));
  } else if (is({"ctt"})) {
    if (u == "degC") {
      p = with_selector(CF::Temperature, VerticalSelector::isobaric(500));
      // Only the 500 hPa palette is borrowed. The values are in Celsius already, and the recipe's
      // kelvin conversion would turn -40 into -313.15.
      if (p) keep_native_units(*p, units);
    }
  } else if (is({"pw"})) {
    if (u == "mm") p = with_selector(CF::PrecipitableWater, VerticalSelector::entire_atmosphere());
  } else if (is({"cloudfrac_low", "cloudfrac_mid", "cloudfrac_high"})) {
    if (u == "%") {
      // The last arm can only mean "cloudfrac_high", because the enclosing test admits no other
      // name.
      const CF f = bare == "cloudfrac_low"   ? CF::LowCloudCover
                   : bare == "cloudfrac_mid" ? CF::MiddleCloudCover
                                             : CF::HighCloudCover;
      p = with_selector(f, VerticalSelector::entire_atmosphere());
    }
  } else if (is({"snownc", "hailnc", "graupelnc"})) {
    if (u == "mm") p = with_selector(CF::TotalPrecipitation, VerticalSelector::surface());
  } else if (is({"terrain"})) {
    // Works because the rule that excludes geopotential height lets the surface level through.
    if (u == "m") p = with_selector(CF::GeopotentialHeight, VerticalSelector::surface());
  }
  if (!p) return std::nullopt;
  return titled_for_wrf(std::move(*p), name);
}

// The range matters only in the last step; a field with a rule of its own gets the same
// presentation whatever its values span.
FieldPresentation stored_field_presentation(const sk_store::SksVariableMeta& variable, ModelId model,
                                            std::optional<std::pair<float, float>> range,
                                            const ProductStyleRoutes& routes) {
  if (auto p = derived_product_presentation(variable, model, routes)) return std::move(*p);
  if (auto p = wrf_variable_presentation(variable, model, routes)) return std::move(*p);
  return resolve_color_range(variable.name, variable.units, range);
}

// This and the two overloads below run the same rules with the probe routes. Passing other routes
// swaps the style lookups without touching the rules.
std::optional<FieldPresentation> derived_product_presentation(const sk_store::SksVariableMeta& variable,
                                                              ModelId model) {
  return derived_product_presentation(variable, model, style_probe_routes());
}

std::optional<FieldPresentation> wrf_variable_presentation(const sk_store::SksVariableMeta& variable, ModelId model) {
  return wrf_variable_presentation(variable, model, style_probe_routes());
}

FieldPresentation stored_field_presentation(const sk_store::SksVariableMeta& variable, ModelId model,
                                            std::optional<std::pair<float, float>> range) {
  return stored_field_presentation(variable, model, range, style_probe_routes());
}

}  // namespace skarvel::products
