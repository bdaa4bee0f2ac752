// The Plots dialog's product rows: the tick list and the review lines of
// the selected products.
#include "tessor_tui/main/panels/product_rows.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/plotsettings/products.hpp"

namespace tessor_tui::main {

namespace {

ListRow single_line_row(std::string text, RowKind kind, std::size_t index) {
  ListRow row;
  row.lines.emplace_back(std::move(text));
  row.target = RowTarget{kind, index};
  return row;
}

}  // namespace

std::vector<ListRow> product_checkbox_items(const std::vector<std::string>& slugs,
                                            const std::vector<std::string>& selected, std::size_t start) {
  std::vector<ListRow> rows;
  rows.reserve(slugs.size());
  for (std::size_t p = 0; p < slugs.size(); ++p) {
    const bool chosen = std::find(selected.begin(), selected.end(), slugs[p]) != selected.end();
    rows.push_back(single_line_row(fmt::format("[{}] {}", chosen ? "x" : " ", plotsettings::product_label(slugs[p])),
                                   RowKind::ProductRow, start + p));
  }
  return rows;
}

std::vector<std::vector<std::string>> selected_product_lines(const std::vector<std::string>& selected,
                                                             const plotsettings::UnavailableProducts& reasons,
                                                             std::size_t& counter, std::size_t width) {
  std::vector<std::vector<std::string>> groups;
  groups.reserve(selected.size());
  for (const std::string& slug : selected) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("{}. {}", counter + 1, plotsettings::product_label(slug)));
    lines.push_back(fmt::format("   {}", slug));
    if (auto it = reasons.find(slug); it != reasons.end()) {
      const std::size_t usable = width < 3 ? 0 : width - 3;
      const std::vector<std::string> pieces =
          wrap_text(fmt::format("not drawn by this install: {}", it->second), std::max<std::size_t>(usable, 24));
      for (std::size_t i = 0; i < pieces.size() && i < 3; ++i) lines.push_back(fmt::format("   {}", pieces[i]));
      if (pieces.size() > 3) lines.emplace_back("   ... (reason continues)");
    }
    ++counter;
    groups.push_back(std::move(lines));
  }
  return groups;
}

}  // namespace tessor_tui::main
