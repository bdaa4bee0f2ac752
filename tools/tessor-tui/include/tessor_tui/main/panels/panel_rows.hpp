// The Domains panel's rows: one per domain label, then its start actions.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tessor_tui/main/rows/rows.hpp"

namespace tessor_tui::main {

// One row per text: a domain row below the split index, a domain start
// action from there on; the target index is the position.
std::vector<ListRow> domain_panel_rows(const std::vector<std::string>& texts, std::size_t split);

}  // namespace tessor_tui::main
