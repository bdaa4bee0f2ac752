/*
 * Cuts a rectangle into adjacent segments along one axis, one for each constraint and in the same
 * order. Lengths and percentages are served first, then Min segments share what is left, and at
 * last the sizes become rectangles that keep the full extent of the other axis.
 */
#include "tessor_tui/term/layout.hpp"

#include <algorithm>

namespace tessor_tui::term {

std::vector<Rect> split(Rect area, Direction direction, std::span<const Constraint> constraints) {
  const bool vertical = direction == Direction::Vertical;
  const std::uint32_t total = vertical ? area.height : area.width;
  std::vector<std::uint32_t> sizes(constraints.size(), 0);
  std::uint32_t fixed = 0;
  std::size_t mins = 0;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    const Constraint& c = constraints[i];
    switch (c.kind) {
      case Constraint::Kind::Length:
        sizes[i] = c.value;
        break;
      case Constraint::Kind::Percentage:
        // A share of the whole area, not of what is left, rounded down: 33 percent of 10 is 3.
        sizes[i] = total * std::min<std::uint32_t>(c.value, 100) / 100;
        break;
      case Constraint::Kind::Min:
        ++mins;
        continue;
    }
    // Fixed segments are cut in order when they do not fit.
    sizes[i] = std::min(sizes[i], total - fixed);
    fixed += sizes[i];
  }
  // Cannot wrap, as the cut above keeps fixed at or below total. Without Min segments this space
  // stays unused.
  std::uint32_t rest = total - fixed;
  if (mins > 0) {
    for (std::size_t i = 0; i < constraints.size(); ++i) {
      if (constraints[i].kind != Constraint::Kind::Min) continue;
      sizes[i] = std::min<std::uint32_t>(constraints[i].value, rest);
      rest -= sizes[i];
    }
    const std::uint32_t share = rest / static_cast<std::uint32_t>(mins);
    std::uint32_t extra = rest % static_cast<std::uint32_t>(mins);
    for (std::size_t i = 0; i < constraints.size(); ++i) {
      if (constraints[i].kind != Constraint::Kind::Min) continue;
      // Leftover cells go to the first Min segments. With 10 cells, a Length of 3 and two Min of
      // 2, the remaining 3 give sizes 3, 4 and 3.
      sizes[i] += share + (extra > 0 ? 1 : 0);
      if (extra > 0) --extra;
    }
  }
  std::vector<Rect> out;
  out.reserve(constraints.size());
  std::uint32_t at = vertical ? area.y : area.x;
  for (std::uint32_t size : sizes) {
    const auto pos = static_cast<std::uint16_t>(at);
    const auto len = static_cast<std::uint16_t>(size);
    out.push_back(vertical ? Rect{area.x, pos, area.width, len} : Rect{pos, area.y, len, area.height});
    at += size;
  }
  return out;
}

}  // namespace tessor_tui::term
