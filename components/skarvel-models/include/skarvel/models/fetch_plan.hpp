// What a recipe needs from a model (its checked fields and the product file
// family that holds them) and from a forecast store (a selector per field).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skarvel/field_selector.hpp"
#include "skarvel/model_id.hpp"
#include "skarvel/models/model_catalog.hpp"
#include "skarvel/models/plot_recipe.hpp"
#include "skarvel/models/recipe_binding.hpp"

namespace skarvel::models {

struct PlotRecipeFetchPlan {
  std::vector<const RecipeField*> fields;
  // The table's slug, not the query.
  std::string_view slug;
  std::string_view product;
  // True exactly for the models whose primary source serves no index files.
  bool without_index = false;
  bool whole_file = false;
  ModelId model = ModelId::Hrrr;
};

struct RecipeStoreRequirement {
  std::optional<FieldSelector> selector;
  std::string_view field_key;
  std::string_view label;
};

// The recipe's distinct fields: fill (or the composite's components),
// contour, barb u, barb v, the first of each field key kept.
std::vector<const RecipeField*> plot_recipe_fields(const PlotRecipe& recipe);

// Refusals grouped by identical reason in order of first occurrence:
// "label, label: reason; label: reason".
std::string group_refusal_reasons(const std::vector<FieldBindingError>& refusals);

std::expected<PlotRecipeFetchPlan, ModelError> plot_recipe_fetch_plan(std::string_view slug, ModelId model);

// The slugs of the plot recipes of the static table that the model supports
// (those it can plan), in table order.
std::vector<std::string> plot_recipes_for_model(ModelId model);

// The selector of every field of a plan, in order.
std::vector<FieldSelector> plan_selectors(const PlotRecipeFetchPlan& plan);

// The distinct GRIB patterns of the plan's fields, in order of first sight.
std::vector<std::string_view> plan_grib_patterns(const PlotRecipeFetchPlan& plan);

std::expected<std::vector<RecipeStoreRequirement>, ModelError> plot_recipe_store_requirements(std::string_view slug);

}  // namespace skarvel::models
