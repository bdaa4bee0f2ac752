#include "brindle_weather/product_tables.hpp"

namespace brindle_weather {

std::vector<std::string> store_derived_recipe_slugs() { return {}; }
std::vector<std::string> heavy_derived_recipe_slugs() { return {}; }
bool is_heavy_derived_name(std::string_view) { return false; }
std::vector<std::string> windowed_product_slugs() { return {}; }
bool is_windowed_product_slug(std::string_view) { return false; }

}  // namespace brindle_weather
