// The largest domain number.
#include "tessor_tui/plotsettings/grid_ids.hpp"

#include <algorithm>

namespace tessor_tui::plotsettings {

// Finds the highest integer `grid_id` among the tables, passing over tables without one; no match
// gives an empty result.
std::optional<std::int64_t> largest_grid_id(std::span<const toml::Table> tables) {
  std::optional<std::int64_t> largest;
  for (const toml::Table& table : tables) {
    const toml::Item* item = table.get("grid_id");
    const toml::Value* value = item != nullptr ? item->as_value() : nullptr;
    const auto id = value != nullptr ? value->as_integer() : std::nullopt;
    // The first id is compared with itself, so negative ids work without a starting value.
    if (id) largest = std::max(largest.value_or(*id), *id);
  }
  return largest;
}

}  // namespace tessor_tui::plotsettings
