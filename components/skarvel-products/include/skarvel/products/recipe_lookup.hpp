// Direct recipe lookup: which recipes the requested slugs name and how each
// is fetched for a model, and which direct recipes exist or a model serves.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skarvel/model_id.hpp"
#include "skarvel/models/fetch_plan.hpp"
#include "skarvel/models/model_catalog.hpp"
#include "skarvel/models/plot_recipe.hpp"

namespace skarvel::products {

struct RecipeFetchPlan {
  models::PlotRecipeFetchPlan plan;
  const models::PlotRecipe* recipe = nullptr;
};

enum class RecipeLookupErrorKind : std::uint8_t { UnknownRecipe, Unsupported, Model };

// A refusal of require_plot_recipe; message() is the display text.
struct RecipeLookupError {
  RecipeLookupErrorKind kind = RecipeLookupErrorKind::UnknownRecipe;
  std::string text;
  // The underlying error for kind Model.
  std::optional<models::ModelError> model_error;

  [[nodiscard]] std::string message() const;
};

// One plan per distinct recipe, in order of first request; the first bad
// request fails the whole call.
std::expected<std::vector<RecipeFetchPlan>, RecipeLookupError> require_plot_recipe(
    const std::vector<std::string>& slugs, ModelId model);

// The direct catalogue's slugs without the ensemble families.
std::vector<std::string> direct_plot_recipes();
// The subset of direct_plot_recipes whose fetch plan succeeds for the model.
std::vector<std::string> supported_direct_plot_recipes(ModelId model);

bool is_ensemble_family_slug(std::string_view slug) noexcept;

}  // namespace skarvel::products
