#include "brindle_weather/product_selection.hpp"

namespace brindle_weather {

std::expected<BatchProductSelection, std::string> select_batch_products(std::string_view) {
  return std::unexpected(std::string("not built yet"));
}
std::vector<std::string> selectable_product_slugs() { return {}; }
std::size_t selectable_product_count() { return selectable_product_slugs().size(); }

}  // namespace brindle_weather
