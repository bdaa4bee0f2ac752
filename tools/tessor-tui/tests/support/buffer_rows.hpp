// The drawn rows of a buffer as text, for comparisons in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessor_tui/term/buffer.hpp"

namespace tessor_tui_test {

// Each row's symbols joined (a wide character's trailing half adds nothing),
// trailing blanks removed.
inline std::vector<std::string> buffer_rows(const tessor_tui::term::Buffer& b) {
  std::vector<std::string> out;
  for (std::uint16_t y = b.area().y; y < b.area().bottom(); ++y) {
    std::string row;
    for (std::uint16_t x = b.area().x; x < b.area().right(); ++x) row += b.cell({x, y})->symbol;
    row.erase(row.find_last_not_of(' ') + 1);
    out.push_back(row);
  }
  return out;
}

}  // namespace tessor_tui_test
