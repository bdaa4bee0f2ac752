// Which recipe fields are wired for which model: the selector registry and
// the model-specific refusals in front of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "skarvel/field_selector.hpp"
#include "skarvel/model_id.hpp"
#include "skarvel/models/plot_recipe.hpp"

namespace skarvel::models {

struct FieldBindingError {
  std::string reason;
  std::string_view field_key;
  std::string_view label;
};

// True when the model's extractor serves the selector at all.
bool selector_supported(const FieldSelector& selector, ModelId model) noexcept;

// Nothing when the field is served for the model, else the refusal.
std::optional<FieldBindingError> check_recipe_field_binding(const RecipeField& field, ModelId model);

}  // namespace skarvel::models
