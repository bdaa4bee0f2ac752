// The Plots dialog's product rows: the tick list of the products and the
// review lines of the selected ones.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tessor_tui/main/rows/rows.hpp"
#include "tessor_tui/plotsettings/entries.hpp"

namespace tessor_tui::main {

// "[x] {label}" or "[ ] {label}" per slug; product rows from `start`.
std::vector<ListRow> product_checkbox_items(const std::vector<std::string>& slugs,
                                            const std::vector<std::string>& selected, std::size_t start);

// Per selected slug: "{n}. {label}", "   {slug}" and, when the install
// cannot draw it, up to three wrapped reason lines (then "   ... (reason
// continues)"). `counter` counts the slugs done.
std::vector<std::vector<std::string>> selected_product_lines(const std::vector<std::string>& selected,
                                                             const plotsettings::UnavailableProducts& reasons,
                                                             std::size_t& counter, std::size_t width);

}  // namespace tessor_tui::main
