// The product name tables of the derived and windowed families as the batch
// renderer sees them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brindle_weather {

// Slugs of the derived recipes stored as planes, table order.
std::vector<std::string> store_derived_recipe_slugs();
// Slugs of the heavy (ECAPE class) derived recipes, table order.
std::vector<std::string> heavy_derived_recipe_slugs();
// True when the name parses (trimmed, lower case, '-' read as '_') as one
// of the ECAPE-class recipes.
bool is_heavy_derived_name(std::string_view name);
// The windowed product slugs, table order.
std::vector<std::string> windowed_product_slugs();
bool is_windowed_product_slug(std::string_view slug);

}  // namespace brindle_weather
