// The largest domain number of a configuration, for the guided domain editor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tessor_tui/toml/document.hpp"

namespace tessor_tui::plotsettings {

// The largest integer `grid_id` among the tables (values of other types are
// ignored); none when no table has one.
std::optional<std::int64_t> largest_grid_id(std::span<const toml::Table> tables);

}  // namespace tessor_tui::plotsettings
