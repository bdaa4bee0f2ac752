// The Domains panel's rows.
#include "tessor_tui/main/panels/panel_rows.hpp"

namespace tessor_tui::main {

std::vector<ListRow> domain_panel_rows(const std::vector<std::string>& texts, std::size_t split) {
  std::vector<ListRow> rows;
  rows.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ListRow row;
    row.lines.emplace_back(texts[i]);
    row.target = RowTarget{i < split ? RowKind::DomainRow : RowKind::DomainStartAction, i};
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tessor_tui::main
