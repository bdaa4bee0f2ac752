// The derived and windowed product names as the batch selection and the
// catalogue classify them.
#include "brindle_weather/product_tables.hpp"

#include <cstddef>

#include "skarvel/products/derived_recipes.hpp"
#include "skarvel/products/windowed.hpp"

namespace brindle_weather {

namespace products = skarvel::products;

std::vector<std::string> store_derived_recipe_slugs() { return products::store_derived_recipe_slugs(); }

std::vector<std::string> heavy_derived_recipe_slugs() { return products::heavy_derived_recipe_slugs(); }

// A name that does not parse is false, not an error; the test of r also guards the dereference.
bool is_heavy_derived_name(std::string_view name) {
  auto r = products::parse_derived_recipe(name);
  return r && products::is_heavy_recipe(*r);
}

// Casts each index from 0 to WINDOWED_PRODUCT_COUNT - 1 to the enum, so the enumerators must stay
// contiguous from zero and the count must match them. Slugs come out in enumerator order.
std::vector<std::string> windowed_product_slugs() {
  std::vector<std::string> out;
  out.reserve(products::WINDOWED_PRODUCT_COUNT);
  for (std::size_t i = 0; i < products::WINDOWED_PRODUCT_COUNT; ++i)
    out.push_back(products::windowed_product_slug(static_cast<products::HrrrWindowedProduct>(i)));
  return out;
}

// Membership is decided by the reverse lookup, without building the list above.
bool is_windowed_product_slug(std::string_view slug) { return products::windowed_product_from_slug(slug).has_value(); }

}  // namespace brindle_weather
