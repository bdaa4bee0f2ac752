// JSON forms of the recipe table and of the direct recipe catalogue, for
// review dumps and developer harnesses.
#pragma once

#include <string>

#include "json/writer.hpp"
#include "skarvel/models/plot_recipe.hpp"
#include "skarvel/models/recipe_catalog.hpp"

namespace skarvel::models {

void write_recipe_field(json::Writer& w, const RecipeField& f);
void write_plot_recipe(json::Writer& w, const PlotRecipe& r);
void write_direct_recipe_entry(json::Writer& w, const DirectRecipeEntry& e);

// The whole table as a pretty array, one object per row, with a final line feed.
std::string plot_recipe_table_json();
// The catalogue of direct recipes as a pretty array.
std::string direct_recipe_catalog_json();

}  // namespace skarvel::models
