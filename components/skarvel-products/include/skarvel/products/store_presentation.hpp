// The presentation rules of stored fields, tried in order by a store render:
// a derived product or plot recipe named by the field's selector (with three
// hourly fields of fixed styling), then a WRF diagnostic known by its name
// and units (or an isobaric field at a level without a recipe of its own),
// and last the generic range presentation of field_presentation.hpp.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "sk_store/records.hpp"
#include "skarvel/field_selector.hpp"
#include "skarvel/model_id.hpp"
#include "skarvel/models/plot_recipe.hpp"
#include "skarvel/products/field_presentation.hpp"

namespace skarvel::products {

// The two routes that present a named product on a probe grid: a derived
// recipe slug, and a product palette slug. Each gives none for a slug it
// does not know.
struct ProductStyleRoutes {
  std::function<std::optional<FieldPresentation>(std::string_view slug, std::string_view units)> derived_recipe;
  std::function<std::optional<FieldPresentation>(std::string_view slug, std::string_view units)> product_palette;
};

// The routes of the style probes (the derived recipe route and the product
// palette route): the probe's presentation with its tick step, units and
// refinement, conversion as the probe gives it.
ProductStyleRoutes style_probe_routes();

// The first plot recipe of the static table, in table order, whose selector
// equals the field's and whose slug is a candidate; "apcp_run_total" takes
// total_qpf when that is a candidate.
const models::PlotRecipe* find_store_plot_recipe(std::string_view name, const FieldSelector& selector,
                                                 std::span<const std::string> candidates);

// Each rule reads the stored field's name, units text and selector document
// from its variable record (a null selector when it has none); a selector
// the store refuses to read, a key written twice included, is no selector.

// Rule 1.
std::optional<FieldPresentation> derived_product_presentation(const sk_store::SksVariableMeta& variable, ModelId model,
                                                              const ProductStyleRoutes& routes);

// Rule 1 with a selector written as its document.
std::optional<FieldPresentation> present_with_selector(std::string_view name, std::string_view units,
                                                       const FieldSelector& selector, ModelId model,
                                                       const ProductStyleRoutes& routes);

// Rule 2.
std::optional<FieldPresentation> wrf_variable_presentation(const sk_store::SksVariableMeta& variable, ModelId model,
                                                           const ProductStyleRoutes& routes);

// The three rules in order: always a presentation. `range` is the finite
// value range of the field, none when it has no finite value.
FieldPresentation stored_field_presentation(const sk_store::SksVariableMeta& variable, ModelId model,
                                            std::optional<std::pair<float, float>> range,
                                            const ProductStyleRoutes& routes);

// The same three rules through the style probes' routes.
std::optional<FieldPresentation> derived_product_presentation(const sk_store::SksVariableMeta& variable, ModelId model);
std::optional<FieldPresentation> wrf_variable_presentation(const sk_store::SksVariableMeta& variable, ModelId model);
FieldPresentation stored_field_presentation(const sk_store::SksVariableMeta& variable, ModelId model,
                                            std::optional<std::pair<float, float>> range);

}  // namespace skarvel::products
