/*
 * Resolves recipe slugs into fetch plans for one model and lists the slugs that can be drawn
 * directly. Resolving is all or nothing: the first slug that is unknown or cannot be planned ends
 * the call with an error. The supported list runs the same planner on each candidate and keeps
 * those that succeed.
 */
#include "skarvel/products/recipe_lookup.hpp"

#include <unordered_set>

#include "skarvel/models/recipe_catalog.hpp"

namespace skarvel::products {

// The Model kind is formatted from the stored model error; other kinds carry finished text.
std::string RecipeLookupError::message() const {
  if (kind == RecipeLookupErrorKind::Model && model_error) return models::fmt_model_error(*model_error);
  return text;
}

bool is_ensemble_family_slug(std::string_view slug) noexcept { return models::is_ensemble_family_slug(slug); }

std::expected<std::vector<RecipeFetchPlan>, RecipeLookupError> require_plot_recipe(
    const std::vector<std::string>& slugs, ModelId model) {
  std::vector<RecipeFetchPlan> out;
  // Keyed by the slug of the recipe found, not the one requested, so two requests that reach the
  // same recipe give one plan, at the place of the first.
  std::unordered_set<std::string_view> planned;
  for (const std::string& slug : slugs) {
    const models::PlotRecipe* recipe = models::find_plot_recipe(slug);
    if (recipe == nullptr)
      return std::unexpected(
          RecipeLookupError{RecipeLookupErrorKind::UnknownRecipe, "unknown recipe '" + slug + "'", {}});
    if (!planned.insert(recipe->slug).second) continue;
    auto plan = models::plot_recipe_fetch_plan(recipe->slug, model);
    if (!plan) {
      // Gets its own kind, so callers can tell an unsupported recipe from other planning errors.
      if (plan.error().kind == models::ModelErrorKind::UnsupportedPlotRecipe) {
        return std::unexpected(RecipeLookupError{RecipeLookupErrorKind::Unsupported,
                                                 "plot recipe '" + recipe->slug + "' is not supported for " +
                                                     std::string(model_id_text(model)) + ": " + plan.error().reason,
                                                 {}});
      }
      return std::unexpected(RecipeLookupError{RecipeLookupErrorKind::Model, {}, plan.error()});
    }
    out.push_back(RecipeFetchPlan{std::move(*plan), recipe});
  }
  return out;
}

std::vector<std::string> direct_plot_recipes() {
  std::vector<std::string> out;
  // Keys are moved out, so the catalogue call must hand over entries that nobody else reads.
  for (models::DirectRecipeEntry& e : models::direct_recipe_catalog())
    if (!is_ensemble_family_slug(e.key)) out.push_back(std::move(e.key));
  return out;
}

std::vector<std::string> supported_direct_plot_recipes(ModelId model) {
  std::vector<std::string> out;
  for (std::string& slug : direct_plot_recipes())
    if (models::plot_recipe_fetch_plan(slug, model)) out.push_back(std::move(slug));
  return out;
}

}  // namespace skarvel::products
