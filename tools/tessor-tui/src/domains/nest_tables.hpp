// Lookups on the [[domain]] tables shared by the nest list, removal and forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tessor_tui/toml/document.hpp"
#include "tessor_tui/toml/dotted.hpp"

namespace tessor_tui::domains::detail {

inline constexpr std::string_view kNoDomains =
    "Open or create a configuration with [[domain]] entries first. All settings remains available for other TOML "
    "formats.";

// The integer at a dotted key, or none when absent or of another kind.
inline std::optional<std::int64_t> integer_at(const toml::Table& table, std::string_view dotted_key) {
  const toml::Item* item = toml::get_dotted_item(table, dotted_key);
  const toml::Value* value = item != nullptr ? item->as_value() : nullptr;
  return value != nullptr ? value->as_integer() : std::nullopt;
}

// The [[domain]] array when it holds at least one table.
inline toml::ArrayOfTables* domain_tables(toml::Document& document) {
  toml::Item* item = document.root().get("domain");
  toml::ArrayOfTables* tables = item != nullptr ? item->as_array_of_tables() : nullptr;
  return tables != nullptr && !tables->empty() ? tables : nullptr;
}

}  // namespace tessor_tui::domains::detail
