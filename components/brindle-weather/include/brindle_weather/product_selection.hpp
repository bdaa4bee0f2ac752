// The --products value turned into the product families of a batch, and the
// names a product token may take.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brindle_weather {

struct BatchProductSelection {
  std::vector<std::string> direct_slugs;
  std::vector<std::string> derived_slugs;
  std::vector<std::string> generic_names;
  std::vector<std::string> windowed_slugs;
  bool all_requested = false;
  bool explicit_list = false;
  friend bool operator==(const BatchProductSelection&, const BatchProductSelection&) = default;
};

std::expected<BatchProductSelection, std::string> select_batch_products(std::string_view products);

// Every slug a product token may name, sorted by bytes, each once.
std::vector<std::string> selectable_product_slugs();
std::size_t selectable_product_count();

}  // namespace brindle_weather
